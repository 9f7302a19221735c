/*
 * Turns datagrams into batches: push() parses one and passes it to the peaks or heartbeat handler,
 * which re-stamps it if configured, accounts for its sequence number and queues it. A batch leaves
 * through send() when it is full, when a frame's last ramp arrives, or around a heartbeat.
 * Heartbeats also teach the batcher the frame length that the last-ramp test relies on. Once the
 * sink answers Closed, downstream_closed_ stays set and push() and flush() refuse further work.
 * Apart from the shared atomic counters the state has no locking, so calls must not overlap.
 */
#include "tarsel_receiver/stream_batcher.h"

#include <limits>
#include <utility>
#include <variant>

#include "halcyn_core/log.h"
#include "halcyn_types/sensor_state.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_interface_contract/packet.h"
#include "tarsel_receiver/receiver_target.h"

namespace halcyn::receiver {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint64_t kBackpressureWarnEvery = 1000;
constexpr std::uint32_t kFrameLengthLimit = std::numeric_limits<std::uint16_t>::max();

struct HostTime {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
};

// 1'500'000'000 ns becomes 1 s and 500'000'000 ns; the remainder is below 10^9, so it fits 32
// bits.
HostTime split(std::uint64_t unix_ns) {
    return {unix_ns / kNanosPerSecond, static_cast<std::uint32_t>(unix_ns % kNanosPerSecond)};
}

// Reserved up front so that filling a batch does not reallocate; a batch that is moved out takes
// its storage along, hence a new one each time.
ReceiverBatch empty_batch(std::size_t capacity) {
    ReceiverBatch batch;
    batch.reserve(capacity);
    return batch;
}

}  // namespace

StreamBatcher::StreamBatcher(BatcherSettings settings, std::shared_ptr<ReceiverCounters> counters)
    : settings_(settings),
      counters_(std::move(counters)),
      pending_(empty_batch(settings.batch_size)) {}

bool StreamBatcher::push(std::span<const std::uint8_t> datagram, std::uint64_t received_unix_ns,
                         BatchSink& sink) {
    if (downstream_closed_) return false;
    auto packet = contract::parse(datagram);
    if (!packet) {
        ++unparsable_;
        // front() on an empty span is undefined, so an empty datagram is logged as opcode 0x00.
        const unsigned first_byte = datagram.empty() ? 0u : datagram.front();
        HLOG_WARN(kReceiverTarget, "Dropping packet with opcode 0x{:02x}: {}", first_byte,
                  packet.error().full());
        // A datagram that does not parse touches neither sequence tracker and does not end the
        // receiver.
        return true;
    }
    const std::uint16_t seq = packet->seq();
    if (auto* peaks = std::get_if<contract::PeaksMessage>(&packet->payload)) {
        on_peaks(*peaks, seq, received_unix_ns, sink);
    } else if (auto* heartbeat = std::get_if<contract::HeartbeatMessage>(&packet->payload)) {
        on_heartbeat(*heartbeat, seq, received_unix_ns, sink);
    }
    // Every other message kind is not part of the data stream and is ignored.
    return !downstream_closed_;
}

void StreamBatcher::on_peaks(contract::PeaksMessage& peaks, std::uint16_t seq,
                             std::uint64_t received_unix_ns, BatchSink& sink) {
    // Must happen before the message is copied into the pending batch below, since later changes
    // would not reach the copy.
    if (!settings_.use_msg_timestamp) {
        const HostTime now = split(received_unix_ns);
        peaks.set_timestamp(now.seconds, now.nanoseconds);
    }
    dsp_sequence_.account(seq, *counters_);
    // A finished frame should not wait for batch_size further ramps of the next one.
    const bool last_ramp_of_frame = flush_on_last_ramp_ && peaks_per_frame_ != 0 &&
                                    std::uint32_t{peaks.ramp_count()} + 1 == peaks_per_frame_;
    pending_.push_back(ReceiverItem::peaks(peaks));
    if (last_ramp_of_frame || pending_.size() >= settings_.batch_size) send(sink);
}

