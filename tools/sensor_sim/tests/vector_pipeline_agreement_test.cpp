// The point pipeline on the vector level against the scalar reference: the same frames, point
// for point, on every scene and fault mix, in diagnostic mode so that dropped points (and so
// every drop decision) are compared too. Integer fields must be equal and float fields within
// 2 units in the last place; a drop decision that flips is reported with the point.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halcyn_simd/dispatch.h"
#include "halcyn_simd/ulp.h"
#include "halcyn_types/frame.h"
#include "sensor_sim/named_scene.h"
#include "sensor_sim/receiver_batcher.h"
#include "sensor_sim/stream_generator.h"
#include "tarsel_pipeline/points_pipeline.h"

namespace halcyn::sim {
namespace {

// Three frames are the fewest that put the faulty frame, index 1, between two fault-free ones; the
// subscription size in run_pipeline also follows from this count.
constexpr int kFrames = 3;

// The name goes into the trace of a failing comparison, so a mismatch can be tied to the faults
// that were active.
struct FaultMix {
    const char* name;
    FrameFaults faults;
};

// Each mix disturbs one aspect of the stream, while "clean" keeps default faults, so its middle
// frame is generated like its neighbours. That gives a baseline: a mismatch there cannot come from
// fault handling.
std::vector<FaultMix> fault_mixes() {
    FrameFaults ramps;
    ramps.lost_ramps = {5, 6, 700, 2000};
    ramps.duplicated_ramps = {40, 41, 3000};
    ramps.swapped_ramps = {90, 1500};
    ramps.garbage_datagrams = 4;
    FrameFaults heartbeat;
    heartbeat.lose_heartbeat = true;
    FrameFaults paused;
    paused.ramps_paused = true;
    return {
        {"clean", {}}, {"ramp faults", ramps}, {"lost heartbeat", heartbeat}, {"paused", paused}};
}

// Generates, batches and processes one short stream with vector code capped at `level`, and
// returns the frames published to the subscription. The generator is rebuilt on each call with the
// same seed, 5, and the same noise settings, so two calls that differ only in `level` start from
// the same input and their frames can be compared by index.
std::vector<types::FramePtr> run_pipeline(const std::string& scene, const FrameFaults& faults,
                                          simd::Level level) {
    // The cap is scoped to the whole function, so it is in place before the pipeline is created
    // and stays until the last batch has been processed. Creating the pipeline first could let it
    // pick a level before the cap applies.
    simd::ScopedLevelCap cap(level);
    SignalModel signal;
    signal.range_noise_m = 0.01f;
    signal.speed_noise_mps = 0.01f;
    StreamGenerator generator(SensorSettings{}, scene_by_name(scene), signal, 5);
    config::TarselConfig config;
    config.frame_assembler.diagnostic_mode = true;
    auto pipeline = pipeline::PointsPipeline::create(config);
    EXPECT_TRUE(pipeline.has_value());
    // Nothing reads the subscription until all batches are processed, so its queue has to hold the
    // output of the whole run. With three frames it gets 4 * 3 + 4 = 16 slots, well above one slot
    // per generated frame.
    auto subscription = (*pipeline)->subscribe(4 * kFrames + 4);
    ReceiverBatcher batcher;
    std::vector<receiver::ReceiverBatch> batches;
    for (int f = 0; f < kFrames; ++f) {
        // Faults in the middle frame only, so the frames around it show the recovery.
        for (const auto& datagram : generator.next_frame(f == 1 ? faults : FrameFaults{}))
            batcher.push(datagram, batches);
    }
    // The stream ends here, so no later datagram will complete a batch that is still being filled;
    // without the flush its datagrams would be missing from the last frame.
    batcher.flush(batches);
    for (const auto& batch : batches) EXPECT_TRUE((*pipeline)->process_batch(batch).has_value());
    std::vector<types::FramePtr> frames;
    while (auto frame = subscription->try_receive()) frames.push_back(*frame);
    return frames;
}

TEST(VectorPipelineAgreement, FramesMatchTheScalarReferencePointForPoint) {
    // Without a vector level the loop below would skip both candidates, and the final check on the
    // number of compared points would then fail.
    if (simd::supported_level() == simd::Level::Scalar)
        GTEST_SKIP() << "this CPU runs the scalar path only";
    std::size_t compared = 0;
    std::size_t differing_values = 0;
    for (const char* scene : {"wall", "box", "sky"}) {
        for (const FaultMix& mix : fault_mixes()) {
            const auto want = run_pipeline(scene, mix.faults, simd::Level::Scalar);
            // Every vector level this CPU runs, each against the same reference frames.
            for (const simd::Level vector : {simd::Level::Avx2, simd::Level::Avx512}) {
                // The comparison relies on the enumerators being ordered from narrowest to widest.
                // A CPU that stops at Avx2 runs that level and skips Avx512.
                if (vector > simd::supported_level()) continue;
                SCOPED_TRACE(std::string(scene) + ", " + mix.name + ", " +
                             std::string(simd::level_name(vector)));
                const auto got = run_pipeline(scene, mix.faults, vector);
                // Sizes are asserted, not just expected, because `want` is indexed with positions
                // taken from `got`; the point counts below are asserted for the same reason.
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t f = 0; f < got.size(); ++f) {
                    const auto& a = got[f]->points;
                    const auto& b = want[f]->points;
                    ASSERT_EQ(a.size(), b.size()) << "frame " << f;
                    EXPECT_EQ(got[f]->frame_index, want[f]->frame_index);
                    for (std::size_t i = 0; i < a.size(); ++i) {
                        const HalcynPoint& p = a[i];
                        const HalcynPoint& q = b[i];
                        // The drop decision is checked before the other fields, so a flipped point
                        // is reported as such and not as a mismatch in some value that follows
                        // from it.
                        ASSERT_EQ(p.drop_reason, q.drop_reason)
                            << "frame " << f << " point " << i << ": a decision flipped (range "
                            << p.range_m << " vs " << q.range_m << ", snr " << p.snr << " vs "
                            << q.snr << ")";
                        ASSERT_EQ(p.timestamp_nanosecs, q.timestamp_nanosecs);
                        ASSERT_EQ(p.azimuth_idx, q.azimuth_idx);
                        ASSERT_EQ(p.elevation_idx, q.elevation_idx);
                        ASSERT_EQ(p.combine_method, q.combine_method);
                        ASSERT_EQ(types::user_data(p), types::user_data(q));
                        for (const auto& [x, y] :
                             {std::pair{p.range_m, q.range_m},
                              std::pair{p.azimuth_rad, q.azimuth_rad},
                              std::pair{p.elevation_rad, q.elevation_rad},
                              std::pair{p.doppler_mps, q.doppler_mps}, std::pair{p.snr, q.snr},
                              std::pair{p.calibrated_reflectance, q.calibrated_reflectance}}) {
                            ASSERT_LE(simd::ulp_distance(x, y), 2)
                                << "frame " << f << " point " << i << ": " << x << " vs " << y;
                            // Counts pairs that are unequal yet within tolerance. NaN compares
                            // unequal even to itself, so the second half leaves out pairs where
                            // both sides are NaN, while +0 and -0 compare equal and are not
                            // counted.
                            differing_values += x != y && !(x != x && y != y);
                        }
                        ++compared;
                    }
                }
            }
        }
    }
    // Guards against an empty pass: if the pipeline published no frames or very few points, the
    // loops above would have almost nothing to disagree on.
    EXPECT_GT(compared, 100'000u);
    RecordProperty("differing_values", static_cast<int>(differing_values));
    std::printf("compared %zu points, %zu float values differ (all within 2 ulp)\n", compared,
                differing_values);
}

}  // namespace
}  // namespace halcyn::sim
