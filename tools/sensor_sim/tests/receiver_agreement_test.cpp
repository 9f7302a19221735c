// The client's stream receiver, fed by the simulator over loopback, counts exactly what the
// simulator says a receiver should.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "sensor_sim/net_simulator.h"
#include "tarsel_receiver/stream_receiver.h"

namespace halcyn::sim {
namespace {

using namespace std::chrono_literals;

// The receiver runs on an io_context served by its own thread while the simulator sends to it from
// the test thread with loss, duplicates, missing heartbeats, garbage and a swapped ramp. The
// simulator's prediction of a receiver's counters is then compared with the real ones. The
// receiver has to be started first, because its port is picked by the system and the simulator
// needs it as destination.
TEST(ReceiverAgreement, StreamReceiverCountsWhatTheSimulatorReports) {
    asio::io_context io;
    // Keeps run() from returning while the receiver has not yet queued any work.
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });

    // Multicast, for the receive buffer it asks for; a channel wide enough for every batch.
    config::ReceiverConfig config;
    config.multicast.bind_addr = "0.0.0.0:0";
    config.multicast.group_addr = "239.255.41.18";
    config.multicast.interface_addr = "127.0.0.1";
    // The test does not read the channel, so batches pile up in it. Four frames make fewer than
    // 5000 datagrams, so even one batch for each would fit.
    config.channel_capacity = 100'000;
    auto receiver = receiver::StreamReceiver::create(config, config::StreamTransport::Multicast);
    ASSERT_TRUE(receiver.has_value()) << receiver.error().full();
    auto channel = std::make_shared<receiver::BatchChannel>(io.get_executor(), 100'000);
    auto started = (*receiver)->start(io.get_executor(), channel);
    ASSERT_TRUE(started.has_value()) << started.error().full();
    const auto endpoint = (*receiver)->local_endpoint();
    ASSERT_TRUE(endpoint.has_value());

    NetSimOptions options;
    options.destination = "239.255.41.18:" + std::to_string(endpoint->port());
    options.multicast = true;
    options.source.settings.frame_rate_raw = 80;  // 40 fps: 1216 ramps per frame
    options.source.scene = empty_sky();
    options.pool_frames = 2;
    options.rate = 0.25;
    options.frames = 4;
    options.faults.loss_probability = 0.02;
    options.faults.loss_seed = 11;
    options.faults.duplicate_last_ramp_every = 1;
    options.faults.lose_heartbeat_every = 3;
    options.faults.garbage_per_frame = 2;
    // In 16-bit arithmetic a step from 11 back to 10 looks like 10 - 11 - 1 = 65534 missing
    // messages, which is where the large drop count below comes from.
    options.frame_faults[1].swapped_ramps = {600};  // a step back: a large gap to a receiver
    auto simulator = NetworkSimulator::create(options);
    ASSERT_TRUE(simulator.has_value()) << simulator.error().full();
    const auto sent = (*simulator)->run();
    ASSERT_TRUE(sent.has_value()) << sent.error().full();

    const ReceiverView& expected = sent->receiver;
    // Received and duplicate messages are added up because each arrival after the first counts as
    // one or the other. If datagrams go missing, the deadline ends the wait and the comparisons
    // below report it.
    const auto arrived = [&](const receiver::ReceiverStats& s) {
        return s.dsp_received + s.dsp_duplicates >=
                   expected.dsp_received + expected.dsp_duplicates &&
               s.heartbeats_received >= expected.heartbeats_received;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!arrived((*receiver)->stats()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const receiver::ReceiverStats got = (*receiver)->shutdown();

    EXPECT_GT(sent->peaks.lost, 0u);
    EXPECT_GT(expected.dsp_dropped, 65'000u);  // the swap counts as a wrap-around gap
    EXPECT_EQ(got.dsp_received, expected.dsp_received);
    EXPECT_EQ(got.dsp_dropped, expected.dsp_dropped);
    EXPECT_EQ(got.dsp_duplicates, expected.dsp_duplicates);
    EXPECT_EQ(got.heartbeats_received, expected.heartbeats_received);
    EXPECT_EQ(got.heartbeats_dropped, expected.heartbeats_dropped);
    EXPECT_EQ(got.heartbeat_duplicates, expected.heartbeat_duplicates);
    EXPECT_EQ(got.backpressure_dropped, 0u);

    work.reset();
    // Makes run() return, so that the thread can be joined while `io`, which it uses by reference,
    // still exists.
    io.stop();
    runner.join();
}

}  // namespace
}  // namespace halcyn::sim
