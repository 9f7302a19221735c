// The pipeline fed by the simulated sensor recovers the scene it looks at.
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "halcyn_core/bytes.h"
#include "halcyn_core/log.h"
#include "sensor_sim/receiver_batcher.h"
#include "sensor_sim/stream_generator.h"
#include "tarsel_dsp/constants.h"
#include "tarsel_dsp/pipeline_items.h"
#include "tarsel_pipeline/points_pipeline.h"

namespace halcyn::sim {
namespace {

using pipeline::PointsPipeline;
using types::FramePtr;

struct PipelineRun {
    std::unique_ptr<PointsPipeline> pipeline;
    std::vector<FramePtr> frames;
};

// Feeds `frames` frames of the generator through the receiver's batching into a pipeline
// built from `config`, collecting every published frame.
PipelineRun run_frames(StreamGenerator& generator, const config::TarselConfig& config, int frames,
                       const std::map<int, FrameFaults>& faults = {}) {
    PipelineRun run;
    auto created = PointsPipeline::create(config);
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().full());
    run.pipeline = std::move(*created);
    auto subscription = run.pipeline->subscribe(1000);
    EXPECT_TRUE(subscription.has_value());
    ReceiverBatcher batcher(config.receiver.batch_size);
    std::vector<receiver::ReceiverBatch> batches;
    for (int f = 0; f < frames; ++f) {
        auto it = faults.find(f);
        for (const auto& datagram :
             generator.next_frame(it == faults.end() ? FrameFaults{} : it->second))
            batcher.push(datagram, batches);
        batcher.flush(batches);
        for (const auto& batch : batches)
            EXPECT_TRUE(run.pipeline->process_batch(batch).has_value());
        batches.clear();
        while (auto frame = subscription->try_receive()) run.frames.push_back(*frame);
    }
    return run;
}

std::size_t valid_points(const types::Frame& frame) {
    std::size_t n = 0;
    for (const auto& p : frame.points)
        n += p.drop_reason == std::to_underlying(dsp::DropReason::kValid);
    return n;
}

// Noise-free peaks are exact Gaussians, which the three-point fit recovers to the rounding
// of the integer magnitudes (relative 1e-5 of a bin, i.e. well below 1 mm and 1 mm/s
// here); the 32-bit arithmetic of the pipeline adds under a micrometre. On a noise-free
// wall every neighbour agrees within the combiner's tolerance, so every point uses its own
// twin (a few at the sweep's edges borrow an identical partner) and must be exact to 2 mm
// and 2 mm/s.
TEST(Scene, FlatWallComesBackWithItsRangeAndDoppler) {
    StreamGenerator generator(SensorSettings{}, flat_wall(10.0f, 1.0f), SignalModel{}, 7);
    const PipelineRun run = run_frames(generator, config::TarselConfig{}, 3);
    ASSERT_EQ(run.frames.size(), 3u);
    for (const auto& frame : run.frames) {
        ASSERT_TRUE(frame->carries_state());
        // 2896 ramp pairs of 8 channels, every beam sees the wall.
        EXPECT_EQ(valid_points(*frame), 2896u * 8);
        for (const auto& p : frame->points) {
            const double cosine = std::cos(p.elevation_rad) * std::cos(p.azimuth_rad);
            EXPECT_NEAR(p.range_m, 10.0 / cosine, 0.002);
            EXPECT_NEAR(p.doppler_mps, 1.0 * cosine, 0.002);
        }
    }
}

// The simulator draws range noise sigma_r and speed noise sigma_v independently for every
// ramp, as each chirp measures on its own. A pair combined from its own twin therefore has
//   range error  (r_up + r_down) / 2 + (v_up - v_down) * RS / (2 B lambda)
//   speed error  (v_up + v_down) / 2 + (r_up - r_down) * B lambda / (2 RS)
// with lambda = 2 * half wavelength, B the bandwidth and RS the range scale; their standard
// deviations follow, and a correct pipeline leaves 5 of them with probability below 1e-6
// per point (plus the 2 mm of the noise-free case). A point whose partner beat is borrowed
// from a neighbour also inherits that neighbour's noise and the range difference of the two
// beams, so those points are held to the statistics instead: no bias, and a spread within
// twice that of an own-twin pair.
struct PairNoise {
    double range_m;
    double speed_mps;
};
PairNoise own_twin_noise(const SignalModel& signal, double bandwidth_hz) {
    // Hz of range beat per metre, and m/s of speed per Hz of beat sum.
    const double beat_per_m = 2.0 * bandwidth_hz / dsp::kRangeScaleM;
    const double speed_per_hz = dsp::kHalfWavelengthM * 0.5;
    const double range_per_hz = dsp::kRangeScaleM / (4.0 * bandwidth_hz);
    const double doppler_per_mps = 1.0 / dsp::kHalfWavelengthM;
    const double sr = signal.range_noise_m, sv = signal.speed_noise_mps;
    const double range =
        std::sqrt(sr * sr / 2 + 2 * std::pow(doppler_per_mps * sv * range_per_hz, 2));
    const double speed = std::sqrt(sv * sv / 2 + 2 * std::pow(beat_per_m * sr * speed_per_hz, 2));
    return {range, speed};
}

TEST(Scene, NoisyWallStaysWithinTheNoise) {
    SignalModel signal;
    signal.range_noise_m = 0.01f;
    signal.speed_noise_mps = 0.01f;
    StreamGenerator generator(SensorSettings{}, flat_wall(10.0f, 1.0f), signal, 7);
    const PipelineRun run = run_frames(generator, config::TarselConfig{}, 4);
    ASSERT_EQ(run.frames.size(), 4u);
    const PairNoise noise = own_twin_noise(signal, 6e9);
    double sum = 0, sum_sq = 0;
    std::size_t n = 0;
    for (const auto& frame : run.frames) {
        EXPECT_GT(valid_points(*frame), 2896u * 8 * 95 / 100);
        for (const auto& p : frame->points) {
            const double cosine = std::cos(p.elevation_rad) * std::cos(p.azimuth_rad);
            const double speed_error = p.doppler_mps - 1.0 * cosine;
            if (p.combine_method == std::to_underlying(dsp::CombineMethod::kOwnTwinWithRemoval)) {
                EXPECT_NEAR(p.range_m, 10.0 / cosine, 5 * noise.range_m + 0.002);
                EXPECT_NEAR(speed_error, 0.0, 5 * noise.speed_mps + 0.002);
            }
            sum += speed_error;
            sum_sq += speed_error * speed_error;
            ++n;
        }
    }
    const double mean = sum / n;
    const double rms = std::sqrt(sum_sq / n);
    EXPECT_LT(std::abs(mean), 0.002);
    EXPECT_LT(rms, 2 * noise.speed_mps);
}

TEST(Scene, MovingBoxKeepsItsOwnDoppler) {
    BoxShape box;
    StreamGenerator generator(SensorSettings{}, box_before_wall(box, 12.0f, 0.0f), SignalModel{},
                              3);
    const PipelineRun run = run_frames(generator, config::TarselConfig{}, 3);
    ASSERT_GE(run.frames.size(), 2u);
    std::size_t on_box = 0, on_wall = 0;
    const auto& frame = *run.frames.back();
    for (const auto& p : frame.points) {
        const double cosine = std::cos(p.elevation_rad) * std::cos(p.azimuth_rad);
        const bool inside = p.azimuth_rad > box.azimuth_min_rad + 0.01 &&
                            p.azimuth_rad < box.azimuth_max_rad - 0.01 &&
                            p.elevation_rad > box.elevation_min_rad + 0.01 &&
                            p.elevation_rad < box.elevation_max_rad - 0.01;
        const bool outside = p.azimuth_rad < box.azimuth_min_rad - 0.01 ||
                             p.azimuth_rad > box.azimuth_max_rad + 0.01 ||
                             p.elevation_rad < box.elevation_min_rad - 0.01 ||
                             p.elevation_rad > box.elevation_max_rad + 0.01;
        if (inside) {
            ++on_box;
            EXPECT_NEAR(p.doppler_mps, box.speed_mps * cosine, 0.005);
            EXPECT_NEAR(p.range_m, box.distance_m / cosine, 0.005);
        } else if (outside) {
            ++on_wall;
            EXPECT_NEAR(p.doppler_mps, 0.0, 0.005);
            EXPECT_NEAR(p.range_m, 12.0 / cosine, 0.005);
        }
    }
    EXPECT_GT(on_box, 100u);
    EXPECT_GT(on_wall, 10000u);
}

TEST(Scene, LostRampsShowAsFrameDropsAndGaps) {
    StreamGenerator generator(SensorSettings{}, flat_wall(8.0f, 0.0f), SignalModel{}, 11);
    FrameFaults faults;
    for (std::uint16_t r = 1000; r < 1040; ++r) faults.lost_ramps.push_back(r);  // 20 pairs
    faults.lost_ramps.push_back(3001);
    faults.garbage_datagrams = 5;
    log::Capture capture;
    PipelineRun run = run_frames(generator, config::TarselConfig{}, 4, {{2, faults}});
    ASSERT_GE(run.frames.size(), 3u);
    bool found = false;
    for (const auto& frame : run.frames) {
        const std::int16_t age = le::load<std::int16_t>(frame->host_state.data());
        const std::uint16_t dropped = le::load<std::uint16_t>(frame->host_state.data() + 2);
        EXPECT_EQ(age, 0);
        if (dropped != 0) {
            EXPECT_EQ(dropped, 41u);
            found = true;
            // The 20 lost pairs leave a hole of 20 pairs x 8 channels in the frame.
            EXPECT_LT(frame->points.size(), (5792u / 2 - 20) * 8 + 1);
        }
    }
    EXPECT_TRUE(found);
    // The 40 ramps lost in a row are 20 whole pairs: one FrameGap of 20 reaches the spatial
    // filter, which counts them; the single lost down ramp only leaves its up half alone.
    run.pipeline.reset();
    EXPECT_EQ(capture.count(log::Level::warn, "tarsel_pipeline::spatial_outlier_filter",
                            "  Dropped blocks (from upstream): 20"),
              1u);
}

TEST(Scene, DuplicatedAndReorderedRampsAreAccountedFor) {
    StreamGenerator generator(SensorSettings{}, flat_wall(8.0f, 0.0f), SignalModel{}, 13);
    FrameFaults faults;
    faults.duplicated_ramps = {501};
    faults.swapped_ramps = {2001};  // the down ramp 2002 arrives before 2001
    log::Capture capture;
    PipelineRun run = run_frames(generator, config::TarselConfig{}, 3, {{1, faults}});
    // A repeated ramp count in PointCloud is a duplicate; a step backwards inside the frame
    // is taken as a rollover and splits the frame in two.
    EXPECT_EQ(run.frames.size(), 4u);
    EXPECT_EQ(capture.count(log::Level::debug, "tarsel_pipeline::peak_sequencer",
                            "Frame boundary detected (rollover fallback): ramp 2002 -> 2001"),
              1u);
    EXPECT_EQ(capture.count(log::Level::warn, "tarsel_pipeline::peak_sequencer",
                            "Duplicate ramp count: 501 -> 501"),
              1u);
    run.pipeline.reset();
    EXPECT_EQ(
        capture.count(log::Level::warn, "tarsel_pipeline::peak_sequencer", "Duplicate ramps: 1"),
        1u);
}

TEST(Scene, ChangedWindowReconfiguresTheSequencer) {
    StreamGenerator generator(SensorSettings{}, flat_wall(8.0f, 0.0f), SignalModel{}, 17);
    log::Capture capture;
    auto pipeline = std::move(*PointsPipeline::create(config::TarselConfig{}));
    auto subscription = *pipeline->subscribe(100);
    ReceiverBatcher batcher(32);
    std::vector<receiver::ReceiverBatch> batches;
    std::vector<FramePtr> frames;
    auto feed = [&](int count) {
        for (int f = 0; f < count; ++f) {
            for (const auto& datagram : generator.next_frame()) batcher.push(datagram, batches);
            batcher.flush(batches);
            for (const auto& batch : batches)
                ASSERT_TRUE(pipeline->process_batch(batch).has_value());
            batches.clear();
            while (auto frame = subscription.try_receive()) frames.push_back(*frame);
        }
    };
    feed(2);
    SensorSettings faster;
    faster.frame_rate_raw = 40;  // 20 fps: 2720 ramps per frame
    generator.reconfigure(faster);
    feed(3);
    EXPECT_EQ(capture.count(log::Level::info, "tarsel_pipeline::peak_sequencer",
                            "SDL reconfig: max ramp count Some(5791) -> 2719; discarding ramps "
                            "until the stream conforms"),
              1u);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames.back()->points.size(), 2720u / 2 * 8);
}

