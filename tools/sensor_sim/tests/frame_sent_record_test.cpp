// The per-frame "last datagram sent" records that latency measurements start from: one per
// finished frame, in order, naming the frame and pointing at its true last datagram.
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "sensor_sim/net_simulator.h"
#include "tarsel_interface_contract/packet.h"
#include "tests/loopback_listener.h"

namespace halcyn::sim {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::LoopbackListener;

// Runs the network simulator against a loopback listener and compares its per-frame records with
// the datagrams that really arrived. The simulator calls back once per finished frame, and the
// recorder stores these calls under a lock. One test runs a fixed number of frames with a lost
// last ramp; the other stops an endless run in the middle. A record's datagram count is a running
// total over the stream, so it also locates the frame's end in the received list.
constexpr std::uint32_t kRamps = 1216;  // per frame at 40 fps
constexpr std::uint64_t kPeriodNs = 25'000'000;

NetSimOptions small_stream(std::string destination) {
    NetSimOptions o;
    o.destination = std::move(destination);
    o.source.settings.frame_rate_raw = 80;
    o.source.scene = box_before_wall({}, 12.0f, 0.0f);
    o.source.seed = 3;
    o.pool_frames = 4;
    // Half speed doubles the time between frames from 25 ms to 50 ms.
    o.rate = 0.5;
    o.frames = 3;
    return o;
}

// Records collected from the sending thread.
struct Recorder {
    std::mutex mutex;
    std::vector<FrameSent> records;

    // The callback keeps a pointer to this recorder, so the recorder must outlive the simulator;
    // the tests declare it first. Attach before the options are moved into the simulator.
    void attach(NetSimOptions& options) {
        options.on_frame_sent = [this](const FrameSent& sent) {
            std::lock_guard lock(mutex);
            records.push_back(sent);
        };
    }
    // Returns a copy made under the lock, so a test can look through it while the sending thread
    // adds more.
    std::vector<FrameSent> taken() {
        std::lock_guard lock(mutex);
        return records;
    }
};

// Gives no value for a heartbeat or for bytes that do not parse, so comparing the result with a
// ramp number fails for those as well.
std::optional<std::uint16_t> ramp_of(const Bytes& datagram) {
    auto packet = contract::parse(datagram);
    if (!packet) return std::nullopt;
    if (const auto* peaks = std::get_if<contract::PeaksMessage>(&packet->payload))
        return peaks->ramp_count();
    return std::nullopt;
}

bool is_heartbeat(const Bytes& datagram) {
    auto packet = contract::parse(datagram);
    return packet && std::holds_alternative<contract::HeartbeatMessage>(packet->payload);
}

TEST(FrameSentRecord, NamesEachFrameAndItsLastDatagramEvenWhenTheLastRampIsLost) {
    auto listener = LoopbackListener::unicast();
    NetSimOptions options = small_stream(listener->address());
    options.frame_faults[1].lost_ramps = {static_cast<std::uint16_t>(kRamps - 1)};
    Recorder recorder;
    recorder.attach(options);
    auto simulator = NetworkSimulator::create(std::move(options));
    ASSERT_TRUE(simulator.has_value()) << simulator.error().full();
    // Taken before the run starts, so adding a frame's due time gives a lower limit for its send
    // time.
    const auto before_run = std::chrono::steady_clock::now();
    const auto stats = (*simulator)->run();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();
    const auto received = listener->wait_for(stats->datagrams);
    ASSERT_EQ(received.size(), stats->datagrams);

    const auto records = recorder.taken();
    ASSERT_EQ(records.size(), 3u);
    for (std::uint64_t f = 0; f < records.size(); ++f) {
        SCOPED_TRACE(f);
        const FrameSent& r = records[f];
        EXPECT_EQ(r.frame, f);
        EXPECT_EQ(r.frame_counter, 1000u + f);
        // Whole frames of a heartbeat and kRamps - 1 peak datagrams, one lost in frame 1.
        const std::uint64_t expected_datagrams = (f + 1) * kRamps - (f >= 1 ? 1 : 0);
        // The totals are 1216, then 2431 with the one loss, then 3647.
        EXPECT_EQ(r.datagrams, expected_datagrams);
        ASSERT_LE(r.datagrams, received.size());
        const std::uint32_t last_ramp = f == 1 ? kRamps - 2 : kRamps - 1;
        // The total counts from 1, so the frame's last datagram is at the index one below it. In
        // frame 1 that is ramp 1214, because 1215 was lost.
        EXPECT_EQ(ramp_of(received[r.datagrams - 1]), last_ramp);
        // The next datagram must open a new frame, which shows that the record was not made too
        // early. The last frame has nothing after it.
        if (r.datagrams < received.size()) {
            EXPECT_TRUE(is_heartbeat(received[r.datagrams]));
        }
        // Taken after the send, which pacing holds back until the ramp is due (half speed).
        const auto due = std::chrono::nanoseconds(2 * (f * kPeriodNs + last_ramp * kRampPeriodNs));
        EXPECT_GE(r.last_sent, before_run + due);
        if (f > 0) {
            EXPECT_GT(r.last_sent, records[f - 1].last_sent);
        }
    }
}

TEST(FrameSentRecord, AFrameCutShortByAStopHasNoRecord) {
    auto listener = LoopbackListener::unicast();
    NetSimOptions options = small_stream(listener->address());
    // Without a frame count the run ends only through the stop below, most likely partway through
    // a frame.
    options.frames.reset();  // until stopped
    Recorder recorder;
    recorder.attach(options);
    auto simulator = NetworkSimulator::create(std::move(options));
    ASSERT_TRUE(simulator.has_value()) << simulator.error().full();
    ASSERT_TRUE((*simulator)->start().has_value());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The deadline keeps a stalled stream from hanging the test; the size check further down then
    // reports it.
    while (recorder.taken().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    (*simulator)->stop();
    // Waiting for the run to end comes before the records are read, so their number can be
    // compared with the final statistics.
    const auto stats = (*simulator)->wait();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();

    const auto records = recorder.taken();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.size(), stats->frames);
    EXPECT_EQ(records.back().frame, stats->frames - 1);
    // The statistics may include datagrams of the unfinished frame, so the last record's total can
    // be lower.
    EXPECT_LE(records.back().datagrams, stats->datagrams);
}

}  // namespace
}  // namespace halcyn::sim
