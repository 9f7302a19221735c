// The stream receiver over loopback UDP: configuration checks, batches in the channel,
// counters, the shutdown summary, the end of the task, and re-binding a fixed port.
#include "tarsel_receiver/stream_receiver.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "halcyn_core/log.h"
#include "receive_task.h"
#include "stream_datagrams.h"

namespace halcyn::receiver {
namespace {

using log::Level;
using namespace testing;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

// Polls `done` until it holds or the patience runs out.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The condition is tested before the clock, so it runs at least once, which collect needs
    // because its predicate does the receiving.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Port 0 lets the system pick a free port, which send then learns from local_endpoint. Tests that
// need a batch size other than 4 override it.
config::ReceiverConfig loopback_config(std::uint16_t port = 0) {
    config::ReceiverConfig config;
    config.multicast.bind_addr = fmt::format("127.0.0.1:{}", port);
    config.batch_size = 4;
    return config;
}

// ---- configuration ---------------------------------------------------------------------

struct ConfigCase {
    const char* name;
    std::uint64_t batch_size;
    std::uint64_t recv_buffer_size;
    std::uint64_t channel_capacity;
    const char* error;
};

class ReceiverConfigCheck : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ReceiverConfigCheck, RejectsWithTheExactText) {
    const ConfigCase& c = GetParam();
    config::ReceiverConfig config;
    config.batch_size = c.batch_size;
    config.recv_buffer_size = c.recv_buffer_size;
    config.channel_capacity = c.channel_capacity;
    auto created = StreamReceiver::create(config, config::StreamTransport::Unicast);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().full(), c.error);
}

// Each row passes the limits of the rows before it and breaks the rest: 1/0/0 fails all three,
// 2/292/0 fails the buffer and the capacity, 2/293/0 only the capacity. That way each text also
// proves its place in the order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverConfigCheck,
    ::testing::Values(
        // Checked in this order: the first failing limit is the one reported.
        ConfigCase{"BatchSizeOne", 1, 0, 0,
                   "batch_size must be at least 2 (to hold a heartbeat + its embedded peaks), "
                   "got 1"},
        ConfigCase{"RecvBufferTooSmall", 2, 292, 0,
                   "recv_buffer_size must be at least 293 bytes, got 292"},
        ConfigCase{"NoChannelCapacity", 2, 293, 0, "channel_capacity must be at least 1, got 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lower edge of all three limits at once: one less in any of them is a row of the table above.
TEST(ReceiverConfigCheck, SmallestValidConfigurationIsAccepted) {
    config::ReceiverConfig config;
    config.batch_size = 2;
    config.recv_buffer_size = 293;
    config.channel_capacity = 1;
    EXPECT_TRUE(StreamReceiver::create(config, config::StreamTransport::Unicast).has_value());
}

// ---- the channel as a sink ---------------------------------------------------------------

TEST(ChannelSink, TellsFullFromClosed) {
    asio::io_context io;
    auto channel = std::make_shared<BatchChannel>(io.get_executor(), 1);
    ChannelSink sink(channel);
    // The capacity is 1 and nothing receives, so the first batch fills the channel and the second
    // finds no room. After close the answer is Closed although the first batch was never taken
    // out, so closed wins over full.
    EXPECT_EQ(sink.offer(ReceiverBatch(1)), SendOutcome::Accepted);
    EXPECT_EQ(sink.offer(ReceiverBatch(1)), SendOutcome::Full);
    channel->close();
    EXPECT_EQ(sink.offer(ReceiverBatch(1)), SendOutcome::Closed);
}

// ---- over loopback -------------------------------------------------------------------------

class ReceiverLoopback : public ::testing::Test {
  protected:
    // Two threads share one io_context, so handlers of the receiver may run on either. The work
    // guard, a member built before this runs, keeps run() from returning while nothing is pending
    // yet.
    void SetUp() override {
        for (auto& t : runners) t = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        // The threads must be joined before the fixture goes: destroying a joinable std::thread
        // terminates the program, and io must outlive the run() calls. stop() ends them even if
        // work is still pending.
        work.reset();
        io.stop();
        for (auto& t : runners) t.join();
    }

    std::shared_ptr<BatchChannel> make_channel(std::size_t capacity = 10) {
        return std::make_shared<BatchChannel>(io.get_executor(), capacity);
    }

    // Uses EXPECT because ASSERT only works in functions returning void. Null comes back only when
    // create fails; after a failed start the receiver is still returned and the test is merely
    // marked as failed, so a caller's null check does not prove that it runs.
    std::unique_ptr<StreamReceiver> started(const config::ReceiverConfig& config,
                                            std::shared_ptr<BatchChannel> channel) {
        auto created = StreamReceiver::create(config, config::StreamTransport::Unicast);
        EXPECT_TRUE(created.has_value());
        if (!created) return nullptr;
        auto started = (*created)->start(io.get_executor(), std::move(channel));
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().full());
        return std::move(*created);
    }

    void send(const StreamReceiver& receiver, const std::vector<Datagram>& datagrams) {
        const auto endpoint = receiver.local_endpoint();
        ASSERT_TRUE(endpoint.has_value());
        const asio::ip::udp::endpoint target(asio::ip::make_address_v4("127.0.0.1"),
                                             endpoint->port());
        for (const auto& d : datagrams) sender.send_to(asio::buffer(d), target);
    }

    // Takes batches from the channel until `items` messages have arrived.
    std::vector<ReceiverBatch> collect(BatchChannel& channel, std::size_t items) {
        std::vector<ReceiverBatch> batches;
        std::size_t got = 0;
        // The result is ignored because the check on got after the loop covers both a timeout and
        // too many messages. Whole batches are taken, so got can pass items.
        eventually([&] {
            while (channel.try_receive([&](asio::error_code, ReceiverBatch batch) {
                got += batch.size();
                batches.push_back(std::move(batch));
            })) {
            }
            return got >= items;
        });
        EXPECT_EQ(got, items);
        return batches;
    }

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        io.get_executor()};
    std::thread runners[2];
    asio::io_context sender_io;
    asio::ip::udp::socket sender{sender_io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0)};
};

