// A started primary client's register-IO actor against the simulated sensor's control
// socket over loopback: reads survive a lost response, bulk RAM writes are chunked and read
// back, and the push destination reaches the sensor.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "sensor_sim/named_scene.h"
#include "sensor_sim/net_simulator.h"
#include "tarsel_client/client_handle.h"
#include "tarsel_comms_health/comms_health.h"
#include "tarsel_interface_contract/registers.h"

namespace halcyn::client {
namespace {

using namespace std::chrono_literals;

// A loopback UDP port that was free a moment ago.
std::uint16_t free_loopback_port() {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    return socket.local_endpoint().port();
}

struct PrimaryAgainstSimulator : ::testing::Test {
    void start(sim::ResponseDrops drops = {}, std::int64_t fpga_clock_offset_ns = 0,
               bool idle = false) {
        const std::uint16_t stream_port = free_loopback_port();
        sim::NetSimOptions options;
        options.rate = 1.0;
        options.control_bind = "127.0.0.1:0";
        options.source.scene = sim::scene_by_name("wall");
        options.pool_frames = 2;
        options.response_drops = drops;
        options.fpga_clock_offset_ns = fpga_clock_offset_ns;
        if (idle) options.source.settings.device_state = 6;  // heartbeats only
        // The sensor streams wherever the client's push-destination write points it.
        options.follow_push_dest_port = stream_port;
        auto simulator = sim::NetworkSimulator::create(options);
        ASSERT_TRUE(simulator.has_value()) << simulator.error().full();
        sensor = std::move(*simulator);
        ASSERT_TRUE(sensor->start().has_value());

        config::TarselConfig config;
        config.receiver.multicast.bind_addr = fmt::format("127.0.0.1:{}", stream_port);
        config.sdl.target_addr = fmt::format("127.0.0.1:{}", sensor->control_endpoint()->port());
        auto created = ClientHandle::create(config);
        ASSERT_TRUE(created.has_value());
        client = std::move(*created);
        ASSERT_TRUE(client->start().has_value());
        actor = client->core().register_io();
        ASSERT_TRUE(actor.has_value());
    }

    template <class Awaitable>
    auto run(Awaitable awaitable) {
        return asio::co_spawn(io, std::move(awaitable), asio::use_future).get();
    }

    void TearDown() override {
        actor.reset();
        if (client) client->stop();
        work.reset();
        io.stop();
        runner.join();
        if (sensor) {
            sensor->stop();
            (void)sensor->wait();
        }
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread runner{[this] {
        io.run();
    }};
    std::unique_ptr<ClientHandle> client;
    std::unique_ptr<sim::NetworkSimulator> sensor;
    std::optional<register_io::RegisterIoHandle> actor;
};

TEST_F(PrimaryAgainstSimulator, PushDestinationBringsTheStreamAndAReadSurvivesALostResponse) {
    start(sim::ResponseDrops{.first = 1});
    // The sensor only streams once the client's push-destination write has reached it.
    EXPECT_TRUE(client->wait_for_heartbeat().has_value());
    auto value = run(actor->read_register(contract::registers::kMajorFpga, 10));
    ASSERT_TRUE(value.has_value()) << value.error().full();
    ASSERT_EQ(value->size(), 1u);
    EXPECT_EQ((*value)[0], sensor->options().major_fpga);
    // The first read of the client (its own time sync may read too) went unanswered.
    EXPECT_EQ(sensor->stats().control.responses_dropped, 1u);
}

TEST_F(PrimaryAgainstSimulator, BulkRamWriteIsChunkedAndReadBack) {
    start();
    std::vector<std::uint8_t> weights(contract::kWhiteningRamDepth);
    std::iota(weights.begin(), weights.end(), std::uint8_t{7});
    const auto& ram = contract::kWhiteningFilterWeights[3];
    const auto before = sensor->stats().control;
    auto written = run(actor->ram_write_bulk(ram, 0, weights, true));
    ASSERT_TRUE(written.has_value()) << written.error().full();
    // 1459 + 1459 + 1178 words, each chunk read back once (the client's own register traffic
    // may add to the counts).
    const auto after = sensor->stats().control;
    EXPECT_GE(after.writes - before.writes, 3u);
    EXPECT_GE(after.reads - before.reads, 3u);
    auto back = run(actor->read_ram(ram, 2918, 1178, 10));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(std::equal(back->begin(), back->end(), weights.begin() + 2918));
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A sensor whose clock runs 2 ms ahead of the host is brought back by the client's
// time-sync task, and the measurement shows in the client's state and in its frames.
TEST_F(PrimaryAgainstSimulator, TimeSyncBringsTheSensorClockBackAndStampsFrames) {
    start({}, 2'000'000);
    EXPECT_TRUE(eventually([&] {
        const auto sync = client->time_sync_state();
        return sync.valid != 0 && sync.quality >= 2;  // Fair or better
    }));
    // Every round sets the clock again; one delayed by a busy machine is followed by others.
    EXPECT_TRUE(
        eventually([&] { return std::llabs(sensor->fpga_clock().deviation_ns()) < 1'000'000; }));
    EXPECT_TRUE(eventually([&] {
        auto frame = client->try_receive_frame();
        if (!frame) return false;
        const auto host = types::host_state_from_raw((*frame)->host_state);
        return host.sync_valid && std::llabs(host.sync_offset_ns) < 1'000'000;
    }));
    client->stop();
    const auto reset = client->time_sync_state();
    EXPECT_EQ(reset.valid, 0);
    EXPECT_EQ(reset.sample_count, 0u);
}

// The link monitor probes while the sensor is not scanning: lost answers at first (Down,
// then Degraded), answers (Healthy once the failures have left the window), and a sensor
// that stops answering (Degraded, then Down).
TEST_F(PrimaryAgainstSimulator, LinkMonitorFollowsTheSensorsAnswers) {
    start(sim::ResponseDrops{.first = 3}, 0, true);
    auto state_is = [&](comms_health::CommsHealthState state) {
        return eventually([&] {
            auto record = client->core().comms_health();
            return record && record->state == static_cast<std::uint8_t>(state);
        });
    };
    using comms_health::CommsHealthState;
    EXPECT_TRUE(state_is(CommsHealthState::Down));
    EXPECT_TRUE(state_is(CommsHealthState::Degraded));
    EXPECT_TRUE(state_is(CommsHealthState::Healthy));
    sensor->stop();
    ASSERT_TRUE(sensor->wait().has_value());
    sensor.reset();  // its control socket goes with it: nothing answers any more
    EXPECT_TRUE(state_is(CommsHealthState::Degraded));
    EXPECT_TRUE(state_is(CommsHealthState::Down));
    client->stop();
    auto reset = client->core().comms_health();
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(reset->samples, 0u);
}

}  // namespace
}  // namespace halcyn::client
