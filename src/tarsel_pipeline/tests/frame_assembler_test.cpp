/*
 * Checks how a FrameAssembler turns point blocks and frame ends into published frames, including
 * the snapshot, timestamp, host state and log lines that go with them. The tests feed hand-built
 * items straight into the assembler, without the earlier pipeline stages. Blocks open a frame and
 * accumulate in it, and the end-of-frame item closes it and returns the result. Each assembler is
 * built anew for its test or case, so totals start from zero.
 */
#include "tarsel_pipeline/frame_assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "halcyn_core/log.h"
#include "tests/frame_test_support.h"

namespace halcyn::pipeline {
namespace {

using testing::dropped_block;
using testing::Heartbeat;
using testing::make_snapshot;
using testing::valid_point;
using method = dsp::CombineMethod;

constexpr const char* kTarget = kFrameAssemblerTarget;

// Taking a PipelineItem lets the tests pass a bare block, gap or frame end, which converts to the
// variant at the call.
types::FramePtr feed(FrameAssembler& assembler, const dsp::PipelineItem& item) {
    return assembler.process(item);
}

// A block at `ramp_count` with points 0, 3 and 6 valid and the rest dropped.
dsp::PointBlock mixed_block(std::uint16_t ramp_count) {
    auto block = dropped_block(ramp_count, 7);
    block.points[0] = valid_point(10.0f, 1.5f, method::kOwnTwinWithRemoval, 2, 7);
    block.points[3] = valid_point(11.0f, -0.5f, method::kBorrowedHighBeat, 98, 7);
    block.points[6] = valid_point(12.0f, 0.0f, method::kBorrowedLowBeat, 194, 7);
    block.points[6].elevation_row = 194;
    return block;
}

TEST(FrameAssembler, ConvertsCombinedPointsIntoPointRecords) {
    FrameAssembler assembler(false, nullptr);
    auto block = mixed_block(100);
    block.timestamp_seconds = 1'700'000'000;
    block.timestamp_nanoseconds = 123'456'789;
    // A block alone returns no frame; it only opens the accumulation that the frame end closes.
    EXPECT_EQ(feed(assembler, block), nullptr);
    EXPECT_TRUE(assembler.accumulating());
    auto frame = feed(assembler, dsp::EndOfFrame{42, 0});
    ASSERT_NE(frame, nullptr);

    ASSERT_EQ(frame->points.size(), 3u);
    const HalcynPoint& p = frame->points[0];
    // Range and Doppler are the values given to valid_point. The angles, SNR and reflectance are
    // not among its arguments here, so the helper supplies them.
    EXPECT_EQ(p.range_m, 10.0f);
    EXPECT_EQ(p.azimuth_rad, 0.25f);
    EXPECT_EQ(p.elevation_rad, -0.125f);
    EXPECT_EQ(p.doppler_mps, 1.5f);
    EXPECT_EQ(p.snr, 42.0f);
    EXPECT_EQ(p.calibrated_reflectance, 3.5f);
    EXPECT_EQ(p.timestamp_nanosecs, 1'638'400u);  // ramp 100 x 16384 ns
    EXPECT_EQ(p.azimuth_idx, 7u);
    EXPECT_EQ(p.elevation_idx, 2u);
    // The raw number is compared instead of the enum, so renumbering the drop reasons would fail
    // here rather than silently change the records.
    EXPECT_EQ(p.drop_reason, 1u);
    EXPECT_EQ(p.combine_method, std::to_underlying(method::kOwnTwinWithRemoval));
    EXPECT_EQ(p.user_data[0], 0u);
    EXPECT_EQ(p.user_data[1], 0u);
    EXPECT_EQ(frame->points[1].elevation_idx, 98u);
    EXPECT_EQ(frame->points[2].elevation_idx, 194u);
    EXPECT_EQ(frame->points[2].combine_method, std::to_underlying(method::kBorrowedLowBeat));

    // The index comes from the EndOfFrame item, while the time comes from the block.
    EXPECT_EQ(frame->frame_index, 42u);
    EXPECT_EQ(frame->timestamp_seconds, 1'700'000'000);
    EXPECT_EQ(frame->timestamp_nanoseconds, 123'456'789u);
    EXPECT_EQ(frame->state_kind, types::StateKind::Carried);
    EXPECT_FALSE(assembler.accumulating());
}

TEST(FrameAssembler, DiagnosticModeKeepsDroppedPoints) {
    struct Case {
        bool diagnostic_mode;
        std::size_t expected_points;
    };
    // Each block has 8 points, 3 of them valid. Two blocks thus give 2 x 3 = 6 points normally and
    // 2 x 8 = 16 in diagnostic mode.
    for (const Case c : {Case{false, 6}, Case{true, 16}}) {
        FrameAssembler assembler(c.diagnostic_mode, nullptr);
        feed(assembler, mixed_block(0));
        feed(assembler, mixed_block(2));
        auto frame = feed(assembler, dsp::EndOfFrame{1, 0});
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->points.size(), c.expected_points) << c.diagnostic_mode;
        if (c.diagnostic_mode) {
            // Scan order: channel order within a block, blocks in arrival order.
            EXPECT_EQ(frame->points[1].drop_reason, std::to_underlying(dsp::DropReason::kNoPeak));
            EXPECT_EQ(frame->points[1].combine_method, 0u);
            // Index 8 is the first point of the second block, whose ramp count is 2.
            EXPECT_EQ(frame->points[8].timestamp_nanosecs, 2u * 16384u);
        }
    }
}

TEST(FrameAssembler, EndOfFrameWithoutBlocksPublishesNothing) {
    FrameAssembler assembler(true, nullptr);
    EXPECT_EQ(feed(assembler, dsp::EndOfFrame{1, 0}), nullptr);
    feed(assembler, mixed_block(0));
    EXPECT_NE(feed(assembler, dsp::EndOfFrame{2, 0}), nullptr);
    // Closing a frame resets the accumulation, so a second end without new blocks yields nothing.
    EXPECT_EQ(feed(assembler, dsp::EndOfFrame{3, 0}), nullptr);
    // A gap neither opens a frame nor returns one.
    EXPECT_EQ(feed(assembler, dsp::FrameGap{4}), nullptr);
    EXPECT_FALSE(assembler.accumulating());
    // Only the one frame with a block counts; diagnostic mode keeps all 8 of its points, dropped
    // ones included.
    EXPECT_EQ(assembler.frames_assembled(), 1u);
    EXPECT_EQ(assembler.points_assembled(), 8u);
}

TEST(FrameAssembler, FrameKeepsTheSnapshotCurrentWhenItStarted) {
    FrameAssembler assembler(false, nullptr);
    const auto first = make_snapshot(Heartbeat{.frame_counter = 10});
    const auto later = make_snapshot(Heartbeat{.frame_counter = 11});
    assembler.set_current_snapshot(first);
    feed(assembler, mixed_block(0));
    // Replaces the current snapshot in the middle of the frame, which must not affect the frame
    // already open.
    assembler.set_current_snapshot(later);
    feed(assembler, mixed_block(2));
    auto frame = feed(assembler, dsp::EndOfFrame{10, 0});
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->snapshot, first);
    // The block's timestamp is the frame's, the later block's does not matter.
    EXPECT_EQ(frame->timestamp_seconds, 1000);
    EXPECT_EQ(frame->timestamp_nanoseconds, 500u);

