// The batch Gaussian fit on every vector level against the scalar reference.
#include "gaussian_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "halcyn_simd/dispatch.h"

namespace halcyn::dsp {
namespace {

// One peak's magnitudes, in the order in which the braced lists below fill them.
struct Mags {
    double below, peak, above;
};

// Edge cases first: zeros (ln 0 = -inf), flat tops (0/0), a missing peak between usable
// neighbours (offset 0, magnitude exp(-inf) = 0), the 32-bit extremes; then random peaks.
std::vector<Mags> cases() {
    std::vector<Mags> out{{0, 0, 0},
                          {0, 100, 0},
                          {100, 0, 100},
                          {50, 0, 80},
                          {100, 100, 100},
                          {1, 1, 1},
                          {4294967295.0, 4294967295.0, 1},
                          {1, 4294967295.0, 1},
                          {10, 11, 0},
                          {900, 1000, 999},
                          {1000, 999, 1}};
    // The fixed seed gives the same peaks on each run, so a failing triple can be reproduced.
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::uint32_t> peak(1, 5'000'000);
    // A factor above 1 makes some neighbours larger than the peak, so unusable fits can occur
    // among the random cases too.
    std::uniform_real_distribution<double> side(0.0, 1.1);
    while (out.size() < 80'000) {
        const double p = peak(rng);
        out.push_back({std::floor(p * side(rng)), p, std::floor(p * side(rng))});
    }
    return out;
}

// The offset must lie strictly within half a bin. NaN and infinity fail that comparison, so only
// the magnitude needs a NaN check of its own.
bool usable(double offset, double magnitude) {
    return std::fabs(offset) < 0.5 && !std::isnan(magnitude);
}

// Each vector level runs over the same triples, one whole batch at a time, and is held to the
// scalar fit. On a machine with neither level nothing is compared and the test passes.
TEST(GaussianFit, EveryLevelAgreesWithTheScalarReference) {
    const std::vector<Mags> all = cases();
    for (simd::Level level : {simd::Level::Avx2, simd::Level::Avx512}) {
        if (level > simd::supported_level()) continue;
        SCOPED_TRACE(simd::level_name(level));
        simd::ScopedLevelCap cap(level);
        for (std::size_t start = 0; start + kFitLanes <= all.size(); start += kFitLanes) {
            FitInputs in;
            for (std::size_t k = 0; k < kFitLanes; ++k) {
                in.below[k] = all[start + k].below;
                in.peak[k] = all[start + k].peak;
                in.above[k] = all[start + k].above;
            }
            GaussianFits want, got;
            fit_gaussians_scalar(in, want);
            fit_gaussians(in, got);
            for (std::size_t k = 0; k < kFitLanes; ++k) {
                SCOPED_TRACE(::testing::Message()
                             << in.below[k] << " " << in.peak[k] << " " << in.above[k]);
                // The levels must agree on whether a fit is usable, but not on the values of an
                // unusable one, such as the NaN of a flat top.
                const bool want_usable = usable(want.offset[k], want.magnitude[k]);
                ASSERT_EQ(usable(got.offset[k], got.magnitude[k]), want_usable);
                if (!want_usable) continue;
                ASSERT_NEAR(got.offset[k], want.offset[k], 1e-12);
                // The tolerance is relative: 1e-10 for a magnitude of 1000, and none at all for a
                // missing peak between usable neighbours, which must come out as exactly 0.
                ASSERT_NEAR(got.magnitude[k], want.magnitude[k], 1e-13 * want.magnitude[k]);
            }
        }
    }
}

// Read from the message itself, the fits are those of the gathered magnitudes, bit for bit, on
// every level; the magnitudes include 0 and the 32-bit values above 2^31.
TEST(GaussianFit, FitsReadFromTheMessageEqualThoseOfItsMagnitudes) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::uint32_t> byte(0, 255);
    std::uniform_int_distribution<std::uint32_t> magnitude(0, 5'000'000);
    const std::uint32_t extremes[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    std::vector<contract::PeaksMessage> messages(2'000);
    for (std::size_t m = 0; m < messages.size(); ++m) {
        // Random bytes fill the whole message before the magnitudes are written, so a fit that
        // read a wrong field would give other results.
        for (auto& b : messages[m].raw) b = static_cast<std::uint8_t>(byte(rng));
        for (std::size_t channel = 0; channel < kFitLanes; ++channel) {
            for (std::size_t k = 0; k < 3; ++k) {
                // The first 50 messages rotate through the extremes: in message 0, channel 0 gets
                // 0, 1 and 0x7FFFFFFF, and channel 3 gets 0x80000000, 0xFFFFFFFF and 0.
                const std::uint32_t value =
                    m < 50 ? extremes[(m + channel + k) % 5] : magnitude(rng);
                std::uint8_t* p = messages[m].raw.data() + contract::peaks_offset::kPeaks +
                                  contract::kPeakRecordSize * channel + 4 + 4 * k;
                for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
            }
        }
    }
    // NaN never equals itself, yet a flat top can give NaN on both paths, so two NaNs count as a
    // match.
    const auto same = [](double x, double y) {
        return x == y || (std::isnan(x) && std::isnan(y));
    };
    // Scalar is included because this compares two ways of passing the input on one level, not one
    // level with another.
    for (simd::Level level : {simd::Level::Scalar, simd::Level::Avx2, simd::Level::Avx512}) {
        if (level > simd::supported_level()) continue;
        SCOPED_TRACE(simd::level_name(level));
        simd::ScopedLevelCap cap(level);
        for (const contract::PeaksMessage& message : messages) {
            const FitInputs in = fit_inputs(message);
            for (std::size_t k = 0; k < kFitLanes; ++k)
                ASSERT_EQ(in.peak[k], message.peak(k).mag_peak);
            GaussianFits want, got;
            fit_gaussians(in, want);
            fit_gaussians(message, got);
            for (std::size_t k = 0; k < kFitLanes; ++k) {
                ASSERT_PRED2(same, got.offset[k], want.offset[k])
                    << in.below[k] << " " << in.peak[k] << " " << in.above[k];
                ASSERT_PRED2(same, got.magnitude[k], want.magnitude[k]);
            }
        }
    }
}

TEST(GaussianFit, ReferenceFollowsTheThreePointFormula) {
    FitInputs in{};
    in.below.fill(1.0);
    in.peak.fill(1.0);
    in.above.fill(1.0);
    in.below[0] = 60;
    in.peak[0] = 100;
    in.above[0] = 80;
    in.below[1] = 50;
    in.peak[1] = 0;
    in.above[1] = 80;
    GaussianFits fits;
    fit_gaussians_scalar(in, fits);
    const double a = std::log(60.0), b = std::log(100.0), c = std::log(80.0);
    // For lane 0, a - c = -0.28768 and the denominator is -0.73397, so delta is about 0.196,
    // towards the larger neighbour, and the magnitude is about 101.42.
    const double delta = 0.5 * (a - c) / (a - 2 * b + c);
    EXPECT_DOUBLE_EQ(fits.offset[0], delta);
    EXPECT_DOUBLE_EQ(fits.magnitude[0], std::exp(b - 0.25 * (a - c) * delta));
    EXPECT_EQ(fits.offset[1], 0.0);
    EXPECT_EQ(fits.magnitude[1], 0.0);
    EXPECT_TRUE(std::isnan(fits.offset[2]));  // a flat top: 0 / 0
}

}  // namespace
}  // namespace halcyn::dsp
