#include "receive_task.h"

#include <chrono>
#include <exception>
#include <utility>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "tarsel_receiver/receiver_target.h"

namespace halcyn::receiver {
namespace {

// Datagrams taken from the socket by one system call.
constexpr std::size_t kDatagramsPerChunk = 64;
// A sensor that streams faster than the task drains would otherwise keep it from ever
// reaching a point where it can be cancelled (or let others use its thread).
constexpr std::size_t kChunksBetweenYields = 16;

std::uint64_t wall_clock_unix_ns() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

bool is_cancelled(const asio::cancellation_state& cancellation) {
    return cancellation.cancelled() != asio::cancellation_type::none;
}

enum class DrainEnd { SocketEmpty, DownstreamClosed, Cancelled };

// Feeds every datagram already queued on the socket to the batcher.
asio::awaitable<DrainEnd> drain(ReceiveTaskState& state,
                                const asio::cancellation_state& cancellation) {
    for (std::size_t chunk = 1;; ++chunk) {
        auto received = state.socket->try_receive_many(state.datagrams);
        if (!received) {
            // The failed read has consumed the error; the next datagram may well be fine.
            HLOG_ERROR(kReceiverTarget, "Error receiving UDP packet: {}", received.error().full());
            co_return DrainEnd::SocketEmpty;
        }
        if (*received == 0) co_return DrainEnd::SocketEmpty;
        const std::uint64_t now = wall_clock_unix_ns();
        for (std::size_t i = 0; i < *received; ++i) {
            if (!state.batcher.push(state.datagrams[i], now, state.sink))
                co_return DrainEnd::DownstreamClosed;
        }
        if (chunk % kChunksBetweenYields == 0) {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            if (is_cancelled(cancellation)) co_return DrainEnd::Cancelled;
        }
    }
}

asio::awaitable<void> receive_loop(ReceiveTaskState& state) {
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    while (!is_cancelled(cancellation)) {
        auto readable = co_await state.socket->wait_readable();
        if (is_cancelled(cancellation)) co_return;
        if (!readable) {
            // Waiting itself failed: the socket is unusable, and retrying would only spin.
            HLOG_ERROR(kReceiverTarget, "Error receiving UDP packet: {}", readable.error().full());
            co_return;
        }
        switch (co_await drain(state, cancellation)) {
            case DrainEnd::SocketEmpty:
                break;
            case DrainEnd::DownstreamClosed:
                state.batcher.finish_after_disconnect(state.sink);
                co_return;
            case DrainEnd::Cancelled:
                co_return;
        }
    }
}

}  // namespace

SendOutcome ChannelSink::offer(ReceiverBatch&& batch) {
    if (!channel_->is_open()) return SendOutcome::Closed;
    if (channel_->try_send(asio::error_code{}, std::move(batch))) return SendOutcome::Accepted;
    return channel_->is_open() ? SendOutcome::Full : SendOutcome::Closed;
}

ReceiveTaskState::ReceiveTaskState(std::unique_ptr<udp::UdpReceiver> socket_,
                                   std::size_t datagram_size, BatcherSettings settings,
                                   std::shared_ptr<ReceiverCounters> counters,
                                   std::shared_ptr<BatchChannel> downstream)
    : socket(std::move(socket_)),
      datagrams(kDatagramsPerChunk, datagram_size),
      batcher(settings, std::move(counters)),
      sink(std::move(downstream)) {}

asio::awaitable<void> run_receive_task(std::unique_ptr<ReceiveTaskState> state) {
    // Cancellation is checked explicitly after every wait, so that the task always ends
    // through its own code path rather than by an exception.
    co_await asio::this_coro::throw_if_cancelled(false);
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    try {
        co_await receive_loop(*state);
    } catch (const std::exception& error) {
        // Cancellation may surface as an exception from a wait; only real faults are news.
        if (!is_cancelled(cancellation))
            HLOG_ERROR(kReceiverTarget, "Error receiving UDP packet: {}", error.what());
    }
}

}  // namespace halcyn::receiver
