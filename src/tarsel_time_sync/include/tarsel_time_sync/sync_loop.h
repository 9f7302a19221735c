#pragma once
// The time-sync task of a client: after each pipeline change (a frame, or a heartbeat with
// no frame since the previous one) it runs one measurement round, and after every round and
// every idle second it publishes the snapshot into the shared time-sync cell, which the
// frame assembler copies into each frame's host state.
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "halcyn_core/task.h"
#include "tarsel_pipeline/change_notifier.h"
#include "tarsel_pipeline/shared_handles.h"
#include "tarsel_register_io/register_io.h"

namespace halcyn::time_sync {

// The task's loop; it never ends on its own (round failures are logged and survived) and
// ends when cancelled. A trigger that arrives while a round runs is missed, by design of the
// notifier: the next frame brings another.
asio::awaitable<void> run(register_io::RegisterIoHandle registers,
                          std::shared_ptr<pipeline::ChangeNotifier> trigger,
                          std::shared_ptr<pipeline::TimeSyncCell> state);

// Spawns run() on a strand of `executor`; abort() the returned task to stop it.
Task spawn(const asio::any_io_executor& executor, register_io::RegisterIoHandle registers,
           std::shared_ptr<pipeline::ChangeNotifier> trigger,
           std::shared_ptr<pipeline::TimeSyncCell> state);

}  // namespace halcyn::time_sync
