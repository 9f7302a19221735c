// The monitor task against the simulated sensor's register channel over loopback: its
// verdict on an answering, a silent and a lossy sensor, its pause while the sensor streams,
// broken locks, and an actor that never got a socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "halcyn_core/log.h"
#include "halcyn_core/task.h"
#include "halcyn_types/snapshot.h"
#include "sensor_sim/named_scene.h"
#include "sensor_sim/net_simulator.h"
#include "tarsel_comms_health/comms_monitor.h"
#include "tarsel_interface_contract/enums.h"
#include "tarsel_interface_contract/registers.h"

namespace halcyn::comms_health {
namespace {

using namespace std::chrono_literals;
using contract::SdlState;

constexpr std::uint8_t kUnknown = 0, kDown = 1, kDegraded = 2, kHealthy = 3;

std::atomic<bool> g_monitor_threw{false};
void note_exception(std::exception_ptr) {
    g_monitor_threw.store(true);
}

// Polls `condition` until it holds or `limit` has passed.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

types::StateSnapshot snapshot_in(SdlState state) {
    auto snapshot = types::default_snapshot();
    snapshot[types::snap::kDeviceState] = static_cast<std::uint8_t>(state);
    return snapshot;
}

class CommsMonitor : public ::testing::Test {
  protected:
    void SetUp() override { g_monitor_threw.store(false); }

    void TearDown() override {
        if (monitor.valid()) {
            monitor.abort();
            EXPECT_TRUE(monitor.wait_for(10s)) << "the monitor did not end after its abort";
        }
        EXPECT_FALSE(g_monitor_threw.load()) << "the monitor ended by an exception";
        actor.reset();
        work.reset();
        io.stop();
        runner.join();
    }

    // A simulated sensor that serves the register channel only (it never streams: nothing
    // writes the push destination it follows).
    void start_sensor(sim::ResponseDrops drops = {}) {
        sim::NetSimOptions options;
        options.control_bind = "127.0.0.1:0";
        options.follow_push_dest_port = 9;
        options.source.scene = sim::scene_by_name("wall");
        options.pool_frames = 2;
        options.response_drops = drops;
        auto created = sim::NetworkSimulator::create(options);
        ASSERT_TRUE(created.has_value()) << created.error().full();
        sensor = std::move(*created);
        ASSERT_TRUE(sensor->control_endpoint().has_value());
        start_monitor("127.0.0.1:" + std::to_string(sensor->control_endpoint()->port()));
    }

    void start_monitor(const std::string& target) {
        actor = register_io::RegisterIoHandle::spawn(io.get_executor(), target);
        monitor = Task::spawn(
            io.get_executor(),
            [actor = *actor, state = sensor_state, record = record](const auto&) {
                return run_comms_monitor(actor, state, record);
            },
            &note_exception);
    }

    CommsHealthRecord current() const { return record->read().value_or(CommsHealthRecord{}); }
    std::uint64_t sensor_reads() const { return sensor->stats().control.reads; }

    // Waits for an answer to a read of our own through the same actor and link: the sensor
    // has then served every request that the actor had sent before it.
    void drain_register_channel() {
        auto answer = asio::co_spawn(io, actor->read_register(contract::registers::kMajorFpga, 10),
                                     asio::use_future)
                          .get();
        ASSERT_TRUE(answer.has_value()) << answer.error().full();
    }

