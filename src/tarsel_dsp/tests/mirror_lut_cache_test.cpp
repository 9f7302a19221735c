// The kept mirror table: reused while the settings it depends on hold, remade (and equal to
// a fresh one) when any of them changes, never kept when it could not be built.
#include "tarsel_dsp/mirror_lut_cache.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dsp_test_support.h"
#include "halcyn_core/log.h"

namespace halcyn::dsp {
namespace {

constexpr const char* kTarget = "tarsel_dsp::mirror_velocity";

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    // memcmp must not see the null data of an empty vector, even for zero bytes.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Every field, floats compared as bits.
void expect_identical(const MirrorVelocityLut& actual, const MirrorVelocityLut& expected) {
    EXPECT_TRUE(same_bits(actual.table, expected.table));
    EXPECT_TRUE(same_bits(actual.negated_table, expected.negated_table));
    EXPECT_EQ(actual.lower_limit, expected.lower_limit);
    EXPECT_EQ(actual.upper_limit, expected.upper_limit);
    EXPECT_EQ(std::memcmp(&actual.linear_velocity, &expected.linear_velocity, sizeof(float)), 0);
    EXPECT_EQ(actual.enabled, expected.enabled);
}

TEST(MirrorLutCache, KeepsTheTableWhileItsSettingsHold) {
    MirrorLutCache cache;
    HalcynSensorState state = testing::sweeping_state();
    const MirrorVelocityLut& first = cache.for_state(state);
    ASSERT_TRUE(first.enabled);
    const float* storage = first.table.data();
    EXPECT_EQ(cache.builds(), 1u);

    // Everything but frame rate, field of view and centre may change without a rebuild.
    state.sdl.device_state = 6;
    state.sdl.ramp_bandwidth_ghz = 4.0f;
    state.peaks_per_frame = 2720;
    state.last_heartbeat_frame = 1234;
    state.calibration.doppler_calibration_mirror_bias = 0.5f;
    state.calibration.doppler_calibration_mirror_offset = 0.25f;
    state.calibration.chirp_bandwidth_hz = 4.0e9f;
    for (int heartbeat = 0; heartbeat < 5; ++heartbeat) {
        const MirrorVelocityLut& again = cache.for_state(state);
        EXPECT_EQ(&again, &first);
        EXPECT_EQ(again.table.data(), storage);
    }
    EXPECT_EQ(cache.builds(), 1u);
    expect_identical(cache.for_state(state), mirror_lut_for_state(state));
}

TEST(MirrorLutCache, RemakesTheTableWhenFrameRateFieldOfViewOrCentreChanges) {
    struct Step {
        const char* name;
        float fps, hfov, centre;
        bool rebuilt;
    };
    const Step steps[] = {
        {"start", 10.0f, 60.0f, 0.0f, true},
        {"unchanged", 10.0f, 60.0f, 0.0f, false},
        {"frame rate", 20.0f, 60.0f, 0.0f, true},
        {"field of view", 20.0f, 45.0f, 0.0f, true},
        {"centre", 20.0f, 45.0f, 7.5f, true},
        {"unchanged again", 20.0f, 45.0f, 7.5f, false},
        // Back to settings seen before: only the last table is kept.
        {"first settings", 10.0f, 60.0f, 0.0f, true},
        // Equal values with other bits are different inputs.
        {"negative zero centre", 10.0f, 60.0f, -0.0f, true},
        {"linescan", 900.0f, 0.0f, 0.0f, true},
        {"linescan unchanged", 900.0f, 0.0f, 0.0f, false},
        {"sweeping after linescan", 10.0f, 60.0f, 0.0f, true},
    };
    MirrorLutCache cache;
    HalcynSensorState state = testing::sweeping_state();
    std::uint64_t builds = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        state.sdl.frame_rate_fps = step.fps;
        state.sdl.hfov_deg = step.hfov;
        state.sdl.hfov_center_deg = step.centre;
        const MirrorVelocityLut& lut = cache.for_state(state);
        builds += step.rebuilt ? 1 : 0;
        EXPECT_EQ(cache.builds(), builds);
        expect_identical(lut, mirror_lut_for_state(state));
    }
}

TEST(MirrorLutCache, FailedBuildIsRetriedAndWarnedOnEveryHeartbeat) {
    log::Capture capture;
    MirrorLutCache cache;
    HalcynSensorState state = testing::sweeping_state();
    state.sdl.frame_rate_fps = 100.0f;  // no linear steps left
    for (int heartbeat = 0; heartbeat < 3; ++heartbeat) {
        const MirrorVelocityLut& lut = cache.for_state(state);
        EXPECT_FALSE(lut.enabled);
        EXPECT_TRUE(lut.table.empty());
    }
    EXPECT_EQ(cache.builds(), 3u);
    EXPECT_EQ(capture.count(log::Level::warn, kTarget,
                            "MirrorVelocityLut::build failed, using a zero-velocity LUT (no "
                            "mirror-motion Doppler correction): linear_steps (0) must be ≥ 2 — fps "
                            "too high or turnaround too long"),
              3u);

    // A NaN rate never equals itself as a value, but is not kept either way.
    state.sdl.frame_rate_fps = std::nanf("");
    cache.for_state(state);
    cache.for_state(state);
    EXPECT_EQ(cache.builds(), 5u);

    state.sdl.frame_rate_fps = 10.0f;
    EXPECT_TRUE(cache.for_state(state).enabled);
    EXPECT_TRUE(cache.for_state(state).enabled);
    EXPECT_EQ(cache.builds(), 6u);
    EXPECT_EQ(capture.count_containing("MirrorVelocityLut::build failed"), 5u);
}

}  // namespace
}  // namespace halcyn::dsp
