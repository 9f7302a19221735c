/*
 * Real signals are raised in the test process and pass through the installed handlers to watchers
 * on a worker thread, whose effects are read from the flags and the captured log. Under default
 * dispositions the process survives a raise only while a watcher is alive, and the death test
 * checks the opposite case in a child process. Handlers and the event sequence persist from test
 * to test, so a new flag may start with events already counted.
 */
#include "shutdown_handler/shutdown_handler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "halcyn_core/log.h"

namespace halcyn::shutdown {
namespace {

using namespace std::chrono_literals;

// A runtime with one worker thread, shut down (and its watchers with it) on destruction.
struct Runtime {
    // Declared first, so it exists before the guard and the thread that use it and is destroyed
    // after them, taking suspended watchers with it.
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread{[this] {
        io.run();
    }};
    ~Runtime() {
        work.reset();
        // Watchers waiting on timers would keep run() going, so stop() makes it return without
        // them; the join must come before io is destroyed.
        io.stop();
        thread.join();
    }
};

bool wait_until_cleared(const KeepRunningFlag& flag) {
    // Turns a lost event into a failed test instead of a hang.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (flag->load()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ShutdownHandler, EachSignalClearsEveryWatchersFlagAndLogsItsLine) {
    struct Case {
        int signal;
        const char* line;
    };
    for (const Case& c :
         {Case{SIGINT, "\nReceived Ctrl+C"}, Case{SIGQUIT, "\nReceived Ctrl+Break"},
          Case{SIGHUP, "\nReceived console close"}, Case{SIGTERM, "\nReceived system shutdown"}}) {
        SCOPED_TRACE(c.line);
        // Declared before the runtime, so the worker thread has been joined by the time the
        // capture goes away.
        log::Capture capture;
        Runtime runtime;
        // Both marks are taken before the raise, so one event has to reach both watchers.
        auto first = create_keep_running_flag(runtime.io.get_executor());
        auto second = create_keep_running_flag(runtime.io.get_executor());
        EXPECT_TRUE(first->load());
        ::raise(c.signal);
        ASSERT_TRUE(wait_until_cleared(first));
        ASSERT_TRUE(wait_until_cleared(second));
        // One line per watcher.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (capture.count(log::Level::info, kTarget, c.line) < 2 &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(capture.count(log::Level::info, kTarget, c.line), 2u);
    }
}

TEST(ShutdownHandler, AFlagCreatedAfterAnEventStaysTrue) {
    Runtime runtime;
    auto fired = create_keep_running_flag(runtime.io.get_executor());
    ::raise(SIGTERM);
    ASSERT_TRUE(wait_until_cleared(fired));
    // The mark taken here already includes the first SIGTERM, so only the second may clear this
    // flag.
    auto fresh = create_keep_running_flag(runtime.io.get_executor());
    // Give the fresh watcher many polling periods in which it could wrongly fire.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fresh->load());
    ::raise(SIGTERM);
    EXPECT_TRUE(wait_until_cleared(fresh));
}

TEST(ShutdownHandler, ReleasingTheRuntimeLeavesTheFlagAlone) {
    KeepRunningFlag flag;
    {
        Runtime runtime;
        flag = create_keep_running_flag(runtime.io.get_executor());
    }
    EXPECT_TRUE(flag->load());
}

// With no watcher alive, a signal whose disposition was the default one still ends the
// process, as if no handler had ever been installed.
TEST(ShutdownHandlerDeathTest, WithoutWatchersTheDefaultDispositionApplies) {
    // The child starts the test binary afresh rather than continuing from a bare fork, which suits
    // code that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sleep and exit(0) matter only if the signal does not kill the child; a normal exit then
    // fails the KilledBySignal check.
    EXPECT_EXIT(
        {
            {
                Runtime runtime;
                create_keep_running_flag(runtime.io.get_executor());
            }
            ::raise(SIGTERM);
            std::this_thread::sleep_for(5s);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace halcyn::shutdown
