// The pipeline keeps its mirror-velocity table across heartbeats. Its frames must stay bit
// for bit those of a pipeline that makes the table afresh from every heartbeat, also across
// settings changes in mid-stream, and the table must be remade only when the settings it
// depends on change.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "halcyn_types/sensor_state.h"
#include "sensor_sim/receiver_batcher.h"
#include "sensor_sim/stream_generator.h"
#include "tarsel_dsp/dsp_settings.h"
#include "tarsel_dsp/pipeline_items.h"
#include "tarsel_dsp/point_generation.h"
#include "tarsel_pipeline/frame_assembler.h"
#include "tarsel_pipeline/item_list.h"
#include "tarsel_pipeline/peak_combiner.h"
#include "tarsel_pipeline/peak_sequencer.h"
#include "tarsel_pipeline/points_pipeline.h"
#include "tarsel_pipeline/spatial_outlier_filter.h"

namespace halcyn::sim {
namespace {

using pipeline::ItemList;

// The stages in the pipeline's order, with a mirror table made afresh from every heartbeat:
// the reference the kept table is held to. It leaves out the pipeline's point-less state
// frames, which involve no table.
class FreshTablePipeline {
  public:
    explicit FreshTablePipeline(const config::TarselConfig& config)
        : settings_(*dsp::derive_dsp_settings(config)),
          combiner_(config.dsp.peak_combine, config.rd_outlier),
          filter_(config.spatial_filter, config.rd_outlier),
          assembler_(config.frame_assembler.diagnostic_mode, nullptr) {}

    void process(const receiver::ReceiverBatch& batch, std::vector<types::FramePtr>& frames) {
        for (const auto& item : batch) {
            if (item.is_heartbeat()) {
                assembler_.set_current_snapshot(item.snapshot());
                state_ = types::decode_snapshot(item.snapshot());
                lut_ = dsp::mirror_lut_for_state(*state_);
                params_ = dsp::MirrorParams::from_state(*state_);
            }
            if (!state_) continue;
            ItemList sequenced;
            if (item.is_heartbeat()) {
                sequencer_.process_heartbeat(*state_, sequenced);
            } else {
                sequencer_.process_peaks(item.peaks_message(), *state_, settings_, sequenced);
            }
            for (auto& block : sequenced) {
                ItemList combined;
                combiner_.process(std::move(block), settings_, *state_, lut_, params_, combined);
                for (auto& points : combined) {
                    ItemList filtered;
                    filter_.process(std::move(points), filtered);
                    for (const auto& out : filtered) {
                        if (auto frame = assembler_.process(out)) frames.push_back(frame);
                    }
                }
            }
        }
    }

