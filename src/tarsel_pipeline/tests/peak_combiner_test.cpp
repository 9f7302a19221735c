// Neighbourhood combination, literal twins and window flushing of the peak combiner, on
// hand-built PeakPairBlocks with hand-worked frequencies.
#include "tarsel_pipeline/peak_combiner.h"

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halcyn_core/log.h"
#include "tarsel_pipeline/sliding_window.h"

namespace halcyn::pipeline {
namespace {

using log::Level;

constexpr const char* kTarget = "tarsel_pipeline::peak_combiner";

// With a 1 GHz bandwidth: range = (f_up - f_down) * 4911.7993 / 2e9 * 0.5, so a twin of
// 3 MHz up and 1 MHz down lies at 2.4558997 m and moves at (4 MHz) * 7.75e-7 * 0.5 = 1.55 m/s.
constexpr float kBandwidthHz = 1.0e9f;
constexpr float kTwinRangeM = 2.4558997f;

contract::PeaksMessage ramp_message(std::uint16_t ramp_count, std::uint8_t ramp_type,
                                    std::uint8_t elevation_group, std::int16_t encoder = 0) {
    contract::PeaksMessage::Payload bytes{};
    bytes[12] = static_cast<std::uint8_t>(ramp_count & 0xFF);
    bytes[13] = static_cast<std::uint8_t>(ramp_count >> 8);
    bytes[14] = ramp_type;
    const auto raw_encoder = static_cast<std::uint16_t>(encoder);
    bytes[15] = static_cast<std::uint8_t>(raw_encoder & 0xFF);
    bytes[16] = static_cast<std::uint8_t>(raw_encoder >> 8);
    bytes[17] = elevation_group;
    return contract::PeaksMessage(bytes);
}

struct BlockParams {
    std::uint16_t ramp_count = 0;
    std::uint16_t azimuth_index = 0;
    std::uint8_t elevation_group = 0;
    float up_hz = 3.0e6f;    // every channel, unless overridden below
    float down_hz = 1.0e6f;  // every channel, unless overridden below
};

// A whole, consistent twin (up ramp n, down ramp n + 1) with usable peaks on every channel.
dsp::PeakPairBlock make_block(const BlockParams& wanted) {
    dsp::PeakPairBlock block;
    for (int j = 0; j < static_cast<int>(dsp::kChannels); ++j) {
        block.up[j] = dsp::PeakEntry{wanted.up_hz, 1000.0f, 10.0f, dsp::PeakStatus::kUsable};
        block.down[j] = dsp::PeakEntry{wanted.down_hz, 800.0f, 10.0f, dsp::PeakStatus::kUsable};
    }
    block.timestamp_seconds = 1700000000;
    block.timestamp_nanoseconds = wanted.ramp_count;
    block.azimuth_index = wanted.azimuth_index;
    block.ramp_count = wanted.ramp_count;
    block.elevation_base_row = static_cast<std::uint8_t>(2 * wanted.elevation_group);
    block.mirror_direction = 0;
    block.up_message = ramp_message(wanted.ramp_count, 0, wanted.elevation_group);
    block.down_message =
        ramp_message(static_cast<std::uint16_t>(wanted.ramp_count + 1), 1, wanted.elevation_group);
    return block;
}

// A sensor that asks for no corrections: no datum offset, identity eccentricity, no
// reflectance polynomial, no mirror motion.
HalcynSensorState plain_state() {
    HalcynSensorState state{};
    state.sdl.device_state = 7;
    state.sdl.frame_rate_fps = 10.0f;
    state.sdl.hfov_deg = 60.0f;
    state.calibration.chirp_bandwidth_hz = kBandwidthHz;
    for (float& scale : state.calibration.reflectance_channel_scales) scale = 1.0f;
    state.peaks_per_frame = 2048;
    return state;
}

config::PeakCombineConfig combine_config(bool outlier_removal, std::uint64_t min_size = 1,
                                         std::optional<float> beat_thresh_hz = 100'000.0f) {
    config::PeakCombineConfig c;
    c.beat_outlier_removal = outlier_removal;
    c.cluster_min_size = min_size;
    c.beat_thresh_hz = beat_thresh_hz;
    return c;
}

class CombinerTest : public ::testing::Test {
  protected:
    void make(const config::PeakCombineConfig& peak_combine) {
        combiner_.emplace(peak_combine, config::RdOutlierConfig{});
    }
    ItemList feed(dsp::PipelineItem item) {
        ItemList out;
        combiner_->process(std::move(item), settings_, state_, lut_, params_, out);
        return out;
    }
    // Feeds every item, then returns the PointBlocks and the other items produced, in order.
    std::vector<dsp::PipelineItem> run(std::vector<dsp::PipelineItem> items) {
        std::vector<dsp::PipelineItem> all;
        for (auto& item : items) {
            for (auto& produced : feed(std::move(item))) all.push_back(std::move(produced));
        }
        return all;
    }
    static const dsp::PointBlock& points(const dsp::PipelineItem& item) {
        return std::get<dsp::PointBlock>(item);
    }

