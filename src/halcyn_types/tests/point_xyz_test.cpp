// The vector Cartesian rows (write_xyz, write_point_rows) against the scalar reference, on
// every vector level this CPU runs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "halcyn_simd/dispatch.h"
#include "halcyn_simd/reference_math.h"
#include "halcyn_simd/ulp.h"
#include "halcyn_types/frame.h"

namespace halcyn::types {
namespace {

// Compares the batch writers with the one-point conversion to_cartesian, once for each instruction
// set level the CPU offers. Points are generated first, a level cap is put in place, and the
// writers then fill a flat row buffer that is walked in step with the input. Geometry may differ
// by a small count of float steps, whereas copied columns must match exactly. A separate sweep
// over angles checks the sine and cosine factors on their own, since the bound on the finished
// products rests on them.
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Doppler is derived from range, for example 10 gives -0.5, so a row that received its neighbour's
// doppler would usually be noticed. A NaN range also makes the doppler NaN.
HalcynPoint point(float range, float azimuth, float elevation, std::uint8_t drop_reason = 1) {
    HalcynPoint p{};
    p.range_m = range;
    p.azimuth_rad = azimuth;
    p.elevation_rad = elevation;
    p.doppler_mps = range * 0.25f - 3.0f;
    p.drop_reason = drop_reason;
    p.azimuth_idx = 7;
    return p;
}

// A million random points (every tenth one dropped) after the edge cases: zero, negative,
// huge and NaN ranges, NaN, infinite and huge angles, +-pi and signed zeros.
std::vector<HalcynPoint> test_points() {
    std::vector<HalcynPoint> points;
    // Nine ranges times ten angles times three placements (azimuth only, elevation only, both)
    // make 270 edge points at the front.
    for (float range : {0.0f, -0.0f, -12.5f, 1e-30f, 3e38f, -3e38f, kInf, kNan, 42.0f}) {
        for (float angle : {0.0f, -0.0f, kPi, -kPi, kPi / 2, -kPi / 2, 1e6f, -7e4f, kInf, kNan}) {
            points.push_back(point(range, angle, 0.3f));
            points.push_back(point(range, -0.7f, angle));
            points.push_back(point(range, angle, angle));
        }
    }
    // The constant seed gives a build the same points on each run, so a reported row can be found
    // again.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> range(-10.0f, 2000.0f);
    std::uniform_real_distribution<float> angle(-kPi, kPi);
    // The loop tops the vector up to one million points in total, the edge points included.
    // Indices ending in 3 get drop reason 81, which scatters gaps through the input and makes the
    // valid-only path compact its rows.
    for (std::size_t i = 0; points.size() < 1'000'000; ++i)
        points.push_back(point(range(rng), angle(rng), angle(rng), i % 10 == 3 ? 81 : 1));
    return points;
}

std::vector<simd::Level> levels() {
    std::vector<simd::Level> out;
    // Relies on Level being ordered from narrowest to widest. Levels above what the CPU supports
    // are left out, as running their instructions would crash.
    for (simd::Level level : {simd::Level::Scalar, simd::Level::Avx2, simd::Level::Avx512})
        if (level <= simd::supported_level()) out.push_back(level);
    return out;
}

TEST(PointXyz, EveryLevelStaysWithinTwoUlpOfTheScalarReference) {
    const std::vector<HalcynPoint> points = test_points();
    for (simd::Level level : levels()) {
        SCOPED_TRACE(simd::level_name(level));
        // The cap has to be a named object: a temporary would be destroyed at the end of this
        // line, before any row is written.
        simd::ScopedLevelCap cap(level);
        for (const XyzRows rows : {XyzRows{false, false}, XyzRows{true, false}, XyzRows{true, true},
                                   XyzRows{false, true}}) {
            SCOPED_TRACE(::testing::Message()
                         << "doppler " << rows.with_doppler << " valid only " << rows.valid_only);
            const std::size_t columns = rows.with_doppler ? 4 : 3;
            // Sized for the case where no point is dropped. With valid_only the rows are packed at
            // the front, and only the first `written` rows are meaningful.
            std::vector<float> out(points.size() * columns, -1.0f);
            const std::size_t written = write_xyz(points, out.data(), rows);
            ASSERT_EQ(written, rows.valid_only ? count_valid(points) : points.size());
            // Counts output rows, not input points. It moves on only for points that were written,
            // which keeps both sides aligned when dropped points are skipped.
            std::size_t row = 0;
            for (const HalcynPoint& p : points) {
                if (rows.valid_only && !is_valid(p)) continue;
                const Xyz want = to_cartesian(p);
                const float* got = &out[row * columns];
                for (const auto& [g, w] : {std::pair{got[0], want.x}, std::pair{got[1], want.y},
                                           std::pair{got[2], want.z}}) {
                    // Some edge points give NaN on both sides, so this check depends on
                    // ulp_distance treating a pair of NaNs as near.
                    ASSERT_LE(simd::ulp_distance(g, w), 2)
                        << "row " << row << ": " << g << " vs " << w << " (range " << p.range_m
                        << ", azimuth " << p.azimuth_rad << ", elevation " << p.elevation_rad
                        << ")";
                }
                if (rows.with_doppler) {
                    // Doppler is copied, not computed, so its bits must be equal. A plain == would
                    // fail for the points whose doppler is NaN.
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[3]),
                              std::bit_cast<std::uint32_t>(p.doppler_mps))
                        << "row " << row;
                }
                ++row;
            }
        }
    }
}