  private:
    dsp::DspSettings settings_;
    pipeline::PeakSequencer sequencer_;
    pipeline::PeakCombiner combiner_;
    pipeline::SpatialOutlierFilter filter_;
    pipeline::FrameAssembler assembler_;
    std::optional<HalcynSensorState> state_;
    dsp::MirrorVelocityLut lut_;
    dsp::MirrorParams params_;
};

struct Settings {
    std::uint8_t frame_rate_raw;
    std::uint16_t hfov_raw;
    std::int16_t hfov_center_raw;
    std::uint16_t chirp_bandwidth_mhz;
    bool table_changes;  // from the previous settings
};

TEST(MirrorTableReuse, FramesMatchFreshTablesAcrossSettingsChanges) {
    // Two frames at each setting; every point is kept (with its drop reason) so that any
    // difference in speed correction shows.
    const Settings schedule[] = {
        {20, 450, 0, 6000, true},    // 10 fps, 45 deg
        {20, 300, 0, 6000, true},    // narrower field of view
        {20, 300, 100, 6000, true},  // centre moved to 10 deg
        {40, 300, 100, 6000, true},  // 20 fps: a new ramp window, too
        {20, 450, 0, 6000, true},    // back to the first settings
        {20, 450, 0, 4000, false},   // a setting the table does not depend on
    };
    config::TarselConfig config;
    config.frame_assembler.diagnostic_mode = true;
    const float wall_speed = 1.0f;
    StreamGenerator generator(SensorSettings{}, flat_wall(9.0f, wall_speed), SignalModel{}, 31);

    auto created = pipeline::PointsPipeline::create(config);
    ASSERT_TRUE(created.has_value());
    pipeline::PointsPipeline& kept = **created;
    auto subscription = kept.subscribe(64);
    ASSERT_TRUE(subscription.has_value());
    FreshTablePipeline fresh(config);

    ReceiverBatcher batcher;
    std::vector<receiver::ReceiverBatch> batches;
    std::vector<types::FramePtr> kept_frames, fresh_frames;
    std::uint64_t expected_builds = 0;
    int heartbeats = 0;
    int state_frames = 0;
    const float* storage = nullptr;
    for (const Settings& settings : schedule) {
        SensorSettings sensor;
        sensor.frame_rate_raw = settings.frame_rate_raw;
        sensor.hfov_raw = settings.hfov_raw;
        sensor.hfov_center_raw = settings.hfov_center_raw;
        sensor.chirp_bandwidth_mhz = settings.chirp_bandwidth_mhz;
        generator.reconfigure(sensor);
        if (settings.table_changes) ++expected_builds;
        for (int frame = 0; frame < 2; ++frame, ++heartbeats) {
            for (const auto& datagram : generator.next_frame()) batcher.push(datagram, batches);
            batcher.flush(batches);
            for (const auto& batch : batches) {
                ASSERT_TRUE(kept.process_batch(batch).has_value());
                fresh.process(batch, fresh_frames);
            }
            batches.clear();
            while (auto published = subscription->try_receive()) {
                if ((*published)->points.empty()) {
                    ++state_frames;
                } else {
                    kept_frames.push_back(*published);
                }
            }

            // Made once per change of the settings it depends on, then kept in place (a
            // new table is allocated while the old one still exists, so its storage moves).
            ASSERT_NE(kept.mirror_lut(), nullptr);
            ASSERT_TRUE(kept.mirror_lut()->enabled);
            EXPECT_EQ(kept.mirror_lut_builds(), expected_builds);
            const float* now = kept.mirror_lut()->table.data();
            if (frame == 0 && settings.table_changes) {
                EXPECT_NE(now, storage);
                storage = now;
            }
            EXPECT_EQ(now, storage);
        }
    }
    EXPECT_EQ(heartbeats, 12);
    EXPECT_EQ(kept.mirror_lut_builds(), 5u);

    // Each change of the ramp window costs one frame of ramps while the sequencer waits for
    // the stream to conform; those heartbeats come out as state frames instead.
    EXPECT_EQ(state_frames, 2);
    ASSERT_EQ(kept_frames.size(), 10u);
    ASSERT_EQ(kept_frames.size(), fresh_frames.size());
    std::size_t valid = 0;
    for (std::size_t i = 0; i < kept_frames.size(); ++i) {
        SCOPED_TRACE(i);
        const types::Frame& a = *kept_frames[i];
        const types::Frame& b = *fresh_frames[i];
        EXPECT_EQ(a.frame_index, b.frame_index);
        EXPECT_EQ(a.timestamp_seconds, b.timestamp_seconds);
        EXPECT_EQ(a.timestamp_nanoseconds, b.timestamp_nanoseconds);
        EXPECT_EQ(a.snapshot, b.snapshot);
        EXPECT_EQ(a.host_state, b.host_state);
        ASSERT_EQ(a.points.size(), b.points.size());
        ASSERT_FALSE(a.points.empty());
        EXPECT_EQ(
            std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(HalcynPoint)),
            0);
        // And the table in use fits each setting: the mirror's own Doppler is removed, so
        // the wall comes back with its speed.
        for (const HalcynPoint& p : a.points) {
            if (p.drop_reason != std::to_underlying(dsp::DropReason::kValid)) continue;
            ++valid;
            const double cosine = std::cos(p.elevation_rad) * std::cos(p.azimuth_rad);
            ASSERT_NEAR(p.doppler_mps, wall_speed * cosine, 0.002);
        }
    }
    EXPECT_GT(valid, kept_frames.size() * 1000);
}

}  // namespace
}  // namespace halcyn::sim
