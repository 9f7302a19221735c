/*
 * Copies receiver batches into a dump's sink without ever waiting for the writer. Every batch seen
 * first picks up a newly installed sink, then is sent or, if the channel is full, counted as
 * dropped. A session lasts from pick-up until its sink is closed or replaced or the tee is
 * destroyed, and the counters cover that one session.
 */
#include "tarsel_peaks/peak_dump_tee.h"

#include <cstring>

#include "halcyn_core/log.h"

namespace halcyn::peaks {

static_assert(sizeof(receiver::ReceiverItem) == sizeof(ForwardedMessage));
static_assert(static_cast<std::uint8_t>(receiver::ItemKind::Peaks) ==
                  static_cast<std::uint8_t>(ForwardedKind::Peaks) &&
              static_cast<std::uint8_t>(receiver::ItemKind::Heartbeat) ==
                  static_cast<std::uint8_t>(ForwardedKind::Heartbeat));

ForwardedBatch forward_copy(const receiver::ReceiverBatch& batch) {
    ForwardedBatch out(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto& item = batch[i];
        auto& message = out[i];
        if (item.is_heartbeat()) {
            message.kind = ForwardedKind::Heartbeat;
            message.bytes = item.bytes;
        } else {
            // The receiver leaves the bytes after a peaks payload unspecified; the capture
            // promises zeros there.
            message.kind = ForwardedKind::Peaks;
            std::memcpy(message.bytes.data(), item.bytes.data(), kForwardedPeaksBytes);
        }
    }
    return out;
}

PeakDumpTee::PeakDumpTee(std::shared_ptr<PeakDumpControl> control) : control_(std::move(control)) {}

PeakDumpTee::~PeakDumpTee() {
    if (sink_) end_session();
}

void PeakDumpTee::see(const receiver::ReceiverBatch& batch) {
    pick_up();
    if (sink_) forward(batch);
}

// The flag keeps the usual case free of the mutex. A null sink, left when the slot was emptied
// after the flag rose, does not disturb the session under way.
void PeakDumpTee::pick_up() {
    if (!control_ || !control_->changed()) return;
    PeakSink taken = control_->take_sink();
    if (!taken) return;
    if (sink_) end_session();
    sink_ = std::move(taken);
    forwarded_ = 0;
    dropped_ = 0;
    warned_full_ = false;
}

void PeakDumpTee::forward(const receiver::ReceiverBatch& batch) {
    if (!sink_->is_open()) {
        end_session();
        return;
    }
    if (sink_->try_send(asio::error_code{}, forward_copy(batch))) {
        forwarded_ += batch.size();
        warned_full_ = false;
        return;
    }
    // A failed send means either full or closed; checking again keeps a close that came after the
    // first check from being counted as backpressure.
    if (!sink_->is_open()) {
        end_session();
        return;
    }
    dropped_ += batch.size();
    // One warning per full spell: two refused batches of 9 add 18 to the count but log once, until
    // a send succeeds.
    if (!warned_full_) {
        HLOG_WARN(kPeakDumpTeeTarget,
                  "peak-dump sink full; dropping batches until the writer catches up");
        warned_full_ = true;
    }
}

// Needs a live sink_. The totals are logged before they are reset.
void PeakDumpTee::end_session() {
    if (dropped_ > 0) {
        HLOG_WARN(kPeakDumpTeeTarget,
                  "peak dump session ended: {} messages forwarded, {} DROPPED to backpressure",
                  forwarded_, dropped_);
    } else {
        HLOG_INFO(kPeakDumpTeeTarget,
                  "peak dump session ended: {} messages forwarded, none dropped", forwarded_);
    }
    sink_->close();
    sink_.reset();
    forwarded_ = 0;
    dropped_ = 0;
    warned_full_ = false;
}

}  // namespace halcyn::peaks