// What the two-unit bound rests on, seen through rows of unit range: with elevation 0 a row
// is [cos az, sin az, 0], with azimuth 0 it is [cos el, 0, sin el]. The vector sin az, cos az
// and sin el are faithfully rounded (within one unit of the reference's correctly rounded
// factor), and cos el, which the reference's chained product could double, rounds as the
// reference's does but for rare ties. Angles: a dense sweep of [-4, 4] (every float vector
// lanes take), the floats next to multiples of pi/4, where the reduction cancels, and angles
// whose sine or cosine is two units off when the low part of the reduced angle is dropped.
TEST(PointXyz, VectorFactorsAreFaithfulAndCosElevationRoundsAsTheReference) {
    std::vector<float> angles;
    // Stepping through bit patterns instead of values samples each power-of-two interval equally
    // densely, so tiny angles are covered as well as large ones. From 0 to 4.0 this gives 264,386
    // patterns, each used with both signs.
    for (std::uint32_t bits = 0; bits <= std::bit_cast<std::uint32_t>(4.0f); bits += 4093) {
        angles.push_back(std::bit_cast<float>(bits));
        angles.push_back(-std::bit_cast<float>(bits));
    }
    for (float a : {3.64878678f, 3.65049887f, 3.65073347f, 3.65220022f, 3.65275478f, 3.65508199f,
                    3.65599966f, 3.65691781f, 3.66103959f, 3.66144371f, 3.66269326f}) {
        angles.push_back(a);
        angles.push_back(-a);
    }
    for (int k = 1; k <= 5; ++k) {
        const float near = static_cast<float>(k * std::numbers::pi / 4);
        // Adding to the integer pattern of a positive float moves to its neighbours, so each
        // multiple of pi/4 brings 601 consecutive floats.
        for (int step = -300; step <= 300; ++step)
            angles.push_back(std::bit_cast<float>(std::bit_cast<std::int32_t>(near) + step));
    }
    // Both lists follow the order of `angles`, so index i means the same angle in either one.
    std::vector<HalcynPoint> sweep_azimuth, sweep_elevation;
    for (float a : angles) {
        sweep_azimuth.push_back(point(1.0f, a, 0.0f));
        sweep_elevation.push_back(point(1.0f, 0.0f, a));
    }
    for (simd::Level level : levels()) {
        SCOPED_TRACE(simd::level_name(level));
        simd::ScopedLevelCap cap(level);
        std::vector<float> az_rows(angles.size() * 3), el_rows(angles.size() * 3);
        // The default row options are used, so the buffers and the 3 * i indexing below rely on
        // three columns and no filtering.
        write_xyz(sweep_azimuth, az_rows.data());
        write_xyz(sweep_elevation, el_rows.data());
        std::size_t cos_el_differing = 0;
        for (std::size_t i = 0; i < angles.size(); ++i) {
            // One reference pair serves both sweeps, since row i of each uses the same angle; that
            // is why elevation results are compared with `az`.
            const simd::SinCos az = simd::sincos_f32(angles[i]);
            ASSERT_LE(simd::ulp_distance(az_rows[3 * i], az.cos), 1) << "cos " << angles[i];
            ASSERT_LE(simd::ulp_distance(az_rows[3 * i + 1], az.sin), 1) << "sin " << angles[i];
            ASSERT_LE(simd::ulp_distance(el_rows[3 * i + 2], az.sin), 1) << "sin " << angles[i];
            ASSERT_LE(simd::ulp_distance(el_rows[3 * i], az.cos), 1) << "cos " << angles[i];
            // Adds 1 when the values differ at all, even by the single unit allowed above.
            cos_el_differing += el_rows[3 * i] != az.cos;
        }
        // With 531,799 angles in the list the integer division allows at most 53 differing
        // cosines.
        EXPECT_LE(cos_el_differing, angles.size() / 10000);
    }
}