std::vector<std::size_t> sizes_of(const std::vector<ReceiverBatch>& batches) {
    std::vector<std::size_t> sizes;
    for (const auto& b : batches) sizes.push_back(b.size());
    return sizes;
}

// Expects 14 messages out of 12 datagrams: each heartbeat yields two, itself and its embedded
// peaks, and the ten peaks datagrams one each. The first heartbeat makes a batch of 2, the ten
// ramps go out as 4, 4 and a remainder of 2, and the last heartbeat as 2.
TEST_F(ReceiverLoopback, BatchesArriveCountedAndSummarisedAtShutdown) {
    auto channel = make_channel();
    auto receiver = started(loopback_config(), channel);
    ASSERT_TRUE(receiver);

    // Heartbeat, ramps 1..10 with DSP seq 5 lost and seq 7 doubled, heartbeat.
    std::vector<Datagram> stream{heartbeat_datagram(0, kRate85Fps)};
    // The ramp counts up per datagram, not per sequence number, so the two datagrams with seq 7
    // carry ramps 7 and 8 and can be told apart.
    const std::uint16_t seqs[] = {0, 1, 2, 3, 4, 6, 7, 7, 8, 9};
    std::uint16_t ramp = 1;
    for (std::uint16_t seq : seqs) stream.push_back(peaks_datagram(seq, ramp++));
    stream.push_back(heartbeat_datagram(1, kRate85Fps));
    send(*receiver, stream);

    const auto batches = collect(*channel, 14);
    // Batches of 4; the second heartbeat flushes the remainder before its own batch.
    EXPECT_EQ(sizes_of(batches), (std::vector<std::size_t>{2, 4, 4, 2, 2}));
    std::vector<std::uint16_t> ramps;
    for (const auto& batch : batches)
        for (const auto& item : batch)
            if (!item.is_heartbeat()) ramps.push_back(item.peaks_message().ramp_count());
    // The zeros are the peaks embedded in the heartbeats. Ramps 7 and 8 both being there shows
    // that a duplicate is counted but still passed on.
    EXPECT_EQ(ramps, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));
    ASSERT_TRUE(batches.front().front().is_heartbeat());
    ASSERT_TRUE(batches.back().front().is_heartbeat());

    // Read after collect has seen all the messages, since the counters move on the io threads. The
    // ten peaks datagrams are nine distinct ones and give 8, the two heartbeats give 1: each count
    // is one below the distinct datagrams.
    const ReceiverStats live = receiver->stats();
    EXPECT_EQ(live.dsp_received, 8u);
    EXPECT_EQ(live.dsp_dropped, 1u);
    EXPECT_EQ(live.dsp_duplicates, 1u);
    EXPECT_EQ(live.heartbeats_received, 1u);

    log::Capture capture;
    const ReceiverStats final_stats = receiver->shutdown();
    EXPECT_EQ(final_stats.dsp_received, 8u);
    // The list is compared whole, so order, level and wording all count. The drop share is 1 lost
    // out of 8 received plus 1 lost: 1 / 9 = 11.111111111%.
    const std::vector<std::pair<Level, std::string>> expected{
        {Level::info, "TarselReceiver shutting down"},
        {Level::info, "Total received DSP messages: 8"},
        {Level::info, "Total received Heartbeat messages: 1"},
        {Level::info, "No backpressure drops"},
        {Level::warn, "DSP dropped (UDP): 1 / 9 [11.111111111%]"},
        {Level::warn, "DSP duplicates: 1"},
        {Level::info, "No Heartbeat UDP drops"},
        {Level::info, "No Heartbeat duplicates"},
    };
    std::vector<std::pair<Level, std::string>> lines;
    for (const auto& r : capture.records())
        if (r.target == kReceiverTarget) lines.emplace_back(r.level, r.message);
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(receiver->local_endpoint().has_value());
}

