// The receiver after convert_to_async, driven by coroutines on a private io_context.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <string>
#include <vector>

#include "halcyn_core/log.h"
#include "socket_test_support.h"
#include "udp_base/udp_receiver.h"
#include "udp_base/udp_sender.h"

namespace halcyn::udp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies a batch slot into a vector, because std::span has no operator== for EXPECT_EQ to use.
Bytes to_bytes(std::span<const std::uint8_t> data) {
    return Bytes(data.begin(), data.end());
}

// Gives each test a connected pair: a receiver still in blocking mode and a sender aimed at its
// port. Members are destroyed in reverse order, so the context, declared first, outlives the
// receiver whose socket is tied to it after conversion.
class AsyncReceiver : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = UdpReceiver::unicast("127.0.0.1:0");
        ASSERT_TRUE(made) << made.error().full();
        receiver = std::move(*made);
        auto tx = UdpSender::unicast(
            "127.0.0.1:0", "127.0.0.1:" + std::to_string(receiver->local_endpoint().port()));
        ASSERT_TRUE(tx) << tx.error().full();
        sender = std::move(*tx);
    }

    // Kept out of SetUp so that a test can queue datagrams before converting, or convert twice. A
    // failing ASSERT in here leaves only this helper, not the calling test.
    void convert() {
        auto converted = receiver->convert_to_async(context.get_executor());
        ASSERT_TRUE(converted) << converted.error().full();
    }

    // Sends `count` datagrams {i, i, ...} of `size` bytes and waits until all of them are
    // queued on the receiver's socket.
    void send_queued(std::size_t count, std::size_t size) {
        // try_receive_many does not wait, so tests that expect an exact count need everything
        // queued beforehand. The first datagram is sent alone to measure what one costs in kernel
        // memory; the rest are then awaited as a multiple of it. If one cost 768 bytes on an empty
        // queue, five would be complete at 3840. This works only because all datagrams have the
        // same size.
        const int fd = receiver->native_handle();
        const std::uint32_t before = testing::queued_memory(fd);
        ASSERT_TRUE(sender->send(Bytes(size, 0)));
        ASSERT_TRUE(testing::wait_until([&] { return testing::queued_memory(fd) > before; }));
        const std::uint32_t each = testing::queued_memory(fd) - before;
        for (std::size_t i = 1; i < count; ++i)
            ASSERT_TRUE(sender->send(Bytes(size, static_cast<std::uint8_t>(i))));
        ASSERT_TRUE(testing::wait_until(
            [&] { return testing::queued_memory(fd) >= before + count * each; }));
    }

    asio::io_context context;
    std::unique_ptr<UdpReceiver> receiver;
    std::unique_ptr<UdpSender> sender;
};

// The capture starts after SetUp, which keeps the receiver's own start messages out of the count.
// A second conversion succeeds without doing or logging anything, and the bound endpoint survives
// the change of mode.
TEST_F(AsyncReceiver, ConvertsOnceAndLogsIt) {
    const auto endpoint = receiver->local_endpoint();
    log::Capture capture;
    convert();
    EXPECT_TRUE(receiver->is_async());
    EXPECT_EQ(receiver->local_endpoint(), endpoint);
    convert();
    EXPECT_TRUE(receiver->is_async());
    EXPECT_EQ(capture.count(log::Level::info, kReceiverTarget, "Converted receiver to async mode"),
              1u);
    EXPECT_EQ(capture.records().size(), 1u);
}

TEST_F(AsyncReceiver, BlockingReceiveIsRefused) {
    convert();
    auto received = receiver->receive();
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().text(), "Socket is in async mode");
}

