/*
 * Checks how a sensor's sweep settings become a table of mirror velocities. The frame rate is
 * first split into linear and turnaround steps; build_mirror_lut then adds field of view and
 * centre to get the limits, the linear speed and the slowdown table, or returns an error.
 * mirror_lut_for_state does the same from a sensor state, but answers linescan and failed builds
 * with a disabled, empty table. Only a failed build logs a warning, so those tests create their
 * log::Capture before the call. The calibration parameters are tested apart from the table.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "dsp_test_support.h"
#include "halcyn_core/log.h"
#include "tarsel_dsp/point_generation.h"

namespace halcyn::dsp {
namespace {

constexpr const char* kTarget = "tarsel_dsp::mirror_velocity";

TEST(MirrorSweepSteps, FromFrameRate) {
    // 30500 steps per second; 305 of them turn the mirror around.
    auto ten = mirror_sweep_steps(10.0f);
    ASSERT_TRUE(ten) << ten.error().full();
    EXPECT_EQ(ten->sweep_steps, 3050u);
    EXPECT_EQ(ten->linear_steps, 2745u);

    auto odd = mirror_sweep_steps(99.0f);  // 308.08 rounds to 308
    ASSERT_TRUE(odd) << odd.error().full();
    EXPECT_EQ(odd->sweep_steps, 308u);
    // 308 - 305 = 3, just above the minimum of 2 linear steps that build_mirror_lut accepts.
    EXPECT_EQ(odd->linear_steps, 3u);

    auto half_up = mirror_sweep_steps(8.0f);  // 3812.5 rounds away from zero
    ASSERT_TRUE(half_up) << half_up.error().full();
    // Rounding half to even would give 3812, so this rate tells the two rules apart.
    EXPECT_EQ(half_up->sweep_steps, 3813u);
    EXPECT_EQ(half_up->linear_steps, 3508u);
}

TEST(BuildMirrorLut, Errors) {
    struct Case {
        float fps, hfov, centre;
        const char* message;
    };
    // The edges are centre ± hfov / 2: 40 ± 30 gives 10 and 70, past the upper limit, and -45.25 ±
    // 15.25 gives -60.5 and -30, past the lower one. A NaN rate is reported by the turnaround
    // check, not as a rate that is not positive.
    const Case cases[] = {
        {10.0f, 0.0f, 0.0f, "hfov_deg must be positive, got 0"},
        {10.0f, -2.5f, 0.0f, "hfov_deg must be positive, got -2.5"},
        {10.0f, 60.0f, 40.0f,
         "FOV out of physical mirror range: [10.00, 70.00] deg optical (center=40.00, "
         "hfov=60.00) — both edges must be within ±60 deg"},
        {10.0f, 30.5f, -45.25f,
         "FOV out of physical mirror range: [-60.50, -30.00] deg optical (center=-45.25, "
         "hfov=30.50) — both edges must be within ±60 deg"},
        {0.0f, 60.0f, 0.0f, "fps must be positive, got 0"},
        {-5.0f, 60.0f, 0.0f, "fps must be positive, got -5"},
        // 100 fps: 305 sweep steps leave 0 linear steps.
        {100.0f, 60.0f, 0.0f, "linear_steps (0) must be ≥ 2 — fps too high or turnaround too long"},
        // 30500 / 101 = 301.98 -> 302 steps, fewer than the turnaround alone.
        {101.0f, 60.0f, 0.0f,
         "turnaround_steps exceeds sweep_steps — fps too high for configured turnaround time"},
        {std::nanf(""), 60.0f, 0.0f,
         "turnaround_steps exceeds sweep_steps — fps too high for configured turnaround time"},
    };
    for (const Case& c : cases) {
        auto lut = build_mirror_lut(c.fps, c.hfov, c.centre);
        ASSERT_FALSE(lut) << c.message;
        EXPECT_EQ(lut.error().full(), c.message);
    }
}

TEST(BuildMirrorLut, TenFpsSixtyDegrees) {
    // F = 30 / 0.002 = 15000 counts; linear_steps 2745, so H = 30000 / 2744 = 10.93294461
    // counts per step and V = H * 0.002 * 30500 = 666.90962 deg/s. Table length
    // ceil(83.22627737 * H) + 1 = ceil(909.908) + 1 = 911.
    auto lut = build_mirror_lut(10.0f, 60.0f, 0.0f);
    ASSERT_TRUE(lut) << lut.error().full();
    EXPECT_TRUE(lut->enabled);
    EXPECT_EQ(lut->lower_limit, -15000);
    EXPECT_EQ(lut->upper_limit, 15000);
    EXPECT_NEAR(lut->linear_velocity, 666.90962, 1e-3);
    // ASSERT rather than EXPECT, because the entries below index both tables up to 910.
    ASSERT_EQ(lut->table.size(), 911u);
    ASSERT_EQ(lut->negated_table.size(), 911u);

    // Entries interpolated between the 153 turnaround samples (worked independently):
    // x = 1 lies between sample 0 (0 counts, V) and sample 1 (10.93250 counts,
    // 666.82849 deg/s); x = 910 is past the last sample (909.908 counts, standstill).
    struct Entry {
        std::size_t x;
        double velocity;
    };
    // For x = 1 the interpolation gives 666.90962 - 0.08113 / 10.93250 = 666.90220.
    const Entry entries[] = {
        {0, 666.90962},   {1, 666.90220},   {2, 666.89478},   {11, 666.82699}, {100, 660.06321},
        {330, 586.85267}, {500, 493.39146}, {800, 255.47514}, {909, 23.12992}, {910, 0.0},
    };
    for (const Entry& e : entries) {
        EXPECT_NEAR(lut->table[e.x], e.velocity, 2e-3) << "x=" << e.x;
        EXPECT_EQ(lut->negated_table[e.x], -lut->table[e.x]) << "x=" << e.x;
    }
    for (std::size_t x = 1; x < lut->table.size(); ++x)
        ASSERT_LE(lut->table[x], lut->table[x - 1]) << "the mirror only slows down, x=" << x;
}

TEST(BuildMirrorLut, LimitsFollowTheCentre) {
    // Centre 10 deg = 5000 counts, half width 20 deg = 10000 counts.
    auto shifted = build_mirror_lut(10.0f, 40.0f, 10.0f);
    ASSERT_TRUE(shifted) << shifted.error().full();
    EXPECT_EQ(shifted->lower_limit, -5000);
    EXPECT_EQ(shifted->upper_limit, 15000);
    // H = 20000 / 2744 = 7.28863; V = 444.60641; length ceil(606.605) + 1 = 608.
    EXPECT_NEAR(shifted->linear_velocity, 444.60641, 1e-3);
    // Two thirds of the 60 degree field gives two thirds of the speed, and a table shorter to
    // match.
    EXPECT_EQ(shifted->table.size(), 608u);

    // Counts truncate toward zero: -10.001 / 0.002 = -5000.5 -> -5000; 0.003/2/0.002 -> 0.
    auto negative = build_mirror_lut(10.0f, 0.003f, -10.001f);
    ASSERT_TRUE(negative) << negative.error().full();
    // The half width is 0.75 counts and truncates to 0, so both limits fall on the centre count; a
    // field this narrow still builds without an error.
    EXPECT_EQ(negative->lower_limit, -5000);
    EXPECT_EQ(negative->upper_limit, -5000);
    // F = 0: no linear speed, a single entry V = 0.
    EXPECT_EQ(negative->linear_velocity, 0.0f);
    EXPECT_EQ(negative->table.size(), 1u);

    // Edges exactly at +-60 deg are allowed.
    EXPECT_TRUE(build_mirror_lut(10.0f, 60.0f, 30.0f));
    EXPECT_TRUE(build_mirror_lut(10.0f, 120.0f, 0.0f));
}

// Given a field of view of 0, build_mirror_lut returns an error. The empty log shows that linescan
// is not treated as such a failure, although its table is disabled and empty in the same way.
TEST(MirrorLutForState, LinescanUsesTheZeroTableSilently) {
    HalcynSensorState state = testing::sweeping_state();
    state.sdl.frame_rate_fps = 900.0f;
    state.sdl.hfov_deg = 0.0f;
    log::Capture capture;
    const MirrorVelocityLut lut = mirror_lut_for_state(state);
    EXPECT_FALSE(lut.enabled);
    EXPECT_TRUE(lut.table.empty());
    EXPECT_EQ(lut.linear_velocity, 0.0f);
    EXPECT_EQ(lut.lower_limit, 0);
    EXPECT_EQ(lut.upper_limit, 0);
    EXPECT_TRUE(capture.records().empty());
}

TEST(MirrorLutForState, BuildFailureWarnsAndUsesTheZeroTable) {
    HalcynSensorState state = testing::sweeping_state();
    state.sdl.frame_rate_fps = 100.0f;
    log::Capture capture;
    const MirrorVelocityLut lut = mirror_lut_for_state(state);
    EXPECT_FALSE(lut.enabled);
    EXPECT_TRUE(lut.table.empty());
    EXPECT_EQ(capture.count(log::Level::warn, kTarget,
                            "MirrorVelocityLut::build failed, using a zero-velocity LUT (no "
                            "mirror-motion Doppler correction): linear_steps (0) must be ≥ 2 — "
                            "fps too high or turnaround too long"),
              1u);

    // 900 fps with a field of view is not linescan, and far too fast for a sweep.
    state.sdl.frame_rate_fps = 900.0f;
    state.sdl.hfov_deg = 0.5f;
    capture.clear();
    EXPECT_FALSE(mirror_lut_for_state(state).enabled);
    EXPECT_EQ(capture.count_containing("turnaround_steps exceeds sweep_steps"), 1u);
}

// The settings equal those of the direct 10 fps, 60 degree build, so size and limit must match it.
TEST(MirrorLutForState, SweepBuildsTheTable) {
    const HalcynSensorState state = testing::sweeping_state();
    log::Capture capture;
    const MirrorVelocityLut lut = mirror_lut_for_state(state);
    EXPECT_TRUE(lut.enabled);
    EXPECT_EQ(lut.table.size(), 911u);
    EXPECT_EQ(lut.upper_limit, 15000);
    EXPECT_TRUE(capture.records().empty());
}

// The mirror offset selects between two cases: an offset of practically zero gives the fixed value
// -0.01488442, while any other is subtracted from -0.011384419.
TEST(MirrorParams, FromCalibration) {
    HalcynSensorState state = testing::sweeping_state();
    state.calibration.doppler_calibration_mirror_bias = 0.0005f;
    state.calibration.doppler_calibration_mirror_offset = 0.0f;
    MirrorParams params = MirrorParams::from_state(state);
    // The bias passes through unchanged and is compared exactly; the other value gets the few ulps
    // that EXPECT_FLOAT_EQ allows.
    EXPECT_EQ(params.k0, 0.0005f);
    EXPECT_FLOAT_EQ(params.k1, -0.01488442f);

    // -0.011384419 - 0.002
    state.calibration.doppler_calibration_mirror_offset = 0.002f;
    EXPECT_FLOAT_EQ(MirrorParams::from_state(state).k1, -0.013384419f);
    // -0.011384419 + 0.000001
    state.calibration.doppler_calibration_mirror_offset = -1e-6f;
    // A negative offset counts too, so the threshold applies to its absolute value: 1e-6 is above
    // 1e-9.
    EXPECT_FLOAT_EQ(MirrorParams::from_state(state).k1, -0.011383419f);
    // Below the 1e-9 threshold counts as no offset.
    state.calibration.doppler_calibration_mirror_offset = 1e-10f;
    EXPECT_FLOAT_EQ(MirrorParams::from_state(state).k1, -0.01488442f);
}

}  // namespace
}  // namespace halcyn::dsp
