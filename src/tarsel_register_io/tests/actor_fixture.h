#pragma once
// An io_context run by one thread for the actor and the requesters, a fake FPGA, and a
// log capture.
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "fake_fpga.h"
#include "halcyn_core/log.h"
#include "tarsel_register_io/register_io.h"

namespace halcyn::register_io::testing {

class ActorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        runner_ = std::thread([this] { context_.run(); });
    }
    void TearDown() override {
        work_.reset();
        context_.stop();
        runner_.join();
    }

    RegisterIoHandle spawn(std::string_view target) {
        return RegisterIoHandle::spawn(context_.get_executor(), target);
    }
    RegisterIoHandle spawn() { return spawn(fpga_.address()); }

    // Runs `operation` on the context and waits for its result (a hung operation fails
    // the test instead of hanging it).
    template <class T>
    T run(asio::awaitable<T> operation) {
        auto future = asio::co_spawn(context_, std::move(operation), asio::use_future);
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            throw std::runtime_error("operation did not complete within 10 s");
        return future.get();
    }

    // Polls the capture until a record containing `fragment` shows up.
    bool wait_for_log(std::string_view fragment) {
        for (int i = 0; i < 1000; ++i) {
            if (capture_.count_containing(fragment) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    log::Capture capture_;
    FakeFpga fpga_;
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
        context_.get_executor()};
    std::thread runner_;
};

}  // namespace halcyn::register_io::testing
