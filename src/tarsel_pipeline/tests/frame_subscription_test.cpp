/*
 * Checks how frames travel from a publisher to its subscribers, along with the shared cell and
 * wake-up signal used beside that path. A bounded queue joins a sender to a subscription; the
 * inbox hands the subscription to the caller and holds the sender until it is drained into the
 * list that publish_frame serves. Failures come back as error values whose text is compared
 * literally. The asynchronous tests drive their coroutines on the test's own thread, so a
 * coroutine advances only while the context is being polled or run.
 */
#include "tarsel_pipeline/frame_subscription.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "tarsel_pipeline/change_notifier.h"
#include "tarsel_pipeline/shared_handles.h"
#include "tarsel_pipeline/subscriber_inbox.h"

namespace halcyn::pipeline {
namespace {

constexpr const char* kFullWarning = "FrameSubscription: buffer full, dropping frame";

// Only the index is set, since the tests tell frames apart by it alone.
types::FramePtr frame_with_index(std::uint32_t index) {
    auto frame = std::make_shared<types::Frame>();
    frame->frame_index = index;
    return frame;
}

// Runs the context until `done` holds, in small steps (never a fixed sleep).
template <class Done>
void run_until(asio::io_context& context, Done done) {
    // The bound turns a condition that never holds into a failure after at most about 1000 s
    // (100000 steps of 10 ms). If the context has run out of work, run_one_for returns at once and
    // the loop ends much sooner.
    for (int i = 0; i < 100000 && !done(); ++i) {
        context.run_one_for(std::chrono::milliseconds(10));
    }
    // A fatal assertion returns only from this helper; the calling test carries on.
    ASSERT_TRUE(done());
}

TEST(FrameSubscription, CapacityMustBePositive) {
    auto pair = FrameSubscription::create(0);
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error().full(), "Buffered capacity must be > 0");

    SubscriberInbox inbox;
    auto subscription = inbox.subscribe(0);
    ASSERT_FALSE(subscription);
    EXPECT_EQ(subscription.error().full(), "Buffered capacity must be > 0");
    // A refused subscribe must leave nothing behind for the publisher to drain.
    EXPECT_EQ(inbox.pending(), 0u);
}

TEST(FrameSubscription, QueuesInOrderAndDropsTheNewestWhenFull) {
    auto pair = FrameSubscription::create(2);
    ASSERT_TRUE(pair);
    auto& [subscription, sender] = *pair;
    EXPECT_EQ(subscription.capacity(), 2u);
    EXPECT_FALSE(subscription.try_receive().has_value());

    EXPECT_EQ(sender.try_send(frame_with_index(1)), SendOutcome::Sent);
    EXPECT_EQ(sender.try_send(frame_with_index(2)), SendOutcome::Sent);
    // Frames 1 and 2 fill the capacity of 2, so frame 3 is refused and counted as dropped. It is
    // never retried: once frame 1 is taken, frame 4 gets the free place and the reader sees 1, 2,
    // 4.
    EXPECT_EQ(sender.try_send(frame_with_index(3)), SendOutcome::Full);
    EXPECT_EQ(subscription.queued(), 2u);
    EXPECT_EQ(subscription.dropped(), 1u);
    EXPECT_EQ(sender.dropped(), 1u);

    EXPECT_EQ((*subscription.try_receive())->frame_index, 1u);
    EXPECT_EQ(sender.try_send(frame_with_index(4)), SendOutcome::Sent);
    EXPECT_EQ((*subscription.try_receive())->frame_index, 2u);
    EXPECT_EQ((*subscription.try_receive())->frame_index, 4u);
    EXPECT_FALSE(subscription.try_receive().has_value());
    EXPECT_TRUE(subscription.publisher_alive());
}

TEST(FrameSubscription, PublishingDropsPerSubscriberAndForgetsDepartedOnes) {
    // Must exist before the first publish, or the early warnings would be missed in the count.
    log::Capture capture;
    auto slow = FrameSubscription::create(2);
    auto gone = FrameSubscription::create(4);
    auto fast = FrameSubscription::create(16);
    ASSERT_TRUE(slow && gone && fast);
    std::vector<FrameSender> subscribers;
    subscribers.push_back(std::move(slow->sender));
    subscribers.push_back(std::move(gone->sender));
    subscribers.push_back(std::move(fast->sender));

    auto shared = frame_with_index(1);
    publish_frame(subscribers, shared);
    { auto departed = std::move(gone->subscription); }  // the subscriber goes away
    // Frame 1 is already queued, so the slow subscriber (capacity 2) accepts frame 2 and drops 3,
    // 4 and 5. Publishing also removes the departed subscriber's sender, which leaves slow at
    // position 0 and fast at position 1.
    for (std::uint32_t i = 2; i <= 5; ++i) publish_frame(subscribers, frame_with_index(i));

    ASSERT_EQ(subscribers.size(), 2u);
    EXPECT_EQ(subscribers[0].dropped(), 3u);
    // One warning for each dropped frame; the departed subscriber adds none.
    EXPECT_EQ(capture.count(log::Level::warn, kFrameSubscriptionTarget, kFullWarning), 3u);

    // The slow subscriber holds the first two; the fast one all five, by reference.
    EXPECT_EQ((*slow->subscription.try_receive())->frame_index, 1u);
    EXPECT_EQ((*slow->subscription.try_receive())->frame_index, 2u);
    EXPECT_FALSE(slow->subscription.try_receive().has_value());
    auto first = fast->subscription.try_receive();
    // Comparing addresses shows that the frame is shared, not copied for each subscriber.
    EXPECT_EQ(first->get(), shared.get());
    for (std::uint32_t i = 2; i <= 5; ++i) {
        EXPECT_EQ((*fast->subscription.try_receive())->frame_index, i);
    }
    EXPECT_EQ(fast->subscription.dropped(), 0u);
}

TEST(FrameSubscription, ReceiveAwaitsTheNextFrameAndEndsWithThePublisher) {
    asio::io_context context;
    auto pair = FrameSubscription::create(4);
    ASSERT_TRUE(pair);
    auto subscription = std::move(pair->subscription);
    // Held by pointer so that the test can destroy the sender while the subscription lives on.
    auto sender = std::make_unique<FrameSender>(std::move(pair->sender));

    std::vector<std::uint32_t> received;
    bool ended = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            // An empty result ends the loop; it comes once the publisher is gone and the queue has
            // been read out.
            while (auto frame = co_await subscription.receive()) {
                received.push_back((*frame)->frame_index);
            }
            ended = true;
        },
        asio::detached);

    context.poll();  // the receiver is now waiting
    EXPECT_TRUE(received.empty());
    sender->try_send(frame_with_index(8));
    run_until(context, [&] { return received.size() == 1; });
    sender->try_send(frame_with_index(9));
    // The context does not run between this send and the reset, so the receiver resumes to find
    // both frame 9 and a departed publisher, and must still get the frame first.
    sender.reset();  // the last frame is still delivered, then the wait ends
    run_until(context, [&] { return ended; });
    EXPECT_EQ(received, (std::vector<std::uint32_t>{8, 9}));
}