    log::Capture capture;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread runner{[this] {
        io.run();
    }};
    std::unique_ptr<sim::NetworkSimulator> sensor;
    std::shared_ptr<pipeline::SensorStateCell> sensor_state =
        std::make_shared<pipeline::SensorStateCell>(pipeline::kSensorStateLockName,
                                                    types::default_snapshot());
    std::shared_ptr<CommsHealthCell> record = make_comms_health_cell();
    std::optional<register_io::RegisterIoHandle> actor;
    Task monitor;
};

TEST_F(CommsMonitor, AnsweringSensorBecomesHealthy) {
    ASSERT_NO_FATAL_FAILURE(start_sensor());
    ASSERT_TRUE(eventually([&] { return current().state == kHealthy; })) << current().samples;
    const CommsHealthRecord healthy = current();
    if (healthy.state == kHealthy) {  // the record may have moved on since
        EXPECT_GE(healthy.samples, 20u);
        EXPECT_EQ(healthy.successes, healthy.samples);
    }
    EXPECT_GE(sensor_reads(), 20u);
    EXPECT_EQ(capture.count(log::Level::info, kCommsMonitorTarget, "Comms-health monitor started"),
              1u);
    // Probe failures are only counted: the start line is all the monitor says.
    for (const auto& line : capture.records()) {
        if (line.target == kCommsMonitorTarget) {
            EXPECT_EQ(line.message, "Comms-health monitor started");
        }
    }
}

TEST_F(CommsMonitor, SensorThatNeverAnswersIsDown) {
    ASSERT_NO_FATAL_FAILURE(start_sensor({.first = 0, .probability = 1.0, .seed = 1}));
    ASSERT_TRUE(eventually([&] { return current().samples >= 10; }));
    const CommsHealthRecord down = current();
    EXPECT_EQ(down.successes, 0u);
    EXPECT_EQ(down.state, kDown);
    EXPECT_GT(sensor->stats().control.responses_dropped, 0u);
}

TEST_F(CommsMonitor, LossyLinkIsDegraded) {
    ASSERT_NO_FATAL_FAILURE(start_sensor({.first = 0, .probability = 0.3, .seed = 7}));
    ASSERT_TRUE(eventually([&] { return current().state == kDegraded; }));
    // Keep watching until the window shows both outcomes, as a 30 % loss does.
    ASSERT_TRUE(eventually([&] {
        const auto r = current();
        return r.samples >= 30 && r.successes > 0 && r.successes < r.samples;
    }));
}

TEST_F(CommsMonitor, PointCloudClearsTheRecordAndPausesTheProbes) {
    ASSERT_NO_FATAL_FAILURE(start_sensor());
    constexpr std::uint32_t kBeforePause = 30;
    ASSERT_TRUE(eventually([&] { return current().samples >= kBeforePause; }));

    ASSERT_TRUE(sensor_state->write(snapshot_in(SdlState::PointCloud)).has_value());
    ASSERT_TRUE(eventually([&] { return current() == CommsHealthRecord{}; }));
    ASSERT_NO_FATAL_FAILURE(drain_register_channel());
    const std::uint64_t reads = sensor_reads();
    // Some twenty cycles of the monitor: not one probe, and the record stays cleared.
    const auto watch_until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < watch_until) {
        ASSERT_EQ(sensor_reads(), reads);
        ASSERT_EQ(current(), CommsHealthRecord{});
        std::this_thread::sleep_for(5ms);
    }

    // Another state resumes probing from an empty window.
    ASSERT_TRUE(sensor_state->write(snapshot_in(SdlState::Idle)).has_value());
    ASSERT_TRUE(eventually([&] { return current().samples > 0; }));
    EXPECT_LT(current().samples, kBeforePause);
    EXPECT_GT(sensor_reads(), reads);
    ASSERT_TRUE(eventually([&] { return current().state == kHealthy; }));
}

TEST_F(CommsMonitor, BrokenSnapshotLockCountsAsNotStreaming) {
    ASSERT_TRUE(sensor_state->write(snapshot_in(SdlState::PointCloud)).has_value());
    sensor_state->poison();
    ASSERT_NO_FATAL_FAILURE(start_sensor());
    ASSERT_TRUE(eventually([&] { return current().samples >= 3; }));
    EXPECT_GT(sensor_reads(), 0u);
}

TEST_F(CommsMonitor, BrokenRecordLockIsLeftAloneAndProbingGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start_sensor());
    ASSERT_TRUE(eventually([&] { return current().samples >= 1; }));
    record->poison();
    const std::uint64_t reads = sensor_reads();
    ASSERT_TRUE(eventually([&] { return sensor_reads() >= reads + 5; }));
    EXPECT_FALSE(monitor.finished());
    // Through a pause too, which would clear the record.
    ASSERT_TRUE(sensor_state->write(snapshot_in(SdlState::PointCloud)).has_value());
    ASSERT_NO_FATAL_FAILURE(drain_register_channel());
    ASSERT_TRUE(sensor_state->write(snapshot_in(SdlState::Idle)).has_value());
    const std::uint64_t resumed_from = sensor_reads();
    ASSERT_TRUE(eventually([&] { return sensor_reads() >= resumed_from + 5; }));
    EXPECT_FALSE(monitor.finished());
    EXPECT_TRUE(record->is_poisoned());
}

TEST_F(CommsMonitor, ActorWithoutASocketSettlesDown) {
    // No port: the actor cannot open its socket, and every probe fails at once.
    start_monitor("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return current().samples == kWindowSize; }));
    EXPECT_EQ(current(), (CommsHealthRecord{0, 100, kDown}));
}

}  // namespace
}  // namespace halcyn::comms_health
