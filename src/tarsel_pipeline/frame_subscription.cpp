#include "tarsel_pipeline/frame_subscription.h"

#include <algorithm>
#include <mutex>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "tarsel_pipeline/waiter_list.h"

namespace halcyn::pipeline {

namespace detail {

// The state both ends share: a fixed ring of frame slots, allocated once, so that queuing
// a frame only copies a reference.
struct FrameQueue {
    explicit FrameQueue(std::size_t capacity) : slots(capacity) {}

    mutable std::mutex mutex;
    std::vector<types::FramePtr> slots;
    std::size_t head = 0;  // slot of the oldest queued frame
    std::size_t count = 0;
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> receiver_alive{true};
    std::atomic<bool> sender_alive{true};
    WaiterList waiters;
};

}  // namespace detail

// ---- FrameSender ----------------------------------------------------------------------

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
    if (this != &other) {
        disconnect();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

FrameSender::~FrameSender() {
    disconnect();
}

void FrameSender::disconnect() {
    if (!queue_) return;
    queue_->sender_alive.store(false, std::memory_order_release);
    // A subscriber waiting for a frame must learn that none will come.
    queue_->waiters.wake_all();
    queue_.reset();
}

SendOutcome FrameSender::try_send(const types::FramePtr& frame) {
    if (!queue_ || !queue_->receiver_alive.load(std::memory_order_acquire)) {
        return SendOutcome::ReceiverGone;
    }
    {
        std::lock_guard lock(queue_->mutex);
        const std::size_t capacity = queue_->slots.size();
        if (queue_->count == capacity) {
            queue_->dropped.fetch_add(1, std::memory_order_relaxed);
            return SendOutcome::Full;
        }
        queue_->slots[(queue_->head + queue_->count) % capacity] = frame;
        ++queue_->count;
    }
    queue_->waiters.wake_all();
    return SendOutcome::Sent;
}

bool FrameSender::receiver_alive() const {
    return queue_ && queue_->receiver_alive.load(std::memory_order_acquire);
}

std::uint64_t FrameSender::dropped() const {
    return queue_ ? queue_->dropped.load(std::memory_order_relaxed) : 0;
}

// ---- FrameSubscription ----------------------------------------------------------------

Result<FrameSubscription::Pair> FrameSubscription::create(std::size_t capacity) {
    if (capacity == 0) return fail("Buffered capacity must be > 0");
    auto queue = std::make_shared<detail::FrameQueue>(capacity);
    return Pair{FrameSubscription(queue), FrameSender(queue)};
}

FrameSubscription& FrameSubscription::operator=(FrameSubscription&& other) noexcept {
    if (this != &other) {
        disconnect();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

FrameSubscription::~FrameSubscription() {
    disconnect();
}

void FrameSubscription::disconnect() {
    if (!queue_) return;
    // Held until after the unlock below: with the sender gone this is the queue's last
    // owner, and its mutex must outlive the lock on it.
    const std::shared_ptr<detail::FrameQueue> queue = std::move(queue_);
    queue->receiver_alive.store(false, std::memory_order_release);
    // Release the queued frames now rather than when the pipeline next publishes.
    std::lock_guard lock(queue->mutex);
    for (auto& slot : queue->slots) slot.reset();
    queue->count = 0;
}

namespace {

// Takes the oldest queued frame. Works on the shared queue itself, so that a suspended
// receive() never goes back to a subscription object that may have moved meanwhile.
std::optional<types::FramePtr> take_oldest(detail::FrameQueue& queue) {
    std::lock_guard lock(queue.mutex);
    if (queue.count == 0) return std::nullopt;
    types::FramePtr frame = std::move(queue.slots[queue.head]);
    queue.head = (queue.head + 1) % queue.slots.size();
    --queue.count;
    return frame;
}

}  // namespace

std::optional<types::FramePtr> FrameSubscription::try_receive() {
    if (!queue_) return std::nullopt;
    return take_oldest(*queue_);
}

asio::awaitable<std::optional<types::FramePtr>> FrameSubscription::receive() {
    // Keeps the shared state (and its waiter list) alive while this wait is suspended.
    const std::shared_ptr<detail::FrameQueue> queue = queue_;
    if (!queue) co_return std::nullopt;
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        // Enrol before looking, so a frame published in between rings the doorbell.
        auto enrolment = queue->waiters.enrol(executor);
        if (auto frame = take_oldest(*queue)) co_return frame;
        if (!queue->sender_alive.load(std::memory_order_acquire)) {
            // The sender may have queued a last frame just before it went away.
            co_return take_oldest(*queue);
        }
        co_await enrolment->doorbell().async_receive(asio::use_awaitable);
    }
}

std::uint64_t FrameSubscription::dropped() const {
    return queue_ ? queue_->dropped.load(std::memory_order_relaxed) : 0;
}

std::size_t FrameSubscription::capacity() const {
    return queue_ ? queue_->slots.size() : 0;
}

std::size_t FrameSubscription::queued() const {
    if (!queue_) return 0;
    std::lock_guard lock(queue_->mutex);
    return queue_->count;
}

bool FrameSubscription::publisher_alive() const {
    return queue_ && queue_->sender_alive.load(std::memory_order_acquire);
}

// ---- publishing -----------------------------------------------------------------------

void publish_frame(std::vector<FrameSender>& subscribers, const types::FramePtr& frame) {
    bool any_gone = false;
    for (auto& subscriber : subscribers) {
        switch (subscriber.try_send(frame)) {
            case SendOutcome::Sent:
                break;
            case SendOutcome::Full:
                HLOG_WARN(kFrameSubscriptionTarget,
                          "FrameSubscription: buffer full, dropping frame");
                break;
            case SendOutcome::ReceiverGone:
                any_gone = true;
                break;
        }
    }
    if (any_gone) {
        std::erase_if(subscribers, [](const FrameSender& s) { return !s.receiver_alive(); });
    }
}

}  // namespace halcyn::pipeline
