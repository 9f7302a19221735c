#pragma once
// Turns the process's console events into a keep-running flag, so that an application
// loop that runs while a client reports itself running ends cleanly when the operating
// system asks the process to stop, without the application handling signals itself.
//
// POSIX has no console events; they map onto signals: interrupt (SIGINT) is Ctrl+C, quit
// (SIGQUIT) is Ctrl+Break, hang-up (SIGHUP) is the console closing and terminate (SIGTERM)
// is a system shutdown. No signal stands for a user logoff.
#include <atomic>
#include <memory>
#include <string_view>

#include <asio/any_io_executor.hpp>

namespace halcyn::shutdown {

inline constexpr const char* kTarget = "shutdown_handler";

using KeepRunningFlag = std::shared_ptr<std::atomic<bool>>;

enum class ConsoleEvent : int { CtrlC = 0, CtrlBreak, ConsoleClose, UserLogoff, SystemShutdown };

// "\nReceived Ctrl+C", "\nReceived Ctrl+Break", ...
std::string_view event_line(ConsoleEvent event);

// A new flag (true) watched by a detached task spawned on `executor`: the first console
// event after this call logs its line under "shutdown_handler" and clears the flag. The
// task ends with the runtime if no event comes. Never fails: if the listeners cannot be
// installed the flag simply stays true.
KeepRunningFlag create_keep_running_flag(const asio::any_io_executor& executor);

}  // namespace halcyn::shutdown
