// Ramp accounting, pairing, frame boundaries and heartbeat handling of the peak sequencer,
// checked on hand-worked ramp sequences.
#include "tarsel_pipeline/peak_sequencer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halcyn_core/log.h"
#include "tarsel_dsp/dsp_settings.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::pipeline {
namespace {

using log::Level;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Log target that expected records must carry. The checks that use count() pass it together with
// level and text, while count_containing() looks for a fragment alone.
constexpr const char* kTarget = "tarsel_pipeline::peak_sequencer";
// Ramp types as they stand in the message. The type decides whether a ramp is stashed or completes
// a pair, so tests may give an even count the down type, or an odd count the up type.
constexpr std::uint8_t kUp = 0;
constexpr std::uint8_t kDown = 1;
// Device states written into the heartbeat state. The same event is judged differently by state: a
// duplicate ramp is a warning in kPointCloud but merely a debug line in kStandby.
constexpr std::uint8_t kStandby = 4;
constexpr std::uint8_t kIdle = 6;
constexpr std::uint8_t kPointCloud = 7;

// A peaks message with the given ramp fields and no peaks (every channel empty).
contract::PeaksMessage ramp_message(std::uint16_t ramp_count, std::uint8_t ramp_type) {
    // The braces zero the whole payload, so every byte not set below reads as 0.
    contract::PeaksMessage::Payload bytes{};
    // The count is stored low byte first: 2046 is 0x07FE, giving 0xFE in byte 12 and 0x07 in byte
    // 13.
    bytes[12] = static_cast<std::uint8_t>(ramp_count & 0xFF);
    bytes[13] = static_cast<std::uint8_t>(ramp_count >> 8);
    bytes[14] = ramp_type;
    return contract::PeaksMessage(bytes);
}

// Builds a heartbeat state whose highest ramp count is peaks_per_frame - 1, so 2048 gives ramps
// 0..2047. The defaults describe a sensor in PointCloud outside linescan; tests that need another
// mode change the fields afterwards.
HalcynSensorState sensor_state(std::uint32_t peaks_per_frame, std::uint64_t frame,
                               std::uint8_t sdl_state = kPointCloud) {
    HalcynSensorState state{};
    state.sdl.device_state = sdl_state;
    state.sdl.frame_rate_fps = 10.0f;
    state.sdl.hfov_deg = 60.0f;
    state.calibration.chirp_bandwidth_hz = 1.0e9f;
    state.peaks_per_frame = peaks_per_frame;
    // Both frame fields get the same number, so whichever one is read, the heartbeat names a
    // single frame.
    state.last_heartbeat_frame = frame;
    state.counters.total_frame_count = frame;
    return state;
}

// Items rendered as short texts: "B(up,down)" with "-" for an absent half, "G<pairs>",
// "E(<frame>,<drops>)".
std::string describe(const dsp::PipelineItem& item) {
    // get_if returns null when the variant holds another alternative, so the checks can run in
    // sequence; an item matching none of the three ends up as "P".
    if (const auto* block = std::get_if<dsp::PeakPairBlock>(&item)) {
        // An absent half is an empty optional and must be tested before ramp_count() is read from
        // it.
        const auto half = [](const std::optional<contract::PeaksMessage>& m) {
            return m ? fmt::format("{}", m->ramp_count()) : std::string("-");
        };
        return fmt::format("B({},{})", half(block->up_message), half(block->down_message));
    }
    if (const auto* gap = std::get_if<dsp::FrameGap>(&item)) return fmt::format("G{}", gap->pairs);
    if (const auto* eof = std::get_if<dsp::EndOfFrame>(&item))
        return fmt::format("E({},{})", eof->frame_index, eof->dropped_ramps);
    return "P";
}

// Drives one sequencer through heartbeats and ramps and returns what each call emitted as texts.
// Ramps are processed against the state of the latest heartbeat, so a test normally sends a
// heartbeat first to set the window. Assigning a new PeakSequencer resets the sequencer but leaves
// capture_ and state_ as they were.
class SequencerTest : public ::testing::Test {
  protected:
    std::vector<std::string> heartbeat(const HalcynSensorState& state) {
        // Stored before processing, because later ramp() calls pass state_ on and must see the
        // same configuration as the heartbeat.
        state_ = state;
        ItemList out;
        sequencer_.process_heartbeat(state_, out);
        return render(out);
    }
    std::vector<std::string> ramp(std::uint16_t count, std::uint8_t type) {
        ItemList out;
        sequencer_.process_peaks(ramp_message(count, type), state_, settings_, out);
        // The items themselves are kept until the next ramp() call, so that a test can look inside
        // a block, which the rendered texts do not show.
        last_items_ = std::move(out);
        return render(last_items_);
    }
    // Feeds ramps first..last with even counts as up ramps and odd counts as down ramps;
    // returns everything they produced.
    std::vector<std::string> ramps(std::uint32_t first, std::uint32_t last) {
        std::vector<std::string> all;
        // The loop variable is wider than a ramp count, so r can step past last even if last is
        // 65535; a 16-bit variable would wrap to 0 and loop without end.
        for (std::uint32_t r = first; r <= last; ++r) {
            for (auto& text : ramp(static_cast<std::uint16_t>(r), r % 2 == 0 ? kUp : kDown))
                all.push_back(std::move(text));
        }
        return all;
    }
    static std::vector<std::string> render(const ItemList& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(describe(item));
        return out;
    }

