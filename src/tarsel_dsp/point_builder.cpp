// Block geometry (azimuth, mirror-motion correction) and the finished point of one channel.
#include <cmath>
#include <cstring>

#include "tarsel_dsp/constants.h"
#include "tarsel_dsp/point_generation.h"

namespace halcyn::dsp {
namespace {

constexpr float kEncoderUnitsPerCount = 0.001f;  // eccentricity polynomial argument scale
constexpr float kReflectancePolyEpsilon = 0.001f;
// Optical angle is twice the mechanical angle of the mirror.
constexpr float kOpticalPerMechanical = 2.0f;

constexpr float kDegPerCount = 0.002f;
constexpr float kHalfDegToRad = 0.008726646f;  // mechanical half of an optical degree
constexpr float kInvSqrt2 = 0.70710677f;
constexpr float kMirrorGeometry = 0.011384419f;
constexpr float kMinProjection = 1e-6f;

constexpr float kReflectanceScale = 0.8f;
constexpr int kRowsPerChannel = 32;
constexpr float kElevationRowSpan = 254.0f;

// The up message takes precedence when both are present. A block with neither falls back to count
// 0 and is still processed as if the mirror stood there.
std::int16_t block_encoder(const PeakPairBlock& block) {
    if (block.up_message) return block.up_message->encoder();
    if (block.down_message) return block.down_message->encoder();
    return 0;
}

float eccentric_azimuth_rad(std::int16_t encoder, const HalcynCalibrationState& calibration) {
    const float u =
        static_cast<float>(static_cast<int>(encoder) - calibration.encoder_azimuth_offset) *
        kEncoderUnitsPerCount;
    // Horner form of a fifth-degree polynomial in u. The added 1.0f makes the coefficients
    // deviations from an ideal encoder: with all six at zero the mechanical angle is u itself, so
    // 5000 counts past the offset give u = 5, 10 optical degrees and about 0.1745 rad.
    const float* a = calibration.encoder_eccentricity_coeffs;
    const float mechanical_deg =
        a[0] + u * ((a[1] + 1.0f) + u * (a[2] + u * (a[3] + u * (a[4] + u * a[5]))));
    return kOpticalPerMechanical * mechanical_deg * kDegToRad;
}

// Mirror angular velocity (degrees per second, signed by the sweep direction) at encoder
// count `encoder`; nothing when the count lies beyond the turnaround table.
std::optional<float> mirror_velocity(const MirrorVelocityLut& lut, std::int16_t encoder,
                                     bool reverse_sweep) {
    // The sign of the sweep is carried by the choice of table and by the sign of the linear
    // velocity, so both must be switched by the same flag.
    const std::vector<float>& table = reverse_sweep ? lut.table : lut.negated_table;
    const float linear = reverse_sweep ? lut.linear_velocity : -lut.linear_velocity;
    const std::int64_t e = encoder;
    std::int64_t index;
    // Between the limits, both included, the velocity is constant. Beyond them the index is the
    // distance past the nearer limit, so with an upper limit of 10000, count 10003 reads entry 3.
    // Both turnarounds share one table.
    if (e < lut.lower_limit)
        index = lut.lower_limit - e;
    else if (e > lut.upper_limit)
        index = e - lut.upper_limit;
    else
        return linear;
    if (index >= static_cast<std::int64_t>(table.size())) return std::nullopt;
    return table[static_cast<std::size_t>(index)];
}

// Radial-speed error that the moving mirror adds at encoder count `encoder`.
std::optional<float> mirror_speed_correction(std::int16_t encoder, std::uint8_t direction,
                                             const MirrorVelocityLut& lut,
                                             const MirrorParams& params, float factor) {
    // Directions 0 and 1 select the forward and reverse sweep. Another value has no velocity sign,
    // so no correction can be formed.
    if (direction > 1) return std::nullopt;
    const std::optional<float> omega = mirror_velocity(lut, encoder, direction == 1);
    if (!omega) return std::nullopt;

    // Counts become optical degrees and then mechanical radians: 5000 counts give 10 optical
    // degrees and theta of about 0.0873 rad. The raw count is used here, without the azimuth
    // offset or the eccentricity polynomial.
    const float theta = static_cast<float>(encoder) * kDegPerCount * kHalfDegToRad;
    const float s = std::sin(theta);
    const float co = std::cos(theta);
    // This equals -cos(theta - 45 degrees). It is a divisor below, once squared, so values near
    // zero are rejected before they can blow up the gain.
    const float a = -kInvSqrt2 * co - kInvSqrt2 * s;
    if (std::fabs(a) < kMinProjection) return std::nullopt;

    const float g = kMirrorGeometry * co - kMirrorGeometry * s;
    const float q = -kMirrorGeometry * co - kMirrorGeometry * s;
    // At count 0, s is 0 and co is 1, so a * a is 0.5, q equals -g, and the gain reduces to 2 *
    // (k1 + g). That makes a handy check after an edit.
    const float gain = (params.k1 + g) / (a * a) + ((kInvSqrt2 * co - kInvSqrt2 * s) / a) * q - g;
    // The factor scales the constant term k0 as well as the velocity term. 1 + 2 * s * co is (s +
    // co) squared, which is 2 * a * a, so it cancels the division by a * a in the first part of
    // the gain.
    return factor * ((1.0f + 2.0f * s * co) * gain * *omega * kHalfDegToRad + params.k0);
}

// Limits are inclusive and an absent limit rejects nothing. A NaN value fails both comparisons and
// so counts as inside; callers must deal with NaN separately.
bool outside(float value, const std::optional<float>& min, const std::optional<float>& max) {
    return (min && value < *min) || (max && value > *max);
}

// Channels 1 to 7 read entries 0 to 6. Channel 0 has no entry and is the unscaled reference at
// 1.0, as is a channel number out of range.
float channel_scale(int channel, const HalcynCalibrationState& calibration) {
    if (channel < 1 || channel > 7) return 1.0f;
    return calibration.reflectance_channel_scales[channel - 1];
}

}  // namespace

// Works out what the channels of one block have in common, so that the point builders need not
// repeat it. It does not fail: an unusable azimuth or direction is recorded in a flag, which
// build_point_linear() later turns into a drop reason.
BlockGeometry block_geometry(const PeakPairBlock& block, const DspSettings& settings,
                             const HalcynSensorState& state, const MirrorVelocityLut& lut,
                             const MirrorParams& params) {
    const HalcynCalibrationState& calibration = state.calibration;
    const std::int16_t encoder = block_encoder(block);

    BlockGeometry geometry;
    const float azimuth = eccentric_azimuth_rad(encoder, calibration);
    geometry.azimuth_valid = std::isfinite(azimuth);
    // A non-finite azimuth is replaced by 0 so that it does not reach the output points;
    // azimuth_valid is what tells this 0 from a real one.
    geometry.azimuth_rad = geometry.azimuth_valid ? azimuth : 0.0f;
    geometry.direction_valid = block.mirror_direction < 2;
    // One coefficient of magnitude 0.001 or more is enough to switch to the polynomial. A set such
    // as 0.0005, 0, 0, 0 counts as absent, and reflectance then falls back to the range-squared
    // rule.
    geometry.reflectance_poly_present = false;
    for (float coefficient : calibration.reflectance_poly_coeffs)
        if (std::fabs(coefficient) >= kReflectancePolyEpsilon)
            geometry.reflectance_poly_present = true;

    const float factor = settings.vel_corr_factor;
    // A zero or non-finite factor, or a disabled table, turns the correction off. When the
    // correction cannot be computed, the points keep their uncorrected speed and are not dropped
    // for it.
    if (std::isfinite(factor) && factor != 0.0f && lut.enabled) {
        if (auto correction =
                mirror_speed_correction(encoder, block.mirror_direction, lut, params, factor)) {
            geometry.speed_correction = *correction;
            geometry.correction_applies = true;
        }
    }
    return geometry;
}

CombinedPoint build_point(const PointInputs& inputs, const BlockGeometry& geometry,
                          const DspSettings& settings, const HalcynSensorState& state) {
    CombinedPoint point;
    build_point(inputs, geometry, settings, state, point);
    return point;
}

// Adds the decibel conversion to build_point_linear(), which leaves reflectance_db untouched.
void build_point(const PointInputs& inputs, const BlockGeometry& geometry,
                 const DspSettings& settings, const HalcynSensorState& state,
                 CombinedPoint& point) {
    point.reflectance_db =
        to_decibels_scalar(build_point_linear(inputs, geometry, settings, state, point));
}

// Fills the point and returns its linear reflectance. Checks run in order of priority, and apart
// from the bandwidth check they set a reason only while the point is still valid, so the first
// failure is the one reported. The measurements are computed for dropped points too.
float build_point_linear(const PointInputs& inputs, const BlockGeometry& geometry,
                         const DspSettings& settings, const HalcynSensorState& state,
                         CombinedPoint& point) {
    const HalcynCalibrationState& calibration = state.calibration;
    DropReason reason = inputs.drop_reason;

    const float bandwidth = bandwidth_in_use(settings, state);
    // This overrides even a drop reason that came in with the inputs. The negated form also
    // catches NaN.
    if (!(std::isfinite(bandwidth) && bandwidth > 0.0f)) reason = DropReason::kBandwidthInvalid;

    // Ranges are measured from the sensor datum, not from the optical origin.
    float range = inputs.range_m;
    // The raw range is checked before the datum shift because the shift could hide a bad value: a
    // raw 0 with a delta of -0.5 would become a plausible 0.5 m. Non-finite values are tested
    // before the sign, so minus infinity is reported as kRangeZero.
    if (reason == DropReason::kValid) {
        if (range == 0.0f || !std::isfinite(range))
            reason = DropReason::kRangeZero;
        else if (range < 0.0f)
            reason = DropReason::kRangeNegative;
    }
    range -= calibration.datum_delta_x_m;
    // The shift can itself make a good range unusable: 0.2 m with a delta of 0.5 becomes -0.3 m
    // and is dropped as kRangeNegative.
    if (reason == DropReason::kValid) {
        if (range == 0.0f || !std::isfinite(range))
            reason = DropReason::kRangeZero;
        else if (range < 0.0f)
            reason = DropReason::kRangeNegative;
    }
    // Keeps NaN and infinity out of the stored range and of the reflectance formulas below, which
    // also run for dropped points.
    if (!std::isfinite(range)) range = 0.0f;

    if (reason == DropReason::kValid && !geometry.direction_valid)
        reason = DropReason::kDirectionUnknown;
    else if (reason == DropReason::kValid && !geometry.azimuth_valid)
        reason = DropReason::kCalibrationUnusable;

    float speed = inputs.speed_mps;
    if (geometry.correction_applies) speed -= geometry.speed_correction;

    // Row 0 is the top of the field of view; the 128 channel rows span it in 254 steps.
    const auto row = static_cast<std::uint8_t>(
        (static_cast<int>(inputs.elevation_base_row) + kRowsPerChannel * inputs.channel) & 0xFF);
    // Row 0 maps to +fov / 2, row 127 to 0 and row 254 to -fov / 2.
    const float fov = settings.elevation_fov_rad;
    const float elevation = fov / 2.0f - static_cast<float>(row) * fov / kElevationRowSpan;

    const DspBounds& bounds = settings.bounds;
    // The bounds see the datum-shifted range and the corrected speed, not the raw inputs. If
    // several are violated, the first in this order is reported.
    if (reason == DropReason::kValid && geometry.direction_valid && geometry.azimuth_valid) {
        if (outside(range, bounds.range_min, bounds.range_max))
            reason = DropReason::kRangeBounds;
        else if (outside(speed, bounds.doppler_min, bounds.doppler_max))
            reason = DropReason::kDopplerBounds;
        else if (outside(geometry.azimuth_rad, bounds.azimuth_min_rad, bounds.azimuth_max_rad))
            reason = DropReason::kAzimuthBounds;
        else if (outside(elevation, bounds.elevation_min_rad, bounds.elevation_max_rad))
            reason = DropReason::kElevationBounds;
    }

    const float noise_sum = inputs.reference_noise + inputs.partner_noise;
    // A ratio of sums, not a sum of ratios: magnitudes 30 and 10 over noises 2 and 2 give 10.
    // Zero, negative or NaN noise gives 0 instead of a division.
    const float snr = noise_sum > 0.0f
                          ? (inputs.reference_magnitude + inputs.partner_magnitude) / noise_sum
                          : 0.0f;

    float detection;  // linear reflectance before the dB conversion
    if (geometry.reflectance_poly_present) {
        const float* b = calibration.reflectance_poly_coeffs;
        const float poly = b[0] + range * (b[1] + range * (b[2] + range * b[3]));
        // Written as a negation so that a NaN polynomial is dropped as well. The division below
        // still runs, but the point already carries a drop reason.
        if (reason == DropReason::kValid && !(poly > 0.0f))
            reason = DropReason::kCalibrationUnusable;
        detection = snr / poly * kReflectanceScale / channel_scale(inputs.channel, calibration);
    } else {
        // Without a calibration polynomial the signal is compensated for distance by the square of
        // the range: an SNR of 10 at 20 m gives 4000.
        detection = snr * range * range;
    }
    point.range_m = range;
    point.speed_mps = speed;
    point.azimuth_rad = geometry.azimuth_rad;
    point.elevation_rad = elevation;
    point.snr = snr;
    point.azimuth_index = inputs.azimuth_index;
    point.elevation_row = row;
    point.drop_reason = reason;
    point.combine_method = inputs.combine_method;
    return detection;
}

namespace {

// Four channels per lane group: the width every x86-64 computes in one instruction.
constexpr std::size_t kPointLanes = 4;
// build_points_linear() advances by whole groups, so a remainder would make the last group run
// past the end of the arrays.
static_assert(kChannels % kPointLanes == 0);
using FloatLanes = float __attribute__((vector_size(sizeof(float) * kPointLanes)));
using IntLanes = std::int32_t __attribute__((vector_size(sizeof(float) * kPointLanes)));

// Infinity and NaN have all eight exponent bits set. The mask after the shift removes the copies
// of the sign bit. The result is -1 in finite lanes and 0 in the others, which is what the bitwise
// operators below rely on.
IntLanes finite_lanes(const FloatLanes& x) {
    IntLanes bits;
    std::memcpy(&bits, &x, sizeof bits);
    return ((bits >> 23) & 0xFF) != 0xFF;
}

// Lane form of outside(), with the same inclusive limits and the same treatment of NaN. Violating
// lanes come back as all ones.
IntLanes outside_lanes(const FloatLanes& value, const std::optional<float>& min,
                       const std::optional<float>& max) {
    IntLanes out{};
    if (min) out |= value < *min;
    if (max) out |= value > *max;
    return out;
}

// The points of channels first .. first + 3; see build_point_linear() for the rules.
void build_four_points(const PointInputs* in, const BlockGeometry& geometry,
                       const DspSettings& settings, const HalcynSensorState& state,
                       CombinedPoint* out, float* linear) {
    // The steps below follow build_point_linear() one by one, so a rule or an order changed there
    // must be changed here too, or the two paths disagree.
    const HalcynCalibrationState& calibration = state.calibration;
    // Gathers one member, given as a pointer to member, from four consecutive inputs into a
    // vector.
    const auto lanes_of = [in](auto field) {
        return FloatLanes{in[0].*field, in[1].*field, in[2].*field, in[3].*field};
    };
    const auto code = [](DropReason reason) {
        return static_cast<std::int32_t>(reason);
    };
    // Reasons are held as 32-bit integers, the width of a float lane, so that masks from float
    // comparisons can select them directly.
    IntLanes reason{code(in[0].drop_reason), code(in[1].drop_reason), code(in[2].drop_reason),
                    code(in[3].drop_reason)};
    // A reason is only given to lanes that are still valid, in the order of the scalar rules.
    const auto drop_where = [&reason, &code](const IntLanes& condition, DropReason why) {
        // The condition must hold 0 or -1 per lane, since it is combined with the validity mask
        // bit by bit.
        const IntLanes valid = reason == code(DropReason::kValid);
        reason = condition & valid ? IntLanes{} + code(why) : reason;
    };
    const IntLanes everywhere = IntLanes{} - 1;

    const float bandwidth = bandwidth_in_use(settings, state);
    // A plain assignment instead of drop_where(), because an invalid bandwidth also replaces
    // reasons that came with the inputs.
    if (!(std::isfinite(bandwidth) && bandwidth > 0.0f))
        reason = IntLanes{} + code(DropReason::kBandwidthInvalid);

    FloatLanes range = lanes_of(&PointInputs::range_m);
    // The lambda captures range by reference, so the second call tests the shifted values.
    // kRangeZero goes first to claim minus infinity, as in the scalar code.
    const auto check_range = [&] {
        drop_where((range == 0.0f) | ~finite_lanes(range), DropReason::kRangeZero);
        drop_where(range < 0.0f, DropReason::kRangeNegative);
    };
    check_range();
    range -= calibration.datum_delta_x_m;
    check_range();
    range = finite_lanes(range) ? range : FloatLanes{};

    if (!geometry.direction_valid)
        drop_where(everywhere, DropReason::kDirectionUnknown);
    else if (!geometry.azimuth_valid)
        drop_where(everywhere, DropReason::kCalibrationUnusable);

    FloatLanes speed = lanes_of(&PointInputs::speed_mps);
    if (geometry.correction_applies) speed -= geometry.speed_correction;

    IntLanes row{};
    // The row wraps at 256: base row 5 on channel 2 gives 69, while base row 40 on channel 7 gives
    // 264 and wraps to 8.
    for (std::size_t k = 0; k < kPointLanes; ++k)
        row[k] =
            (static_cast<int>(in[k].elevation_base_row) + kRowsPerChannel * in[k].channel) & 0xFF;
    const float fov = settings.elevation_fov_rad;
    const FloatLanes elevation =
        fov / 2.0f - __builtin_convertvector(row, FloatLanes) * fov / kElevationRowSpan;

    const DspBounds& bounds = settings.bounds;
    if (geometry.direction_valid && geometry.azimuth_valid) {
        drop_where(outside_lanes(range, bounds.range_min, bounds.range_max),
                   DropReason::kRangeBounds);
        drop_where(outside_lanes(speed, bounds.doppler_min, bounds.doppler_max),
                   DropReason::kDopplerBounds);
        // One azimuth serves the whole block, so a scalar test is enough, but it must stay between
        // the Doppler and elevation tests to keep the priority of reasons.
        if (outside(geometry.azimuth_rad, bounds.azimuth_min_rad, bounds.azimuth_max_rad))
            drop_where(everywhere, DropReason::kAzimuthBounds);
        drop_where(outside_lanes(elevation, bounds.elevation_min_rad, bounds.elevation_max_rad),
                   DropReason::kElevationBounds);
    }

    const FloatLanes noise_sum =
        lanes_of(&PointInputs::reference_noise) + lanes_of(&PointInputs::partner_noise);
    const FloatLanes magnitude_sum =
        lanes_of(&PointInputs::reference_magnitude) + lanes_of(&PointInputs::partner_magnitude);
    // The division runs in all four lanes and the selection then discards the quotients of lanes
    // without positive noise.
    const FloatLanes snr = noise_sum > 0.0f ? magnitude_sum / noise_sum : FloatLanes{};

    FloatLanes detection;
    if (geometry.reflectance_poly_present) {
        const float* b = calibration.reflectance_poly_coeffs;
        const FloatLanes poly = b[0] + range * (b[1] + range * (b[2] + range * b[3]));
        // Inverting the comparison drops NaN lanes too, which a test for poly <= 0 would let
        // through.
        drop_where(~(poly > 0.0f), DropReason::kCalibrationUnusable);
        const FloatLanes scale{
            channel_scale(in[0].channel, calibration), channel_scale(in[1].channel, calibration),
            channel_scale(in[2].channel, calibration), channel_scale(in[3].channel, calibration)};
        detection = snr / poly * kReflectanceScale / scale;
    } else {
        detection = snr * range * range;
    }
    // Copying bytes puts no vector alignment demand on the caller's array.
    std::memcpy(linear, &detection, sizeof detection);
    for (std::size_t k = 0; k < kPointLanes; ++k) {
        CombinedPoint& point = out[k];
        point.range_m = range[k];
        point.speed_mps = speed[k];
        point.azimuth_rad = geometry.azimuth_rad;
        point.elevation_rad = elevation[k];
        point.snr = snr[k];
        point.azimuth_index = in[k].azimuth_index;
        point.elevation_row = static_cast<std::uint8_t>(row[k]);
        point.drop_reason = static_cast<DropReason>(reason[k]);
        point.combine_method = in[k].combine_method;
    }
}

}  // namespace

// Leaves reflectance_db unset in the points. The caller has to convert the linear values to
// decibels and store them itself.
void build_points_linear(const std::array<PointInputs, kChannels>& inputs,
                         const BlockGeometry& geometry, const DspSettings& settings,
                         const HalcynSensorState& state, std::array<CombinedPoint, kChannels>& out,
                         DecibelLanes& linear) {
    for (std::size_t first = 0; first < kChannels; first += kPointLanes)
        build_four_points(&inputs[first], geometry, settings, state, &out[first], &linear[first]);
}

}  // namespace halcyn::dsp
