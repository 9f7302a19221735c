// Pooled frames replay the generator's stream, with per-frame fields written in.
#include <algorithm>
#include <array>
#include <variant>

#include <gtest/gtest.h>

#include "halcyn_core/bytes.h"
#include "sensor_sim/frame_pool.h"
#include "tarsel_interface_contract/crc16.h"
#include "tarsel_interface_contract/packet.h"

namespace halcyn::sim {
namespace {

namespace hb = contract::heartbeat_offset;
namespace pk = contract::peaks_offset;

// 40 fps: 1216 ramps per frame, 25 ms apart.
PoolSource small_source() {
    PoolSource source;
    source.settings.frame_rate_raw = 80;
    source.scene = box_before_wall({}, 12.0f, 0.0f);
    // The noise makes pool frames of the same scene differ, which the last check of the ramp
    // replay test relies on.
    source.signal.range_noise_m = 0.01f;
    source.seed = 5;
    source.first_frame_counter = 1000;
    return source;
}

using Buffer = std::array<std::uint8_t, kHeartbeatDatagramSize>;

// Renders into a fixed buffer and returns just the bytes written, so size checks and comparisons
// see the datagram without the unused tail.
std::vector<std::uint8_t> render_heartbeat(const FramePool& pool, std::uint64_t frame,
                                           std::uint16_t seq, std::uint64_t timestamp_ns) {
    Buffer buffer{};
    const std::size_t n = pool.render_heartbeat(frame, seq, timestamp_ns, buffer);
    return {buffer.begin(), buffer.begin() + n};
}

// The buffer has the heartbeat's size here too; the returned length cuts it down to the shorter
// peaks datagram.
std::vector<std::uint8_t> render_ramp(const FramePool& pool, std::uint64_t frame,
                                      std::uint32_t ramp, std::uint16_t seq,
                                      std::uint64_t timestamp_ns) {
    Buffer buffer{};
    const std::size_t n = pool.render_ramp(frame, ramp, seq, timestamp_ns, buffer);
    return {buffer.begin(), buffer.begin() + n};
}

// The checksum is the last two bytes, low byte first.
std::uint16_t trailer(const std::vector<std::uint8_t>& datagram) {
    return le::load<std::uint16_t>(datagram.data() + datagram.size() - 2);
}

TEST(FramePool, PooledFramesAreExactlyTheGeneratorsFrames) {
    const PoolSource source = small_source();
    const FramePool pool(source, 4);
    // The generator gets the same settings, scene, signal, seed and first counter as the pool, so
    // the two streams can be compared byte for byte.
    StreamGenerator generator(source.settings, source.scene, source.signal, source.seed,
                              source.first_frame_counter);
    ASSERT_EQ(pool.peaks_per_frame(), 1216u);
    ASSERT_EQ(pool.frame_period_ns(), 25'000'000u);
    const std::uint64_t start_ns = 1'767'225'600ull * 1'000'000'000ull;  // the generator's
    // Ramp 0 travels inside the heartbeat, which leaves 1215 separate peak datagrams per frame.
    const std::uint32_t ramps = pool.peaks_per_frame() - 1;
    // The loop covers as many frames as the pool holds, so each is rendered at its first use and
    // none is a replay.
    for (std::uint64_t frame = 0; frame < 4; ++frame) {
        const auto expected = generator.next_frame();
        ASSERT_EQ(expected.size(), 1u + ramps);
        const std::uint64_t frame_start = start_ns + frame * pool.frame_period_ns();
        EXPECT_EQ(render_heartbeat(pool, frame, static_cast<std::uint16_t>(frame), frame_start),
                  expected[0])
            << "heartbeat of frame " << frame;
        for (std::uint32_t ramp = 1; ramp <= ramps; ++ramp) {
            // Peak numbers run on across frames from 0: ramp 1 of frame 1 gets 1 * 1215 + 1 - 1 =
            // 1215, right after 1214 for the last ramp of frame 0.
            const auto seq = static_cast<std::uint16_t>(frame * ramps + ramp - 1);
            ASSERT_EQ(render_ramp(pool, frame, ramp, seq, frame_start + ramp * kRampPeriodNs),
                      expected[ramp])
                << "frame " << frame << " ramp " << ramp;
        }
    }
}

TEST(FramePool, ReplayedHeartbeatCarriesItsOwnCountersTimeAndTrailer) {
    const FramePool pool(small_source(), 4);
    const std::uint64_t frame = 9;  // replays pool frame 1
    const std::uint64_t timestamp = 1'800'000'000'123'456'789ull;
    const auto datagram = render_heartbeat(pool, frame, 0xBEEF, timestamp);
    ASSERT_EQ(datagram.size(), kHeartbeatDatagramSize);
    // The trailer has to cover the fields written in for this frame, so it is recomputed here over
    // everything before it.
    EXPECT_EQ(trailer(datagram), contract::crc16(std::span(datagram).first(datagram.size() - 2)));
    auto packet = contract::parse(datagram);
    ASSERT_TRUE(packet.has_value()) << packet.error().full();
    const auto* heartbeat = std::get_if<contract::HeartbeatMessage>(&packet->payload);
    ASSERT_NE(heartbeat, nullptr);
    EXPECT_EQ(packet->seq(), 0xBEEF);
    EXPECT_EQ(heartbeat->total_frame_count(), 1009u);
    // The counters follow the requested frame 9 and not pool frame 1: 9 * 1216 is 10,944 ramps
    // before this frame.
    EXPECT_EQ(heartbeat->total_ramp_count(), 9u * 1216u);
    EXPECT_EQ(heartbeat->mcu_cycles_counter(), 9000u);
    EXPECT_EQ(heartbeat->timestamp_seconds(), 1'800'000'000u);
    EXPECT_EQ(heartbeat->timestamp_nanoseconds(), 123'456'789u);
    EXPECT_EQ(heartbeat->frame_start_toggle_raw(), 1u);  // frame counter 1009 is odd

    // Everything else is pool frame 1's.
    auto original = render_heartbeat(pool, 1, 0xBEEF, timestamp);
    // Zeroes the three counters that differ between frames 9 and 1 and drops the trailer, which
    // depends on them. Sequence number and timestamp stay in because both renders use the same
    // ones. The toggle stays in too, as counters 1009 and 1001 are both odd.
    auto mask = [](std::vector<std::uint8_t> d) {
        for (const auto& [field, width] :
             {std::pair<std::size_t, std::size_t>{hb::kTotalFrameCount, 8},
              {hb::kTotalRampCount, 8},
              {hb::kMcuCyclesCounter, 4}})
            for (std::size_t i = 0; i < width; ++i) d.at(contract::kHeaderSize + field + i) = 0;
        d.resize(d.size() - 2);
        return d;
    };
    EXPECT_EQ(mask(datagram), mask(original));
}

TEST(FramePool, ReplayedRampCarriesItsOwnSequenceAndTime) {
    const FramePool pool(small_source(), 4);
    const std::uint64_t timestamp = 1'800'000'001'000'016'384ull;
    const auto datagram = render_ramp(pool, 10, 7, 65535, timestamp);  // replays pool frame 2
    ASSERT_EQ(datagram.size(), kPeaksDatagramSize);
    EXPECT_EQ(trailer(datagram), contract::crc16(std::span(datagram).first(datagram.size() - 2)));
    auto packet = contract::parse(datagram);
    ASSERT_TRUE(packet.has_value()) << packet.error().full();
    const auto* peaks = std::get_if<contract::PeaksMessage>(&packet->payload);
    ASSERT_NE(peaks, nullptr);
    EXPECT_EQ(packet->seq(), 65535);
    EXPECT_EQ(peaks->ramp_count(), 7u);
    EXPECT_EQ(peaks->mirror_dir(), 0u);  // frame counter 1010 is even
    EXPECT_EQ(peaks->timestamp_seconds(), 1'800'000'001u);
    EXPECT_EQ(peaks->timestamp_nanoseconds(), 16'384u);
    const auto original = render_ramp(pool, 2, 7, 65535, timestamp);
    // Whole datagrams can be compared without a mask: with the same sequence number and time,
    // nothing in a ramp datagram tells frame 10 from frame 2.
    EXPECT_EQ(datagram, original);
    // A different pool frame has different peaks (the signal model's noise).
    EXPECT_NE(render_ramp(pool, 3, 7, 65535, timestamp), original);
}

// An odd request is rounded up, and 0 and 1 give 2. The toggle and the mirror direction follow the
// parity of the frame counter, and an even pool keeps that parity on replay. With 3 frames, frame
// 3 with its odd counter 1003 would replay frame 0, whose counter 1000 is even.
TEST(FramePool, HoldsAnEvenNumberOfFramesAndAtLeastTwo) {
    struct Case {
        std::size_t asked, held;
    };
    PoolSource source = small_source();
    source.settings.frame_rate_raw = 170;  // short frames keep this quick
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 4}, Case{6, 6}}) {
        EXPECT_EQ(FramePool(source, c.asked).size(), c.held) << "asked for " << c.asked;
    }
}

}  // namespace
}  // namespace halcyn::sim