TEST_F(ReceiverLoopback, HostClockStampsTheMessagesWhenAsked) {
    auto config = loopback_config();
    config.batch_size = 2;
    config.use_msg_timestamp = false;
    auto channel = make_channel();
    auto receiver = started(config, channel);
    ASSERT_TRUE(receiver);

    const auto unix_ns = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    const std::uint64_t before = unix_ns();
    send(*receiver, {peaks_datagram(0, 1), peaks_datagram(1, 2)});
    const auto batches = collect(*channel, 2);
    // Taken only once the batch is here, so a stamp made on receipt must lie between the two
    // readings.
    const std::uint64_t after = unix_ns();
    ASSERT_EQ(batches.size(), 1u);
    for (const auto& item : batches[0]) {
        const auto m = item.peaks_message();
        const std::uint64_t stamped =
            m.timestamp_seconds() * 1'000'000'000ull + m.timestamp_nanoseconds();
        EXPECT_GE(stamped, before);
        EXPECT_LE(stamped, after);
    }
    receiver->shutdown();
}

// Three heartbeats make three batches of 2 messages. The first fills the channel of capacity 1 and
// the other two are dropped, so backpressure_dropped, which counts messages, reaches 2 * 2 = 4
// while the log line counts 2 batches.
TEST_F(ReceiverLoopback, FullChannelCostsBatchesNotTheSocket) {
    auto config = loopback_config();
    config.batch_size = 2;
    auto channel = make_channel(1);  // nobody reads it
    auto receiver = started(config, channel);
    ASSERT_TRUE(receiver);
    log::Capture capture;
    send(*receiver, {heartbeat_datagram(0, kRate20Fps), heartbeat_datagram(1, kRate20Fps),
                     heartbeat_datagram(2, kRate20Fps)});
    EXPECT_TRUE(eventually([&] { return receiver->stats().backpressure_dropped == 4; }));
    EXPECT_EQ(receiver->stats().heartbeats_received, 2u);
    EXPECT_EQ(capture.count(Level::warn, kReceiverTarget,
                            "Dropped 2 batch due to backpressure (total: 2)"),
              1u);
    EXPECT_EQ(capture.count_containing("due to backpressure"), 1u);
    EXPECT_EQ(collect(*channel, 2).size(), 1u);  // the one that fitted
    receiver->shutdown();
}

TEST_F(ReceiverLoopback, ClosedChannelEndsTheTask) {
    auto channel = make_channel();
    auto receiver = started(loopback_config(), channel);
    ASSERT_TRUE(receiver);
    log::Capture capture;
    channel->close();
    // The awaited log line is about a close met while sending a batch, so a datagram has to arrive
    // after the close to bring one about.
    send(*receiver, {heartbeat_datagram(0, kRate20Fps)});
    // The empty endpoint is the sign that the task is over; the checks after it do not poll, so
    // both lines have to be logged before the endpoint is cleared.
    EXPECT_TRUE(eventually([&] { return !receiver->local_endpoint().has_value(); }));
    EXPECT_EQ(capture.count(Level::info, kReceiverTarget,
                            "Downstream channel closed while sending batch - shutting down "
                            "receiver"),
              1u);
    EXPECT_EQ(capture.count(Level::info, kReceiverTarget,
                            "Receiver loop exiting cleanly due to downstream disconnect"),
              1u);
    receiver->shutdown();
}

