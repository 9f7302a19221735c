/*
 * Copies the live atomic counts into a plain struct and derives the loss rates from those copies.
 */
#include "tarsel_receiver/receiver_counters.h"

namespace halcyn::receiver {
namespace {

// A fraction, not a percentage: 98 received and 2 dropped give 0.02.
double drop_rate(std::uint64_t received, std::uint64_t dropped) {
    const std::uint64_t expected = received + dropped;
    return expected == 0 ? 0.0 : static_cast<double>(dropped) / static_cast<double>(expected);
}

}  // namespace

// Each load is atomic but the set is not, so counts may move between loads; the rates still match
// the counts returned beside them.
ReceiverStats ReceiverCounters::snapshot() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    ReceiverStats stats;
    stats.dsp_received = dsp_received.load(relaxed);
    stats.dsp_dropped = dsp_dropped.load(relaxed);
    stats.dsp_duplicates = dsp_duplicates.load(relaxed);
    stats.heartbeats_received = heartbeats_received.load(relaxed);
    stats.heartbeats_dropped = heartbeats_dropped.load(relaxed);
    stats.heartbeat_duplicates = heartbeat_duplicates.load(relaxed);
    stats.backpressure_dropped = backpressure_dropped.load(relaxed);
    stats.dsp_drop_rate = drop_rate(stats.dsp_received, stats.dsp_dropped);
    stats.heartbeat_drop_rate = drop_rate(stats.heartbeats_received, stats.heartbeats_dropped);
    return stats;
}

}  // namespace halcyn::receiver
