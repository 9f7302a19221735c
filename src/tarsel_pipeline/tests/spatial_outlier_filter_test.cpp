/*
 * Tests the filter that marks valid points as dropped when too few similar points surround them.
 * Blocks pass through a sliding window and come out, in order, once they reach its middle or an
 * end of frame flushes them. A point must first have enough close neighbours (cluster rule), and
 * then the confidences of those neighbours must make up what its own lacks to the threshold
 * (support rule). Verdicts are written into the window, so blocks judged earlier influence later
 * ones and the order of blocks matters in most expectations.
 */
#include "tarsel_pipeline/spatial_outlier_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halcyn_core/log.h"
#include "tests/frame_test_support.h"

namespace halcyn::pipeline {
namespace {

using testing::dropped_block;
using testing::valid_point;
using method = dsp::CombineMethod;

constexpr const char* kTarget = kSpatialOutlierFilterTarget;

// Feeds `blocks` (consecutive in the window, so block i has blocks i±1 and i±2 as
// neighbours) and an EndOfFrame; returns everything that comes out.
std::vector<dsp::PipelineItem> run_frame(SpatialOutlierFilter& filter,
                                         const std::vector<dsp::PointBlock>& blocks) {
    std::vector<dsp::PipelineItem> outputs;
    ItemList out;
    for (const auto& block : blocks) {
        out.clear();
        filter.process(dsp::PipelineItem(block), out);
        for (const auto& item : out) outputs.push_back(item);
    }
    out.clear();
    filter.process(dsp::PipelineItem(dsp::EndOfFrame{7, 0}), out);
    for (const auto& item : out) outputs.push_back(item);
    return outputs;
}

// Both accesses are checked: a missing item or one of another kind throws and fails the test. The
// reference points into the given vector and is valid only as long as that is.
const dsp::PointBlock& block_at(const std::vector<dsp::PipelineItem>& items, std::size_t i) {
    return std::get<dsp::PointBlock>(items.at(i));
}

TEST(SpatialOutlierFilter, ConfidenceByCombineMethod) {
    EXPECT_EQ(combine_method_confidence(method::kLiteralTwin), 1.0f);
    EXPECT_EQ(combine_method_confidence(method::kOwnTwinWithRemoval), 0.5f);
    EXPECT_EQ(combine_method_confidence(method::kOwnTwinNoRemoval), 1.0f);
    EXPECT_EQ(combine_method_confidence(method::kBorrowedHighBeat), 0.25f);
    EXPECT_EQ(combine_method_confidence(method::kBorrowedLowBeat), 0.0625f);
    EXPECT_EQ(combine_method_confidence(method::kNone), 0.0f);
    // A value outside the named methods counts as no confidence, just like kNone.
    EXPECT_EQ(combine_method_confidence(static_cast<method>(15)), 0.0f);
}

TEST(SpatialOutlierFilter, LogsItsSetUpLine) {
    log::Capture capture;
    SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
    // The expected text doubles as a list of the default limits that the tests below rely on: one
    // neighbour, threshold 1.0, and range and speed tolerances that widen with distance.
    EXPECT_EQ(capture.count(log::Level::info, kTarget,
                            "SpatialOutlierFilter: enabled=true, rd_outlier=(range [0.10, 0.40]m, "
                            "doppler [0.08, 0.20]m/s, ref_range 150.0m), min_valid_neighbors=1, "
                            "point_cluster_size=1, support_threshold=1.000"),
              1u);
}

// The point's own confidence of 1.0 already meets the support threshold, so only the missing
// neighbour can reject it. The other points of the block were dropped before and keep their
// original reason.
TEST(SpatialOutlierFilter, IsolatedValidPointFailsTheClusterRule) {
    SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
    auto block = dropped_block(0, 5);
    block.points[0] = valid_point(10.0f, 1.0f, method::kOwnTwinNoRemoval, 0, 5);

    const auto out = run_frame(filter, {block});
    ASSERT_EQ(out.size(), 2u);
    const auto& judged = block_at(out, 0);
    EXPECT_EQ(judged.points[0].drop_reason, dsp::DropReason::kSpatialCluster);
    // Everything else about the block is untouched.
    EXPECT_EQ(judged.points[0].range_m, 10.0f);
    EXPECT_EQ(judged.points[0].combine_method, method::kOwnTwinNoRemoval);
    EXPECT_EQ(judged.points[1].drop_reason, dsp::DropReason::kNoPeak);
    EXPECT_EQ(judged.timestamp_seconds, 1000u);
    // The end of frame comes out after the block it closes and keeps its frame index.
    EXPECT_TRUE(std::holds_alternative<dsp::EndOfFrame>(out[1]));
    EXPECT_EQ(std::get<dsp::EndOfFrame>(out[1]).frame_index, 7u);
    EXPECT_EQ(filter.rejected_cluster(), 1u);
    EXPECT_EQ(filter.validated(), 0u);
}

// The tolerances grow in proportion to range: 0.10 + 0.30 x 10 / 150 = 0.12 m, and 0.08 + 0.12 x
// 10 / 150 = 0.088 m/s. The two points differ by 0.05 m and 0.02 m/s, so each counts as a
// neighbour of the other.
TEST(SpatialOutlierFilter, OneCloseLowConfidenceNeighbourKeepsAHighConfidencePoint) {
    SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
    auto centre = dropped_block(0, 5);
    centre.points[0] = valid_point(10.0f, 1.0f, method::kOwnTwinNoRemoval, 0, 5);
    auto neighbour = dropped_block(2, 5);
    // At 10 m the tolerances are 0.12 m and 0.088 m/s.
    neighbour.points[0] = valid_point(10.05f, 1.02f, method::kBorrowedLowBeat, 2, 5);

    const auto out = run_frame(filter, {centre, neighbour});
    ASSERT_EQ(out.size(), 3u);
    // Needed support max(1.0 - 1.0, 0) = 0 for the centre; the neighbour gets 1.0 >= 0.9375.
    EXPECT_EQ(block_at(out, 0).points[0].drop_reason, dsp::DropReason::kValid);
    EXPECT_EQ(block_at(out, 1).points[0].drop_reason, dsp::DropReason::kValid);
    EXPECT_EQ(filter.validated(), 2u);
}

struct SupportCase {
    const char* name;
    std::vector<dsp::CombineMethod> neighbour_methods;
    dsp::DropReason expected_reason;
};

// The confidences are powers of two, so sums such as 0.5 + 0.25 are exact in floating point and
// the case that just reaches 0.75 does not depend on rounding. Reaching the needed support exactly
// is enough.
TEST(SpatialOutlierFilter, SupportRuleWeighsDopplerCloseNeighboursByConfidence) {
    // A method-13 point (own confidence 0.25) needs 0.75 from its neighbours.
    const SupportCase cases[] = {
        {"0.5 + 3 x 0.0625 = 0.6875",
         {method::kOwnTwinWithRemoval, method::kBorrowedLowBeat, method::kBorrowedLowBeat,
          method::kBorrowedLowBeat},
         dsp::DropReason::kSpatialSupport},
        {"0.5 + 0.25 = 0.75",
         {method::kOwnTwinWithRemoval, method::kBorrowedHighBeat},
         dsp::DropReason::kValid},
        {"1.0", {method::kOwnTwinNoRemoval}, dsp::DropReason::kValid},
    };
    for (const auto& c : cases) {
        SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
        std::vector<dsp::PointBlock> blocks;
        auto centre = dropped_block(0, 3);
        centre.points[0] = valid_point(20.0f, 0.0f, method::kBorrowedHighBeat, 8, 3);
        // Neighbours at window offsets -1, +1, -2, +2 of the centre.
        const std::size_t centre_slot = c.neighbour_methods.size() >= 3 ? 2 : 1;
        std::vector<dsp::PointBlock> neighbours;
        for (const dsp::CombineMethod m : c.neighbour_methods) {
            auto block = dropped_block(0, 3);
            block.points[0] = valid_point(20.0f, 0.01f, m, 9, 3);
            neighbours.push_back(block);
        }
        for (std::size_t i = 0; i < neighbours.size(); ++i) {
            if (i == centre_slot) blocks.push_back(centre);
            blocks.push_back(neighbours[i]);
        }
        // With a single neighbour the loop ends before it reaches index 1, so the centre is
        // appended here instead.
        if (centre_slot >= neighbours.size()) blocks.push_back(centre);

        const auto out = run_frame(filter, blocks);
        ASSERT_EQ(out.size(), blocks.size() + 1) << c.name;
        // Makes sure that the block under test really is at the computed index before its verdict
        // is read.
        EXPECT_EQ(block_at(out, centre_slot).points[0].combine_method, method::kBorrowedHighBeat)
            << c.name;
        EXPECT_EQ(block_at(out, centre_slot).points[0].drop_reason, c.expected_reason) << c.name;
    }
}

// One neighbour, described by its row, azimuth column, range and speed, and the verdict expected
// for the centre point next to it.
struct NeighbourCase {
    const char* name;
    std::uint8_t neighbour_row;
    std::uint16_t neighbour_azimuth;
    float neighbour_range;
    float neighbour_speed;
    dsp::DropReason expected_reason;
};

// Each case changes one property and leaves the others equal to the centre. Since the centre has
// full confidence and needs no support, its verdict depends only on whether the neighbour counts.
// At 10 m the limits are 0.12 m and 0.088 m/s, so differences of 0.2 m and 0.1 m/s are too large.
TEST(SpatialOutlierFilter, NeighbourMustBeNearInRowsAzimuthRangeAndSpeed) {
    // Centre point at row 10, azimuth column 4, 10 m, 1 m/s, method 12.
    const NeighbourCase cases[] = {
        {"4 rows away counts", 14, 4, 10.0f, 1.0f, dsp::DropReason::kValid},
        {"5 rows away is ignored", 15, 4, 10.0f, 1.0f, dsp::DropReason::kSpatialCluster},
        {"adjacent column counts", 10, 5, 10.0f, 1.0f, dsp::DropReason::kValid},
        {"two columns away is ignored", 10, 6, 10.0f, 1.0f, dsp::DropReason::kSpatialCluster},
        {"too far in range", 10, 4, 10.2f, 1.0f, dsp::DropReason::kSpatialCluster},
        {"too far in speed", 10, 4, 10.0f, 1.1f, dsp::DropReason::kSpatialCluster},
    };
    for (const auto& c : cases) {
        SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
        auto centre = dropped_block(0, 4);
        centre.points[0] = valid_point(10.0f, 1.0f, method::kOwnTwinNoRemoval, 10, 4);
        // The column is set on the block as well as on its point, so the two agree in every case.
        auto neighbour = dropped_block(2, c.neighbour_azimuth);
        neighbour.points[0] =
            valid_point(c.neighbour_range, c.neighbour_speed, method::kOwnTwinNoRemoval,
                        c.neighbour_row, c.neighbour_azimuth);
        const auto out = run_frame(filter, {centre, neighbour});
        ASSERT_EQ(out.size(), 3u) << c.name;
        EXPECT_EQ(block_at(out, 0).points[0].drop_reason, c.expected_reason) << c.name;
    }
}

TEST(SpatialOutlierFilter, SupportAddsUpOverNearAndFarNeighbourBlocks) {
    // A method-13 point needs 0.75: 0.5 from the block just after it (+1) is not enough on
    // its own, the 0.25 of the block after that (+2) completes it. The centre comes first,
    // so it is judged before its neighbours.
    struct Case {
        const char* name;
        bool with_far_neighbour;
        dsp::DropReason expected_reason;
    };
    const Case cases[] = {
        {"near block alone", false, dsp::DropReason::kSpatialSupport},
        {"near and far blocks", true, dsp::DropReason::kValid},
    };
    for (const auto& c : cases) {
        SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
        auto centre = dropped_block(0, 3);
        centre.points[2] = valid_point(20.0f, 0.0f, method::kBorrowedHighBeat, 68, 3);
        auto near = dropped_block(2, 3);
        near.points[2] = valid_point(20.0f, 0.0f, method::kOwnTwinWithRemoval, 66, 3);
        // The far block is sent in both cases and merely lacks a valid point in the first. The
        // number and position of the blocks stay the same, so the added 0.25 is the only
        // difference.
        auto far = dropped_block(4, 3);
        if (c.with_far_neighbour)
            far.points[2] = valid_point(20.0f, 0.0f, method::kBorrowedHighBeat, 70, 3);
        const auto out = run_frame(filter, {centre, near, far});
        ASSERT_EQ(out.size(), 4u) << c.name;
        EXPECT_EQ(block_at(out, 0).points[2].drop_reason, c.expected_reason) << c.name;
    }
}

// The reason given to the second point tells the two possible behaviours apart. If the dropped
// first point still counted, the second would have one neighbour but only 0.0625 of the 0.5 it
// needs, and would fail the support rule instead.
TEST(SpatialOutlierFilter, PointsDroppedHereNoLongerSupportLaterBlocks) {
    SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
    auto first = dropped_block(0, 3);
    first.points[0] = valid_point(20.0f, 0.0f, method::kBorrowedLowBeat, 10, 3);
    auto second = dropped_block(2, 3);
    second.points[0] = valid_point(20.0f, 0.0f, method::kOwnTwinWithRemoval, 12, 3);
    const auto out = run_frame(filter, {first, second});
    ASSERT_EQ(out.size(), 3u);
    // The first point needs 0.9375 and gets 0.5: dropped. Judged next, the second point
    // then has no valid neighbour left, although the first one was close to it.
    EXPECT_EQ(block_at(out, 0).points[0].drop_reason, dsp::DropReason::kSpatialSupport);
    EXPECT_EQ(block_at(out, 1).points[0].drop_reason, dsp::DropReason::kSpatialCluster);
}

// With both cluster limits at zero, a point without neighbours gets past the first rule and must
// meet the threshold alone. The two points share a block but lie 32 rows apart, so neither helps
// the other: 0.25 misses the threshold of 0.5 and 0.5 reaches it exactly.
TEST(SpatialOutlierFilter, WithoutCandidatesZeroClusterRulesFallBackToTheSupportRule) {
    config::SpatialOutlierConfig cfg;
    cfg.min_valid_neighbors = 0;
    cfg.point_cluster_size = 0;
    cfg.support_threshold = 0.5f;
    SpatialOutlierFilter filter(cfg, config::RdOutlierConfig{});
    auto block = dropped_block(0, 0);
    block.points[0] = valid_point(5.0f, 0.0f, method::kBorrowedHighBeat, 0, 0);     // 0.25 < 0.5
    block.points[1] = valid_point(5.0f, 0.0f, method::kOwnTwinWithRemoval, 32, 0);  // 0.5
    const auto out = run_frame(filter, {block});
    EXPECT_EQ(block_at(out, 0).points[0].drop_reason, dsp::DropReason::kSpatialSupport);
    EXPECT_EQ(block_at(out, 0).points[1].drop_reason, dsp::DropReason::kValid);
    EXPECT_EQ(filter.rejected_support(), 1u);
    EXPECT_EQ(filter.validated(), 1u);
}

// Both points are isolated and would fail the cluster rule if the filter were on. Switched off, it
// leaves every drop reason as it was and still counts the valid points for its statistics.
TEST(SpatialOutlierFilter, DisabledFilterOnlyCountsValidPoints) {
    config::SpatialOutlierConfig cfg;
    cfg.enabled = false;
    SpatialOutlierFilter filter(cfg, config::RdOutlierConfig{});
    auto block = dropped_block(0, 0);
    block.points[2] = valid_point(10.0f, 1.0f, method::kOwnTwinNoRemoval, 64, 0);
    block.points[5] = valid_point(12.0f, 1.0f, method::kBorrowedLowBeat, 160, 0);
    const auto out = run_frame(filter, {block});
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(block_at(out, 0).points[i].drop_reason, block.points[i].drop_reason);
    }
    EXPECT_EQ(filter.validated(), 2u);
    EXPECT_EQ(filter.rejected_cluster() + filter.rejected_support(), 0u);
}

TEST(SpatialOutlierFilter, FrameGapShiftsTheWindowAndIsNotPassedOn) {
    SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
    // The list is not cleared between the 16 pushes, so finding it empty afterwards means that
    // none of them released a block.
    ItemList out;
    // After 16 pushes the first block sits at position 21: three more steps judge it.
    for (std::uint16_t i = 0; i < 16; ++i) {
        filter.process(dsp::PipelineItem(dropped_block(i, 0)), out);
    }
    EXPECT_TRUE(out.empty());
    // New blocks enter at position 36, and a block is judged at position 18, the middle. Three
    // lost pairs move the first block from 21 to 18, so it comes out although no new block has
    // arrived. The gap itself does not appear in the output.
    filter.process(dsp::PipelineItem(dsp::FrameGap{3}), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<dsp::PointBlock>(out[0]).ramp_count, 0u);
    EXPECT_EQ(filter.dropped_blocks(), 3u);

    // A gap longer than the window shifts it 37 times but counts every lost pair.
    out.clear();
    filter.process(dsp::PipelineItem(dsp::FrameGap{100}), out);
    // The remaining 15 blocks all leave. The last one stood at position 33 and needs 15 shifts to
    // reach the middle, so 37 are more than enough and shifting further would have no effect.
    ASSERT_EQ(out.size(), 15u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(std::get<dsp::PointBlock>(out[i]).ramp_count, i + 1);
    }
    // 3 + 100: the statistics count the lost pairs as reported, not the shifts carried out.
    EXPECT_EQ(filter.dropped_blocks(), 103u);
}

// Five blocks are too few to reach the middle of the window by themselves, so their appearance is
// entirely due to the end of frame. It must follow the last of them, since it marks where the
// frame stops.
TEST(SpatialOutlierFilter, EndOfFrameFlushesEveryBlockInOrderAndEmptiesTheWindow) {
    SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
    std::vector<dsp::PointBlock> blocks;
    for (std::uint16_t i = 0; i < 5; ++i) blocks.push_back(dropped_block(i, 0));
    const auto out = run_frame(filter, blocks);
    ASSERT_EQ(out.size(), 6u);
    for (std::uint16_t i = 0; i < 5; ++i) EXPECT_EQ(block_at(out, i).ramp_count, i);
    EXPECT_TRUE(std::holds_alternative<dsp::EndOfFrame>(out[5]));

    // The next frame's lone point has no neighbour from the previous frame.
    auto lone = dropped_block(0, 0);
    lone.points[0] = valid_point(10.0f, 1.0f, method::kOwnTwinNoRemoval, 0, 0);
    auto previous = dropped_block(9, 0);
    previous.points[0] = valid_point(10.0f, 1.0f, method::kOwnTwinNoRemoval, 0, 0);
    run_frame(filter, {previous});
    const auto next = run_frame(filter, {lone});
    EXPECT_EQ(block_at(next, 0).points[0].drop_reason, dsp::DropReason::kSpatialCluster);

    // An EndOfFrame on an empty window passes straight through.
    ItemList eof_only;
    // The earlier frames have been flushed, so no block precedes this item. Its count of dropped
    // ramps is handed on unchanged.
    filter.process(dsp::PipelineItem(dsp::EndOfFrame{8, 2}), eof_only);
    ASSERT_EQ(eof_only.size(), 1u);
    EXPECT_EQ(std::get<dsp::EndOfFrame>(eof_only[0]).dropped_ramps, 2u);
}

// A block of peak pairs has no points to judge. It is logged as an error and discarded, and
// processing does not stop because of it.
TEST(SpatialOutlierFilter, PeakPairBlockIsAnErrorAndProducesNothing) {
    log::Capture capture;
    SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
    ItemList out;
    filter.process(dsp::PipelineItem(dsp::PeakPairBlock{}), out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(capture.count(log::Level::error, kTarget,
                            "SpatialOutlierFilter received unexpected PeakPairBlock — should have "
                            "been converted upstream"),
              1u);
}

// The counters add up over frames and gaps and are not reset by an end of frame, so the second
// report covers everything fed to the filter since it was built.
TEST(SpatialOutlierFilter, ReportsItsStatistics) {
    SpatialOutlierFilter filter(config::SpatialOutlierConfig{}, config::RdOutlierConfig{});
    {
        log::Capture capture;
        // A report before any input must cope with a total of zero points: the rejected share is
        // then given as 0.00%.
        filter.report();
        EXPECT_EQ(capture.count(log::Level::info, kTarget, "SpatialOutlierFilter shutting down"),
                  1u);
        EXPECT_EQ(capture.count(log::Level::info, kTarget,
                                "  Points validated: 0, rejected: 0 (cluster: 0, support: 0) "
                                "[0.00%]"),
                  1u);
        EXPECT_EQ(capture.count(log::Level::info, kTarget, "  No dropped blocks from upstream"),
                  1u);
    }
    // One isolated point (cluster), two mutual neighbours (validated), one gap of 2.
    auto isolated = dropped_block(0, 9);
    isolated.points[0] = valid_point(10.0f, 1.0f, method::kOwnTwinNoRemoval, 0, 9);
    run_frame(filter, {isolated});
    auto a = dropped_block(0, 0);
    a.points[0] = valid_point(10.0f, 1.0f, method::kOwnTwinNoRemoval, 0, 0);
    // The same block twice gives two identical points in adjacent blocks. Each is the one
    // neighbour the other needs, so both are validated.
    run_frame(filter, {a, a});
    ItemList out;
    filter.process(dsp::PipelineItem(dsp::FrameGap{2}), out);

    log::Capture capture;
    filter.report();
    // The share is the rejected points out of all judged ones: 1 / (2 + 1) = 33.33%. Lost blocks
    // are not part of it and get a line of their own, at warning level once there are any.
    EXPECT_EQ(capture.count(log::Level::info, kTarget,
                            "  Points validated: 2, rejected: 1 (cluster: 1, support: 0) [33.33%]"),
              1u);
    EXPECT_EQ(capture.count(log::Level::warn, kTarget, "  Dropped blocks (from upstream): 2"), 1u);
}

}  // namespace
}  // namespace halcyn::pipeline