std::uint16_t free_loopback_port() {
    asio::io_context io;
    asio::ip::udp::socket probe(io,
                                asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

bool can_bind(std::uint16_t port) {
    asio::io_context io;
    // Opened without address reuse, so the bind fails as long as another socket holds the port;
    // the error_code form turns that into a result rather than an exception.
    asio::ip::udp::socket probe(io, asio::ip::udp::v4());
    asio::error_code error;
    probe.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), error);
    return !error;
}

// Starts the same receiver object twice, with a new channel each time. can_bind is false while it
// runs and true right after shutdown, without polling, so shutdown may return only when the socket
// is closed.
TEST_F(ReceiverLoopback, FixedPortIsFreeAgainAfterShutdown) {
    const std::uint16_t port = free_loopback_port();
    auto created = StreamReceiver::create(loopback_config(port), config::StreamTransport::Unicast);
    ASSERT_TRUE(created.has_value());
    StreamReceiver& receiver = **created;

    for (int round = 0; round < 2; ++round) {
        auto channel = make_channel();
        auto started = receiver.start(io.get_executor(), channel);
        ASSERT_TRUE(started.has_value()) << "round " << round << ": " << started.error().full();
        ASSERT_TRUE(receiver.local_endpoint().has_value());
        EXPECT_EQ(receiver.local_endpoint()->port(), port);
        EXPECT_FALSE(can_bind(port));
        send(receiver, {heartbeat_datagram(static_cast<std::uint16_t>(round), kRate20Fps)});
        EXPECT_EQ(collect(*channel, 2).size(), 1u) << "round " << round;
        receiver.shutdown();
        EXPECT_TRUE(can_bind(port)) << "round " << round;
    }
}

TEST_F(ReceiverLoopback, SocketErrorsAreReturned) {
    const std::uint16_t port = free_loopback_port();
    asio::io_context other;
    asio::ip::udp::socket squatter(
        other, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    auto created = StreamReceiver::create(loopback_config(port), config::StreamTransport::Unicast);
    ASSERT_TRUE(created.has_value());
    EXPECT_FALSE((*created)->start(io.get_executor(), make_channel()).has_value());
    EXPECT_FALSE((*created)->local_endpoint().has_value());

    auto config = loopback_config();
    config.multicast.bind_addr = "not an address";
    auto unresolvable = StreamReceiver::create(config, config::StreamTransport::Unicast);
    // create does not look at the address; the bad text comes to light only in start.
    ASSERT_TRUE(unresolvable.has_value());
    EXPECT_FALSE((*unresolvable)->start(io.get_executor(), make_channel()).has_value());
}

TEST_F(ReceiverLoopback, RunningReceiverCannotStartTwice) {
    auto receiver = started(loopback_config(), make_channel());
    ASSERT_TRUE(receiver);
    auto again = receiver->start(io.get_executor(), make_channel());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().full(), "TarselReceiver is already running");
    receiver->shutdown();
}

// The inner scope is the test: its end runs the destructor, and the port is probed once right
// after, so the destructor itself must wait until the socket is closed.
TEST_F(ReceiverLoopback, DestroyingARunningReceiverStopsIt) {
    const std::uint16_t port = free_loopback_port();
    {
        auto receiver = started(loopback_config(port), make_channel());
        ASSERT_TRUE(receiver);
        EXPECT_FALSE(can_bind(port));
    }
    EXPECT_TRUE(can_bind(port));
}

}  // namespace
}  // namespace halcyn::receiver

namespace halcyn::receiver {
namespace {

// A unicast stream socket asks for the large kernel buffer too (the default one holds only
// milliseconds of the sensor's stream) and says how that went.
TEST_F(ReceiverLoopback, UnicastSocketAsksForTheLargeReceiveBuffer) {
    log::Capture capture;
    auto receiver = started(loopback_config(), make_channel());
    ASSERT_NE(receiver, nullptr);
    // The system either grants the larger size or caps it, so the sum is 1 whichever of the two
    // the host does.
    const auto buffer_lines = capture.count_containing("Kernel receive buffer size increased") +
                              capture.count_containing("OS capped the UDP receive buffer");
    EXPECT_EQ(buffer_lines, 1u);
}

}  // namespace
}  // namespace halcyn::receiver
