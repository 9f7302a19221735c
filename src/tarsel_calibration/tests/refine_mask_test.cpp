#include "tarsel_calibration/refine_mask.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace halcyn::calibration {
namespace {

struct GainCase {
    std::uint64_t level;
    std::uint64_t quietest;
    std::uint64_t gain;
};

// Worked by hand from the divider: e = leading bit, f = the 8 bits below it,
// gain = (quietest * floor(65280 / (256 + f))) >> e, at most 255.
TEST(WhiteningGain, MatchesHandComputedValues) {
    const GainCase cases[] = {
        {256, 256, 255},    // e 8, f 0: 256 * 255 >> 8
        {512, 256, 127},    // e 9, f 0: 65280 >> 9
        {500, 256, 130},    // e 8, f 244, R 130
        {1000, 1000, 253},  // e 9, f 244: 130000 >> 9
        {384, 256, 170},    // e 8, f 128, R 170
        {3, 3, 255},        // e 1, f 128: 3 * 170 >> 1 = 255
        {5, 3, 153},        // e 2, f 64, R 204: 612 >> 2
        {1, 1, 255},        // e 0, f 0
        {0, 0, 0},          // a level of 0 gets no gain
        {15, 15, 255},      // e 3, f 224, R 136: 2040 >> 3
        {37, 15, 103},      // e 5, f 40, R 220: 3300 >> 5
    };
    for (const auto& c : cases)
        EXPECT_EQ(whitening_gain(c.level, c.quietest), c.gain)
            << "level " << c.level << " quietest " << c.quietest;
    // A huge quietest level saturates instead of wrapping.
    EXPECT_EQ(whitening_gain(1, ~std::uint64_t{0}), 255u);
}

// Records with `magnitude` in every bin.
struct Capture {
    std::vector<std::uint16_t> bins;
    std::vector<std::uint32_t> magnitudes;
};
Capture everywhere(std::uint32_t magnitude) {
    Capture c;
    for (std::uint16_t k = 0; k < kBinsPerChannel; ++k) {
        c.bins.push_back(k);
        c.magnitudes.push_back(magnitude);
    }
    return c;
}

TEST(RefineChannelMask, FlatBackgroundConvergesAndBarelyMoves) {
    struct {
        std::uint32_t level;
        std::uint8_t weight_after;
    } cases[] = {{256, 254}, {1000, 252}};
    for (const auto& c : cases) {
        const Capture capture = everywhere(c.level << 4);
        const std::vector<std::uint8_t> mask(kBinsPerChannel, 255);
        const auto refined = refine_channel_mask(mask, capture.bins, capture.magnitudes, 0);
        EXPECT_TRUE(refined.converged) << c.level;
        EXPECT_TRUE(std::ranges::all_of(refined.mask, [&](auto w) { return w == c.weight_after; }))
            << c.level;
    }
}

TEST(RefineChannelMask, StrongBinsAreLoweredAndBlockConvergence) {
    Capture capture = everywhere(256 << 4);
    capture.magnitudes[100] = 512 << 4;  // gain 127
    capture.magnitudes[200] = 500 << 4;  // gain 130
    const std::vector<std::uint8_t> mask(kBinsPerChannel, 200);
    const auto refined = refine_channel_mask(mask, capture.bins, capture.magnitudes, 0);
    EXPECT_FALSE(refined.converged);
    EXPECT_EQ(refined.mask[100], 200 * 127 >> 8);
    EXPECT_EQ(refined.mask[200], 200 * 130 >> 8);
    EXPECT_EQ(refined.mask[300], 200 * 255 >> 8);
}

TEST(RefineChannelMask, NoiseFloorAndStrongestRecordSetTheLevel) {
    // No records at all: the noise floor (max_noise >> 10) is every bin's level.
    const std::vector<std::uint8_t> mask(kBinsPerChannel, 1);
    auto refined = refine_channel_mask(mask, {}, {}, 256u << 10);
    EXPECT_TRUE(refined.converged);
    EXPECT_TRUE(std::ranges::all_of(refined.mask, [](auto w) { return w == 0; }));

    // Several records in one bin: the largest counts. Records beyond the shorter list and
    // bins of 4096 or more are ignored.
    const std::vector<std::uint16_t> bins{7, 7, 7, 4096, 9};
    const std::vector<std::uint32_t> magnitudes{100 << 4, 1024 << 4, 50 << 4, 0xFFFFFFFF};
    const std::vector<std::uint8_t> full(kBinsPerChannel, 255);
    refined = refine_channel_mask(full, bins, magnitudes, 256u << 10);
    EXPECT_EQ(refined.mask[7], (255 * whitening_gain(1024, 256)) >> 8);
    EXPECT_EQ(refined.mask[9], 254);
    EXPECT_FALSE(refined.converged);
}

TEST(RefineChannelMask, ShortMaskIsZeroPadded) {
    const Capture capture = everywhere(256 << 4);
    const std::vector<std::uint8_t> mask(10, 255);
    const auto refined = refine_channel_mask(mask, capture.bins, capture.magnitudes, 0);
    EXPECT_EQ(refined.mask[9], 254);
    EXPECT_TRUE(
        std::all_of(refined.mask.begin() + 10, refined.mask.end(), [](auto w) { return w == 0; }));
}

}  // namespace
}  // namespace halcyn::calibration