    // The first block of the next frame picks up the snapshot set during the previous one.
    feed(assembler, mixed_block(0));
    auto next = feed(assembler, dsp::EndOfFrame{11, 0});
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->snapshot, later);
}

// One expected state age: frame index minus snapshot counter, limited to 16 signed bits. Index 12
// with counter 10 gives 2; index 5 with counter 100000 gives -99995, which is held at -32768.
struct AgeCase {
    std::uint64_t snapshot_counter;
    std::uint32_t frame_index;
    std::int16_t expected_age;
};

TEST(FrameAssembler, HostStateCarriesStateAgeAndDroppedRamps) {
    const AgeCase cases[] = {
        {10, 10, 0},
        {10, 12, 2},
        {12, 10, -2},
        {0, 40000, 32767},
        {100000, 5, -32768},
        // The 32-bit frame index is compared with the low 32 bits of the counter.
        {(1ull << 32) + 3, 5, 2},
    };
    for (const auto& c : cases) {
        FrameAssembler assembler(false, nullptr);
        assembler.set_current_snapshot(
            make_snapshot(Heartbeat{.frame_counter = c.snapshot_counter}));
        feed(assembler, mixed_block(0));
        // The second field of EndOfFrame is the number of dropped ramps, which reappears in the
        // host state below.
        auto frame = feed(assembler, dsp::EndOfFrame{c.frame_index, 5});
        ASSERT_NE(frame, nullptr);
        const HalcynHostState host = types::host_state_from_raw(frame->host_state);
        EXPECT_EQ(host.state_age_frames, c.expected_age)
            << c.snapshot_counter << " " << c.frame_index;
        EXPECT_EQ(host.dropped_ramps, 5u);
        // Without a time-sync cell the frame is still produced, with its sync fields marked
        // invalid and zeroed.
        EXPECT_FALSE(host.sync_valid);
        EXPECT_EQ(host.sync_offset_ns, 0);
    }
}

