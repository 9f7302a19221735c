/*
 * Checks how a combined peak pair becomes an output point, in two stages. block_geometry turns the
 * encoders, mirror direction and calibration of a PeakPairBlock into values that a whole block
 * shares: azimuth, speed correction and validity flags. build_point then applies such a
 * BlockGeometry to one channel's PointInputs and settles range, speed, elevation, SNR, reflectance
 * and the drop reason. Both stages are held to literal expected values. The block-wide builder is
 * held to the one-point builder instead, bit for bit, so a change to the arithmetic or order of
 * operations in just one of them fails here.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dsp_test_support.h"
#include "tarsel_dsp/point_generation.h"

namespace halcyn::dsp {
namespace {

using testing::make_message;
using testing::RawRamp;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// An empty optional leaves that half's message out of the block, which is how the cases tell a
// missing half from one whose encoder reads 0. The default mirror_direction of 1 is the
// counter-clockwise sense in the speed correction cases below.
PeakPairBlock block_with_encoders(std::optional<std::int16_t> up_encoder,
                                  std::optional<std::int16_t> down_encoder,
                                  std::uint8_t mirror_direction = 1) {
    PeakPairBlock block;
    if (up_encoder) {
        RawRamp up;
        up.encoder = *up_encoder;
        block.up_message = make_message(up);
    }
    if (down_encoder) {
        RawRamp down;
        // Marks the ramp as the down half; the up ramp above keeps the default type.
        down.ramp_type = 1;
        down.encoder = *down_encoder;
        block.down_message = make_message(down);
    }
    block.mirror_direction = mirror_direction;
    return block;
}

TEST(BlockGeometry, AzimuthFromTheEccentricityPolynomial) {
    // up and down are the encoder readings of the two halves, offset is the calibrated encoder
    // zero, coeffs run from the constant term a0 to a5, and azimuth is the expected angle in
    // radians. The linear term acts as a1 + 1, so all-zero coefficients give the plain encoder
    // angle rather than zero.
    struct Case {
        const char* name;
        std::optional<std::int16_t> up, down;
        std::int16_t offset;
        std::array<float, 6> coeffs;
        double azimuth;
    };
    const Case cases[] = {
        // u = 1000 * 0.001 = 1: 2 * 1 deg.
        {"identity", 1000, std::nullopt, 0, {}, 0.034906584},
        // u = (3000 - 1000) * 0.001 = 2: 0.5 + 1.1*2 + 0.2*4 + 0.01*32 = 3.82 deg, doubled.
        {"polynomial", 3000, std::nullopt, 1000, {0.5f, 0.1f, 0.2f, 0.0f, 0.0f, 0.01f}, 0.13334315},
        // a3 and a4: u = -2: 0.05*(-8) + 0.02*16 = -0.08; plus (a1 + 1) * u = -2.
        {"odd and even terms",
         -2000,
         std::nullopt,
         0,
         {0.0f, 0.0f, 0.0f, 0.05f, 0.02f, 0.0f},
         2 * -2.08 * 0.017453292},
        {"down encoder when the up half is absent", std::nullopt, -1000, 0, {}, -0.034906584},
        {"up encoder wins", 1000, 2000, 0, {}, 0.034906584},
        // No message: encoder 0; u = (0 - 500) * 0.001 = -0.5.
        {"no message", std::nullopt, std::nullopt, 500, {}, -0.017453292},
    };
    const DspSettings settings;
    for (const Case& c : cases) {
        HalcynSensorState state = testing::sweeping_state();
        state.calibration.encoder_azimuth_offset = c.offset;
        // The calibration holds a plain array, so the six coefficients are copied element by
        // element; the source must not be longer than that array.
        std::copy(c.coeffs.begin(), c.coeffs.end(), state.calibration.encoder_eccentricity_coeffs);
        // The velocity table and mirror parameters are left empty because they bear on the speed
        // correction alone. Azimuth has to come out right and be flagged valid without them.
        const BlockGeometry geometry = block_geometry(block_with_encoders(c.up, c.down), settings,
                                                      state, MirrorVelocityLut{}, {});
        EXPECT_TRUE(geometry.azimuth_valid) << c.name;
        EXPECT_NEAR(geometry.azimuth_rad, c.azimuth, 1e-7) << c.name;
    }
}

TEST(BlockGeometry, ValidityFlags) {
    const DspSettings settings;
    HalcynSensorState state = testing::sweeping_state();
    for (float bad : {kNaN, kInf}) {
        // Encoder 1000 gives u = 1, so the bad coefficient is multiplied by a non-zero power and
        // reaches the sum. The result must be flagged and stored as exactly 0, so that no NaN or
        // infinity travels on in azimuth_rad.
        state.calibration.encoder_eccentricity_coeffs[2] = bad;
        const BlockGeometry geometry =
            block_geometry(block_with_encoders(1000, std::nullopt), settings, state, {}, {});
        EXPECT_FALSE(geometry.azimuth_valid);
        EXPECT_EQ(geometry.azimuth_rad, 0.0f);
    }

    // A fresh state drops the infinite coefficient that the loop above left behind.
    state = testing::sweeping_state();
    for (std::uint8_t direction : {0, 1, 2, 255}) {
        const BlockGeometry geometry = block_geometry(
            block_with_encoders(0, std::nullopt, direction), settings, state, {}, {});
        // Just 0 and 1 are known directions. The values 2 and 255 cover the first one past the
        // range and the largest the byte can hold.
        EXPECT_EQ(geometry.direction_valid, direction < 2) << int(direction);
    }

    struct PolyCase {
        std::array<float, 4> coeffs;
        bool present;
    };
    // Presence is judged coefficient by coefficient on its magnitude, with 0.001 already counting.
    // The third row shows that magnitudes are not added up: 0.0009 + 0.0009 + 0.0005 = 0.0023
    // would pass 0.001, yet the polynomial counts as absent. The fourth row shows that a negative
    // coefficient counts too.
    const PolyCase polys[] = {
        {{0.0f, 0.0f, 1.0f, 0.0f}, true},
        {{0.0f, 0.0f, 0.0f, 0.0f}, false},
        {{0.0009f, -0.0009f, 0.0005f, 0.0f}, false},
        {{0.0f, 0.0f, 0.0f, -0.001f}, true},
        {{0.001f, 0.0f, 0.0f, 0.0f}, true},
    };
    for (const PolyCase& p : polys) {
        std::copy(p.coeffs.begin(), p.coeffs.end(), state.calibration.reflectance_poly_coeffs);
        EXPECT_EQ(block_geometry(block_with_encoders(0, std::nullopt), settings, state, {}, {})
                      .reflectance_poly_present,
                  p.present)
            << p.coeffs[0] << " " << p.coeffs[1] << " " << p.coeffs[2] << " " << p.coeffs[3];
    }
}

// Mirror-motion correction, worked in 32-bit floats. At encoder 0: theta = 0, s = 0, co = 1,
// a = -0.70710677, a^2 = 0.5, g = 0.011384419, q = -g, so G = 2 (k1 + g) = -0.007000002
// with the default k1; correction = (G * omega * 0.008726646 + k0) * factor.
TEST(BlockGeometry, MirrorSpeedCorrection) {
    // Inside the limits the mirror runs at the constant speed V. Beyond them the speed comes from
    // the table at index |encoder| - 15000, so 15001 reads table[1] and 15910 reads the last
    // entry, 910. The result is tested before it is dereferenced, since building the table can
    // fail.
    auto lut = build_mirror_lut(10.0f, 60.0f, 0.0f);  // limits +-15000, V = 666.90962
    ASSERT_TRUE(lut);
    struct Case {
        const char* name;
        std::int16_t encoder;
        std::uint8_t direction;
        MirrorParams params;
        float factor;
        // An empty value means that correction_applies must be false; the number in
        // speed_correction is then not looked at.
        std::optional<double> correction;
    };
    // k0 is added after the speed term, so it survives when the mirror stands still and can be
    // seen alone at the table end. The second set has k0 = 0, which leaves the half-factor case
    // with the speed term alone.
    const MirrorParams bias{.k0 = 0.0001f, .k1 = -0.01488442f};
    const MirrorParams offset{.k0 = 0.0f, .k1 = -0.013384419f};
    const Case cases[] = {
        // -0.007000002 * 666.90962 * 0.008726646 + 0.0001
        {"CCW inside the sweep uses V", 0, 1, bias, 1.0f, -0.0406392},
        {"CW inside the sweep uses -V", 0, 0, bias, 1.0f, 0.0408392},
        // One count beyond the edge: omega = table[1] = 666.90220; theta = 0.26181 rad.
        {"CCW one count past the upper edge", 15001, 1, bias, 1.0f, -0.0794530},
        {"CW one count past the lower edge, half factor", -15001, 0, offset, 0.5f, -0.00325171},
        // Last entry: the mirror stands still, only the bias remains.
        {"standstill at the table end", 15910, 1, bias, 1.0f, 0.0001},
        {"beyond the table", 15911, 1, bias, 1.0f, std::nullopt},
        {"beyond the table below", -15911, 0, bias, 1.0f, std::nullopt},
        {"factor 0 disables", 0, 1, bias, 0.0f, std::nullopt},
        {"NaN factor disables", 0, 1, bias, kNaN, std::nullopt},
        {"infinite factor disables", 0, 1, bias, kInf, std::nullopt},
        {"unknown direction", 0, 2, bias, 1.0f, std::nullopt},
    };
    const HalcynSensorState state = testing::sweeping_state();
    for (const Case& c : cases) {
        DspSettings settings;
        settings.vel_corr_factor = c.factor;
        const BlockGeometry geometry =
            block_geometry(block_with_encoders(c.encoder, std::nullopt, c.direction), settings,
                           state, *lut, c.params);
        // A mismatch here ends the whole test, so later cases do not run. The flag is compared
        // first because the number has a meaning only when the correction applies.
        ASSERT_EQ(geometry.correction_applies, c.correction.has_value()) << c.name;
        if (c.correction) {
            EXPECT_NEAR(geometry.speed_correction, *c.correction, 2e-6) << c.name;
        }
    }

    // A zero-velocity table switches the correction off altogether, even at encoder 0 with a
    // non-zero k0. This differs from the table end above, where the speed is also zero but the
    // correction still applies and yields the bias 0.0001.
    const BlockGeometry disabled =
        block_geometry(block_with_encoders(0, std::nullopt), DspSettings{}, state,
                       MirrorVelocityLut::zero_velocity(), bias);
    EXPECT_FALSE(disabled.correction_applies);
}

// The base point: channel 0 at row 126, 30 m, 1 m/s, SNR (600 + 400) / (4 + 6) = 100,
// azimuth 0.1 rad, no correction, neutral calibration.
struct PointCase {
    const char* name;
    // Changes the base point in place before it is built. Each case starts from fresh copies, so
    // edits do not add up from one case to the next.
    std::function<void(PointInputs&, BlockGeometry&, DspSettings&, HalcynSensorState&)> edit;
    // The drop reason as a bare number, which pins the enumerator values themselves: renumbering
    // DropReason breaks these cases even if the logic stays the same.
    std::uint8_t reason;
};

PointInputs base_inputs() {
    PointInputs inputs;
    inputs.channel = 0;
    inputs.azimuth_index = 77;
    // With channel 0 this is also the final row. It lies one step above the centre row 127, so its
    // elevation is small but not zero and a bound can be placed closely on either side of it.
    inputs.elevation_base_row = 126;
    // SNR is the ratio of the sums, 1000 / 10 = 100. Adding the two separate ratios would give 150
    // + 66.7 instead, so the uneven values tell the two formulas apart.
    inputs.reference_magnitude = 600.0f;
    inputs.reference_noise = 4.0f;
    inputs.partner_magnitude = 400.0f;
    inputs.partner_noise = 6.0f;
    inputs.range_m = 30.0f;
    inputs.speed_mps = 1.0f;
    inputs.combine_method = CombineMethod::kOwnTwinWithRemoval;
    inputs.drop_reason = DropReason::kValid;
    return inputs;
}

BlockGeometry base_geometry() {
    BlockGeometry geometry;
    geometry.azimuth_rad = 0.1f;
    geometry.azimuth_valid = true;
    geometry.direction_valid = true;
    geometry.reflectance_poly_present = true;
    return geometry;
}

// The block builder against the one-point builder, channel by channel: every field and the
// linear reflectance bit for bit (NaN matches NaN).
void expect_block_matches_points(const std::array<PointInputs, kChannels>& inputs,
                                 const BlockGeometry& geometry, const DspSettings& settings,
                                 const HalcynSensorState& state, const std::string& name) {
    std::array<CombinedPoint, kChannels> block{};
    DecibelLanes block_linear{};
    // One call fills all lanes, while the loop below builds the same points singly from the same
    // geometry, settings and state. Callers set inputs[j].channel to j, so lane and channel agree.
    build_points_linear(inputs, geometry, settings, state, block, block_linear);
    // Comparing bits separates +0 from -0, which == would treat as equal. NaNs are matched by kind
    // alone, since their sign and payload may differ between two ways of computing the same thing.
    const auto same = [](float a, float b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
               (std::isnan(a) && std::isnan(b));
    };
    for (std::size_t j = 0; j < kChannels; ++j) {
        CombinedPoint point{};
        const float linear = build_point_linear(inputs[j], geometry, settings, state, point);
        const CombinedPoint& got = block[j];
        SCOPED_TRACE(name + ", channel " + std::to_string(j));
        EXPECT_EQ(got.drop_reason, point.drop_reason);
        EXPECT_EQ(got.combine_method, point.combine_method);
        EXPECT_EQ(got.azimuth_index, point.azimuth_index);
        EXPECT_EQ(got.elevation_row, point.elevation_row);
        EXPECT_TRUE(same(got.range_m, point.range_m)) << got.range_m << " vs " << point.range_m;
        EXPECT_TRUE(same(got.speed_mps, point.speed_mps));
        EXPECT_TRUE(same(got.azimuth_rad, point.azimuth_rad));
        EXPECT_TRUE(same(got.elevation_rad, point.elevation_rad));
        EXPECT_TRUE(same(got.snr, point.snr));
        EXPECT_TRUE(same(block_linear[j], linear)) << block_linear[j] << " vs " << linear;
    }
}

TEST(BuildPoint, DropReasons) {
    using I = PointInputs;
    using G = BlockGeometry;
    using S = DspSettings;
    using H = HalcynSensorState;
    // Beyond the single faults, the table fixes which reason wins when several apply. A bad
    // bandwidth replaces even an incoming reason, an unknown direction comes before a bad azimuth,
    // the range bound comes before the speed and azimuth bounds, and a bound comes before the
    // reflectance polynomial.
    const PointCase cases[] = {
        {"valid", [](I&, G&, S&, H&) {}, 1},
        {"incoming reason kept", [](I& i, G&, S&, H&) { i.drop_reason = DropReason::kNoSupport; },
         31},
        {"bandwidth zero", [](I&, G&, S&, H& h) { h.calibration.chirp_bandwidth_hz = 0; }, 45},
        {"bandwidth negative", [](I&, G&, S&, H& h) { h.calibration.chirp_bandwidth_hz = -1e9f; },
         45},
        {"bandwidth NaN", [](I&, G&, S&, H& h) { h.calibration.chirp_bandwidth_hz = kNaN; }, 45},
        {"bandwidth infinite", [](I&, G&, S&, H& h) { h.calibration.chirp_bandwidth_hz = kInf; },
         45},
        {"bad bandwidth replaces an incoming reason",
         [](I& i, G&, S&, H& h) {
             i.drop_reason = DropReason::kNoCandidate;
             h.calibration.chirp_bandwidth_hz = 0;
         },
         45},
        {"override stands in for a missing bandwidth",
         [](I&, G&, S& s, H& h) {
             // The setting takes the place of the calibrated bandwidth, so a calibration of 0 does
             // no harm here. The next case is the reverse: a NaN override drops the point although
             // the calibration is good, so a bad override is not passed over in favour of the
             // calibrated value.
             h.calibration.chirp_bandwidth_hz = 0;
             s.bandwidth_hz = 2e9f;
         },
         1},
        {"bad override", [](I&, G&, S& s, H&) { s.bandwidth_hz = kNaN; }, 45},
        {"range zero", [](I& i, G&, S&, H&) { i.range_m = 0; }, 41},
        {"range NaN", [](I& i, G&, S&, H&) { i.range_m = kNaN; }, 41},
        {"range infinite", [](I& i, G&, S&, H&) { i.range_m = kInf; }, 41},
        {"range negative", [](I& i, G&, S&, H&) { i.range_m = -1; }, 42},
        {"range 0.05 behind a 0.1 datum",
         [](I& i, G&, S&, H& h) {
             // 0.05 - 0.1 = -0.05: a range that is positive as measured turns negative once the
             // datum is taken off.
             i.range_m = 0.05f;
             h.calibration.datum_delta_x_m = 0.1f;
         },
         42},
        {"range at the datum",
         [](I& i, G&, S&, H& h) {
             // 0.1 - 0.1 = 0, which counts as a zero range (41) and not as a negative one (42).
             i.range_m = 0.1f;
             h.calibration.datum_delta_x_m = 0.1f;
         },
         41},
        {"negative range is judged before the datum",
         [](I& i, G&, S&, H& h) {
             // -0.05 - (-0.1) = +0.05 would pass if the corrected range alone were tested. The
             // sign of the raw range therefore has to be judged before the datum is subtracted.
             i.range_m = -0.05f;
             h.calibration.datum_delta_x_m = -0.1f;
         },
         42},
        {"direction unknown", [](I&, G& g, S&, H&) { g.direction_valid = false; }, 43},
        {"azimuth invalid", [](I&, G& g, S&, H&) { g.azimuth_valid = false; }, 44},
        {"direction before azimuth",
         [](I&, G& g, S&, H&) {
             g.direction_valid = false;
             g.azimuth_valid = false;
         },
         43},
        {"range beyond max", [](I&, G&, S& s, H&) { s.bounds.range_max = 20; }, 81},
        {"range below min", [](I&, G&, S& s, H&) { s.bounds.range_min = 40; }, 81},
        {"range bound sees the datum-corrected range",
         [](I& i, G&, S& s, H& h) {
             // 30.05 - 0.1 = 29.95 lies within the limit of 30, while the raw range would be
             // dropped with 81.
             i.range_m = 30.05f;
             h.calibration.datum_delta_x_m = 0.1f;
             s.bounds.range_max = 30;
         },
         1},
        {"speed beyond max", [](I&, G&, S& s, H&) { s.bounds.doppler_max = 0.5f; }, 82},
        {"speed below min", [](I&, G&, S& s, H&) { s.bounds.doppler_min = 2; }, 82},
        {"correction brings the speed inside",
         [](I&, G& g, S& s, H&) {
             // The correction is subtracted: 1 - 0.75 = 0.25, which is within 0.5.
             s.bounds.doppler_max = 0.5f;
             g.speed_correction = 0.75f;
             g.correction_applies = true;
         },
         1},
        {"correction that does not apply is ignored",
         [](I&, G& g, S& s, H&) {
             // The same numbers with correction_applies left at its default: the speed stays 1 and
             // exceeds 0.5, so a stale speed_correction has no effect while the flag is off.
             s.bounds.doppler_max = 0.5f;
             g.speed_correction = 0.75f;
         },
         82},
        {"azimuth beyond max", [](I&, G&, S& s, H&) { s.bounds.azimuth_max_rad = 0.05f; }, 83},
        {"azimuth below min", [](I&, G&, S& s, H&) { s.bounds.azimuth_min_rad = 0.2f; }, 83},
        // Row 126 is at +0.0020614 rad.
        {"elevation beyond max", [](I&, G&, S& s, H&) { s.bounds.elevation_max_rad = 0.002f; }, 84},
        {"elevation below min", [](I&, G&, S& s, H&) { s.bounds.elevation_min_rad = 0.0021f; }, 84},
        {"elevation inside",
         [](I&, G&, S& s, H&) {
             s.bounds.elevation_min_rad = 0.002f;
             s.bounds.elevation_max_rad = 0.0021f;
         },
         1},
        {"first bound wins",
         [](I&, G&, S& s, H&) {
             // The base point breaks all three limits at once (30 > 20, 1 > 0.5, 0.1 > 0.05), and
             // the range bound is the one reported.
             s.bounds.range_max = 20;
             s.bounds.doppler_max = 0.5f;
             s.bounds.azimuth_max_rad = 0.05f;
         },
         81},
        {"bounds skip dropped points",
         [](I& i, G&, S& s, H&) {
             // At 30 m the point is also beyond the range limit, but the reason it came in with
             // must not be overwritten by 81.
             i.drop_reason = DropReason::kNoSupport;
             s.bounds.range_max = 20;
         },
         31},
        {"reflectance polynomial not positive",
         [](I&, G&, S&, H& h) {
             h.calibration.reflectance_poly_coeffs[0] = -1;
             // The r^2 term has to go as well: with its neutral coefficient of 1 the polynomial
             // would be 900 - 1 = 899 at 30 m and stay positive. The resulting reason, 44, is the
             // same number that an invalid azimuth gives.
             h.calibration.reflectance_poly_coeffs[2] = 0;
         },
         44},
        // 1 - 0.1 r: -2 at 30 m, 0.5 at 5 m.
        {"polynomial negative at the point's range",
         [](I&, G&, S&, H& h) {
             h.calibration.reflectance_poly_coeffs[0] = 1;
             h.calibration.reflectance_poly_coeffs[1] = -0.1f;
             h.calibration.reflectance_poly_coeffs[2] = 0;
         },
         44},
        {"polynomial positive at the point's range",
         [](I& i, G&, S&, H& h) {
             i.range_m = 5;
             h.calibration.reflectance_poly_coeffs[0] = 1;
             h.calibration.reflectance_poly_coeffs[1] = -0.1f;
             h.calibration.reflectance_poly_coeffs[2] = 0;
         },
         1},
        {"absent polynomial is not evaluated",
         [](I&, G& g, S&, H& h) {
             g.reflectance_poly_present = false;
             h.calibration.reflectance_poly_coeffs[0] = -1;
         },
         1},
        {"bound wins over the polynomial",
         [](I&, G&, S& s, H& h) {
             s.bounds.range_max = 20;
             h.calibration.reflectance_poly_coeffs[0] = -1;
             h.calibration.reflectance_poly_coeffs[2] = 0;
         },
         81},
    };
    // Moves the edited point to the next lane with each case, so that faults tied to a lane
    // position can show up.
    std::size_t case_lane = 0;
    for (const PointCase& c : cases) {
        PointInputs inputs = base_inputs();
        BlockGeometry geometry = base_geometry();
        DspSettings settings;
        HalcynSensorState state = testing::sweeping_state();
        // The edit runs before both builders, so they see the same changed geometry, settings and
        // state. Those three are shared by the whole block: an edit to them touches every lane,
        // while an edit to the inputs touches one lane only.
        c.edit(inputs, geometry, settings, state);
        const CombinedPoint point = build_point(inputs, geometry, settings, state);
        EXPECT_EQ(std::to_underlying(point.drop_reason), c.reason) << c.name;
        EXPECT_EQ(point.combine_method, CombineMethod::kOwnTwinWithRemoval) << c.name;
        EXPECT_EQ(point.azimuth_index, 77) << c.name;
        // The block builder gives the same, with the case in one lane among base points.
        std::array<PointInputs, kChannels> block;
        for (std::size_t j = 0; j < kChannels; ++j) {
            block[j] = j == case_lane % kChannels ? inputs : base_inputs();
            // The channel is overwritten to match the lane, so an edited point in lane 2 is built
            // as channel 2 and gets another elevation row than in the single call above. That is
            // why the block is compared with the one-point builder and not with c.reason.
            block[j].channel = static_cast<int>(j);
        }
        ++case_lane;
        expect_block_matches_points(block, geometry, settings, state, c.name);
    }
}

// Random blocks, special values included, through both builders.
TEST(BuildPoint, BlockBuilderMatchesTheOnePointBuilder) {
    // The fixed seed repeats the same run on each call. The generator's sequence is set by the
    // standard but uniform_real_distribution is not, so another standard library may draw other
    // values.
    std::mt19937 random(7);
    // Both zeros, the non-finite values, a subnormal (1e-40) and a value near the float maximum
    // (3e38), whose products overflow. These are the inputs on which two differently arranged
    // computations are most likely to part ways.
    const float specials[] = {0.0f, -0.0f, kNaN, kInf, -kInf, 1e-40f, 0.1f, -0.1f, 3e38f};
    const auto value = [&](float low, float high) {
        // About one draw in eight ignores low and high and returns a special value, so callers
        // must not rely on the given range.
        if (random() % 8 == 0) return specials[random() % std::size(specials)];
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    // kValid fills half of the list, so about half of the points enter the builders without a
    // reason and are open to the later checks.
    const DropReason incoming[] = {DropReason::kValid,       DropReason::kValid,
                                   DropReason::kValid,       DropReason::kNoSupport,
                                   DropReason::kNoCandidate, DropReason::kTwinEncoders};
    const CombineMethod methods[] = {CombineMethod::kNone, CombineMethod::kOwnTwinWithRemoval,
                                     CombineMethod::kBorrowedLowBeat};
    for (int round = 0; round < 3000; ++round) {
        BlockGeometry geometry = base_geometry();
        geometry.azimuth_rad = value(-1.0f, 1.0f);
        geometry.direction_valid = random() % 16 != 0;
        geometry.azimuth_valid = random() % 16 != 0;
        geometry.correction_applies = random() % 2 == 0;
        geometry.speed_correction = value(-0.5f, 0.5f);
        geometry.reflectance_poly_present = random() % 2 == 0;
        DspSettings settings;
        // Bounds left undrawn keep their defaults. Drawn ones may be NaN or infinite, so
        // comparisons against such limits must also agree between the builders.
        if (random() % 2) settings.bounds.range_min = value(0.0f, 5.0f);
        if (random() % 2) settings.bounds.range_max = value(20.0f, 200.0f);
        if (random() % 2) settings.bounds.doppler_min = value(-30.0f, 0.0f);
        if (random() % 2) settings.bounds.doppler_max = value(0.0f, 30.0f);
        if (random() % 4 == 0) settings.bounds.azimuth_max_rad = value(-1.0f, 1.0f);
        if (random() % 4 == 0) settings.bounds.elevation_min_rad = value(-0.3f, 0.3f);
        // Kept rare because the bandwidth is shared: a zero, negative or non-finite one drops
        // every point of the block with the same reason and hides all the other checks.
        if (random() % 64 == 0) settings.bandwidth_hz = value(-1e9f, 1e9f);
        HalcynSensorState state = testing::sweeping_state();
        state.calibration.datum_delta_x_m = value(-0.2f, 0.2f);
        for (float& b : state.calibration.reflectance_poly_coeffs) b = value(-0.01f, 1.0f);
        for (float& scale : state.calibration.reflectance_channel_scales) scale = value(0.5f, 2.0f);
        std::array<PointInputs, kChannels> block;
        for (std::size_t j = 0; j < kChannels; ++j) {
            PointInputs& in = block[j];
            in.channel = static_cast<int>(j);
            in.azimuth_index = static_cast<std::uint16_t>(random());
            // Keeps the low eight bits, so all base rows can occur, including those whose row
            // wraps past 255 for the higher channels.
            in.elevation_base_row = static_cast<std::uint8_t>(random());
            in.reference_magnitude = value(0.0f, 5000.0f);
            in.reference_noise = value(0.0f, 50.0f);
            in.partner_magnitude = value(0.0f, 5000.0f);
            in.partner_noise = value(0.0f, 50.0f);
            in.range_m = value(-10.0f, 300.0f);
            in.speed_mps = value(-40.0f, 40.0f);
            in.combine_method = methods[random() % std::size(methods)];
            in.drop_reason = incoming[random() % std::size(incoming)];
        }
        expect_block_matches_points(block, geometry, settings, state,
                                    "round " + std::to_string(round));
        // Stops after the first failing round; the trace name already gives its number, and
        // further rounds would only bury it.
        if (HasFailure()) break;
    }
}

TEST(BuildPoint, StoredRangeAfterTheDatum) {
    struct Case {
        float range, datum, stored;
    };
    // A finite range is stored after the datum even when it is negative and the point is dropped.
    // A non-finite range is stored as 0: the NaN row has a datum of 0.1 and still gives 0, not
    // -0.1, so the datum is not taken off the replacement value.
    const Case cases[] = {
        {0.05f, 0.1f, -0.05f}, {30.1f, 0.1f, 30.0f}, {kNaN, 0.1f, 0.0f},
        {kInf, 0.0f, 0.0f},    {-kInf, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        PointInputs inputs = base_inputs();
        inputs.range_m = c.range;
        HalcynSensorState state = testing::sweeping_state();
        state.calibration.datum_delta_x_m = c.datum;
        EXPECT_NEAR(build_point(inputs, base_geometry(), DspSettings{}, state).range_m, c.stored,
                    1e-5)
            << c.range << " - " << c.datum;
    }
}

TEST(BuildPoint, ElevationRows) {
    // F = 30 deg = 0.52359876 rad; elevation = F/2 - row * F/254.
    struct Case {
        int channel;
        std::uint8_t base_row;
        std::uint8_t row;
        double elevation;
    };
    // The row is base_row + 32 * channel kept to eight bits. Channel 3 at 30 gives 126; channel 7
    // at 60 gives 284, which wraps to 28, and at 255 gives 479, which wraps to 223. Row 127 is the
    // centre, with elevation 0.
    const Case cases[] = {
        {3, 30, 126, 0.0020614124}, {0, 0, 0, 0.26179938},   {7, 30, 254, -0.26179938},
        {0, 127, 127, 0.0},         {7, 60, 28, 0.20407983}, {7, 255, 223, -0.19789559},
    };
    for (const Case& c : cases) {
        PointInputs inputs = base_inputs();
        inputs.channel = c.channel;
        inputs.elevation_base_row = c.base_row;
        const CombinedPoint point =
            build_point(inputs, base_geometry(), DspSettings{}, testing::sweeping_state());
        // The cast makes the message print a number, since a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(point.elevation_row, c.row) << c.channel << "/" << int(c.base_row);
        EXPECT_NEAR(point.elevation_rad, c.elevation, 1e-7) << c.channel << "/" << int(c.base_row);
    }
}

TEST(BuildPoint, HandWorkedPoint) {
    // Channel 3 of a block at base row 30 (row 126), combined at 30.1 m and 2.5 m/s; datum
    // 0.1 m; correction 0.25 m/s; magnitudes 600 + 400 over noises 4 + 6.
    PointInputs inputs = base_inputs();
    inputs.channel = 3;
    inputs.elevation_base_row = 30;
    inputs.range_m = 30.1f;
    inputs.speed_mps = 2.5f;
    inputs.azimuth_index = 1234;
    inputs.combine_method = CombineMethod::kBorrowedHighBeat;
    BlockGeometry geometry = base_geometry();
    geometry.azimuth_rad = 0.13334315f;
    geometry.speed_correction = 0.25f;
    geometry.correction_applies = true;
    HalcynSensorState state = testing::sweeping_state();
    state.calibration.datum_delta_x_m = 0.1f;
    // Scales are stored from channel 1 onward, so channel c reads entry c - 1. Channels 1 and 3
    // get different values here, so that an index off by one would show in the result.
    state.calibration.reflectance_channel_scales[2] = 0.5f;   // channel 3
    state.calibration.reflectance_channel_scales[0] = 1.25f;  // channel 1

    const CombinedPoint point = build_point(inputs, geometry, DspSettings{}, state);
    EXPECT_EQ(point.drop_reason, DropReason::kValid);
    EXPECT_EQ(point.combine_method, CombineMethod::kBorrowedHighBeat);
    EXPECT_EQ(point.azimuth_index, 1234);
    EXPECT_EQ(point.elevation_row, 126);
    // 30.1 - 0.1 = 30 m and, below, 2.5 - 0.25 = 2.25 m/s: both corrections are subtracted. The
    // reflectance further down uses this corrected 30 m, not the measured 30.1 m.
    EXPECT_NEAR(point.range_m, 30.0, 1e-5);
    EXPECT_NEAR(point.speed_mps, 2.25, 1e-6);
    EXPECT_FLOAT_EQ(point.azimuth_rad, 0.13334315f);
    EXPECT_NEAR(point.elevation_rad, 0.0020614124, 1e-7);  // F / 254
    EXPECT_FLOAT_EQ(point.snr, 100.0f);
    // P(30) = 900; D = 100 / 900 * 0.8 / 0.5 = 0.177778 -> -7.501225 dB.
    EXPECT_NEAR(point.reflectance_db, -7.501225, 1e-4);

    // Channel 0 ignores the scales: 100 / 900 * 0.8 -> -10.511525 dB.
    inputs.channel = 0;
    EXPECT_NEAR(build_point(inputs, geometry, DspSettings{}, state).reflectance_db, -10.511525,
                1e-4);
    // Channel 1 uses the first scale, 1.25: -11.480625 dB.
    inputs.channel = 1;
    EXPECT_NEAR(build_point(inputs, geometry, DspSettings{}, state).reflectance_db, -11.480625,
                1e-4);

    // All four coefficients: 0.5 + 0.01*30 + 0.002*900 + 0.0001*27000 = 5.3;
    // D = 100 / 5.3 * 0.8 -> 11.788141 dB.
    inputs.channel = 0;
    // Ordered from the constant term to the cubic one and evaluated at the corrected range of 30
    // m.
    const float poly[] = {0.5f, 0.01f, 0.002f, 0.0001f};
    std::copy(std::begin(poly), std::end(poly), state.calibration.reflectance_poly_coeffs);
    EXPECT_NEAR(build_point(inputs, geometry, DspSettings{}, state).reflectance_db, 11.788141,
                1e-4);

    // Without a polynomial: D = SNR * r^2 = 100 * 900 -> 49.542425 dB.
    geometry.reflectance_poly_present = false;
    // Here the range enters as a factor r^2 and not as a divisor, and the 0.8 of the polynomial
    // form is gone: 90000 is exactly 49.542425 dB.
    EXPECT_NEAR(build_point(inputs, geometry, DspSettings{}, state).reflectance_db, 49.542425,
                1e-4);
}

TEST(BuildPoint, SnrAndReflectanceEdges) {
    PointInputs inputs = base_inputs();
    inputs.reference_noise = 0.0f;
    inputs.partner_noise = 0.0f;
    const CombinedPoint silent =
        build_point(inputs, base_geometry(), DspSettings{}, testing::sweeping_state());
    // 1000 / 0 would be infinite, but zero total noise is defined to give SNR 0. The linear
    // reflectance is then 0 as well, hence minus infinity in dB, and the point still counts as
    // valid. Code that reads reflectance_db must therefore cope with -inf on points that were not
    // dropped.
    EXPECT_EQ(silent.snr, 0.0f);
    EXPECT_EQ(silent.reflectance_db, -kInf);
    EXPECT_EQ(silent.drop_reason, DropReason::kValid);

    // A dropped point at range 0 without a polynomial: D = SNR * 0 -> -inf.
    inputs = base_inputs();
    inputs.range_m = 0.0f;
    BlockGeometry geometry = base_geometry();
    geometry.reflectance_poly_present = false;
    const CombinedPoint at_origin =
        build_point(inputs, geometry, DspSettings{}, testing::sweeping_state());
    EXPECT_EQ(at_origin.drop_reason, DropReason::kRangeZero);
    // Dropping a point does not stop the rest from being filled in: SNR and reflectance are still
    // computed, so the drop reason has to be consulted before these fields are used.
    EXPECT_FLOAT_EQ(at_origin.snr, 100.0f);
    EXPECT_EQ(at_origin.reflectance_db, -kInf);
}

}  // namespace
}  // namespace halcyn::dsp