TEST(PointXyz, ReferenceKeepsTheAxesAndTheFloatProducts) {
    const Xyz forward = to_cartesian(point(10.0f, 0.0f, 0.0f));
    EXPECT_EQ(forward.x, 10.0f);
    EXPECT_EQ(forward.y, 0.0f);
    EXPECT_EQ(forward.z, 0.0f);
    const Xyz left = to_cartesian(point(2.0f, kPi / 2, 0.0f));
    EXPECT_NEAR(left.y, 2.0f, 1e-6f);
    EXPECT_NEAR(left.x, 0.0f, 1e-6f);
    const Xyz up = to_cartesian(point(3.0f, 0.4f, -kPi / 2));
    EXPECT_NEAR(up.z, -3.0f, 1e-6f);
    const HalcynPoint p = point(123.25f, 0.61f, -0.2f);
    // Mirrors the reference step by step: each cosine is taken in double, rounded to float, and
    // multiplied in float with range and elevation first. Another grouping could change the last
    // bit and break the exact comparison.
    const float horizontal = p.range_m * static_cast<float>(std::cos(double{p.elevation_rad}));
    EXPECT_EQ(to_cartesian(p).x, horizontal * static_cast<float>(std::cos(double{p.azimuth_rad})));
    // Unusable input isn't replaced by zeros in this direction: a NaN range or an infinite angle
    // comes out as NaN.
    EXPECT_TRUE(std::isnan(to_cartesian(point(kNan, 0.1f, 0.1f)).x));
    EXPECT_TRUE(std::isnan(to_cartesian(point(1.0f, kInf, 0.1f)).y));
}

TEST(PointXyz, MatrixRowsCarryTheVectorGeometryAndEveryOtherColumnUnchanged) {
    std::vector<HalcynPoint> points;
    // Each third point is valid, so the filtered pass writes 834 of the 2500 rows.
    for (int i = 0; i < 2500; ++i)  // more than one slice, with a ragged tail
        points.push_back(point(1.0f + i, 0.001f * i, -0.0005f * i, i % 3 == 0 ? 1 : 44));
    for (const bool valid_only : {false, true}) {
        SCOPED_TRACE(valid_only);
        std::vector<double> matrix(points.size() * kPointColumns);
        std::vector<float> xyz(points.size() * 3);
        // The matrix is requested in Cartesian form and its row count must equal that of write_xyz
        // under the same filter, as both buffers are read with one row index.
        const std::size_t rows = write_point_rows(points, true, valid_only, matrix.data());
        ASSERT_EQ(write_xyz(points, xyz.data(), XyzRows{false, valid_only}), rows);
        std::size_t r = 0;
        for (const HalcynPoint& p : points) {
            if (valid_only && !is_valid(p)) continue;
            double want[kPointColumns];
            // The spherical row can serve as the reference for columns 3 and up because those
            // don't depend on the basis.
            point_to_row(p, false, want);
            const double* got = &matrix[r * kPointColumns];
            // Widening a float to double is exact, so the two writers must agree to the last bit
            // here, not merely within a tolerance.
            for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(got[c], double{xyz[r * 3 + c]});
            for (std::size_t c = 3; c < kPointColumns; ++c) ASSERT_EQ(got[c], want[c]);
            ++r;
        }
        ASSERT_EQ(r, rows);
        std::vector<double> spherical(points.size() * kPointColumns);
        // Without the conversion there is no rounding to allow for, and all columns must equal
        // what point_to_row produces.
        ASSERT_EQ(write_point_rows(points, false, valid_only, spherical.data()), rows);
        r = 0;
        for (const HalcynPoint& p : points) {
            if (valid_only && !is_valid(p)) continue;
            double want[kPointColumns];
            point_to_row(p, false, want);
            for (std::size_t c = 0; c < kPointColumns; ++c)
                ASSERT_EQ(spherical[r * kPointColumns + c], want[c]);
            ++r;
        }
    }
}

TEST(PointXyz, EmptyInputWritesNothing) {
    // A single float is less than one four-column row, so the unchanged value shows that not even
    // a partial row was stored.
    float sentinel = 5.0f;
    EXPECT_EQ(write_xyz({}, &sentinel, XyzRows{true, true}), 0u);
    EXPECT_EQ(sentinel, 5.0f);
}

}  // namespace
}  // namespace halcyn::types
