/*
 * Starts the worker threads that run one shared io_context, and joins them on destruction or after
 * a failed start.
 */
#include "tarsel_client/runtime.h"

#include <exception>
#include <system_error>

namespace halcyn::client {

Result<std::unique_ptr<Runtime>> Runtime::create(unsigned worker_threads) {
    // hardware_concurrency() may return 0, hence the floor of one worker.
    if (worker_threads == 0) worker_threads = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<Runtime> runtime(new Runtime());
    try {
        for (unsigned i = 0; i < worker_threads; ++i) {
            runtime->workers_.emplace_back([io = &runtime->io_] { io->run(); });
        }
    } catch (const std::system_error& e) {
        runtime->shut_down();
        return failf("failed to build the client runtime: {}", e.what());
    }
    return runtime;
}

Runtime::~Runtime() {
    shut_down();
}

void Runtime::shut_down() {
    work_.reset();
    // Has to precede the joins: pending timers or reads would otherwise keep run() from returning.
    io_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
}

}  // namespace halcyn::client
