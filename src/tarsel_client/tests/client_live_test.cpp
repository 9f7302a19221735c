// The client core and handle against the network simulator over loopback, in one process:
// what the faces cannot see (the receiver's exact counters, the pipeline task's end, the
// life-cycle log lines).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "halcyn_core/log.h"
#include "sensor_sim/named_scene.h"
#include "sensor_sim/net_simulator.h"
#include "tarsel_client/client_handle.h"

namespace halcyn::client {
namespace {

using namespace std::chrono_literals;

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

config::TarselConfig loopback_config(std::string bind_addr = "127.0.0.1:0") {
    config::TarselConfig config;
    config.receiver.multicast.bind_addr = std::move(bind_addr);
    return config;
}

std::unique_ptr<ClientHandle> started_client(const config::TarselConfig& config) {
    auto client = ClientHandle::create(config);
    EXPECT_TRUE(client.has_value());
    EXPECT_TRUE((*client)->start().has_value());
    return std::move(*client);
}

std::string destination_of(const ClientHandle& client) {
    auto endpoint = client.core().receiver_endpoint();
    EXPECT_TRUE(endpoint.has_value());
    return fmt::format("127.0.0.1:{}", endpoint->port());
}

std::unique_ptr<sim::NetworkSimulator> simulator(std::string destination, double rate,
                                                 std::uint64_t frames,
                                                 sim::FaultPattern faults = {}) {
    sim::NetSimOptions options;
    options.destination = std::move(destination);
    options.rate = rate;
    options.frames = frames;
    options.source.scene = sim::scene_by_name("wall");
    options.pool_frames = 4;
    options.faults = faults;
    auto created = sim::NetworkSimulator::create(std::move(options));
    EXPECT_TRUE(created.has_value()) << created.error().full();
    return std::move(*created);
}

// Every datagram the simulator lost, duplicated or garbled on purpose shows in the
// receiver's counters exactly as a receiver that got everything else must count it.
TEST(ClientLive, InjectedFaultsShowExactlyInTheReceiversCounters) {
    // Room for a whole second of stream between receiver and pipeline, so that a loaded
    // machine does not add backpressure drops of its own to the injected faults.
    auto config = loopback_config();
    config.receiver.channel_capacity = 2000;
    auto client = started_client(config);
    sim::FaultPattern faults;
    faults.loss_probability = 0.002;
    faults.loss_seed = 11;
    faults.duplicate_last_ramp_every = 2;
    faults.duplicate_first_ramp_every = 3;
    faults.lose_heartbeat_every = 4;
    faults.garbage_per_frame = 3;
    // Paced at real time, so that a loaded machine does not add losses of its own.
    auto sim = simulator(destination_of(*client), 1.0, 8, faults);
    auto sent = sim->run();
    ASSERT_TRUE(sent.has_value()) << sent.error().full();
    const auto& expected = sent->receiver;
    ASSERT_GT(sent->peaks.lost, 0u);
    eventually([&] {
        const auto stats = client->core().receiver_stats();
        return stats && stats->dsp_received + stats->dsp_duplicates ==
                            expected.dsp_received + expected.dsp_duplicates;
    });
    client->stop();
    const auto stats = *client->core().receiver_stats();
    SCOPED_TRACE(fmt::format("sent {} peaks ({} lost, {} duplicates), {} heartbeats ({} lost)",
                             sent->peaks.sent, sent->peaks.lost, sent->peaks.duplicates,
                             sent->heartbeats.sent, sent->heartbeats.lost));
    EXPECT_EQ(stats.dsp_received, expected.dsp_received);
    EXPECT_EQ(stats.dsp_dropped, expected.dsp_dropped);
    EXPECT_EQ(stats.dsp_duplicates, expected.dsp_duplicates);
    EXPECT_EQ(stats.heartbeats_received, expected.heartbeats_received);
    EXPECT_EQ(stats.heartbeats_dropped, expected.heartbeats_dropped);
    EXPECT_EQ(stats.heartbeat_duplicates, expected.heartbeat_duplicates);
    EXPECT_EQ(stats.backpressure_dropped, 0u);
}

TEST(ClientLive, ASignalEndsThePipelineTaskButNotTheReceiver) {
    log::Capture capture;
    auto client = started_client(loopback_config());
    ASSERT_TRUE(client->is_running());
    ::raise(SIGHUP);
    ASSERT_TRUE(eventually([&] { return !client->is_running(); }));
    ASSERT_TRUE(eventually([&] { return !client->core().pipeline_alive(); }));
    EXPECT_EQ(capture.count(log::Level::info, kClientTarget, "Pipeline shutdown signal received"),
              1u);
    EXPECT_EQ(capture.count(log::Level::info, "shutdown_handler", "\nReceived console close"), 1u);
    // The receiver still reads its socket until stop.
    auto sim = simulator(destination_of(*client), 1.0, 2);
    ASSERT_TRUE(sim->run().has_value());
    EXPECT_TRUE(eventually([&] { return client->core().receiver_stats()->dsp_received > 0; }));
    client->stop();
    // A new start takes a fresh flag.
    ASSERT_TRUE(client->start().has_value());
    EXPECT_TRUE(client->is_running());
}

TEST(ClientLive, StopLogsNothingUnlessStartedAndAFailedStartLeavesTheClientStopped) {
    log::Capture capture;
    auto created = ClientHandle::create(loopback_config());
    ASSERT_TRUE(created.has_value());
    auto& client = **created;
    capture.clear();
    client.stop();
    client.stop();
    EXPECT_TRUE(capture.records().empty());

    // A port that is taken: the start fails at the receiver and leaves nothing running.
    auto holder = ClientHandle::create(loopback_config());
    ASSERT_TRUE((*holder)->start().has_value());
    auto taken = ClientHandle::create(loopback_config(destination_of(**holder)));
    ASSERT_TRUE(taken.has_value());
    capture.clear();
    auto failed = (*taken)->start();
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE((*taken)->is_running());
    EXPECT_FALSE((*taken)->core().pipeline_alive());
    EXPECT_EQ(capture.count_containing("TarselClient started"), 0u);
    capture.clear();
    (*taken)->stop();
    EXPECT_EQ(capture.count_containing("TarselClient stopping"), 0u);
    (*holder)->stop();
    ASSERT_TRUE((*taken)->start().has_value());
    EXPECT_TRUE((*taken)->is_running());
}

TEST(ClientLive, ObserverStartsWithItsOwnLine) {
    log::Capture capture;
    auto config = loopback_config();
    config.observer_only = true;
    auto client = started_client(config);
    EXPECT_EQ(capture.count(log::Level::info, kClientTarget,
                            "TarselClient started (observer-only: no SDL, time-sync, or "
                            "comms-health)"),
              1u);
    EXPECT_EQ(capture.count(log::Level::info, kClientTarget, "TarselClient started"), 0u);
}

TEST(ClientLive, ReleasingAHandleWhoseQueueOverflowedLogsTheDroppedFrames) {
    log::Capture capture;
    auto config = loopback_config();
    config.receiver.channel_capacity = 2000;  // no frame lost to a loaded machine
    auto client = started_client(config);
    EXPECT_FALSE(client->try_receive_frame().has_value());  // subscribes
    auto sim = simulator(destination_of(*client), 2.0, 8);
    ASSERT_TRUE(sim->run().has_value());
    // Eight frames into a queue of four: the last frames are dropped, one warning each.
    ASSERT_TRUE(eventually([&] {
        return capture.count(log::Level::warn, "tarsel_pipeline::frame_subscription",
                             "FrameSubscription: buffer full, dropping frame") >= 3;
    }));
    auto first = client->try_receive_frame();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)->frame_index, 1000u);
    client.reset();
    EXPECT_EQ(
        capture.count(log::Level::info, kHandleTarget, "Frame subscription stats on shutdown:"),
        1u);
    EXPECT_EQ(capture.count(log::Level::info, kHandleTarget, "  Frames received: 1"), 1u);
    EXPECT_EQ(capture.count_containing("  Frames dropped: "), 1u);
}

}  // namespace
}  // namespace halcyn::client
