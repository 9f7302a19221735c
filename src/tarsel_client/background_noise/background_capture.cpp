/*
 * Gathers raw peak records into per-channel collectors through a sink lent to the peak-dump tee.
 * The capture coroutine installs the sink, waits for each batch or the deadline, and hands
 * received batches to the collecting function, which alone changes the counters that end the loop.
 */
#include "tarsel_background_noise/background_capture.h"

#include <algorithm>
#include <tuple>
#include <variant>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::background_noise {
namespace {

using namespace asio::experimental::awaitable_operators;

// Collecting reads a whole peaks message straight from an item's bytes, and indexes its records by
// calibration channel.
static_assert(peaks::kForwardedPeaksBytes == contract::kPeaksPayloadSize);
static_assert(contract::kPeakChannels == calibration::kChannels);

}  // namespace

void collect_batch(const peaks::ForwardedBatch& batch, BackgroundCapture& capture) {
    for (const auto& item : batch) {
        if (item.kind != peaks::ForwardedKind::Peaks) continue;
        const auto message = contract::PeaksMessage::from_bytes(item.bytes.data());
        for (std::size_t c = 0; c < calibration::kChannels; ++c) {
            const contract::PeakRecord record = message.peak(c);
            ChannelCollector& collector = capture.channels[c];
            collector.bins.push_back(record.bin);
            collector.magnitudes.push_back(record.mag_peak);
            collector.max_noise = std::max<std::uint32_t>(collector.max_noise, record.noise);
        }
        capture.total += calibration::kChannels;
    }
}

asio::awaitable<BackgroundCapture> capture_background(peaks::PeakDumpControl& control,
                                                      std::chrono::milliseconds deadline) {
    const auto executor = co_await asio::this_coro::executor;
    const peaks::PeakSink sink = peaks::make_peak_sink(executor);
    BackgroundCapture capture;
    if (!control.install_sink(sink)) co_return capture;

    asio::steady_timer timer(executor);
    // Set once, outside the loop: the deadline covers the whole capture and a new batch doesn't
    // extend it.
    timer.expires_after(deadline);
    while (capture.total < kCaptureTarget) {
        // as_tuple turns errors into values. A thrown receive error would count as a failed
        // branch, and || would then sit out the timer; as a value, a closed sink ends the wait at
        // once.
        auto next =
            co_await (sink->async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                      timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (next.index() == 1) break;  // the deadline
        auto& [error, batch] = std::get<0>(next);
        if (error) break;  // the tee let the sink go
        collect_batch(batch, capture);
    }
    // Closing tells the tee to let go of the sink at its next batch; clearing withdraws it
    // in case the tee never picked it up.
    sink->close();
    control.clear_sink();
    co_return capture;
}

}  // namespace halcyn::background_noise
