#pragma once
// A coroutine spawned on an Asio executor, with a handle its owner can abort. The
// coroutine runs on a strand of its own, so that an abort (a terminal cancellation) is
// delivered on the same strand as the coroutine's own work and never races it.
//
// abort() does not wait; wait_for() lets an owner that must know (for example before it
// re-binds a port) block until the coroutine has really ended. Neither may be called from
// the coroutine itself.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace halcyn {

class Task {
  public:
    Task() = default;

    // Spawns `make(strand)`: a callable taking the task's strand executor and returning an
    // asio::awaitable<void>. `on_exception` (may be empty) is told about an exception that
    // escaped the coroutine; the task then counts as finished.
    template <class MakeAwaitable>
    static Task spawn(const asio::any_io_executor& executor, MakeAwaitable&& make,
                      void (*on_exception)(std::exception_ptr) = nullptr) {
        Task task;
        task.state_ = std::make_shared<State>(asio::make_strand(executor));
        auto state = task.state_;
        asio::co_spawn(state->strand, std::forward<MakeAwaitable>(make)(state->strand),
                       asio::bind_cancellation_slot(
                           state->signal.slot(), [state, on_exception](std::exception_ptr error) {
                               if (error && on_exception) on_exception(error);
                               state->finish();
                           }));
        return task;
    }

    bool valid() const { return state_ != nullptr; }
    bool finished() const { return !state_ || state_->is_finished(); }

    // Asks the coroutine to end (terminal cancellation at its current or next wait) and
    // returns at once. Harmless on a finished or empty task.
    void abort() const {
        if (!state_) return;
        asio::post(state_->strand,
                   [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
    }

    // Blocks until the coroutine has ended or `limit` has passed; true when it has ended.
    bool wait_for(std::chrono::milliseconds limit) const {
        return !state_ || state_->wait_for(limit);
    }

  private:
    struct State {
        explicit State(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
        asio::strand<asio::any_io_executor> strand;
        asio::cancellation_signal signal;
        mutable std::mutex mutex;
        std::condition_variable ended;
        bool done = false;

        void finish() {
            std::lock_guard lock(mutex);
            done = true;
            ended.notify_all();
        }
        bool is_finished() const {
            std::lock_guard lock(mutex);
            return done;
        }
        bool wait_for(std::chrono::milliseconds limit) {
            std::unique_lock lock(mutex);
            return ended.wait_for(lock, limit, [this] { return done; });
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace halcyn
