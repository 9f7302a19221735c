/*
 * Turns the channel's asynchronous receive into a blocking next() with a time limit, by running a
 * private io_context on the calling thread. arm() starts a receive whose handler fills the inbox,
 * and next() runs handlers until the inbox or the timer settles the wait.
 */
#include <optional>

#include <asio/bind_executor.hpp>
#include <asio/steady_timer.hpp>

#include "tarsel_peaks/batch_source.h"

namespace halcyn::peaks {

struct ChannelBatchSource::Inbox {
    bool receiving = false;
    bool closed = false;
    std::optional<ForwardedBatch> batch;
};

ChannelBatchSource::ChannelBatchSource(PeakSink sink)
    : sink_(std::move(sink)), inbox_(std::make_shared<Inbox>()) {}

ChannelBatchSource::~ChannelBatchSource() {
    sink_->close();
    // The outstanding receive completes (closed) on this runtime; it must not outlive it.
    while (inbox_->receiving) {
        if (runtime_.run_one() == 0) break;
    }
}

void ChannelBatchSource::arm() {
    // An undelivered batch also blocks a new receive, since the inbox holds just one.
    if (inbox_->receiving || inbox_->closed || inbox_->batch) return;
    inbox_->receiving = true;
    sink_->async_receive(asio::bind_executor(
        runtime_, [inbox = inbox_](asio::error_code error, ForwardedBatch batch) {
            inbox->receiving = false;
            if (error) {
                inbox->closed = true;
            } else {
                inbox->batch = std::move(batch);
            }
        }));
}

NextBatch ChannelBatchSource::next(std::chrono::milliseconds limit) {
    arm();
    bool timer_done = false;
    asio::steady_timer timer(runtime_, limit);
    timer.async_wait([&timer_done](asio::error_code) { timer_done = true; });
    while (!inbox_->batch && !inbox_->closed) {
        if (timer_done) break;
        if (runtime_.run_one() == 0) runtime_.restart();
    }
    timer.cancel();
    // The timer handler writes to a local by reference, so it must run before returning, even when
    // cancelled. A batch arriving meanwhile is still returned below.
    while (!timer_done) {
        if (runtime_.run_one() == 0) runtime_.restart();
    }
    if (inbox_->batch) {
        NextBatch out{NextBatch::Kind::Batch, std::move(*inbox_->batch)};
        inbox_->batch.reset();
        return out;
    }
    if (inbox_->closed) return {NextBatch::Kind::Closed, {}};
    return {NextBatch::Kind::Timeout, {}};
}

}  // namespace halcyn::peaks
