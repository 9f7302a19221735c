/*
 * Drives the time sync: each pass waits for a pipeline change or for the idle timer, runs a round
 * only in the first case, and publishes a snapshot in both. Publishing on idle passes matters
 * because age and staleness move on even when no round runs.
 */
#include "tarsel_time_sync/sync_loop.h"

#include <chrono>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "tarsel_time_sync/manager.h"
#include "tarsel_time_sync/measurement_round.h"

namespace halcyn::time_sync {
namespace {

constexpr auto kIdlePublishPeriod = std::chrono::seconds(1);

}  // namespace

asio::awaitable<void> run(register_io::RegisterIoHandle registers,
                          std::shared_ptr<pipeline::ChangeNotifier> trigger,
                          std::shared_ptr<pipeline::TimeSyncCell> state) {
    using namespace asio::experimental::awaitable_operators;
    HLOG_INFO(kSyncLoopTarget, "Time-sync task started");
    // The manager lives in the coroutine, so its window and failure state start afresh with each
    // run and are touched by this loop alone.
    TimeSyncManager manager;
    asio::steady_timer idle(co_await asio::this_coro::executor);
    for (;;) {
        idle.expires_after(kIdlePublishPeriod);
        // The first wait to finish cancels the other; index 0 means the trigger won, index 1 the
        // timer.
        const auto woken = co_await (trigger->wait() || idle.async_wait(asio::use_awaitable));
        if (woken.index() == 0) {
            auto measured = co_await run_round(registers);
            if (measured)
                manager.round_succeeded(*measured, TimeSyncManager::Clock::now());
            else
                manager.round_failed(measured.error());
        }
        // Only a broken lock refuses the write; frames then carry no sync fields, which is
        // all a reader can lose, so the task carries on measuring.
        (void)state->write(manager.snapshot(TimeSyncManager::Clock::now()));
    }
}

Task spawn(const asio::any_io_executor& executor, register_io::RegisterIoHandle registers,
           std::shared_ptr<pipeline::ChangeNotifier> trigger,
           std::shared_ptr<pipeline::TimeSyncCell> state) {
    // The lambda is mutable so that it can move its captures into run(), which takes them by value
    // and so keeps them in its own coroutine frame. After one call the captures are moved from.
    return Task::spawn(executor, [registers = std::move(registers), trigger = std::move(trigger),
                                  state = std::move(state)](const auto&) mutable {
        return run(std::move(registers), std::move(trigger), std::move(state));
    });
}

}  // namespace halcyn::time_sync
