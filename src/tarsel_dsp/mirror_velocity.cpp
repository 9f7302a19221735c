// The mirror's angular velocity by encoder position, for the Doppler correction of the
// mirror motion; made for the settings each heartbeat reports.
#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <utility>

#include "halcyn_core/log.h"
#include "tarsel_dsp/point_generation.h"

namespace halcyn::dsp {
namespace {

constexpr const char* kMirrorTarget = "tarsel_dsp::mirror_velocity";

constexpr float kLinescanFrameRateFps = 900.0f;
constexpr double kMirrorLimitDeg = 60.0;  // optical degrees either side of boresight
constexpr int kMirrorLimitDegDisplay = 60;
constexpr double kStepsPerSecond = 30500.0;  // mirror controller update rate
constexpr std::uint64_t kTurnaroundSteps = 305;
constexpr std::uint64_t kMinLinearSteps = 2;
constexpr double kDegPerCount = 0.002;
// The turnaround decelerates at -H/4110 per step per step, ramping the jerk in over the
// first 30 steps; 153 samples reach standstill.
constexpr std::size_t kProfileSamples = 153;
constexpr int kJerkSteps = 30;
constexpr double kDecelerationDivisor = 4110.0;
// Encoder counts travelled during the turnaround per unit of H (its last position / H).
constexpr double kTurnaroundCountsPerH = 83.22627737226277;

constexpr float kOffsetEpsilon = 1e-9f;
constexpr float kMirrorGeometryK1 = -0.011384419f;
constexpr float kDefaultK1 = -0.01488442f;

// Saturating conversion towards zero; NaN gives 0.
template <class Int>
Int saturating_trunc(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (value >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

std::uint64_t saturating_round_u64(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    const double rounded = std::round(value);
    if (rounded >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

struct ProfileSample {
    double position;  // encoder counts beyond the edge
    double velocity;  // degrees per second
};

// The mirror's turnaround beyond the edge of the field of view, for linear speed H
// (counts per step).
std::array<ProfileSample, kProfileSamples> turnaround_profile(double h) {
    const double j = -h / kDecelerationDivisor;
    const double k = j / 2.0;
    std::array<ProfileSample, kProfileSamples> samples;
    for (std::size_t index = 0; index < kProfileSamples; ++index) {
        const double i = static_cast<double>(index);
        double velocity, position;
        if (index < static_cast<std::size_t>(kJerkSteps)) {
            velocity = k * i * i + h;
            position = (j / 6.0) * i * i * i + h * i;
        } else {
            const double m = i - kJerkSteps;
            velocity = 30.0 * j * i - 900.0 * k + h;
            position = 30.0 * k * m * m + (h + 900.0 * k) * m + 4500.0 * j + 30.0 * h;
        }
        samples[index] = {std::fabs(position), velocity * kDegPerCount * kStepsPerSecond};
    }
    return samples;
}

}  // namespace

Result<MirrorSweepSteps> mirror_sweep_steps(float frame_rate_fps) {
    // A NaN rate passes this test and fails below as a zero step count.
    if (frame_rate_fps <= 0.0f) return failf("fps must be positive, got {}", frame_rate_fps);
    MirrorSweepSteps steps;
    steps.sweep_steps = saturating_round_u64(kStepsPerSecond / frame_rate_fps);
    if (steps.sweep_steps < kTurnaroundSteps)
        return fail(
            "turnaround_steps exceeds sweep_steps — fps too high for configured turnaround time");
    steps.linear_steps = steps.sweep_steps - kTurnaroundSteps;
    if (steps.linear_steps < kMinLinearSteps)
        return failf("linear_steps ({}) must be ≥ 2 — fps too high or turnaround too long",
                     steps.linear_steps);
    return steps;
}

Result<MirrorVelocityLut> build_mirror_lut(float frame_rate_fps, float hfov_deg,
                                           float hfov_center_deg) {
    if (hfov_deg <= 0.0f) return failf("hfov_deg must be positive, got {}", hfov_deg);

    const float lower_deg = hfov_center_deg - hfov_deg / 2.0f;
    const float upper_deg = hfov_center_deg + hfov_deg / 2.0f;
    if (lower_deg < -kMirrorLimitDeg || upper_deg > kMirrorLimitDeg)
        return failf(
            "FOV out of physical mirror range: [{:.2f}, {:.2f}] deg optical (center={:.2f}, "
            "hfov={:.2f}) — both edges must be within ±{} deg",
            lower_deg, upper_deg, hfov_center_deg, hfov_deg, kMirrorLimitDegDisplay);

    auto steps = mirror_sweep_steps(frame_rate_fps);
    if (!steps) return std::unexpected(std::move(steps.error()));

    const std::int32_t centre_counts =
        saturating_trunc<std::int32_t>(static_cast<double>(hfov_center_deg) / kDegPerCount);
    const std::int32_t half_width_counts =
        saturating_trunc<std::int32_t>(static_cast<double>(hfov_deg) / 2.0 / kDegPerCount);

    // Linear sweep speed in counts per step: the whole width within the linear steps.
    const double h =
        2.0 * static_cast<double>(half_width_counts) / static_cast<double>(steps->linear_steps - 1);
    const double linear_velocity = h * kDegPerCount * kStepsPerSecond;

    auto profile = turnaround_profile(h);
    std::stable_sort(profile.begin(), profile.end(),
                     [](const ProfileSample& a, const ProfileSample& b) {
                         return std::strong_order(a.position, b.position) < 0;
                     });
    if (std::isnan(profile.back().position))
        return fail("NaN in ramp pos_offsets — degenerate waveform configuration");

    const auto length = static_cast<std::size_t>(std::ceil(kTurnaroundCountsPerH * h)) + 1;
    MirrorVelocityLut lut;
    lut.table.resize(length);
    // Entries are visited with increasing x, so the count of samples below x only grows.
    std::size_t below = 0;
    for (std::size_t x = 0; x < length; ++x) {
        const double counts = static_cast<double>(x);
        while (below < profile.size() && profile[below].position < counts) ++below;
        double velocity;
        if (below == 0) {
            velocity = profile.front().velocity;
        } else if (below == profile.size()) {
            velocity = profile.back().velocity;
        } else {
            const ProfileSample& a = profile[below - 1];
            const ProfileSample& b = profile[below];
            const double fraction =
                std::clamp((counts - a.position) / (b.position - a.position), 0.0, 1.0);
            velocity = a.velocity + fraction * (b.velocity - a.velocity);
        }
        lut.table[x] = static_cast<float>(velocity);
    }
    // At the edge itself the mirror still moves at the linear speed.
    lut.table[0] = static_cast<float>(linear_velocity);

    lut.negated_table.resize(length);
    std::transform(lut.table.begin(), lut.table.end(), lut.negated_table.begin(),
                   [](float v) { return -v; });
    lut.lower_limit = centre_counts - half_width_counts;
    lut.upper_limit = centre_counts + half_width_counts;
    lut.linear_velocity = static_cast<float>(linear_velocity);
    lut.enabled = true;
    return lut;
}

bool is_linescan(const HalcynSensorState& state) {
    return state.sdl.frame_rate_fps == kLinescanFrameRateFps && state.sdl.hfov_deg == 0.0f;
}

MirrorVelocityLut mirror_lut_for_state(const HalcynSensorState& state) {
    // A static line does not sweep, so there is no mirror motion to correct.
    if (is_linescan(state)) return MirrorVelocityLut::zero_velocity();
    auto lut =
        build_mirror_lut(state.sdl.frame_rate_fps, state.sdl.hfov_deg, state.sdl.hfov_center_deg);
    if (!lut) {
        HLOG_WARN(kMirrorTarget,
                  "MirrorVelocityLut::build failed, using a zero-velocity LUT (no mirror-motion "
                  "Doppler correction): {}",
                  lut.error().full());
        return MirrorVelocityLut::zero_velocity();
    }
    return std::move(*lut);
}

MirrorParams MirrorParams::from_state(const HalcynSensorState& state) {
    const float offset = state.calibration.doppler_calibration_mirror_offset;
    MirrorParams params;
    params.k0 = state.calibration.doppler_calibration_mirror_bias;
    params.k1 = std::fabs(offset) > kOffsetEpsilon ? kMirrorGeometryK1 - offset : kDefaultK1;
    return params;
}

}  // namespace halcyn::dsp
