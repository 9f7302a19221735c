#pragma once
// The tasks currently waiting for something to happen. Each waiter enrols a one-slot
// doorbell before it checks its condition and then awaits the doorbell, so a wake-up that
// comes between the check and the wait is kept in the doorbell rather than lost. Waking
// rings every enrolled doorbell without waiting and may be called from any thread.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>

namespace halcyn::pipeline {

class WaiterList {
  public:
    // Carries a dummy value: a channel of plain void(error_code) does not compile with the
    // Asio release in use.
    using Doorbell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

    // A doorbell enrolled until this object is destroyed (also when its wait is cancelled).
    class Enrolment {
      public:
        Enrolment(WaiterList& list, std::shared_ptr<Doorbell> doorbell)
            : list_(&list), doorbell_(std::move(doorbell)) {}
        Enrolment(const Enrolment&) = delete;
        Enrolment& operator=(const Enrolment&) = delete;
        ~Enrolment() { list_->withdraw(doorbell_); }

        Doorbell& doorbell() { return *doorbell_; }

      private:
        WaiterList* list_;
        std::shared_ptr<Doorbell> doorbell_;
    };

    std::unique_ptr<Enrolment> enrol(const asio::any_io_executor& executor) {
        auto doorbell = std::make_shared<Doorbell>(executor, 1);
        std::lock_guard lock(mutex_);
        waiters_.push_back(doorbell);
        return std::make_unique<Enrolment>(*this, std::move(doorbell));
    }

    // Rings every enrolled doorbell; a doorbell that already rang stays rung.
    void wake_all() {
        std::lock_guard lock(mutex_);
        for (const auto& doorbell : waiters_) doorbell->try_send(asio::error_code{}, true);
    }

  private:
    void withdraw(const std::shared_ptr<Doorbell>& doorbell) {
        std::lock_guard lock(mutex_);
        waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), doorbell), waiters_.end());
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Doorbell>> waiters_;
};

}  // namespace halcyn::pipeline
