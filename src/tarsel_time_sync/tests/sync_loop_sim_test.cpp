// The time-sync task and its round against the simulated sensor's register channel over
// loopback: the sensor's clock is set, measured and corrected, the published state follows,
// and a sensor that stops answering is reported once and its recovery logged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "halcyn_core/log.h"
#include "halcyn_types/enums.h"
#include "sensor_sim/named_scene.h"
#include "sensor_sim/net_simulator.h"
#include "tarsel_interface_contract/registers.h"
#include "tarsel_time_sync/measurement_round.h"
#include "tarsel_time_sync/sync_loop.h"
#include "tarsel_time_sync/sys_time.h"

namespace halcyn::time_sync {
namespace {

using namespace std::chrono_literals;
using types::SyncQuality;
namespace regs = contract::registers;

constexpr std::int64_t kTwoMs = 2'000'000;
constexpr std::int64_t kTwoSeconds = 2'000'000'000;
// What is left after setting the clock is the delay of the set itself: tens of microseconds
// on a quiet loopback, but a loaded machine can hold a datagram for milliseconds. The clock
// starts two seconds off, so this bound still shows that the round corrected it.
constexpr std::int64_t kResidualBound = 250'000'000;
constexpr auto kPatience = 15s;

SyncQuality quality(const HalcynTimeSyncState& s) {
    return static_cast<SyncQuality>(s.quality);
}

i128 magnitude(i128 v) {
    return v < 0 ? -v : v;
}

class TimeSyncAgainstSimulator : public ::testing::Test {
  protected:
    // The simulated sensor serves its registers from creation on; its stream is not needed
    // and never started.
    void start_sensor(std::int64_t fpga_clock_offset_ns, sim::ResponseDrops drops = {}) {
        sim::NetSimOptions options;
        options.destination = "127.0.0.1:9";
        options.control_bind = "127.0.0.1:0";
        options.source.scene = sim::scene_by_name("wall");
        options.pool_frames = 1;
        options.fpga_clock_offset_ns = fpga_clock_offset_ns;
        options.response_drops = drops;
        auto created = sim::NetworkSimulator::create(options);
        ASSERT_TRUE(created.has_value()) << created.error().full();
        sensor = std::move(*created);
        ASSERT_TRUE(sensor->control_endpoint().has_value());
        registers = register_io::RegisterIoHandle::spawn(
            io.get_executor(), fmt::format("127.0.0.1:{}", sensor->control_endpoint()->port()));
    }

    void start_task() { task = spawn(io.get_executor(), *registers, trigger, cell); }

    void TearDown() override {
        task.abort();
        EXPECT_TRUE(task.wait_for(10s));
        registers.reset();
        work.reset();
        io.stop();
        runner.join();
        sensor.reset();
    }

    template <class T>
    T run(asio::awaitable<T> operation) {
        auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
        if (future.wait_for(kPatience) != std::future_status::ready)
            throw std::runtime_error("operation did not complete in time");
        return future.get();
    }

    HalcynTimeSyncState published() const {
        auto value = cell->read();
        EXPECT_TRUE(value.has_value());
        return value.value_or(HalcynTimeSyncState{});
    }

    // Fires the trigger, as the pipeline does after every frame, until the published state
    // satisfies `done`. A trigger fired while a round runs is lost, so it is fired again.
    template <class Predicate>
    bool trigger_until(Predicate done) {
        const auto limit = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < limit) {
            if (done(published())) return true;
            trigger->notify_waiters();
            std::this_thread::sleep_for(5ms);
        }
        return done(published());
    }

    // The sensor clock as the host reads it now: host minus FPGA time.
    i128 read_back_offset() {
        auto read = run(registers->timed_read(regs::kInternalSysTime, 10));
        EXPECT_TRUE(read.has_value()) << read.error().full();
        if (!read) return 0;
        auto measured = measure(*read);
        EXPECT_TRUE(measured.has_value());
        return measured ? measured->offset_ns : 0;
    }

