#pragma once
// Where subscribers hand new frame subscriptions to the running pipeline: the client
// appends the sending end of a new subscription, and the pipeline moves everything in the
// inbox into its subscriber list at the start of its next batch. The mutex is held only to
// append or to take the list.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "halcyn_core/error.h"
#include "tarsel_pipeline/frame_subscription.h"

namespace halcyn::pipeline {

class SubscriberInbox {
  public:
    // Creates a subscription of `capacity` frames, leaves its sending end in the inbox and
    // returns the receiving end. Fails with "Buffered capacity must be > 0", or when the
    // inbox lock is broken.
    Result<FrameSubscription> subscribe(std::size_t capacity) {
        auto pair = FrameSubscription::create(capacity);
        if (!pair) return fail(std::move(pair.error()));
        std::lock_guard lock(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return poisoned_error();
        pending_.push_back(std::move(pair->sender));
        return std::move(pair->subscription);
    }

    // Moves every waiting subscription to the end of `subscribers`, keeping their order.
    Result<> drain_into(std::vector<FrameSender>& subscribers) {
        std::lock_guard lock(mutex_);
        if (poisoned_.load(std::memory_order_acquire)) return poisoned_error();
        for (auto& sender : pending_) subscribers.push_back(std::move(sender));
        pending_.clear();
        return {};
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }

    // Marks the inbox as broken, as a holder that failed inside the lock would.
    void poison() { poisoned_.store(true, std::memory_order_release); }

  private:
    static std::unexpected<Error> poisoned_error() {
        return fail("subscriber inbox lock poisoned: a holder failed while it held the lock");
    }

    mutable std::mutex mutex_;
    std::vector<FrameSender> pending_;
    std::atomic<bool> poisoned_{false};
};

}  // namespace halcyn::pipeline