void StreamBatcher::on_heartbeat(contract::HeartbeatMessage& heartbeat, std::uint16_t seq,
                                 std::uint64_t received_unix_ns, BatchSink& sink) {
    // Re-stamped before the snapshot is taken, so that the snapshot's DSP timestamp and
    // the embedded ramp item carry the same (host) time.
    if (!settings_.use_msg_timestamp) {
        const HostTime now = split(received_unix_ns);
        heartbeat.set_embedded_timestamp(now.seconds, now.nanoseconds);
    }
    heartbeat_sequence_.account(seq, *counters_);
    // The pipeline must see the messages before a state change ahead of it.
    if (!pending_.empty()) {
        send(sink);
        if (downstream_closed_) return;
    }
    learn_frame_length(heartbeat.frame_rate_raw());
    // The snapshot goes first, so the pipeline knows the new state before it sees the ramp that
    // came with it. The embedded ramp is not run through the DSP sequence tracker. Both items
    // leave at once as a batch of two.
    pending_.push_back(ReceiverItem::heartbeat(types::snapshot_from_heartbeat(heartbeat)));
    pending_.push_back(ReceiverItem::peaks(heartbeat.embedded_ramp()));
    send(sink);
}

void StreamBatcher::learn_frame_length(std::uint8_t raw_frame_rate) {
    const std::uint32_t n = types::swept_peaks_per_frame(raw_frame_rate);
    if (n < kFrameLengthLimit) {
        // 0 (no valid rate) leaves the flag on but never matches a ramp.
        peaks_per_frame_ = static_cast<std::uint16_t>(n);
        flush_on_last_ramp_ = true;
        return;
    }
    // peaks_per_frame_ keeps its earlier value here, so the flag alone turns the last-ramp flush
    // off.
    flush_on_last_ramp_ = false;
    HLOG_WARN(kReceiverTarget,
              "compute_peaks_per_frame={} exceeds the u16 maximum of {}; flush-on-last-ramp "
              "is disabled",
              n, kFrameLengthLimit);
}

// True does not mean delivered: a batch lost to a full sink also returns true, as does having
// nothing pending.
bool StreamBatcher::flush(BatchSink& sink) {
    if (downstream_closed_) return false;
    if (!pending_.empty()) send(sink);
    return !downstream_closed_;
}

void StreamBatcher::send(BatchSink& sink) {
    // pending_ is replaced before the offer, so it is empty and usable whatever the sink answers.
    // A refused batch is not put back or retried.
    ReceiverBatch batch = std::exchange(pending_, empty_batch(settings_.batch_size));
    // Taken before the batch is moved away, because its size cannot be relied on afterwards.
    const std::uint64_t messages = batch.size();
    switch (sink.offer(std::move(batch))) {
        case SendOutcome::Accepted:
            return;
        case SendOutcome::Full: {
            // Counts items, not batches: a lost heartbeat batch adds 2. fetch_add returns the
            // value before the addition, so messages is added again to get the new total.
            const std::uint64_t total =
                counters_->backpressure_dropped.fetch_add(messages, std::memory_order_relaxed) +
                messages;
            if (!backpressure_warned_ || total % kBackpressureWarnEvery == 0) {
                backpressure_warned_ = true;
                HLOG_WARN(kReceiverTarget, "Dropped {} {} due to backpressure (total: {})",
                          messages, "batch", total);
            }
            return;
        }
        case SendOutcome::Closed:
            downstream_closed_ = true;
            HLOG_INFO(kReceiverTarget,
                      "Downstream channel closed while sending {} - shutting down receiver",
                      "batch");
            return;
    }
}

// Offers directly instead of through send(), so the answer changes neither the counters nor
// downstream_closed_.
void StreamBatcher::finish_after_disconnect(BatchSink& sink) {
    if (!pending_.empty()) {
        (void)sink.offer(std::exchange(pending_, ReceiverBatch{}));
    }
    HLOG_INFO(kReceiverTarget, "Receiver loop exiting cleanly due to downstream disconnect");
}

}  // namespace halcyn::receiver