TEST_F(AsyncReceiver, TryReceiveManyTakesEveryQueuedDatagramInOneCall) {
    convert();
    DatagramBatch batch(8, 64);
    EXPECT_EQ(batch.capacity(), 8u);
    // An empty queue is a success with count 0, not an error, which lets callers tell "nothing
    // yet" from a broken socket.
    EXPECT_EQ(receiver->try_receive_many(batch).value(), 0u) << "nothing queued yet";

    send_queued(5, 20);
    ASSERT_EQ(receiver->try_receive_many(batch).value(), 5u);
    ASSERT_EQ(batch.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(to_bytes(batch[i]), Bytes(20, static_cast<std::uint8_t>(i))) << i;
    // The empty call also resets the batch: its size drops from 5 to 0, so old datagrams can't be
    // read as new ones.
    EXPECT_EQ(receiver->try_receive_many(batch).value(), 0u);
    EXPECT_EQ(batch.size(), 0u);
}

// Three slots of 16 bytes meet five datagrams of 40. The first call fills its slots and leaves two
// datagrams queued for the second. The 24 bytes that don't fit are dropped, so the next slot
// starts with datagram 3 and not with the tail of an earlier one.
TEST_F(AsyncReceiver, TryReceiveManyStopsAtCapacityAndTruncatesLongDatagrams) {
    convert();
    DatagramBatch batch(3, 16);
    send_queued(5, 40);
    ASSERT_EQ(receiver->try_receive_many(batch).value(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(to_bytes(batch[i]), Bytes(16, static_cast<std::uint8_t>(i))) << i;
    ASSERT_EQ(receiver->try_receive_many(batch).value(), 2u);
    EXPECT_EQ(to_bytes(batch[0]), Bytes(16, 3));
    EXPECT_EQ(to_bytes(batch[1]), Bytes(16, 4));
}

// Both datagrams arrive before the socket is handed to the context. The wait must notice data that
// is already there, or it would hang until another datagram came.
TEST_F(AsyncReceiver, WaitReadableCompletesForADatagramAlreadyQueued) {
    send_queued(2, 10);
    convert();
    DatagramBatch batch(4, 64);
    auto taken = testing::run_to_end(context, [&]() -> asio::awaitable<Result<std::size_t>> {
        auto ready = co_await receiver->wait_readable();
        if (!ready) co_return fail(ready.error());
        co_return receiver->try_receive_many(batch);
    });
    ASSERT_TRUE(taken) << taken.error().full();
    EXPECT_EQ(*taken, 2u);
}

TEST_F(AsyncReceiver, WaitReadableWakesForALaterDatagramAfterTheQueueWasDrained) {
    convert();
    DatagramBatch batch(4, 64);
    auto taken = testing::run_to_end(context, [&]() -> asio::awaitable<Result<Bytes>> {
        // Reading first proves the queue is empty, so the wait below can be completed only by the
        // datagram sent afterwards.
        auto none = receiver->try_receive_many(batch);
        if (!none || *none != 0) co_return fail("expected an empty queue");
        // Sent only once this coroutine waits.
        asio::post(context, [&] { ASSERT_TRUE(sender->send(Bytes{7, 8, 9})); });
        auto ready = co_await receiver->wait_readable();
        if (!ready) co_return fail(ready.error());
        auto count = receiver->try_receive_many(batch);
        if (!count) co_return fail(count.error());
        if (*count != 1) co_return failf("took {} datagrams", *count);
        co_return to_bytes(batch[0]);
    });
    ASSERT_TRUE(taken) << taken.error().full();
    EXPECT_EQ(*taken, (Bytes{7, 8, 9}));
}

TEST_F(AsyncReceiver, AsyncReceiveReadsOneDatagram) {
    convert();
    std::array<std::uint8_t, 64> buffer{};
    auto length = testing::run_to_end(context, [&]() -> asio::awaitable<Result<std::size_t>> {
        // The send runs on the same thread as the coroutine, so it gets its turn once
        // async_receive suspends.
        asio::post(context, [&] { ASSERT_TRUE(sender->send(Bytes{1, 2, 3, 4})); });
        co_return co_await receiver->async_receive(buffer);
    });
    ASSERT_TRUE(length) << length.error().full();
    ASSERT_EQ(*length, 4u);
    EXPECT_EQ(to_bytes(std::span(buffer).first(4)), (Bytes{1, 2, 3, 4}));
}

TEST_F(AsyncReceiver, CancelledWaitBecomesAnErrorValue) {
    convert();
    asio::cancellation_signal signal;
    // Stays empty if the coroutine never gets past its wait, which separates "did not return" from
    // "returned an error".
    std::optional<Result<>> waited;
    std::exception_ptr escaped;
    bool ended = false;
    // Spawned directly instead of through run_to_end, because the completion handler has to carry
    // the cancellation slot.
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { waited = co_await receiver->wait_readable(); },
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error) {
            escaped = error;
            ended = true;
        }));
    // Posting the emit places it behind the coroutine's start, so it reaches a pending wait.
    asio::post(context, [&] { signal.emit(asio::cancellation_type::terminal); });
    const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    // A context that ran out of work stays stopped until restart(), and the 50 ms slices let the
    // loop look at the deadline.
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        context.restart();
        context.run_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ended);
    // Cancellation must not surface as an exception: the coroutine resumes normally and finds the
    // failure in the returned value.
    EXPECT_FALSE(escaped);
    ASSERT_TRUE(waited.has_value());
    ASSERT_FALSE(*waited);
    EXPECT_EQ(waited->error().text(), "waiting for the socket failed");
}

}  // namespace
}  // namespace halcyn::udp
