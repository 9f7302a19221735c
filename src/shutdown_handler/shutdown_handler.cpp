#include "shutdown_handler/shutdown_handler.h"

#include <chrono>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "signal_listener.h"

namespace halcyn::shutdown {
namespace {

// How often a watcher looks for a new event. The signal handler can only touch atomics,
// so watchers poll them; at this period is_running turns false well within the 100 ms the
// pipeline's own stop watch needs anyway.
constexpr auto kPollPeriod = std::chrono::milliseconds(10);

// Counts the watcher as listening for as long as it exists. Made before the watcher is
// spawned (a signal right after create_keep_running_flag must already find a listener)
// and owned by the coroutine frame, which is destroyed when the watcher fires or when its
// runtime shuts down, whether or not it ever ran.
struct ListeningWatcher {
    ListeningWatcher() { detail::add_watcher(); }
    ~ListeningWatcher() { detail::remove_watcher(); }
    ListeningWatcher(const ListeningWatcher&) = delete;
    ListeningWatcher& operator=(const ListeningWatcher&) = delete;
};

asio::awaitable<void> watch(KeepRunningFlag flag, detail::EventMark mark,
                            std::unique_ptr<ListeningWatcher> /*listening*/) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        if (auto event = detail::event_since(mark)) {
            HLOG_INFO(kTarget, "{}", event_line(*event));
            flag->store(false);
            co_return;
        }
        timer.expires_after(kPollPeriod);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace

std::string_view event_line(ConsoleEvent event) {
    switch (event) {
        case ConsoleEvent::CtrlC:
            return "\nReceived Ctrl+C";
        case ConsoleEvent::CtrlBreak:
            return "\nReceived Ctrl+Break";
        case ConsoleEvent::ConsoleClose:
            return "\nReceived console close";
        case ConsoleEvent::UserLogoff:
            return "\nReceived user logoff";
        case ConsoleEvent::SystemShutdown:
            return "\nReceived system shutdown";
    }
    return "\nReceived console event";
}

KeepRunningFlag create_keep_running_flag(const asio::any_io_executor& executor) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    if (!detail::install_listeners()) return flag;
    asio::co_spawn(executor,
                   watch(flag, detail::current_mark(), std::make_unique<ListeningWatcher>()),
                   asio::detached);
    return flag;
}

}  // namespace halcyn::shutdown