    log::Capture capture_;
    std::optional<PeakCombiner> combiner_;
    HalcynSensorState state_ = plain_state();
    dsp::DspSettings settings_ = [] {
        dsp::DspSettings s;
        s.bandwidth_hz = kBandwidthHz;
        return s;
    }();
    dsp::MirrorVelocityLut lut_ = dsp::MirrorVelocityLut::zero_velocity();
    dsp::MirrorParams params_{};
};

// ---------------------------------------------------------------------------------------------

TEST(SlidingWindowTest, KeepsItsSizeAndDropsTheOldestSlot) {
    SlidingWindow<std::optional<int>, 4> window;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(window.at(i).has_value());
    for (int v = 1; v <= 5; ++v) window.push(v);
    EXPECT_EQ(window.at(0), 2);
    EXPECT_EQ(window.at(3), 5);
    window.push_empty();
    EXPECT_EQ(window.at(0), 3);
    EXPECT_FALSE(window.at(3).has_value());
    window.clear();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(window.at(i).has_value());
    EXPECT_EQ(window.size(), 4u);
}

TEST_F(CombinerTest, SetUpLineNamesTheSettings) {
    make(config::PeakCombineConfig{});
    EXPECT_EQ(capture_.count(Level::info, kTarget,
                             "PeakCombiner: twin_only=false, beat_outlier_removal=true, "
                             "cluster_min_size=1, rd_outlier=(range [0.100, 0.400]m, doppler "
                             "[0.080, 0.200]m/s, ref_range 150.0m), beat_thresh=range-dependent "
                             "(derived from rd_outlier), snr_pre_threshold=enabled (max=13.0dB, "
                             "min=10.0dB, slope=6.00e-7 dB/Hz)"),
              1u);
    config::PeakCombineConfig other;
    other.twin_only = true;
    other.beat_thresh_hz = 250000.0f;
    other.snr_pre_threshold_enabled = false;
    make(other);
    EXPECT_EQ(capture_.count_containing("beat_thresh=250000.0Hz (static override), "
                                        "snr_pre_threshold=disabled"),
              1u);
    EXPECT_EQ(capture_.count_containing("PeakCombiner: twin_only=true,"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Window and flushing

TEST_F(CombinerTest, BlocksComeOutEighteenItemsLate) {
    make(combine_config(true));
    for (std::uint16_t i = 0; i < 18; ++i)
        EXPECT_EQ(feed(make_block({.ramp_count = static_cast<std::uint16_t>(2 * i)})).size(), 0u);
    const ItemList out = feed(make_block({.ramp_count = 36}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(points(out[0]).ramp_count, 0u);
    // Point blocks that are already combined pass straight through.
    dsp::PointBlock ready;
    ready.ramp_count = 999;
    const ItemList passed = feed(ready);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(points(passed[0]).ramp_count, 999u);
}

TEST_F(CombinerTest, EndOfFrameFlushesEveryBlockAndEmptiesTheWindow) {
    make(combine_config(true));
    std::vector<dsp::PipelineItem> frame;
    for (std::uint16_t i = 0; i < 5; ++i)
        frame.push_back(make_block({.ramp_count = static_cast<std::uint16_t>(2 * i)}));
    frame.push_back(dsp::EndOfFrame{.frame_index = 7, .dropped_ramps = 2});
    const auto out = run(std::move(frame));
    ASSERT_EQ(out.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& block = points(out[i]);
        EXPECT_EQ(block.ramp_count, 2 * i);
        EXPECT_EQ(block.timestamp_seconds, 1700000000u);
        EXPECT_EQ(block.timestamp_nanoseconds, 2 * i);
        // Each block had neighbours in the same frame.
        EXPECT_EQ(block.points[0].drop_reason, dsp::DropReason::kValid);
        EXPECT_EQ(block.points[0].combine_method, dsp::CombineMethod::kOwnTwinWithRemoval);
    }
    const auto& eof = std::get<dsp::EndOfFrame>(out[5]);
    EXPECT_EQ(eof.frame_index, 7u);
    EXPECT_EQ(eof.dropped_ramps, 2u);

    // The next frame starts without neighbours from the last one.
    const auto next = run({make_block({.ramp_count = 0}), dsp::EndOfFrame{.frame_index = 8}});
    ASSERT_EQ(next.size(), 2u);
    for (const auto& p : points(next[0]).points)
        EXPECT_EQ(p.drop_reason, dsp::DropReason::kNoSupport);

    // An EndOfFrame with nothing waiting is passed on alone.
    EXPECT_EQ(run({dsp::EndOfFrame{.frame_index = 9}}).size(), 1u);
}

TEST_F(CombinerTest, FrameGapFlushesAndLeavesNoNeighbourAcrossIt) {
    make(combine_config(true));
    const auto before = run({make_block({.ramp_count = 0}), make_block({.ramp_count = 2}),
                             make_block({.ramp_count = 4}), dsp::FrameGap{100}});
    ASSERT_EQ(before.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(points(before[i]).ramp_count, 2 * i);
    EXPECT_EQ(std::get<dsp::FrameGap>(before[3]).pairs, 100u);
    for (const auto& p : points(before[1]).points)
        EXPECT_EQ(p.drop_reason, dsp::DropReason::kValid);

    const auto after = run({make_block({.ramp_count = 206}), dsp::EndOfFrame{}});
    ASSERT_EQ(after.size(), 2u);
    for (const auto& p : points(after[0]).points)
        EXPECT_EQ(p.drop_reason, dsp::DropReason::kNoSupport);
}

// ---------------------------------------------------------------------------------------------
// Neighbourhood combination

TEST_F(CombinerTest, IsolatedBlocksLackSupportOnBothSides) {
    make(combine_config(true, 1));
    std::vector<dsp::PipelineItem> frame;
    // Azimuth columns 10 apart: nobody is anybody's neighbour.
    for (std::uint16_t i = 0; i < 4; ++i)
        frame.push_back(make_block({.ramp_count = static_cast<std::uint16_t>(2 * i),
                                    .azimuth_index = static_cast<std::uint16_t>(10 * i)}));
    frame.push_back(dsp::EndOfFrame{});
    const auto out = run(std::move(frame));
    ASSERT_EQ(out.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        for (const auto& p : points(out[i]).points) {
            EXPECT_EQ(p.drop_reason, dsp::DropReason::kNoSupport);
            EXPECT_EQ(p.combine_method, dsp::CombineMethod::kNone);
            EXPECT_EQ(p.range_m, 0.0f);
        }
    }
}

TEST_F(CombinerTest, WithoutOutlierRemovalIsolatedBlocksUseTheirOwnTwin) {
    make(combine_config(false, 1));
    dsp::PeakPairBlock reversed = make_block({.ramp_count = 2, .azimuth_index = 20});
    reversed.up[3].freq_hz = 1.0e6f;  // down beat above up beat: no acceptable partner
    reversed.down[3].freq_hz = 3.0e6f;
    reversed.down[5].status = dsp::PeakStatus::kNoPeak;  // no down peak: no partner at all
    const auto out = run({make_block({.ramp_count = 0}), std::move(reversed), dsp::EndOfFrame{}});
    ASSERT_EQ(out.size(), 3u);
    for (const auto& p : points(out[0]).points) {
        EXPECT_EQ(p.drop_reason, dsp::DropReason::kValid);
        EXPECT_EQ(p.combine_method, dsp::CombineMethod::kOwnTwinNoRemoval);
        EXPECT_NEAR(p.range_m, kTwinRangeM, 1e-5);
        EXPECT_NEAR(p.speed_mps, 1.55f, 1e-6);
    }
    const auto& second = points(out[1]).points;
    EXPECT_EQ(second[0].combine_method, dsp::CombineMethod::kOwnTwinNoRemoval);
    EXPECT_EQ(second[3].drop_reason, dsp::DropReason::kNoCandidate);
    EXPECT_EQ(second[3].combine_method, dsp::CombineMethod::kNone);
    // The down side is tried first (no support either way) and reports the missing peak;
    // the up side then finds no partner candidate, and the second attempt stands.
    EXPECT_EQ(second[5].drop_reason, dsp::DropReason::kNoCandidate);
}

// Three blocks of one azimuth column in consecutive elevation groups: A at -1 and D at +1
// of the centre C.
std::vector<dsp::PipelineItem> column(dsp::PeakPairBlock a, dsp::PeakPairBlock c,
                                      dsp::PeakPairBlock d) {
    std::vector<dsp::PipelineItem> items;
    items.push_back(std::move(a));
    items.push_back(std::move(c));
    items.push_back(std::move(d));
    items.push_back(dsp::EndOfFrame{});
    return items;
}

TEST_F(CombinerTest, OutlierDownPeakBorrowsTheNeighboursDoppler) {
    make(combine_config(true, 1));
    // Channel 0 around 3 MHz (low beat), channel 1 around 6 MHz (high beat). The centre's
    // down peaks (2.5 MHz, 5.5 MHz) agree with nobody.
    dsp::PeakPairBlock a = make_block({.ramp_count = 0, .elevation_group = 0});
    dsp::PeakPairBlock c = make_block({.ramp_count = 2, .elevation_group = 1, .down_hz = 2.5e6f});
    dsp::PeakPairBlock d =
        make_block({.ramp_count = 4, .elevation_group = 2, .up_hz = 3.02e6f, .down_hz = 1.04e6f});
    a.up[1].freq_hz = 6.0e6f;
    a.down[1].freq_hz = 4.0e6f;
    c.up[1].freq_hz = 6.0e6f;
    c.down[1].freq_hz = 5.5e6f;
    d.up[1].freq_hz = 6.02e6f;
    d.down[1].freq_hz = 4.04e6f;
    const auto out = run(column(std::move(a), std::move(c), std::move(d)));
    ASSERT_EQ(out.size(), 4u);
    const auto& centre = points(out[1]);
    ASSERT_EQ(centre.ramp_count, 2u);
    // Up side supported by 2 neighbours, down side by none: the up peak is the reference.
    // Candidates: own 2.5 MHz (no support: rejected), A 1.0 MHz, D 1.04 MHz. Even count:
    // A's pair moves at 1.55 m/s, D's at 1.57325 m/s, so the lower one (A) is the median.
    // Speed 1.55 m/s -> Doppler beat 2 MHz -> range beat 3 - 2 = 1 MHz -> 2.4559 m.
    EXPECT_EQ(centre.points[0].drop_reason, dsp::DropReason::kValid);
    EXPECT_EQ(centre.points[0].combine_method, dsp::CombineMethod::kBorrowedLowBeat);
    EXPECT_NEAR(centre.points[0].speed_mps, 1.55f, 1e-6);
    EXPECT_NEAR(centre.points[0].range_m, kTwinRangeM, 1e-5);
    // Channel 1: A's pair (6 + 4 MHz) moves at 3.875 m/s -> Doppler 5 MHz -> range beat 1 MHz.
    EXPECT_EQ(centre.points[1].drop_reason, dsp::DropReason::kValid);
    EXPECT_EQ(centre.points[1].combine_method, dsp::CombineMethod::kBorrowedHighBeat);
    EXPECT_NEAR(centre.points[1].speed_mps, 3.875f, 1e-6);
    EXPECT_NEAR(centre.points[1].range_m, kTwinRangeM, 1e-5);

    // The neighbours themselves confirm their own twins.
    EXPECT_EQ(points(out[0]).points[0].combine_method, dsp::CombineMethod::kOwnTwinWithRemoval);
    EXPECT_EQ(points(out[2]).points[0].combine_method, dsp::CombineMethod::kOwnTwinWithRemoval);
}

TEST_F(CombinerTest, CandidatesNeedSupportFromBlocksOtherThanTheirOwn) {
    make(combine_config(true, 1));
    // Up peaks agree (3 MHz), but the down peaks 1.0, 2.5 and 1.3 MHz are all more than
    // 100 kHz apart: every candidate is supported only by its own block, so none is
    // acceptable (32); the down side, tried second, has no support at all (31).
    const auto out =
        run(column(make_block({.ramp_count = 0, .down_hz = 1.0e6f}),
                   make_block({.ramp_count = 2, .elevation_group = 1, .down_hz = 2.5e6f}),
                   make_block({.ramp_count = 4, .elevation_group = 2, .down_hz = 1.3e6f})));
    ASSERT_EQ(out.size(), 4u);
    for (const auto& p : points(out[1]).points) {
        EXPECT_EQ(p.drop_reason, dsp::DropReason::kNoSupport);
        EXPECT_EQ(p.combine_method, dsp::CombineMethod::kNone);
    }
}

TEST_F(CombinerTest, NeighboursMustShareTheColumnAndNearbyRows) {
    make(combine_config(true, 1));
    // Same frequencies everywhere, but A is 2 columns away and D 3 groups (6 rows) away.
    const auto out = run(column(make_block({.ramp_count = 0, .azimuth_index = 2}),
                                make_block({.ramp_count = 2, .elevation_group = 1}),
                                make_block({.ramp_count = 4, .elevation_group = 4})));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(points(out[1]).points[0].drop_reason, dsp::DropReason::kNoSupport);
}

TEST_F(CombinerTest, EvenCountMedianPrefersTheSlowerPairAndTheLowerOnATie) {
    struct Case {
        const char* name;
        float lower_up, lower_down;  // the lower middle candidate's block
        float upper_up, upper_down;  // the upper middle candidate's block
        float expected_speed;
        float expected_range;
    };
    // Centre up 3 MHz; its down peak is missing, so the candidates are A's and D's down
    // peaks. Speed of a pair = (up + down) * 3.875e-7: 774193.5 Hz -> +0.3 m/s,
    // -516129 Hz -> -0.2 m/s, 516129 Hz -> +0.2 m/s. Borrowed range beat = 3 MHz - speed *
    // 1290322.6: 3.2580645 MHz (8.00148 m) at -0.2 m/s, 2.7419355 MHz (6.733918 m) at +0.2.
    const Case cases[] = {
        {"upper_slower_wins", 4.0e6f, -3225806.5f, 2.0e6f, -2516129.0f, -0.2f, 8.00148f},
        {"lower_slower_stays", 3.0e6f, -3516129.0f, 3.0e6f, -2225806.5f, -0.2f, 8.00148f},
        {"tie_keeps_lower", 4.0e6f, -3483871.0f, 2.0e6f, -2516129.0f, 0.2f, 6.733918f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        make(combine_config(false, 0, 1.5e6f));
        dsp::PeakPairBlock c = make_block({.ramp_count = 2, .elevation_group = 1});
        for (auto& e : c.down) e.status = dsp::PeakStatus::kNoPeak;
        const auto out =
            run(column(make_block({.ramp_count = 0, .up_hz = k.lower_up, .down_hz = k.lower_down}),
                       std::move(c),
                       make_block({.ramp_count = 4,
                                   .elevation_group = 2,
                                   .up_hz = k.upper_up,
                                   .down_hz = k.upper_down})));
        ASSERT_EQ(out.size(), 4u);
        const auto& p = points(out[1]).points[0];
        EXPECT_EQ(p.drop_reason, dsp::DropReason::kValid);
        EXPECT_EQ(p.combine_method, dsp::CombineMethod::kBorrowedLowBeat);
        EXPECT_NEAR(p.speed_mps, k.expected_speed, 1e-6);
        EXPECT_NEAR(p.range_m, k.expected_range, 1e-4);
    }
}

TEST_F(CombinerTest, OwnTwinIsKeptWhenItAgreesWithTheMedian) {
    make(combine_config(true, 1));
    // Three blocks, the centre's down peak 30 kHz off the neighbours' (within 100 kHz).
    const auto out =
        run(column(make_block({.ramp_count = 0}),
                   make_block({.ramp_count = 2, .elevation_group = 1, .down_hz = 1.03e6f}),
                   make_block({.ramp_count = 4, .elevation_group = 2})));
    const auto& p = points(out[1]).points[0];
    EXPECT_EQ(p.drop_reason, dsp::DropReason::kValid);
    EXPECT_EQ(p.combine_method, dsp::CombineMethod::kOwnTwinWithRemoval);
    // Own twin: (3 - 1.03) MHz * 4911.7993 / 2e9 * 0.5 and (3 + 1.03) MHz * 3.875e-7.
    EXPECT_NEAR(p.range_m, 2.4190612f, 1e-5);
    EXPECT_NEAR(p.speed_mps, 1.561625f, 1e-6);
}

TEST_F(CombinerTest, OwnTwinIsKeptWhenItIsTheMedianButFarFromOneCandidate) {
    make(combine_config(false, 0));
    // Up peaks agree everywhere (2 supporters); the down peaks 1.0, 1.05 and 1.16 MHz give
    // the centre's down side 1 supporter, so the up peak is the reference. The centre's own
    // 1.05 MHz lies 110 kHz from D's candidate, but it is the median of 1.0, 1.05 and
    // 1.16 MHz, so the own twin is used.
    const auto out =
        run(column(make_block({.ramp_count = 0}),
                   make_block({.ramp_count = 2, .elevation_group = 1, .down_hz = 1.05e6f}),
                   make_block({.ramp_count = 4, .elevation_group = 2, .down_hz = 1.16e6f})));
    ASSERT_EQ(out.size(), 4u);
    const auto& p = points(out[1]).points[0];
    EXPECT_EQ(p.drop_reason, dsp::DropReason::kValid);
    EXPECT_EQ(p.combine_method, dsp::CombineMethod::kOwnTwinNoRemoval);
    // Own twin: (3 - 1.05) MHz * 4911.7993 / 2e9 * 0.5 and (3 + 1.05) MHz * 3.875e-7.
    EXPECT_NEAR(p.range_m, 2.3945022f, 1e-5);
    EXPECT_NEAR(p.speed_mps, 1.569375f, 1e-6);
}

// ---------------------------------------------------------------------------------------------
// Literal twin mode

TEST_F(CombinerTest, TwinOnlyChecksTheBlockAndUsesTheLiteralTwin) {
    config::PeakCombineConfig twin_only;
    twin_only.twin_only = true;
    make(twin_only);

    dsp::PeakPairBlock good = make_block({.ramp_count = 0, .azimuth_index = 0});
    good.up[1].freq_hz = 1.0e6f;                     // equal beats
    good.up[2].freq_hz = 0.5e6f;                     // down above up
    good.up[3].status = dsp::PeakStatus::kDcRegion;  // a bad peak decides the reason
    good.down[4].status = dsp::PeakStatus::kBelowSnrGate;

    dsp::PeakPairBlock not_consecutive = make_block({.ramp_count = 2, .azimuth_index = 20});
    not_consecutive.down_message = ramp_message(5, 1, 0);
    dsp::PeakPairBlock wrong_types = make_block({.ramp_count = 4, .azimuth_index = 40});
    wrong_types.up_message = ramp_message(4, 1, 0);
    wrong_types.down_message = ramp_message(6, 1, 0);  // types win over counts
    dsp::PeakPairBlock other_group = make_block({.ramp_count = 6, .azimuth_index = 60});
    other_group.down_message = ramp_message(7, 1, 3);
    dsp::PeakPairBlock other_encoder = make_block({.ramp_count = 8, .azimuth_index = 80});
    other_encoder.down_message = ramp_message(9, 1, 0, 12);
    dsp::PeakPairBlock half = make_block({.ramp_count = 10, .azimuth_index = 100});
    half.down_message.reset();
    for (auto& e : half.down) e = dsp::PeakEntry{};

    std::vector<dsp::PipelineItem> items;
    items.push_back(std::move(good));
    items.push_back(std::move(not_consecutive));
    items.push_back(std::move(wrong_types));
    items.push_back(std::move(other_group));
    items.push_back(std::move(other_encoder));
    items.push_back(std::move(half));
    items.push_back(dsp::EndOfFrame{});
    const auto out = run(std::move(items));
    ASSERT_EQ(out.size(), 7u);

    const auto& g = points(out[0]).points;
    EXPECT_EQ(g[0].drop_reason, dsp::DropReason::kValid);
    EXPECT_EQ(g[0].combine_method, dsp::CombineMethod::kLiteralTwin);
    EXPECT_NEAR(g[0].range_m, kTwinRangeM, 1e-5);
    EXPECT_NEAR(g[0].speed_mps, 1.55f, 1e-6);
    EXPECT_EQ(g[1].drop_reason, dsp::DropReason::kRangeZero);
    EXPECT_EQ(g[2].drop_reason, dsp::DropReason::kRangeNegative);
    EXPECT_EQ(g[3].drop_reason, dsp::DropReason::kDcRegion);
    EXPECT_EQ(g[4].drop_reason, dsp::DropReason::kBelowSnrGate);
    EXPECT_EQ(g[3].combine_method, dsp::CombineMethod::kLiteralTwin);

    const std::pair<std::size_t, dsp::DropReason> failing[] = {
        {1, dsp::DropReason::kTwinRampCounts},
        {2, dsp::DropReason::kTwinRampTypes},
        {3, dsp::DropReason::kTwinElevationGroups},
        {4, dsp::DropReason::kTwinEncoders},
        {5, dsp::DropReason::kNoPeak},  // an absent down half: its status
    };
    for (const auto& [index, reason] : failing) {
        SCOPED_TRACE(index);
        for (const auto& p : points(out[index]).points) {
            EXPECT_EQ(p.drop_reason, reason);
            EXPECT_EQ(p.combine_method, dsp::CombineMethod::kNone);
            EXPECT_EQ(p.range_m, 0.0f);
            EXPECT_EQ(p.speed_mps, 0.0f);
        }
    }
}

}  // namespace
}  // namespace halcyn::pipeline
