#pragma once
// Tells waiting tasks that the pipeline has moved on: it is signalled after every end of
// frame, and after a heartbeat when no end of frame came since the previous heartbeat. The
// time-sync task waits on it to start a measurement round.
//
// Only a task that is already waiting receives a signal; a signal given while nobody waits
// is not remembered (a task busy with a round misses it and catches the next one).
#include <atomic>
#include <cstdint>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tarsel_pipeline/waiter_list.h"

namespace halcyn::pipeline {

class ChangeNotifier {
  public:
    // Wakes every task waiting in wait(); callable from any thread, never blocks.
    void notify_waiters() {
        signals_.fetch_add(1, std::memory_order_relaxed);
        waiters_.wake_all();
    }

    // Completes at the next notify_waiters(). Cancellable (for example by racing it against
    // a timer with the awaitable operators). The notifier must outlive the wait: waiters
    // hold it by shared_ptr.
    asio::awaitable<void> wait() {
        auto enrolment = waiters_.enrol(co_await asio::this_coro::executor);
        co_await enrolment->doorbell().async_receive(asio::use_awaitable);
    }

    // How many times the notifier has been signalled since it was made.
    std::uint64_t signal_count() const { return signals_.load(std::memory_order_relaxed); }

  private:
    WaiterList waiters_;
    std::atomic<std::uint64_t> signals_{0};
};

}  // namespace halcyn::pipeline
