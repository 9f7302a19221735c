/*
 * Compares the array sincos() with the scalar sincos_f32() on about a million angles, once per
 * level the CPU supports. The scalar function is first checked at three angles against
 * double-precision std::sin and std::cos. A ScopedLevelCap has to be alive when sincos() runs,
 * since it selects the level under test.
 */
#include "halcyn_simd/sincos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "halcyn_simd/dispatch.h"
#include "halcyn_simd/reference_math.h"
#include "halcyn_simd/ulp.h"

namespace halcyn::simd {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

std::vector<float> test_angles() {
    std::vector<float> angles{0.0f,     -0.0f,   kPi,    -kPi, kPi / 2, -kPi / 2, kPi / 4,
                              1e-30f,   -1e-40f, 1e-7f,  7.0f, 100.0f,  -1234.5f, 65535.0f,
                              65537.0f, 1e6f,    -3e38f, kInf, -kInf,   kNan,     2 * kPi};
    // The fixed seed repeats the same angles on each run. Pairs are added to the 21 listed values,
    // so the loop stops at 1,000,001.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-4.0f, 4.0f);
    std::uniform_real_distribution<float> wide(-2000.0f, 2000.0f);
    while (angles.size() < 1'000'000) {
        angles.push_back(uniform(rng));
        angles.push_back(wide(rng));
    }
    return angles;
}

// Every level this CPU runs against the scalar reference; the reference itself is pinned to
// the double-precision functions.
TEST(SimdSinCos, EveryLevelMatchesTheCorrectlyRoundedReference) {
    const std::vector<float> angles = test_angles();
    for (float a : {0.5f, -kPi, 1e-30f}) {
        EXPECT_EQ(sincos_f32(a).sin, static_cast<float>(std::sin(static_cast<double>(a))));
        EXPECT_EQ(sincos_f32(a).cos, static_cast<float>(std::cos(static_cast<double>(a))));
    }
    for (Level level : {Level::Scalar, Level::Avx2, Level::Avx512}) {
        // The cap cannot raise active_level() above the CPU's own level, so a higher one would
        // only repeat a lower test.
        if (level > supported_level()) continue;
        SCOPED_TRACE(level_name(level));
        ScopedLevelCap cap(level);
        std::vector<float> s(angles.size()), c(angles.size());
        sincos(angles, s.data(), c.data());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < angles.size(); ++i) {
            const SinCos want = sincos_f32(angles[i]);
            ASSERT_LE(ulp_distance(s[i], want.sin), 1) << "sin(" << angles[i] << ")";
            ASSERT_LE(ulp_distance(c[i], want.cos), 1) << "cos(" << angles[i] << ")";
            // NaN compares unequal to itself, so an angle with a NaN result counts as differing
            // even when both sides agree.
            differing += s[i] != want.sin || c[i] != want.cos;
            // Both zeros pass this comparison, and the one above cannot see the sign of a zero.
            if (angles[i] == 0.0f) {
                EXPECT_EQ(std::signbit(s[i]), std::signbit(angles[i]));
            }
        }
        // Integer division allows 100 differing angles out of 1,000,001.
        EXPECT_LE(differing, angles.size() / 10000) << "differing angles";
    }
}

}  // namespace
}  // namespace halcyn::simd