TEST(Scene, DiagnosticModeKeepsEightPointsPerPairWithTheirReasons) {
    config::TarselConfig config;
    config.frame_assembler.diagnostic_mode = true;
    StreamGenerator generator(SensorSettings{}, empty_sky(), SignalModel{}, 5);
    const PipelineRun run = run_frames(generator, config, 3);
    ASSERT_GE(run.frames.size(), 2u);
    const auto& frame = *run.frames.back();
    EXPECT_EQ(frame.points.size(), 5792u / 2 * 8);
    for (const auto& p : frame.points) {
        // Every empty beam reports only a weak noise peak, which the SNR gate rejects.
        EXPECT_EQ(p.drop_reason, std::to_underlying(dsp::DropReason::kBelowSnrGate));
        EXPECT_EQ(p.combine_method, std::to_underlying(dsp::CombineMethod::kNone));
    }
}

TEST(Scene, PausedRampsYieldStateOnlyFramesOneHeartbeatLate) {
    SensorSettings idle;
    idle.device_state = 6;  // Idle
    StreamGenerator generator(idle, empty_sky(), SignalModel{}, 9);
    FrameFaults paused;
    paused.ramps_paused = true;
    const PipelineRun run = run_frames(generator, config::TarselConfig{}, 4,
                                       {{0, paused}, {1, paused}, {2, paused}, {3, paused}});
    ASSERT_EQ(run.frames.size(), 3u);
    for (std::size_t i = 0; i < run.frames.size(); ++i) {
        EXPECT_TRUE(run.frames[i]->points.empty());
        EXPECT_EQ(run.frames[i]->frame_index, 1000u + i);
    }
}

}  // namespace
}  // namespace halcyn::sim