    log::Capture capture;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread runner{[this] {
        io.run();
    }};
    std::unique_ptr<sim::NetworkSimulator> sensor;
    std::optional<register_io::RegisterIoHandle> registers;
    std::shared_ptr<pipeline::ChangeNotifier> trigger =
        std::make_shared<pipeline::ChangeNotifier>();
    std::shared_ptr<pipeline::TimeSyncCell> cell =
        std::make_shared<pipeline::TimeSyncCell>(pipeline::kTimeSyncLockName);
    Task task;
};

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer makes every round trip several times slower than the Good limit of 100 us.
constexpr SyncQuality kLoopbackQuality = SyncQuality::Fair;
#else
constexpr SyncQuality kLoopbackQuality = SyncQuality::Good;
#endif

TEST_F(TimeSyncAgainstSimulator, TriggeredRoundsPublishAValidMeasurementOfGoodQualityOrBetter) {
    start_sensor(0);
    start_task();
    // Loopback delays are far below the Good limit of 100 us, but a loaded machine may delay
    // one round; the task keeps measuring on every trigger.
    ASSERT_TRUE(trigger_until([](const HalcynTimeSyncState& s) {
        return s.valid == 1 && quality(s) >= kLoopbackQuality;
    })) << "quality "
        << int(published().quality) << ", offset " << published().offset_ns;

    const HalcynTimeSyncState s = published();
    EXPECT_GE(s.sample_count, 1u);
    EXPECT_LE(s.sample_count, kWindowCapacity);
    EXPECT_GT(s.round_trip_ns, 0);
    EXPECT_LT(s.age_ms, 5'000u);
    EXPECT_EQ(capture.count(log::Level::info, kSyncLoopTarget, "Time-sync task started"), 1u);
    EXPECT_EQ(capture.count_containing("time-sync update failed"), 0u);
}

TEST_F(TimeSyncAgainstSimulator, WithoutTriggersTheTaskPublishesEverySecondAndMeasuresNothing) {
    start_sensor(kTwoMs);
    start_task();
    // The cell starts all zero; the first idle publication says "never measured".
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    while (published().age_ms == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    const HalcynTimeSyncState s = published();
    EXPECT_EQ(s.age_ms, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(quality(s), SyncQuality::Unsynced);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.sample_count, 0u);
    // No round ran: the sensor clock is still as far off as it started.
    EXPECT_EQ(sensor->fpga_clock().deviation_ns(), kTwoMs);
}

class SensorClockOff : public TimeSyncAgainstSimulator,
                       public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(SensorClockOff, ARoundSetsTheClockAndWritesTheMeasuredOffset) {
    start_sensor(GetParam());
    ASSERT_EQ(sensor->fpga_clock().deviation_ns(), GetParam());
    const i128 before = read_back_offset();
    EXPECT_GT(magnitude(before), kTwoSeconds - kResidualBound)
        << "the sensor clock should start 2 s off";

    auto round = run(run_round(*registers));
    ASSERT_TRUE(round.has_value()) << round.error().full();
    EXPECT_LE(magnitude(round->offset_ns), kResidualBound);
    EXPECT_GT(round->round_trip_ns, u128{0});

    // The offset register holds the kept measurement ...
    auto offset = run(registers->read_register(regs::kOffset, 10));
    ASSERT_TRUE(offset.has_value()) << offset.error().full();
    EXPECT_EQ(*offset, offset_bytes(round->offset_ns));
    // ... and the corrected sensor clock reads close to the host's.
    EXPECT_LT(std::abs(sensor->fpga_clock().deviation_ns()), kResidualBound);
    EXPECT_LT(magnitude(read_back_offset()), kResidualBound);
}

TEST_P(SensorClockOff, TheTaskBringsTheSensorClockBackAndPublishesTheResidual) {
    start_sensor(GetParam());
    start_task();
    // Every round sets the clock again, so a round delayed by the machine is followed by a
    // better one; the task is triggered until a round of Fair quality or better is published.
    ASSERT_TRUE(trigger_until([](const HalcynTimeSyncState& s) {
        return s.sample_count >= 1 && quality(s) >= SyncQuality::Fair;
    })) << "quality "
        << int(published().quality) << ", offset " << published().offset_ns;
    const HalcynTimeSyncState s = published();
    EXPECT_EQ(s.valid, 1);
    EXPECT_LE(std::abs(s.offset_ns), kResidualBound);

    // A further round may have started meanwhile; any state it leaves is close to the host.
    task.abort();
    ASSERT_TRUE(task.wait_for(10s));
    EXPECT_LT(std::abs(sensor->fpga_clock().deviation_ns()), kResidualBound);
    EXPECT_LT(magnitude(read_back_offset()), kResidualBound);
}

INSTANTIATE_TEST_SUITE_P(TwoSeconds, SensorClockOff, ::testing::Values(kTwoSeconds, -kTwoSeconds),
                         [](const auto& info) { return info.param > 0 ? "Ahead" : "Behind"; });

TEST_F(TimeSyncAgainstSimulator, ASensorThatStopsAnsweringIsReportedOnceAndItsRecoveryLogged) {
    // The first 20 responses are lost: the first two rounds each exhaust the 10 attempts of
    // a timed read.
    start_sensor(0, sim::ResponseDrops{.first = 20});
    start_task();
    ASSERT_TRUE(trigger_until([](const HalcynTimeSyncState& s) { return s.sample_count >= 1; }));

    const std::string prefix = "time-sync update failed (silencing until recovery): ";
    std::size_t warnings = 0, recoveries = 0, warning_at = 0, recovery_at = 0, index = 0;
    for (const auto& record : capture.records()) {
        ++index;
        if (record.target != kSyncLoopTarget) continue;
        if (record.level == log::Level::warn && record.message.starts_with(prefix)) {
            ++warnings;
            warning_at = index;
            EXPECT_NE(record.message.find("no ResponseMessage"), std::string::npos)
                << record.message;
        }
        if (record.level == log::Level::info && record.message == "time-sync recovered") {
            ++recoveries;
            recovery_at = index;
        }
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(recoveries, 1u);
    EXPECT_LT(warning_at, recovery_at);
    const HalcynTimeSyncState s = published();
    EXPECT_EQ(s.valid, 1);
}

}  // namespace
}  // namespace halcyn::time_sync
