#pragma once
// The process-wide listener behind every watcher: one signal handler per watched signal,
// installed once and never removed, that counts events in lock-free atomics (the only
// thing a handler may safely do) and then passes the signal on to whatever handler was
// installed before it (an interpreter's own Ctrl+C handling keeps working).
//
// While no watcher listens, a signal whose previous disposition was the default one gets
// that default (the process ends as it would have without us).
#include <cstdint>
#include <optional>

#include "shutdown_handler/shutdown_handler.h"

namespace halcyn::shutdown::detail {

struct EventMark {
    std::uint64_t sequence;  // events seen by the process so far
};

// Installs the handlers on first use. False when a handler could not be installed.
bool install_listeners();

// Watchers announce themselves so that the handlers know somebody listens.
void add_watcher();
void remove_watcher();

EventMark current_mark();
// The event that came after `mark`, if any.
std::optional<ConsoleEvent> event_since(EventMark mark);

}  // namespace halcyn::shutdown::detail
