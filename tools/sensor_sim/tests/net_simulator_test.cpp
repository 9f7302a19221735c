// The simulator on loopback: what arrives is exactly what its statistics say was sent.
#include <chrono>
#include <cmath>
#include <variant>

#include <gtest/gtest.h>

#include "sensor_sim/net_simulator.h"
#include "tarsel_interface_contract/packet.h"
#include "tests/loopback_listener.h"

namespace halcyn::sim {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::LoopbackListener;

// The tests run a simulator against real sockets on loopback and compare three accounts of the
// same run: the datagrams a listener collected, the statistics that the run returned, and numbers
// worked out by hand. The usual path is small_stream for the options, make for the simulator, run,
// then wait_for on the listener until the sent count has arrived. Listeners have to exist before
// the run starts, since UDP does not keep datagrams for a socket that is not yet bound. Received
// datagrams are either compared byte for byte with ones rendered from the simulator's own pool or
// sorted by kind with classify.
constexpr std::uint64_t kStartNs = 1'800'000'000'000'000'000ull;
// One of these slots belongs to the heartbeat, so a frame carries 1215 peaks messages, which is
// why kRamps - 1 appears in the counts below.
constexpr std::uint32_t kRamps = 1216;  // per frame at 40 fps
// Sensor time between frame starts. The rate stretches or shrinks it on the host: 50 ms at rate
// 0.5, 12.5 ms at rate 2.
constexpr std::uint64_t kPeriodNs = 25'000'000;

// 40 fps frames (1216 ramps, 25 ms apart) at half the sensor's pace: slow enough for a test
// listener on a busy machine to keep up with.
NetSimOptions small_stream(std::string destination) {
    NetSimOptions o;
    o.destination = std::move(destination);
    o.source.settings.frame_rate_raw = 80;
    o.source.scene = box_before_wall({}, 12.0f, 0.0f);
    o.source.seed = 3;
    // This does not cap the length of a run: the duration test sends 8 frames from a pool of 4.
    o.pool_frames = 4;
    o.rate = 0.5;
    // Tests that end a run by duration or by stop() have to reset this first.
    o.frames = 3;
    // A fixed start makes the timestamps inside the datagrams predictable, so that expected
    // datagrams can be rendered after the run and compared whole.
    o.start_time_ns = kStartNs;
    return o;
}

// A refusal by create is reported here with its full error text, but only as a non-fatal failure,
// and null is returned. Each caller therefore asserts on the pointer before using it.
std::unique_ptr<NetworkSimulator> make(NetSimOptions options) {
    auto simulator = NetworkSimulator::create(std::move(options));
    EXPECT_TRUE(simulator.has_value()) << (simulator ? "" : simulator.error().full());
    return simulator ? std::move(*simulator) : nullptr;
}

// The fields after the kind keep their zero defaults where they do not apply: an unparsable
// datagram has no sequence number, and only heartbeats carry a frame counter.
struct Arrival {
    enum Kind { Peaks, Heartbeat, Unparsable } kind;
    std::uint16_t seq = 0;
    std::uint64_t frame_counter = 0;  // heartbeats
};

// Injected garbage is expected to fail the parse, so that case is an ordinary result and not a
// test failure. A datagram that parses but holds neither of the two known payloads does fail the
// test, and is then counted as unparsable so that the caller can go on.
Arrival classify(const Bytes& datagram) {
    auto packet = contract::parse(datagram);
    if (!packet) return {Arrival::Unparsable};
    if (std::holds_alternative<contract::PeaksMessage>(packet->payload))
        return {Arrival::Peaks, packet->seq()};
    if (const auto* heartbeat = std::get_if<contract::HeartbeatMessage>(&packet->payload))
        return {Arrival::Heartbeat, packet->seq(), heartbeat->total_frame_count()};
    ADD_FAILURE() << "unexpected opcode " << int{packet->opcode};
    return {Arrival::Unparsable};
}

// Makes the datagram that the simulator should have sent for one slot, using the same pool the
// simulator streams from. `ramp` has no effect on a heartbeat.
Bytes render(const FramePool& pool, bool heartbeat, std::uint64_t frame, std::uint32_t ramp,
             std::uint16_t seq, std::uint64_t timestamp) {
    // One buffer size serves both kinds. The render call writes into the buffer before resize
    // runs, and the length it returns then cuts the buffer to the real datagram, so that comparing
    // two Bytes also compares their lengths.
    Bytes out(kHeartbeatDatagramSize);
    out.resize(heartbeat ? pool.render_heartbeat(frame, seq, timestamp, out)
                         : pool.render_ramp(frame, ramp, seq, timestamp, out));
    return out;
}

TEST(NetworkSimulator, UnicastDeliversEveryDatagramExactlyAsCounted) {
    auto listener = LoopbackListener::unicast();
    auto simulator = make(small_stream(listener->address()));
    ASSERT_TRUE(simulator);
    // The expected sequence numbers, timestamps and totals all rest on this ramp count, so a
    // mismatch stops the test here and not in a long list of differing datagrams.
    ASSERT_EQ(simulator->pool().peaks_per_frame(), kRamps);
    const auto stats = simulator->run();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();
    const auto received = listener->wait_for(stats->datagrams);
    ASSERT_EQ(received.size(), stats->datagrams);

    // Frame f starts at f periods of sensor time, at half speed: twice that on the host.
    std::vector<Bytes> expected;
    // Builds the stream in sending order: each frame's heartbeat in slot 0, then ramps 1 to 1215.
    // The two kinds are numbered separately. Heartbeats get 0, 1, 2, while peaks run on across
    // frames: ramp 1 of frame 1 gets 1 * 1215 + 1 - 1 = 1215, directly after 1214 for the last
    // ramp of frame 0, and the run ends at 3644.
    for (std::uint64_t frame = 0; frame < 3; ++frame) {
        const std::uint64_t start = frame * kPeriodNs;
        expected.push_back(render(simulator->pool(), true, frame, 0,
                                  static_cast<std::uint16_t>(frame), kStartNs + 2 * start));
        for (std::uint32_t ramp = 1; ramp < kRamps; ++ramp)
            expected.push_back(render(simulator->pool(), false, frame, ramp,
                                      static_cast<std::uint16_t>(frame * (kRamps - 1) + ramp - 1),
                                      kStartNs + 2 * (start + ramp * kRampPeriodNs)));
    }
    ASSERT_EQ(received.size(), expected.size());
    // Comparing index by index checks the order of arrival as well as the contents.
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(received[i], expected[i]) << "datagram " << i;

    EXPECT_EQ(stats->frames, 3u);
    EXPECT_EQ(stats->peaks.sent, 3u * (kRamps - 1));
    EXPECT_EQ(stats->heartbeats.sent, 3u);
    EXPECT_EQ(stats->peaks.lost + stats->peaks.duplicates + stats->heartbeats.lost, 0u);
    EXPECT_EQ(stats->garbage, 0u);
    // The frame counter in heartbeats starts at 1000, so three frames end at 1002.
    EXPECT_EQ(stats->first_heartbeat_frame, 1000u);
    EXPECT_EQ(stats->last_heartbeat_frame, 1002u);
    EXPECT_EQ(stats->bytes, 3u * kHeartbeatDatagramSize + 3u * (kRamps - 1) * kPeaksDatagramSize);
    // The receiver does not count the first message of a kind.
    EXPECT_EQ(stats->receiver.dsp_received, 3u * (kRamps - 1) - 1);
    EXPECT_EQ(stats->receiver.heartbeats_received, 2u);
    EXPECT_EQ(stats->receiver.dsp_dropped + stats->receiver.dsp_duplicates, 0u);
}

TEST(NetworkSimulator, InjectedFaultsArriveExactlyAsCounted) {
    auto listener = LoopbackListener::unicast();
    NetSimOptions options = small_stream(listener->address());
    options.frames = 4;
    // Random loss comes on top of the scheduled faults. The fixed seed keeps the pattern the same
    // from run to run, but the checks below still derive the losses from what arrived and do not
    // assume which ramps were hit.
    options.faults.loss_probability = 0.01;
    options.faults.loss_seed = 7;
    options.faults.duplicate_last_ramp_every = 1;
    options.faults.duplicate_first_ramp_every = 2;
    options.faults.lose_heartbeat_every = 2;
    options.faults.garbage_per_frame = 3;
    auto simulator = make(options);
    ASSERT_TRUE(simulator);
    const auto stats = simulator->run();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();
    const auto received = listener->wait_for(stats->datagrams);
    ASSERT_EQ(received.size(), stats->datagrams);

    std::uint64_t peaks = 0, heartbeats = 0, unparsable = 0, duplicates = 0, gaps = 0;
    std::vector<std::uint16_t> seqs;  // peak sequence numbers, repeats left out
    std::vector<std::uint64_t> heartbeat_frames;
    // Points into `received`, which is not changed during the loop, so the pointer stays valid
    // from one datagram to the next. It is set as soon as the first peaks message has been
    // handled, before the duplicate branch can read it.
    const Bytes* previous_peaks = nullptr;
    for (const Bytes& datagram : received) {
        const Arrival a = classify(datagram);
        switch (a.kind) {
            case Arrival::Unparsable:
                ++unparsable;
                break;
            case Arrival::Heartbeat:
                ++heartbeats;
                heartbeat_frames.push_back(a.frame_counter);
                break;
            case Arrival::Peaks:
                ++peaks;
                // Duplicates directly follow their original among the peaks messages, so looking
                // at the last number is enough. Heartbeats and garbage in between do not disturb
                // this, as they leave `seqs` alone.
                if (!seqs.empty() && seqs.back() == a.seq) {
                    ++duplicates;  // a duplicate is the very datagram again
                    EXPECT_EQ(datagram, *previous_peaks);
                } else {
                    if (!seqs.empty()) {
                        EXPECT_GT(a.seq, seqs.back());  // under 2^16 messages: no wrap
                        // Counts the numbers skipped between two arrivals: 3 followed by 7 adds 7
                        // - 3 - 1 = 3, and direct neighbours add 0.
                        gaps += a.seq - seqs.back() - 1u;
                    }
                    seqs.push_back(a.seq);
                }
                previous_peaks = &datagram;
                break;
        }
    }
    EXPECT_EQ(peaks, stats->peaks.sent);
    EXPECT_EQ(heartbeats, stats->heartbeats.sent);
    EXPECT_EQ(unparsable, stats->garbage);
    // 3 garbage datagrams in each of 4 frames.
    EXPECT_EQ(unparsable, 12u);
    EXPECT_EQ(duplicates, stats->peaks.duplicates);
    EXPECT_GE(duplicates, 5u);  // 4 last ramps and 2 first ramps, unless lost
    EXPECT_GT(stats->peaks.lost, 0u);
    // Every number is either here or lost: those lost in between show as gaps, the rest
    // before the first or after the last arrival.
    ASSERT_FALSE(seqs.empty());
    // The numbers run from 0 to 4859. If the first arrival is 2 and the last is 4858, two were
    // lost before and one after, and these are added to the gaps in between.
    const std::uint64_t numbered = 4u * (kRamps - 1);
    EXPECT_EQ(gaps + seqs.front() + (numbered - 1 - seqs.back()), stats->peaks.lost);
    EXPECT_EQ(seqs.size() + stats->peaks.lost, numbered);
    // Heartbeats of frames 2 and 4 (counted from 1) never leave; random loss may take more.
    EXPECT_EQ(heartbeats + stats->heartbeats.lost, 4u);
    EXPECT_GE(stats->heartbeats.lost, 2u);
    // Of the counters 1000 to 1003, the second and the fourth are the ones that are never sent.
    for (auto frame : heartbeat_frames) EXPECT_TRUE(frame == 1000 || frame == 1002) << frame;
    if (!heartbeat_frames.empty()) {
        EXPECT_EQ(stats->first_heartbeat_frame, heartbeat_frames.front());
        EXPECT_EQ(stats->last_heartbeat_frame, heartbeat_frames.back());
    }
    // What a receiver counts over this lossless link.
    EXPECT_EQ(stats->receiver.dsp_received, seqs.size() - 1);
    EXPECT_EQ(stats->receiver.dsp_dropped, gaps);
    EXPECT_EQ(stats->receiver.dsp_duplicates, duplicates);
}

TEST(NetworkSimulator, MulticastOnLoopbackReachesEveryMember) {
    const std::string group = "239.255.41.17";
    auto first = LoopbackListener::multicast(group, 0);
    // The first listener let the system pick a port. Joining on that same port works because both
    // sockets were bound with address reuse.
    auto second = LoopbackListener::multicast(group, first->port());
    NetSimOptions options = small_stream(group + ":" + std::to_string(first->port()));
    options.multicast = true;
    options.frames = 2;
    auto simulator = make(options);
    ASSERT_TRUE(simulator);
    EXPECT_EQ(simulator->local_endpoint().address().to_string(), "127.0.0.1");
    const auto stats = simulator->run();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();
    // Two full frames with no faults: 2 * 1216 = 2432 datagrams, heartbeats included. Each member
    // has to receive the whole stream, not a share of it.
    EXPECT_EQ(stats->datagrams, 2u * kRamps);
    const auto a = first->wait_for(stats->datagrams);
    const auto b = second->wait_for(stats->datagrams);
    EXPECT_EQ(a.size(), stats->datagrams);
    EXPECT_EQ(b.size(), stats->datagrams);
    // Both members must hold the same bytes in the same order.
    EXPECT_TRUE(a == b);
}

TEST(NetworkSimulator, RealTimePacingIsNotAbsurdlyFast) {
    auto listener = LoopbackListener::unicast();
    NetSimOptions options = small_stream(listener->address());
    options.rate = 1.0;
    options.frames = 4;
    auto simulator = make(options);
    ASSERT_TRUE(simulator);
    const auto begin = std::chrono::steady_clock::now();
    const auto stats = simulator->run();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();
    // The last ramp of frame 4 is due 3 periods plus 1215 ramps after the start.
    const double nominal = (3 * kPeriodNs + (kRamps - 1) * kRampPeriodNs) * 1e-9;
    // Only a lower bound is checked, and with a margin of one half, so a slow or busy machine
    // cannot fail the test while an unpaced run would.
    EXPECT_GE(took, 0.5 * nominal);
    EXPECT_GE(stats->elapsed_s, 0.5 * nominal);
}

TEST(NetworkSimulator, DurationSendsTheFramesThatStartWithinIt) {
    auto listener = LoopbackListener::unicast();
    NetSimOptions options = small_stream(listener->address());
    options.rate = 2.0;  // frames 12.5 ms apart: 8 start within 100 ms
    // Clears the limit of 3 frames from small_stream, so that the duration alone ends the run.
    options.frames.reset();
    options.duration_s = 0.1;
    auto simulator = make(options);
    ASSERT_TRUE(simulator);
    const auto stats = simulator->run();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();
    // Frames start at 0, 12.5 and so on up to 87.5 ms. A ninth would start at 100 ms, which is no
    // longer within the duration. The eighth is still sent in full, as the peaks count shows.
    EXPECT_EQ(stats->frames, 8u);
    EXPECT_EQ(stats->peaks.sent, 8u * (kRamps - 1));
    EXPECT_EQ(stats->last_heartbeat_frame, 1007u);
}

TEST(NetworkSimulator, StopEndsAThreadedRunWithCountsOfWhatWasSent) {
    auto listener = LoopbackListener::unicast();
    NetSimOptions options = small_stream(listener->address());
    options.frames.reset();  // until stopped
    auto simulator = make(options);
    ASSERT_TRUE(simulator);
    ASSERT_TRUE(simulator->start().has_value());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Statistics can be read while the simulator's thread is running. The deadline keeps a stalled
    // run from hanging the test: the check for two frames then fails instead.
    while (simulator->stats().frames < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    simulator->stop();
    const auto stats = simulator->wait();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();
    EXPECT_GE(stats->frames, 2u);
    // After wait() the counts are final, so the live view and the returned result must agree.
    EXPECT_EQ(simulator->stats().datagrams, stats->datagrams);
    const auto received = listener->wait_for(stats->datagrams);
    ASSERT_EQ(received.size(), stats->datagrams);
    std::uint64_t peaks = 0;
    for (const auto& d : received) peaks += classify(d).kind == Arrival::Peaks;
    // Compared with the count of sent messages and not with a multiple of 1215, so the test does
    // not depend on where in a frame the stop took effect.
    EXPECT_EQ(peaks, stats->peaks.sent);
    EXPECT_FALSE(simulator->start().has_value());  // a simulator runs once
    EXPECT_FALSE(simulator->run().has_value());
}

TEST(NetworkSimulator, CreateRefusesUnusableOptions) {
    struct Case {
        const char* what;
        void (*change)(NetSimOptions&);
        const char* error;  // start of the error text
    };
    // Each case breaks one thing in options that are otherwise usable. NaN has a case of its own
    // because every ordered comparison with it is false, so a plain test for a negative rate would
    // let it through.
    const Case cases[] = {
        {"no destination", [](NetSimOptions& o) { o.destination.clear(); },
         "no destination: give an IP:PORT to stream to"},
        {"negative rate", [](NetSimOptions& o) { o.rate = -1.0; },
         "rate -1 is not a factor of 0 (flat out) or more"},
        {"crawling rate", [](NetSimOptions& o) { o.rate = 0.0005; },
         "rate 0.0005 is below the slowest pace of 0.001"},
        {"NaN rate", [](NetSimOptions& o) { o.rate = std::nan(""); }, "rate nan is not a factor"},
        {"loss above 1", [](NetSimOptions& o) { o.faults.loss_probability = 1.5; },
         "loss probability 1.5 is not within 0..1"},
        {"zero duration", [](NetSimOptions& o) { o.duration_s = 0.0; },
         "duration 0 s is not a positive number of seconds"},
        {"no scene", [](NetSimOptions& o) { o.source.scene = nullptr; }, "no scene to look at"},
        {"bad address", [](NetSimOptions& o) { o.destination = "nowhere"; },
         "cannot send to nowhere"},
        {"not a group",
         [](NetSimOptions& o) {
             // The address is a valid unicast destination; only asking for multicast makes it
             // unusable.
             o.multicast = true;
             o.destination = "127.0.0.1:5";
         },
         "cannot send to 127.0.0.1:5: not a multicast group address"},
    };
    for (const Case& c : cases) {
        NetSimOptions options = small_stream("127.0.0.1:9");
        c.change(options);
        auto simulator = NetworkSimulator::create(options);
        ASSERT_FALSE(simulator.has_value()) << c.what;
        // Only the start is compared, which leaves the rest of the message free to change.
        EXPECT_TRUE(simulator.error().full().starts_with(c.error))
            << c.what << ": " << simulator.error().full();
    }
}

}  // namespace
}  // namespace halcyn::sim
