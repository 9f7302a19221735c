#pragma once
// The asynchronous runtime a client handle owns: one io_context run by one worker thread
// per processor core (I/O and timers). Destroying it stops the context and joins the
// workers; every task still suspended on it is destroyed with it.
#include <memory>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "halcyn_core/error.h"

namespace halcyn::client {

class Runtime {
  public:
    // Fails when a worker thread cannot be started.
    static Result<std::unique_ptr<Runtime>> create(unsigned worker_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }
    std::size_t worker_count() const { return workers_.size(); }

  private:
    Runtime() = default;
    void shut_down();

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> workers_;
};

}  // namespace halcyn::client
