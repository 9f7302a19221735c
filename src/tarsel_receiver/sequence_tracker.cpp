/*
 * Compares each sequence number with the one before it and adds the result to the counters of the
 * tracker's message kind. It only counts and logs: the caller still forwards a duplicate.
 */
#include "tarsel_receiver/sequence_tracker.h"

#include <atomic>

#include "halcyn_core/log.h"
#include "tarsel_receiver/receiver_target.h"

namespace halcyn::receiver {
namespace {

// Holds references into the caller's ReceiverCounters, so it must not outlive them.
struct KindCounters {
    const char* label;
    std::atomic<std::uint64_t>& received;
    std::atomic<std::uint64_t>& dropped;
    std::atomic<std::uint64_t>& duplicates;
};

KindCounters counters_of(MessageKind kind, ReceiverCounters& counters) {
    if (kind == MessageKind::Dsp)
        return {"DSP", counters.dsp_received, counters.dsp_dropped, counters.dsp_duplicates};
    return {"Heartbeat", counters.heartbeats_received, counters.heartbeats_dropped,
            counters.heartbeat_duplicates};
}

}  // namespace

void SequenceTracker::account(std::uint16_t seq, ReceiverCounters& counters) {
    if (!seen_) {
        seen_ = true;
        last_ = seq;
        return;
    }
    const KindCounters kind = counters_of(kind_, counters);
    if (seq == last_) {
        kind.duplicates.fetch_add(1, std::memory_order_relaxed);
        HLOG_WARN(kReceiverTarget, "{} duplicate sequence ID: {}", kind.label, seq);
    } else {
        // Modulo 2^16, so the wrap 65535 -> 0 is no gap and a step backwards is a huge one.
        const auto gap = static_cast<std::uint16_t>(seq - last_ - 1);
        if (gap != 0) {
            kind.dropped.fetch_add(gap, std::memory_order_relaxed);
            HLOG_WARN(kReceiverTarget, "{} sequence drop detected: {} -> {} ({} dropped)",
                      kind.label, last_, seq, gap);
        }
        kind.received.fetch_add(1, std::memory_order_relaxed);
    }
    last_ = seq;
}

}  // namespace halcyn::receiver
