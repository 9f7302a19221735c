// Reflectances in decibels on every vector level against the scalar reference.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "halcyn_simd/dispatch.h"
#include "halcyn_simd/ulp.h"
#include "tarsel_dsp/point_generation.h"

namespace halcyn::dsp {
namespace {

// Edge cases (not above zero, NaN, infinity, subnormals, the float extremes, values around 1
// where the result is near 0), then floats of every exponent with random mantissas.
std::vector<float> cases() {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<float> out{0.0f,
                           -0.0f,
                           -1.0f,
                           -kInf,
                           std::numeric_limits<float>::quiet_NaN(),
                           kInf,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(),
                           1.0f,
                           std::nextafter(1.0f, 0.0f),
                           std::nextafter(1.0f, 2.0f),
                           10.0f,
                           1e-3f};
    // The fixed seed gives the same inputs on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    // Drawing bit patterns instead of values spreads the samples evenly over the exponents. The
    // range runs from the smallest subnormal to the largest finite float, so the random part holds
    // no negatives, infinities or NaN.
    std::uniform_int_distribution<std::uint32_t> bits(1, 0x7F7FFFFFu);
    while (out.size() < 400'000) out.push_back(std::bit_cast<float>(bits(rng)));
    return out;
}

TEST(Decibels, EveryLevelIsWithinTwoUlpOfTheScalarReference) {
    const std::vector<float> all = cases();
    for (simd::Level level : {simd::Level::Scalar, simd::Level::Avx2, simd::Level::Avx512}) {
        // Levels the machine does not support are skipped, so a pass covers only what this CPU can
        // run.
        if (level > simd::supported_level()) continue;
        SCOPED_TRACE(simd::level_name(level));
        // Holds dispatch to the level under test until the end of the loop body.
        simd::ScopedLevelCap cap(level);
        std::size_t differing = 0;
        // Only full groups are converted; values left over at the end would go untested.
        for (std::size_t start = 0; start + kDecibelLanes <= all.size(); start += kDecibelLanes) {
            DecibelLanes values;
            for (std::size_t k = 0; k < kDecibelLanes; ++k) values[k] = all[start + k];
            to_decibels(values);
            for (std::size_t k = 0; k < kDecibelLanes; ++k) {
                const float linear = all[start + k];
                const float want = to_decibels_scalar(linear);
                ASSERT_LE(simd::ulp_distance(values[k], want), 2) << linear;
                // The negated test takes in NaN as well as zero and negatives. These must give
                // exactly minus infinity, not merely something close.
                if (!(linear > 0.0f)) {
                    ASSERT_EQ(values[k], -std::numeric_limits<float>::infinity());
                }
                differing += values[k] != want;
            }
        }
        // The scalar level must match the reference exactly; the two-ULP allowance is for the
        // vector levels.
        if (level == simd::Level::Scalar) {
            EXPECT_EQ(differing, 0u);
        }
    }
}

// Pins the reference itself, since the other test only compares against it. Inputs with an exact
// result are compared for equality, while 0.5 has an irrational logarithm and gets a tolerance.
TEST(Decibels, ReferenceIsTenLog10) {
    EXPECT_EQ(to_decibels_scalar(100.0f), 20.0f);
    EXPECT_EQ(to_decibels_scalar(1.0f), 0.0f);
    EXPECT_NEAR(to_decibels_scalar(0.5f), -3.0103f, 1e-4f);
    EXPECT_EQ(to_decibels_scalar(0.0f), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(to_decibels_scalar(std::numeric_limits<float>::infinity()),
              std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace halcyn::dsp
