/*
 * Checks that level names survive a round trip through parse_level and that nested ScopedLevelCap
 * objects change active_level and restore it when they are destroyed.
 */
#include "halcyn_simd/dispatch.h"

#include <gtest/gtest.h>

namespace halcyn::simd {
namespace {

TEST(SimdDispatch, NamesRoundTripAndUnknownNamesAreRejected) {
    for (Level level : {Level::Scalar, Level::Avx2, Level::Avx512})
        EXPECT_EQ(parse_level(level_name(level)), level);
    EXPECT_EQ(parse_level("sse2"), std::nullopt);
    EXPECT_EQ(parse_level(""), std::nullopt);
}

TEST(SimdDispatch, CapLowersTheLevelButNeverRaisesItAboveTheCpu) {
    const Level before = active_level();
    {
        ScopedLevelCap scalar(Level::Scalar);
        EXPECT_EQ(active_level(), Level::Scalar);
        {
            // The inner cap replaces the outer one instead of combining with it, so the level
            // rises again, up to supported_level().
            ScopedLevelCap all(Level::Avx512);
            EXPECT_EQ(active_level(), supported_level());
        }
        EXPECT_EQ(active_level(), Level::Scalar);
    }
    EXPECT_EQ(active_level(), before);
}

}  // namespace
}  // namespace halcyn::simd
