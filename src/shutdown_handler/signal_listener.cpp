/*
 * A signal enters at on_signal, which records the event and advances a sequence number, and leaves
 * through pass_on, which applies the disposition found before installation. Watchers meet the
 * handler only through the atomics: each holds a mark of the sequence and compares it with the
 * current value, so several watchers can see the same event without consuming it.
 */
#include "signal_listener.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <mutex>

namespace halcyn::shutdown::detail {
namespace {

struct WatchedSignal {
    int number;
    ConsoleEvent event;
};

// In the order the console events are listed.
constexpr std::array<WatchedSignal, 4> kWatched{{
    {SIGINT, ConsoleEvent::CtrlC},
    {SIGQUIT, ConsoleEvent::CtrlBreak},
    {SIGHUP, ConsoleEvent::ConsoleClose},
    {SIGTERM, ConsoleEvent::SystemShutdown},
}};

// A lock inside an atomic could deadlock if the handler interrupted its holder, so the build
// insists on lock-free ones.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<std::uint64_t> g_sequence{0};
std::atomic<int> g_last_event{0};
std::atomic<int> g_watchers{0};
// Dispositions found before ours, by position in kWatched. Written once before the
// handlers are installed, only read afterwards.
std::array<struct sigaction, kWatched.size()> g_previous{};

void pass_on(std::size_t index, int number, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previous[index];
    // This flag tells which of the two handler members is valid; they may share storage.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction != nullptr) previous.sa_sigaction(number, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler == SIG_DFL) {
        // Nobody listens: behave as if we were not installed.
        if (g_watchers.load(std::memory_order_relaxed) > 0) return;
        // The signal is blocked while its own handler runs, so the raise below stays pending and
        // the default action strikes once on_signal returns.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(number, &fallback, nullptr);
        ::raise(number);
        return;
    }
    previous.sa_handler(number);
}

void on_signal(int number, siginfo_t* info, void* context) {
    for (std::size_t i = 0; i < kWatched.size(); ++i) {
        if (kWatched[i].number != number) continue;
        // Stored before the release increment, so a watcher whose acquire load sees the new
        // sequence also sees this event or a later one.
        g_last_event.store(static_cast<int>(kWatched[i].event), std::memory_order_relaxed);
        g_sequence.fetch_add(1, std::memory_order_release);
        pass_on(i, number, info, context);
        return;
    }
}

bool install_once() {
    for (std::size_t i = 0; i < kWatched.size(); ++i) {
        if (::sigaction(kWatched[i].number, nullptr, &g_previous[i]) != 0) return false;
    }
    for (const auto& watched : kWatched) {
        struct sigaction action {};
        action.sa_sigaction = on_signal;
        // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(watched.number, &action, nullptr) != 0) return false;
    }
    return true;
}

}  // namespace

bool install_listeners() {
    // The first result sticks, failure included: later calls return it without trying again.
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = install_once(); });
    return installed;
}

void add_watcher() {
    g_watchers.fetch_add(1, std::memory_order_relaxed);
}
void remove_watcher() {
    g_watchers.fetch_sub(1, std::memory_order_relaxed);
}

EventMark current_mark() {
    return {g_sequence.load(std::memory_order_acquire)};
}

std::optional<ConsoleEvent> event_since(EventMark mark) {
    if (g_sequence.load(std::memory_order_acquire) == mark.sequence) return std::nullopt;
    return static_cast<ConsoleEvent>(g_last_event.load(std::memory_order_relaxed));
}

}  // namespace halcyn::shutdown::detail