TEST(FrameAssembler, HostStateCopiesTheTimeSyncHealthWhileItsLockHolds) {
    HalcynTimeSyncState sync{};
    // The quality and the sample count have no place in the expected bytes below; only validity,
    // offset, round trip and jitter are carried over.
    sync.quality = 4;
    sync.valid = 1;
    sync.offset_ns = -1234;
    sync.round_trip_ns = 5'000'000'000;  // beyond 32 bits: saturates
    sync.jitter_ns = -7;                 // negative: clamps to 0
    sync.sample_count = 3;
    auto cell = std::make_shared<TimeSyncCell>(kTimeSyncLockName, sync);
    FrameAssembler assembler(false, cell);

    feed(assembler, mixed_block(0));
    auto frame = feed(assembler, dsp::EndOfFrame{0, 0});
    ASSERT_NE(frame, nullptr);
    // Raw bytes: age 0, drops 0, valid 1, offset -1234, jitter 0, round trip 0xFFFFFFFF.
    const std::uint8_t expected[21] = {0,    0,    0, 0, 1, 0x2E, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0, 0, 0, 0,    0xFF, 0xFF, 0xFF, 0xFF};
    // Comparing raw bytes fixes the field order and widths, which a round trip through the decoder
    // could miss if both sides made the same mistake.
    EXPECT_EQ(std::memcmp(frame->host_state.data(), expected, sizeof expected), 0);

    // A broken time-sync lock costs only the sync fields.
    cell->poison();
    // The same assembler is used again, so this frame shows that the cell is read anew and that
    // earlier sync values are not kept.
    feed(assembler, mixed_block(0));
    auto after = feed(assembler, dsp::EndOfFrame{0, 9});
    ASSERT_NE(after, nullptr);
    const HalcynHostState host = types::host_state_from_raw(after->host_state);
    EXPECT_FALSE(host.sync_valid);
    EXPECT_EQ(host.sync_offset_ns, 0);
    EXPECT_EQ(host.dropped_ramps, 9u);
}

TEST(FrameAssembler, StateOnlyFrameComesFromTheHeartbeat) {
    log::Capture capture;
    FrameAssembler assembler(false, nullptr);
    // The nanoseconds exceed one second on purpose. They are cut to 999,999,999 and not carried,
    // so the seconds stay at 1'700'000'123.
    const auto heartbeat = make_snapshot(Heartbeat{
        .frame_counter = 77, .dsp_seconds = 1'700'000'123, .dsp_nanoseconds = 1'500'000'000});
    auto frame = assembler.state_only_frame(heartbeat);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->points.empty());
    EXPECT_EQ(frame->snapshot, heartbeat);
    EXPECT_EQ(frame->state_kind, types::StateKind::Carried);
    EXPECT_EQ(frame->frame_index, 77u);
    EXPECT_EQ(frame->timestamp_seconds, 1'700'000'123);
    EXPECT_EQ(frame->timestamp_nanoseconds, 999'999'999u);  // clamped
    const HalcynHostState host = types::host_state_from_raw(frame->host_state);
    // The frame index is the heartbeat's own counter, so the age is 77 - 77 = 0.
    EXPECT_EQ(host.state_age_frames, 0);
    EXPECT_EQ(host.dropped_ramps, 0u);
    // A state-only frame counts towards the total like one with points.
    EXPECT_EQ(assembler.frames_assembled(), 1u);
    EXPECT_EQ(capture.count(log::Level::trace, kTarget, "Frame 77 assembled: 0 points"), 1u);

    // Not while a frame is accumulating.
    feed(assembler, mixed_block(0));
    // The refusal returns null and leaves the open frame untouched, so its blocks can still be
    // completed by their own frame end.
    EXPECT_EQ(assembler.state_only_frame(heartbeat), nullptr);
    EXPECT_EQ(capture.count(log::Level::debug, kTarget,
                            "State-only frame skipped: a frame is still accumulating"),
              1u);
    EXPECT_TRUE(assembler.accumulating());
}

TEST(FrameAssembler, LogsFramesAndShutdownTotals) {
    log::Capture capture;
    FrameAssembler assembler(false, nullptr);
    // The unexpected item is logged and otherwise ignored: the totals below contain only the two
    // mixed blocks.
    feed(assembler, dsp::PeakPairBlock{});
    EXPECT_EQ(capture.count(log::Level::error, kTarget,
                            "FrameAssembler received unexpected PeakPairBlock — should have been "
                            "converted upstream"),
              1u);
    feed(assembler, mixed_block(0));
    feed(assembler, mixed_block(2));
    feed(assembler, dsp::EndOfFrame{5, 0});
    EXPECT_EQ(capture.count(log::Level::trace, kTarget, "Frame 5 assembled: 6 points"), 1u);
    // The totals are logged on an explicit call, as the pipeline makes in its destructor: one
    // frame with 2 x 3 = 6 points.
    assembler.report();
    EXPECT_EQ(capture.count(log::Level::info, kTarget, "FrameAssembler shutting down"), 1u);
    EXPECT_EQ(capture.count(log::Level::info, kTarget, "  Total frames assembled: 1"), 1u);
    EXPECT_EQ(capture.count(log::Level::info, kTarget, "  Total points assembled: 6"), 1u);
}

}  // namespace
}  // namespace halcyn::pipeline
