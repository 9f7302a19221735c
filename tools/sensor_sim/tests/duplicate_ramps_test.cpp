// A repeated peak datagram must not shift the frame numbering: every frame the pipeline
// publishes carries the frame counter of its own heartbeat, before and after the repeat.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halcyn_core/log.h"
#include "halcyn_types/frame.h"
#include "halcyn_types/snapshot.h"
#include "sensor_sim/receiver_batcher.h"
#include "sensor_sim/stream_generator.h"
#include "tarsel_pipeline/points_pipeline.h"

namespace halcyn::sim {
namespace {

// Runs generated frames with repeated and lost ramps through the batcher and the points pipeline,
// and checks that the published frames keep their numbering. The helper first turns all the
// generated datagrams into batches, then processes the batches in order and drains the
// subscription. The test compares each published frame with the counter in its own snapshot and
// counts the warnings logged during the run. Fault maps are keyed by frame index from 0, while
// published counters start at kFirstFrameCounter.
constexpr const char* kSequencerTarget = "tarsel_pipeline::peak_sequencer";
constexpr std::uint64_t kFirstFrameCounter = 1000;
constexpr int kFrames = 6;

SensorSettings twenty_fps() {
    SensorSettings settings;
    settings.frame_rate_raw = 40;  // 2720 ramps per frame
    return settings;
}

// Every published frame, in order, for `kFrames` generated frames with the given faults.
std::vector<types::FramePtr> publish_frames(const std::map<int, FrameFaults>& faults) {
    StreamGenerator generator(twenty_fps(), flat_wall(8.0f, 0.0f), SignalModel{}, 21,
                              kFirstFrameCounter);
    auto pipeline = pipeline::PointsPipeline::create(config::TarselConfig{});
    EXPECT_TRUE(pipeline.has_value());
    // The subscription is opened before the first batch is processed and read after the last one,
    // so all six frames have to wait in it.
    auto subscription = (*pipeline)->subscribe(kFrames + 4);
    EXPECT_TRUE(subscription.has_value());
    ReceiverBatcher batcher;
    std::vector<receiver::ReceiverBatch> batches;
    for (int f = 0; f < kFrames; ++f) {
        // A frame without an entry in the map is generated with default faults, which leaves it
        // clean.
        const auto it = faults.find(f);
        for (const auto& datagram :
             generator.next_frame(it == faults.end() ? FrameFaults{} : it->second))
            batcher.push(datagram, batches);
    }
    // Flushing after the last push adds what the batcher still holds to the same vector, behind
    // the earlier batches, so the stream order is kept.
    batcher.flush(batches);
    for (const auto& batch : batches) EXPECT_TRUE((*pipeline)->process_batch(batch).has_value());
    std::vector<types::FramePtr> frames;
    while (auto frame = subscription->try_receive()) frames.push_back(*frame);
    return frames;
}

TEST(DuplicateRamps, FramesKeepTheirHeartbeatFrameCounter) {
    // With 2720 ramps numbered from 0, the last one is 2719.
    const std::uint16_t last = 2719;
    struct Case {
        const char* name;
        std::map<int, FrameFaults> faults;
        // The number of warnings expected over the whole run, one for each repeated ramp.
        std::size_t duplicates;
    };
    const auto duplicated = [](std::vector<std::uint16_t> ramps,
                               std::vector<std::uint16_t> lost = {}) {
        FrameFaults faults;
        faults.duplicated_ramps = std::move(ramps);
        faults.lost_ramps = std::move(lost);
        return faults;
    };
    // Ramp 0 travels inside the heartbeat datagram, so ramp 1 is the first one that can
    // arrive twice.
    const std::vector<Case> cases = {
        {"last ramp", {{1, duplicated({last})}}, 1},
        {"last ramp of every frame",
         {{0, duplicated({last})},
          {1, duplicated({last})},
          {2, duplicated({last})},
          {3, duplicated({last})},
          {4, duplicated({last})}},
         5},
        {"last ramp ending the frame after a drop", {{2, duplicated({last}, {last - 1})}}, 1},
        {"first separate ramp", {{1, duplicated({1})}}, 1},
        {"first and last ramp of one frame", {{3, duplicated({1, last})}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture has to exist before the frames are published to see their log records. A new
        // one per case keeps the counts apart.
        log::Capture capture;
        const std::vector<types::FramePtr> frames = publish_frames(c.faults);
        // This stops the case on a missing or extra frame, since the checks below pair position i
        // with counter 1000 + i.
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const types::Frame& frame = *frames[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(frame.frame_index, kFirstFrameCounter + i);
            // The index must also match the counter in the frame's attached snapshot, so a frame
            // paired with a neighbour's heartbeat fails here.
            EXPECT_EQ(frame.frame_index, types::snapshot_total_frame_count(frame.snapshot));
            EXPECT_EQ(types::host_state_from_raw(frame.host_state).state_age_frames, 0);
            EXPECT_FALSE(frame.points.empty());
        }
        EXPECT_EQ(capture.count_containing("Frame count mismatch"), 0u);
        EXPECT_EQ(capture.count_containing("rollover fallback"), 0u);
        std::size_t duplicate_warnings = 0;
        for (const auto& record : capture.records()) {
            // A record counts only if level, target and message prefix all match. The case that
            // repeats ramps 1 and 2719 must give exactly 2.
            duplicate_warnings += record.level == log::Level::warn &&
                                  record.target == kSequencerTarget &&
                                  record.message.starts_with("Duplicate ramp count: ");
        }
        EXPECT_EQ(duplicate_warnings, c.duplicates);
    }
}

}  // namespace
}  // namespace halcyn::sim