TEST(SubscriberInbox, HandsSubscriptionsOverInOrder) {
    SubscriberInbox inbox;
    auto a = inbox.subscribe(1);
    auto b = inbox.subscribe(3);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(inbox.pending(), 2u);

    std::vector<FrameSender> subscribers;
    // Draining moves the waiting senders into the list in subscription order and leaves the inbox
    // empty.
    ASSERT_TRUE(inbox.drain_into(subscribers));
    EXPECT_EQ(inbox.pending(), 0u);
    ASSERT_EQ(subscribers.size(), 2u);
    publish_frame(subscribers, frame_with_index(5));
    EXPECT_EQ((*a->try_receive())->frame_index, 5u);
    EXPECT_EQ((*b->try_receive())->frame_index, 5u);

    // After poisoning, draining and subscribing both report an error.
    inbox.poison();
    auto drained = inbox.drain_into(subscribers);
    ASSERT_FALSE(drained);
    EXPECT_EQ(drained.error().full(),
              "subscriber inbox lock poisoned: a holder failed while it held the lock");
    EXPECT_FALSE(inbox.subscribe(1));
}

TEST(SharedStateCell, CopiesValuesAndNamesItsLockOnceBroken) {
    SensorStateCell cell(kSensorStateLockName, types::default_snapshot());
    types::StateSnapshot snapshot = types::default_snapshot();
    snapshot[40] = 9;
    ASSERT_TRUE(cell.write(snapshot));
    EXPECT_EQ(*cell.read(), snapshot);

    // The exception reaches the caller and also poisons the cell, so later reads and writes fail
    // and the half-made change (10 in place of 9) is never handed out.
    EXPECT_THROW(cell.update([](types::StateSnapshot& s) {
        s[40] = 10;
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);
    EXPECT_TRUE(cell.is_poisoned());
    auto read = cell.read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().full(),
              "sensor state lock poisoned: a holder failed while it held the lock");
    EXPECT_FALSE(cell.write(snapshot));
}

TEST(ChangeNotifier, WakesOnlyTasksThatAreWaiting) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context context;
    ChangeNotifier notifier;

    // A signal while nobody waits is not remembered: the waiter then loses to a timer.
    notifier.notify_waiters();
    std::optional<std::size_t> winner;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(20));
            // The index tells which side finished first: 0 for the notifier, 1 for the timer.
            // Getting 1 shows that the earlier signal was not kept.
            auto result = co_await (notifier.wait() || timer.async_wait(asio::use_awaitable));
            winner = result.index();
        },
        asio::detached);
    run_until(context, [&] { return winner.has_value(); });
    EXPECT_EQ(*winner, 1u);

    // A waiting task is woken; every waiter is.
    int woken = 0;
    for (int i = 0; i < 2; ++i) {
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                co_await notifier.wait();
                ++woken;
            },
            asio::detached);
    }
    // The context stops when its work runs out, as it can once the first coroutine ends. Without a
    // restart, poll would then return at once and neither new waiter would start.
    context.restart();
    // Brings both coroutines up to their wait; a signal sent before that would be lost on them.
    context.poll();
    EXPECT_EQ(woken, 0);
    notifier.notify_waiters();
    run_until(context, [&] { return woken == 2; });
    // Counts signals, not woken tasks: the first one, which nobody heard, and the one that woke
    // both waiters.
    EXPECT_EQ(notifier.signal_count(), 2u);
}

}  // namespace
}  // namespace halcyn::pipeline