    log::Capture capture_;
    PeakSequencer sequencer_;
    HalcynSensorState state_{};
    dsp::DspSettings settings_{};
    ItemList last_items_;
};

// ---------------------------------------------------------------------------------------------

TEST(RampTransitionTest, ClassifiesAdvancesWrapsDuplicatesAndOutOfWindowCounts) {
    // missing counts the ramps strictly between previous and current, wrapping after max. For 3 ->
    // 7 these are 4, 5 and 6, so 3; for 9 -> 1 with max 10 they are 10 and 0, so 2. Going from max
    // straight to 0 misses nothing.
    struct Case {
        std::uint16_t previous, current, max;
        bool duplicate;
        std::uint32_t missing;
    };
    const Case cases[] = {
        {5, 5, 10, true, 0},       {3, 4, 10, false, 0},  {3, 7, 10, false, 3},
        {9, 1, 10, false, 2},      {10, 0, 10, false, 0}, {2047, 0, 2047, false, 0},
        {2046, 1, 2047, false, 2},
    };
    for (const Case& c : cases) {
        auto t = check_ramp_transition(c.previous, c.current, c.max);
        // ASSERT rather than EXPECT: the lines below dereference t, which must hold a value.
        ASSERT_TRUE(t.has_value()) << c.previous << " -> " << c.current;
        EXPECT_EQ(t->duplicate, c.duplicate) << c.previous << " -> " << c.current;
        EXPECT_EQ(t->missing, c.missing) << c.previous << " -> " << c.current;
    }
    // A value above max has no place in the window, so the result is an error naming the offending
    // side instead of a transition.
    EXPECT_EQ(check_ramp_transition(11, 0, 10).error().text(), "previous value 11 exceeds max 10");
    EXPECT_EQ(check_ramp_transition(0, 11, 10).error().text(), "current value 11 exceeds max 10");
}

TEST(MaxRampCountTest, UsableOnlyFromTwoTo65536PeaksPerFrame) {
    // The maximum is peaks_per_frame - 1. A frame of 0 or 1 peaks has no up/down pair to count
    // through, and 65537 would need a maximum of 65536, which does not fit in 16 bits.
    EXPECT_EQ(max_ramp_count(0), std::nullopt);
    EXPECT_EQ(max_ramp_count(1), std::nullopt);
    EXPECT_EQ(max_ramp_count(2), std::optional<std::uint16_t>(1));
    EXPECT_EQ(max_ramp_count(2048), std::optional<std::uint16_t>(2047));
    EXPECT_EQ(max_ramp_count(65536), std::optional<std::uint16_t>(65535));
    EXPECT_EQ(max_ramp_count(65537), std::nullopt);

    log::Capture capture;
    warn_if_no_ramp_window(1);
    warn_if_no_ramp_window(2048);
    warn_if_no_ramp_window(70000);
    EXPECT_EQ(capture.count(Level::warn, kTarget,
                            "peaks_per_frame=1 is too small to determine a valid max ramp count, "
                            "disabling drop detection and EOF optimisation"),
              1u);
    EXPECT_EQ(capture.count_containing("peaks_per_frame=70000"), 1u);
    // Three calls but two records: the usable value 2048 must stay silent.
    EXPECT_EQ(capture.records().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Pairing and frame ends

TEST_F(SequencerTest, DownRampAtMaxEndsTheFrameOnceAndTheWrapDoesNotEndItAgain) {
    heartbeat(sensor_state(2048, 100));
    const auto frame = ramps(0, 2047);
    // 2048 ramps make 1024 pairs, and the frame end follows as item 1025. ASSERT is needed because
    // the vector is indexed next.
    ASSERT_EQ(frame.size(), 1025u);
    EXPECT_EQ(frame.front(), "B(0,1)");
    EXPECT_EQ(frame[1023], "B(2046,2047)");
    EXPECT_EQ(frame.back(), "E(100,0)");
    EXPECT_EQ(capture_.count(Level::debug, kTarget, "EOF emitted at max ramp count: 2047"), 1u);

    // Ramp 0 after 2047 is a wrap, which can itself end a frame. As the frame has already ended at
    // ramp 2047, the wrap must emit nothing, or the index would reach 102.
    EXPECT_THAT(ramp(0, kUp), IsEmpty());
    EXPECT_THAT(ramp(1, kDown), ElementsAre("B(0,1)"));
    EXPECT_EQ(sequencer_.frame_index(), 101u);
    EXPECT_EQ(capture_.count_containing("rollover fallback"), 0u);
    // The first ramp after the heartbeat has nothing to be compared with.
    EXPECT_EQ(sequencer_.received(), 2047u + 2u);
    EXPECT_EQ(sequencer_.total_dropped(), 0u);
}

TEST_F(SequencerTest, LostRampBeforeTheLastPairGivesAHalfBlockAndTheFrameStillEnds) {
    heartbeat(sensor_state(2048, 100));
    // Gives the sequencer a last ramp, 2043, so that the loss further on is measured from a
    // running stream.
    ramps(2042, 2043);
    EXPECT_THAT(ramp(2044, kUp), IsEmpty());
    // Ramp 2045 is missing. The stashed 2044 can no longer get its partner and leaves as a half
    // block, while 2046 takes its place in the stash and pairs with 2047 as usual.
    EXPECT_THAT(ramp(2046, kUp), ElementsAre("B(2044,-)"));
    EXPECT_THAT(ramp(2047, kDown), ElementsAre("B(2046,2047)", "E(100,1)"));
    EXPECT_EQ(sequencer_.total_dropped(), 1u);
    EXPECT_EQ(capture_.count(Level::debug, kTarget, "Ramp drop detected: 2044 -> 2046 (1 dropped)"),
              1u);
}

TEST_F(SequencerTest, DropPairingEmitsHalfBlocksAndGaps) {
    // before sets up the stash and the last ramp, then the single ramp after the loss must give
    // expected. The names tell whether an up ramp was stashed and which type arrives.
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, std::uint8_t>> before;
        std::uint16_t ramp;
        std::uint8_t type;
        std::vector<std::string> expected;
        std::uint64_t dropped;
    };
    // Lost ramps that are partners of a present ramp show up as the absent half of a block, and
    // the rest are counted in pairs. With 20 stashed and 25 arriving, 21 belongs to 20 and 24 to
    // 25, leaving 22 and 23 as G1. With 26 arriving as up ramp, 22..25 remain, hence G2. With 24
    // arriving as down ramp only 22 remains, which is no whole pair, so there is no gap item.
    const std::vector<Case> cases = {
        // Ramps 10..15 lost between a down ramp 9 and an up ramp 16: three whole pairs.
        {"d6_no_stash_up", {{8, kUp}, {9, kDown}}, 16, kUp, {"G3"}, 6},
        // A stashed up ramp 20, ramps 21..24 lost, then down ramp 25.
        {"d4_stash_down", {{20, kUp}}, 25, kDown, {"B(20,-)", "G1", "B(-,25)"}, 4},
        // The same loss before an up ramp keeps the new ramp waiting.
        {"d5_stash_up", {{20, kUp}}, 26, kUp, {"B(20,-)", "G2"}, 5},
        // A down ramp whose up ramp was lost, no whole pair missing.
        {"d1_no_stash_down", {{8, kUp}, {9, kDown}}, 11, kDown, {"B(-,11)"}, 1},
        // Stash, three lost ramps, down: both neighbours of the gap are half blocks.
        {"d3_stash_down", {{20, kUp}}, 24 + 0, kDown, {"B(20,-)", "B(-,24)"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new sequencer, since total_dropped() accumulates and a leftover stash
        // or last ramp would change the pairing. The new one knows no window until the heartbeat
        // below.
        sequencer_ = PeakSequencer{};
        heartbeat(sensor_state(2048, 100));
        for (const auto& [count, type] : c.before) ramp(count, type);
        EXPECT_EQ(ramp(c.ramp, c.type), c.expected);
        EXPECT_EQ(sequencer_.total_dropped(), c.dropped);
    }
}

TEST_F(SequencerTest, GapThenStashedRampPairsWithItsDownRamp) {
    heartbeat(sensor_state(2048, 100));
    ramps(8, 9);
    // The gap item covers the lost pairs alone; ramp 16 itself is held back and must still be
    // there when 17 arrives.
    EXPECT_THAT(ramp(16, kUp), ElementsAre("G3"));
    EXPECT_THAT(ramp(17, kDown), ElementsAre("B(16,17)"));
}

TEST_F(SequencerTest, MaxCountDownRampAfterADropEndsTheFrameOnce) {
    heartbeat(sensor_state(2048, 100));
    ramps(2044, 2045);
    // Ramp 2046 is lost, so 2047 comes as a half block. The frame end depends on the count
    // reaching max, not on the pair being complete.
    EXPECT_THAT(ramp(2047, kDown), ElementsAre("B(-,2047)", "E(100,1)"));
    EXPECT_THAT(ramp(0, kUp), IsEmpty());
    EXPECT_THAT(ramp(1, kDown), ElementsAre("B(0,1)"));
    EXPECT_EQ(sequencer_.frame_index(), 101u);
}

TEST_F(SequencerTest, SecondUpRampReplacesTheFirst) {
    heartbeat(sensor_state(2048, 100));
    // The type is what matters here: 5 is sent as an up ramp and 6 as a down ramp. As the counts
    // are consecutive nothing is dropped, and the replaced ramp 4 disappears without a half block.
    EXPECT_THAT(ramp(4, kUp), IsEmpty());
    EXPECT_THAT(ramp(5, kUp), IsEmpty());
    EXPECT_THAT(ramp(6, kDown), ElementsAre("B(5,6)"));
}

TEST_F(SequencerTest, DownRampWithoutStashAndInvalidRampsProduceNothing) {
    heartbeat(sensor_state(2048, 100));
    // With no earlier ramp there is no known loss, so the lone down ramp is discarded. After a
    // detected drop the same situation gives a half block instead.
    EXPECT_THAT(ramp(1, kDown), IsEmpty());
    // Type 7 is neither up nor down, so the message yields no item, yet its count 2 is taken over
    // as the last ramp.
    EXPECT_THAT(ramp(2, 7), IsEmpty());
    EXPECT_EQ(capture_.count(Level::warn, kTarget,
                             "Received peak - not identified as valid up or down ramp"),
              1u);
    // 65535 is not handled like an ordinary count beyond the window, which would end the frame and
    // start discarding; it is reported and skipped, leaving the stream state as it was.
    EXPECT_THAT(ramp(65535, kUp), IsEmpty());
    EXPECT_EQ(capture_.count_containing("65535"), 1u);
    // The invalid count did not become the last ramp: 3 follows 2 without a drop.
    EXPECT_THAT(ramp(3, kUp), IsEmpty());
    EXPECT_EQ(sequencer_.total_dropped(), 0u);
}

TEST_F(SequencerTest, RampCountGoingBackwardsWithoutMaxEndsTheFrameByRollover) {
    heartbeat(sensor_state(2048, 100));
    ramps(100, 101);
    EXPECT_THAT(ramp(102, kUp), IsEmpty());
    // 102 -> 0 wraps past 2047: the frame ends first (discarding the stashed 102), then the
    // 1945 ramps 103..2047 are counted as lost, in the new frame.
    EXPECT_THAT(ramp(0, kUp), ElementsAre("E(100,0)", "G972"));
    // Ramp 103 would have been the partner of the discarded 102, so it forms no whole pair. The
    // other 1944 lost ramps, 104..2047, make the 972 pairs of the gap.
    EXPECT_EQ(capture_.count(Level::debug, kTarget,
                             "Frame boundary detected (rollover fallback): ramp 102 -> 0"),
              1u);
    EXPECT_EQ(sequencer_.total_dropped(), 1945u);
    EXPECT_THAT(ramp(1, kDown), ElementsAre("B(0,1)"));
    // The loss was charged to the frame that began at the wrap, so its end carries 1945 while the
    // end of frame 100 showed 0.
    EXPECT_EQ(ramps(2, 2047).back(), "E(101,1945)");
}

TEST_F(SequencerTest, WithoutUsableWindowFramesEndOnlyByRollover) {
    // Both values yield no maximum ramp count, so there is no window to check counts against.
    for (const std::uint32_t peaks_per_frame : {0u, 1u}) {
        SCOPED_TRACE(peaks_per_frame);
        sequencer_ = PeakSequencer{};
        heartbeat(sensor_state(peaks_per_frame, 100));
        EXPECT_EQ(ramps(0, 3), (std::vector<std::string>{"B(0,1)", "B(2,3)"}));
        // No drop detection: the skipped ramps are not counted.
        EXPECT_EQ(ramps(8, 9), (std::vector<std::string>{"B(8,9)"}));
        EXPECT_EQ(sequencer_.total_dropped(), 0u);
        // Received ramps are tallied as part of the window accounting, so the count stays 0
        // although ramps were paired.
        EXPECT_EQ(sequencer_.received(), 0u);
        // The count falling from 9 to 0 is the one sign of a new frame left when the maximum is
        // unknown.
        EXPECT_THAT(ramp(0, kUp), ElementsAre("E(100,0)"));
    }
}

TEST_F(SequencerTest, LinescanMarksBlocksOfTheFirst32Ramps) {
    HalcynSensorState state = sensor_state(2048, 100);
    // A high frame rate with zero field of view puts the sensor in linescan, where early ramps get
    // a different status.
    state.sdl.frame_rate_fps = 900.0f;
    state.sdl.hfov_deg = 0.0f;
    heartbeat(state);
    // Collects the status of the up and down entries of one block from the last ramp() call.
    // std::get throws if the item is not a block, so each use follows an ASSERT on the rendered
    // items.
    const auto statuses = [this](std::size_t index = 0) {
        const auto& block = std::get<dsp::PeakPairBlock>(last_items_[index]);
        std::vector<int> all;
        for (const auto& e : block.up) all.push_back(std::to_underlying(e.status));
        for (const auto& e : block.down) all.push_back(std::to_underlying(e.status));
        return all;
    };
    ramp(30, kUp);
    ASSERT_THAT(ramp(31, kDown), ElementsAre("B(30,31)"));
    // The marked range is ramps 0..31: the block of 30 and 31 carries status 71 in all 16 entries,
    // and the next block, 32 and 33, already has 11.
    EXPECT_EQ(statuses(), std::vector<int>(16, 71));
    ramp(32, kUp);
    ASSERT_THAT(ramp(33, kDown), ElementsAre("B(32,33)"));
    EXPECT_EQ(statuses(), std::vector<int>(16, 11));

    // Half blocks from a drop are judged by the ramp each was built from.
    sequencer_ = PeakSequencer{};
    heartbeat(state);
    ramps(28, 29);
    ramp(30, kUp);
    // Ramps 31 and 32 are lost, each the partner of a present ramp, so two half blocks come out of
    // one call. They lie on opposite sides of the limit, 30 below 32 and 33 above, and must get
    // different statuses.
    ASSERT_THAT(ramp(33, kDown), ElementsAre("B(30,-)", "B(-,33)"));
    EXPECT_EQ(statuses(0), std::vector<int>(16, 71));
    EXPECT_EQ(statuses(1), std::vector<int>(16, 11));

    // Outside linescan the same early ramps are not marked.
    sequencer_ = PeakSequencer{};
    heartbeat(sensor_state(2048, 100));
    ramp(30, kUp);
    ASSERT_THAT(ramp(31, kDown), ElementsAre("B(30,31)"));
    EXPECT_EQ(statuses(), std::vector<int>(16, 11));
}

TEST_F(SequencerTest, DuplicateRampCountsAreJudgedByStateAndLiveness) {
    // After a liveness heartbeat the repeated ramp is benign.
    heartbeat(sensor_state(2048, 100));
    // Ramp 1 becomes the last ramp, so sending it again is a duplicate.
    ramps(0, 1);
    // The same frame number again in PointCloud marks a liveness heartbeat. It must leave the last
    // ramp in place, or the following repeat would not be recognised.
    EXPECT_THAT(heartbeat(sensor_state(2048, 100)), IsEmpty());
    EXPECT_EQ(
        capture_.count(Level::debug, kTarget,
                       "Repeated heartbeat for frame 100 in PointCloud (liveness re-emission)"),
        1u);
    EXPECT_THAT(ramp(1, kDown), IsEmpty());
    EXPECT_EQ(sequencer_.liveness_repeats(), 1u);
    EXPECT_EQ(sequencer_.duplicates(), 0u);
    EXPECT_EQ(capture_.count(Level::debug, kTarget,
                             "Duplicate ramp count: 1 -> 1 (liveness heartbeat re-emission)"),
              1u);
    // The liveness flag is used up by one message.
    EXPECT_THAT(ramp(1, kDown), IsEmpty());
    // Without a new liveness heartbeat the next repeat counts as a real duplicate and is logged as
    // a warning.
    EXPECT_EQ(sequencer_.duplicates(), 1u);
    EXPECT_EQ(capture_.count(Level::warn, kTarget, "Duplicate ramp count: 1 -> 1"), 1u);

    // A duplicate while the frame counter is stopped is expected.
    sequencer_ = PeakSequencer{};
    heartbeat(sensor_state(2048, 100, kStandby));
    ramps(0, 1);
    ramp(1, kDown);
    // The state changes the log level and text, not the tally: the duplicate is still counted.
    EXPECT_EQ(sequencer_.duplicates(), 1u);
    EXPECT_EQ(capture_.count(Level::debug, kTarget,
                             "Duplicate ramp count: 1 -> 1 in Standby (frame counter not running - "
                             "expected)"),
              1u);

    // A duplicated up ramp is paired normally: it replaces the stash.
    EXPECT_THAT(ramp(2, kUp), IsEmpty());
    EXPECT_THAT(ramp(2, kUp), IsEmpty());
    EXPECT_THAT(ramp(3, kDown), ElementsAre("B(2,3)"));
}

// A repeated datagram changes nothing but the duplicate count: wherever it falls, the frames
// end exactly where those of the same stream without it end. The repeat of a frame's last
// ramp in particular must not re-open the ended frame, or the wrap to ramp 0 would end it a
// second time and every later frame index would run one ahead of the sensor.
TEST_F(SequencerTest, DuplicateRampMovesNoFrameBoundary) {
    constexpr std::uint32_t kPeaksPerFrame = 2048;
    struct Case {
        // duplicated is sent twice in the second run. lost, if set, is left out of both runs, so
        // that the duplicate remains their sole difference.
        const char* name;
        // Positions in a stream of whole frames: ramp r of frame f is f * 2048 + r.
        std::uint32_t duplicated;
        std::optional<std::uint32_t> lost;
    };
    const Case cases[] = {
        {"last ramp", 2047, std::nullopt},
        {"last ramp ending the frame after a drop", 2047, 2046},
        {"last ramp of a later frame", 2 * 2048 + 2047, std::nullopt},
        {"first ramp of the next frame", 2048, std::nullopt},
        {"first down ramp of the next frame", 2049, std::nullopt},
        {"up ramp before the last", 2046, std::nullopt},
        {"mid-frame down ramp", 1001, std::nullopt},
    };
    // Three frames and the first pair of a fourth; returns everything the ramps produced.
    const auto feed = [this](std::optional<std::uint32_t> duplicated,
                             std::optional<std::uint32_t> lost) {
        // Both runs of a case start from a new sequencer at frame 100, which makes their item
        // lists comparable one to one.
        sequencer_ = PeakSequencer{};
        heartbeat(sensor_state(kPeaksPerFrame, 100));
        std::vector<std::string> all;
        // 3 * 2048 + 2 = 6146 positions. The two extra ramps carry the stream over the third wrap,
        // where an additional frame end would show up.
        for (std::uint32_t position = 0; position < 3 * kPeaksPerFrame + 2; ++position) {
            // Comparing a number with an empty optional gives false, so without a lost or
            // duplicated ramp no position is singled out.
            if (position == lost) continue;
            const auto count = static_cast<std::uint16_t>(position % kPeaksPerFrame);
            const int copies = position == duplicated ? 2 : 1;
            for (int copy = 0; copy < copies; ++copy) {
                for (auto& text : ramp(count, count % 2 == 0 ? kUp : kDown))
                    all.push_back(std::move(text));
            }
        }
        return all;
    };
    const auto frame_ends = [](const std::vector<std::string>& items) {
        std::vector<std::string> ends;
        for (const auto& item : items) {
            if (item.starts_with("E(")) ends.push_back(item);
        }
        return ends;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> clean = feed(std::nullopt, c.lost);
        // Drops the log of the clean run, so the counts below concern the run with the duplicate.
        capture_.clear();
        const std::vector<std::string> repeated = feed(c.duplicated, c.lost);
        // Compared whole, but the frame ends alone make a readable failure.
        EXPECT_TRUE(repeated == clean);
        EXPECT_EQ(frame_ends(repeated), frame_ends(clean));
        // Three frames ended after a start at 100, so the index is 103; an extra end at any wrap
        // would make it 104.
        EXPECT_EQ(sequencer_.frame_index(), 103u);
        EXPECT_EQ(sequencer_.duplicates(), 1u);
        EXPECT_EQ(capture_.count_containing("rollover fallback"), 0u);
        // Turns the stream position back into the ramp count that is logged: 2 * 2048 + 2047 =
        // 6143 gives 2047, and 2049 gives 1.
        const std::uint32_t count = c.duplicated % kPeaksPerFrame;
        EXPECT_EQ(capture_.count(Level::warn, kTarget,
                                 fmt::format("Duplicate ramp count: {} -> {}", count, count)),
                  1u);
    }
}

// ---------------------------------------------------------------------------------------------
// Reconfigurations

TEST_F(SequencerTest, WindowChangeEndsTheFrameAndDiscardsUntilTheStreamWrapsAtTheNewMax) {
    heartbeat(sensor_state(2048, 100));
    // Ramps 0 and 1 form a pair and 2 stays stashed. The window change then ends the open frame
    // and drops that stash without a half block.
    ramps(0, 2);
    EXPECT_THAT(heartbeat(sensor_state(1024, 101)), ElementsAre("E(100,0)"));
    EXPECT_EQ(capture_.count(Level::info, kTarget,
                             "SDL reconfig: max ramp count Some(2047) -> 1023; discarding ramps "
                             "until the stream conforms"),
              1u);
    // Ramps 3..1023 are 1021 ramps. Reaching the new maximum is not enough to resume; the wrap to
    // 0 right after it is what proves the window, and that ramp 0 is kept as the first of the
    // frame.
    EXPECT_EQ(ramps(3, 1023), std::vector<std::string>{});
    EXPECT_EQ(sequencer_.discarded(), 1021u);
    EXPECT_THAT(ramp(0, kUp), IsEmpty());
    EXPECT_EQ(capture_.count(Level::info, kTarget,
                             "SDL reconfig complete: discarded 1021 ramps waiting for max ramp "
                             "count 1023"),
              1u);
    EXPECT_THAT(ramp(1, kDown), ElementsAre("B(0,1)"));
    // The new frame carries the heartbeat's number 101, and the ramps discarded while waiting are
    // not counted as drops.
    EXPECT_EQ(ramps(2, 1023).back(), "E(101,0)");
    EXPECT_EQ(sequencer_.discarded(), 1021u);
    capture_.clear();
    sequencer_.report();
    EXPECT_EQ(capture_.count(Level::info, kTarget, "Ramps discarded during SDL reconfig: 1021"),
              1u);
}

TEST_F(SequencerTest, WindowChangeWithoutRampsDoesNotEndAFrame) {
    // One peak per frame gives no maximum, which the log line shows as None. As no ramp arrived,
    // there is no open frame to end, but discarding still begins.
    heartbeat(sensor_state(1, 100));
    EXPECT_THAT(heartbeat(sensor_state(2048, 101)), IsEmpty());
    EXPECT_EQ(capture_.count(Level::info, kTarget,
                             "SDL reconfig: max ramp count None -> 2047; discarding ramps until "
                             "the stream conforms"),
              1u);
}

TEST_F(SequencerTest, ReconfigGivesUpAfterEightOldFramesAndRestoresAtTheReportedWrap) {
    heartbeat(sensor_state(2048, 100));
    // Starts the wait for a wrap at 1023 that this stream does not deliver. No ramp has arrived
    // yet, so no frame end is emitted here.
    heartbeat(sensor_state(1024, 101));
    // The stream keeps the old window: it never wraps at 1023.
    for (int frame = 0; frame < 8; ++frame) EXPECT_EQ(ramps(0, 2047), std::vector<std::string>{});
    // The limit is eight frames of the old window, 8 * 2048 = 16384 ramps, all of them discarded.
    EXPECT_EQ(sequencer_.discarded(), 8u * 2048u);
    EXPECT_TRUE(sequencer_.window_unconfirmed());
    EXPECT_EQ(capture_.count(Level::warn, kTarget,
                             "SDL reconfig gave up after 16384 ramps: no frame ended at the "
                             "reported max ramp count 1023 (highest ramp seen: 2047) - the "
                             "reported window disagrees with the stream; pairing resumes without "
                             "ramp accounting until the window changes"),
              1u);

    // Pairing goes on without accounting: a skipped ramp is no drop.
    EXPECT_EQ(ramps(0, 1), (std::vector<std::string>{"B(0,1)"}));
    EXPECT_THAT(ramp(4, kUp), IsEmpty());
    EXPECT_EQ(sequencer_.total_dropped(), 0u);
    // Reaching 1023 does not end the frame while the window is unconfirmed; the wrap that follows
    // has to do it. The waiting ramp 4 is replaced by 1022 without a trace.
    EXPECT_EQ(ramps(1022, 1023), (std::vector<std::string>{"B(1022,1023)"}));

    // The stream wraps at the reported max: accounting is back.
    EXPECT_THAT(ramp(0, kUp), ElementsAre("E(101,0)"));
    EXPECT_EQ(capture_.count(Level::info, kTarget,
                             "Stream now ends frames at the reported max ramp count 1023 - "
                             "restoring ramp accounting"),
              1u);
    EXPECT_FALSE(sequencer_.window_unconfirmed());
    // With accounting restored, the step from 0 to 2 is one lost ramp again, and the stashed 0
    // leaves as a half block.
    EXPECT_THAT(ramp(2, kUp), ElementsAre("B(0,-)"));
    EXPECT_EQ(sequencer_.total_dropped(), 1u);
}

TEST_F(SequencerTest, OutOfWindowRampEndsTheFrameAndStartsDiscarding) {
    heartbeat(sensor_state(1024, 100));
    ramps(1000, 1001);
    // 1500 cannot occur in a window ending at 1023. The open frame is closed and the ramp itself
    // is the first to be discarded, so the tally starts at 1.
    EXPECT_THAT(ramp(1500, kUp), ElementsAre("E(100,0)"));
    EXPECT_EQ(capture_.count(Level::info, kTarget,
                             "Out-of-window ramp count (1001 -> 1500, max=1023): current value "
                             "1500 exceeds max 1023 - likely an SDL reconfig ahead of its "
                             "heartbeat; discarding ramps until the stream conforms"),
              1u);
    EXPECT_EQ(sequencer_.discarded(), 1u);
    EXPECT_EQ(ramps(1501, 1503), std::vector<std::string>{});
    EXPECT_EQ(sequencer_.discarded(), 4u);
    // The stream conforms again once it wraps after reaching 1023.
    EXPECT_EQ(ramps(1022, 1023), std::vector<std::string>{});
    EXPECT_THAT(ramp(0, kUp), IsEmpty());
    EXPECT_THAT(ramp(1, kDown), ElementsAre("B(0,1)"));
    EXPECT_EQ(sequencer_.discarded(), 6u);
}

// ---------------------------------------------------------------------------------------------
// Heartbeats

TEST_F(SequencerTest, FirstHeartbeatSetsTheFrameIndex) {
    heartbeat(sensor_state(2048, 0x1'0000'0005ull));
    // The frame index keeps the low 32 bits of the 64-bit frame number: 4294967301 is 2^32 + 5, so
    // it starts at 5. The log line still prints the full number.
    EXPECT_EQ(sequencer_.frame_index(), 5u);
    EXPECT_TRUE(sequencer_.have_heartbeat());
    EXPECT_EQ(capture_.count(Level::info, kTarget,
                             "Received first heartbeat - starting point processing"),
              1u);
    EXPECT_EQ(capture_.count(Level::debug, kTarget,
                             "Heartbeat: frame=4294967301, ramps=0, total_drops_count=0, "
                             "mirror_dir=CW"),
              1u);
}

TEST_F(SequencerTest, HeartbeatDebugLineCarriesCountersAndMirrorDirection) {
    HalcynSensorState state = sensor_state(2048, 7);
    state.counters.total_ramp_count = 123456;
    state.counters.total_drops_count = 3;
    // The toggle selects the logged mirror direction: 1 reads as CCW, while the zeroed field of
    // the other states reads as CW.
    state.dsp_header.frame_start_toggle = 1;
    heartbeat(state);
    EXPECT_EQ(capture_.count(Level::debug, kTarget,
                             "Heartbeat: frame=7, ramps=123456, total_drops_count=3, "
                             "mirror_dir=CCW"),
              1u);
}

TEST_F(SequencerTest, SteadyPointCloudKeepsItsOwnFrameIndexAndReportsMismatches) {
    heartbeat(sensor_state(2048, 100));
    heartbeat(sensor_state(2048, 101));  // still no ramps: resynchronised
    EXPECT_EQ(sequencer_.frame_index(), 101u);
    // The frame end uses the resynchronised index 101 and then advances it to 102, which is what
    // the next heartbeat is compared with.
    EXPECT_EQ(ramps(0, 2047).back(), "E(101,0)");
    EXPECT_THAT(ramp(0, kUp), IsEmpty());
    // Steady streaming: the heartbeat only checks the index.
    heartbeat(sensor_state(2048, 102));
    EXPECT_EQ(capture_.count_containing("Frame count mismatch"), 0u);
    EXPECT_EQ(sequencer_.frame_index(), 102u);
    // The pair in flight survives a steady heartbeat.
    EXPECT_THAT(ramp(1, kDown), ElementsAre("B(0,1)"));

    // Keeps ramps flowing between the heartbeats, so that the next one is treated as steady
    // streaming and does not overwrite the index.
    ramps(2, 3);
    heartbeat(sensor_state(2048, 105));
    // After heartbeat 102 the next expected is 103. Receiving 105 means 103 and 104 were missed,
    // hence 2.
    EXPECT_EQ(
        capture_.count(Level::warn, kTarget, "Missed 2 heartbeat(s): expected frame 103, got 105"),
        1u);
    EXPECT_EQ(capture_.count(Level::warn, kTarget,
                             "Frame count mismatch in latest heartbeat: frame_index=102, "
                             "hb_frame=105"),
              1u);
    // The mismatch is reported, not corrected: in steady streaming the sequencer's own count of
    // frame ends stays in force.
    EXPECT_EQ(sequencer_.frame_index(), 102u);
}

TEST_F(SequencerTest, HeartbeatOutsideSteadyStreamingResynchronises) {
    heartbeat(sensor_state(2048, 100, kIdle));
    // Leaves up ramp 2 stashed and as the last ramp. Had it survived the resync, ramp 9 would
    // count six lost ramps, 3..8.
    ramps(0, 2);
    heartbeat(sensor_state(2048, 110, kIdle));
    EXPECT_EQ(sequencer_.frame_index(), 110u);
    // The resync dropped the stash and the last ramp: a down ramp finds no partner, and no
    // drop is computed against the old ramp.
    EXPECT_THAT(ramp(9, kDown), IsEmpty());
    EXPECT_EQ(sequencer_.total_dropped(), 0u);
}

TEST_F(SequencerTest, HeartbeatGoingBackwardsResynchronises) {
    heartbeat(sensor_state(2048, 100));
    ramps(0, 2);
    // A lower frame number than before forces a resync even in PointCloud. The open frame is
    // abandoned without a frame end, and ramp 2 is dropped from the stash, so ramp 3 below finds
    // no partner.
    EXPECT_THAT(heartbeat(sensor_state(2048, 50)), IsEmpty());
    EXPECT_EQ(capture_.count(Level::warn, kTarget,
                             "Heartbeat went backwards. Resyncing frame_index 100 -> 50"),
              1u);
    EXPECT_EQ(sequencer_.frame_index(), 50u);
    EXPECT_THAT(ramp(3, kDown), IsEmpty());
}

TEST_F(SequencerTest, IdleStreamInPointCloudIsReportedOnce) {
    const std::string idle =
        "Stream idle while SDL state reads PointCloud (SDL transition or stall)";
    heartbeat(sensor_state(2048, 100));
    ramps(0, 5);
    heartbeat(sensor_state(2048, 101));
    // A single ramp between two heartbeats does not count as streaming, so the next heartbeat
    // reports the stream as idle.
    ramp(6, kUp);  // only the ramp embedded in the heartbeat
    heartbeat(sensor_state(2048, 102));
    EXPECT_EQ(capture_.count(Level::info, kTarget, idle), 1u);
    // The stream is still idle, but the same idle period must not be reported again.
    heartbeat(sensor_state(2048, 103));
    EXPECT_EQ(capture_.count(Level::info, kTarget, idle), 1u);
    // Six ramps count as activity and re-arm the report: heartbeat 104 sees them and stays quiet,
    // and 105, with none since, reports a second time.
    ramps(8, 13);
    heartbeat(sensor_state(2048, 104));
    EXPECT_EQ(capture_.count(Level::info, kTarget, idle), 1u);
    heartbeat(sensor_state(2048, 105));
    EXPECT_EQ(capture_.count(Level::info, kTarget, idle), 2u);
    // Outside PointCloud an idle stream is expected and not reported.
    ramps(14, 19);
    heartbeat(sensor_state(2048, 106, kIdle));
    // No ramp has arrived since heartbeat 106, which would be an idle stream in PointCloud.
    heartbeat(sensor_state(2048, 107, kIdle));
    EXPECT_EQ(capture_.count(Level::info, kTarget, idle), 2u);
}

// ---------------------------------------------------------------------------------------------
// Statistics

TEST_F(SequencerTest, ReportWritesTheStatistics) {
    heartbeat(sensor_state(2048, 100));
    ramps(0, 3);     // 3 received
    ramp(5, kDown);  // 1 dropped, 1 received
    ramp(5, kDown);  // duplicate
    // Repeats frame 100, so the next repeat of ramp 5 is booked as a liveness repeat and not as a
    // second duplicate.
    heartbeat(sensor_state(2048, 100));
    ramp(5, kDown);  // liveness repeat
    // Removes the drop and duplicate lines logged so far; the exact list below must hold the
    // report alone.
    capture_.clear();
    sequencer_.report();
    const std::vector<log::Record> records = capture_.records();
    std::vector<std::string> lines;
    for (const auto& r : records) {
        EXPECT_EQ(r.target, kTarget);
        lines.push_back(fmt::format("{} {}", log::level_name(r.level), r.message));
    }
    // The percentage is dropped over dropped plus received: 1 / (1 + 4) = 20%. Neither duplicates
    // nor liveness repeats enter the total of 5.
    EXPECT_THAT(
        lines,
        ElementsAre("INFO PeakSequencer shutting down", "INFO Total received ramps: 4",
                    "WARN Dropped ramps detected: 1 / 5 [20.000000000%]", "WARN Duplicate ramps: 1",
                    "INFO Ramp repeats from liveness heartbeats (benign): 1"));

    // A sequencer that saw no ramps still writes a report, with plain statements at info level in
    // place of the two warnings, and without dividing by its zero total becoming visible as a drop
    // line.
    PeakSequencer quiet;
    capture_.clear();
    quiet.report();
    EXPECT_EQ(capture_.count(Level::info, kTarget, "No dropped ramps detected"), 1u);
    EXPECT_EQ(capture_.count(Level::info, kTarget, "No duplicate ramps"), 1u);
    EXPECT_EQ(capture_.records().size(), 4u);
}

}  // namespace
}  // namespace halcyn::pipeline
