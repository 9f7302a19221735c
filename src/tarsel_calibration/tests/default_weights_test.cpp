/*
 * The embedded bytes are compared with a fresh run of their generator, then examined through the
 * lookup by box name. Most checks walk kDefaultWeightBoxes and dereference the lookup result
 * directly, so they depend on every listed box having a set. The last test bounds the statistics
 * of each channel's mask rather than exact weights.
 */
#include "tarsel_calibration/default_weights.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halcyn_testing/temp_dir.h"

namespace halcyn::calibration {
namespace {

TEST(DefaultWeights, CompiledDataIsWhatTheGeneratorWrites) {
#ifndef HALCYN_PYTHON
    GTEST_SKIP() << "no Python interpreter to run the generator";
#else
    const halcyn::testing::TempDir dir;
    const auto path = dir.path() / "default_weights.bin";
    const std::string command = fmt::format("\"{}\" \"{}\" \"{}\"", HALCYN_PYTHON,
                                            HALCYN_DEFAULT_WEIGHTS_GENERATOR, path.string());
    // The command must succeed before its output is read, or a missing file would look like empty
    // data.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> generated{std::istreambuf_iterator<char>(in), {}};

    const auto compiled = default_weight_data();
    ASSERT_EQ(compiled.size(), kDistinctWeightSets * kWeightSetBytes);
    EXPECT_TRUE(std::ranges::equal(compiled, generated));
#endif
}

TEST(DefaultWeights, LookupIsByTheWholeIdentifier) {
    for (const auto box : kDefaultWeightBoxes) EXPECT_TRUE(default_weight_set(box)) << box;
    // Shortened, lengthened, space-padded, lower-case and empty names must all miss, which rules
    // out prefix or case-insensitive matching.
    for (const std::string_view other :
         {"TSL-30-001", "TSL-30-007", "TSL-30-020", "TSL-30-00", "TSL-30-0000", "TSL-30-000 ",
          "tsl-30-000", "TSL-BT-000", "", "Unknown"})
        EXPECT_FALSE(default_weight_set(other)) << other;
}

TEST(DefaultWeights, TwoBoxesShareTheSetOfAnother) {
    const auto same = [](std::string_view a, std::string_view b) {
        return std::ranges::equal(*default_weight_set(a), *default_weight_set(b));
    };
    EXPECT_TRUE(same("TSL-30-016", "TSL-30-015"));
    EXPECT_TRUE(same("TSL-30-017", "TSL-30-014"));
    // The sets are copied into vectors because a span has no ordering of its own. Boxes with equal
    // bytes collapse into one element, so the 17 boxes must leave 15.
    std::set<std::vector<std::uint8_t>> distinct;
    for (const auto box : kDefaultWeightBoxes) {
        const auto set = *default_weight_set(box);
        distinct.emplace(set.begin(), set.end());
    }
    EXPECT_EQ(distinct.size(), kDistinctWeightSets);
}

TEST(DefaultWeights, SetsHaveTheShapeOfMeasuredOnes) {
    std::set<std::string_view> strongest_off_edge;
    for (const auto box : kDefaultWeightBoxes) {
        const auto set = *default_weight_set(box);
        for (std::size_t c = 0; c < kChannels; ++c) {
            SCOPED_TRACE(fmt::format("{} channel {}", box, c));
            const auto mask = channel_weights(set, c);
            // The index of the first non-zero weight equals the number of leading zeros. An
            // all-zero mask would yield its full length and fail the upper bound.
            const auto zeros =
                std::ranges::find_if(mask, [](auto w) { return w != 0; }) - mask.begin();
            EXPECT_GE(zeros, 7);
            EXPECT_LE(zeros, 24);
            EXPECT_LE(*std::ranges::max_element(mask), 253);
            // The 0.0 start value makes the sum a double, so the average keeps its fraction.
            const double average = std::accumulate(mask.begin(), mask.end(), 0.0) / kBinsPerChannel;
            EXPECT_GE(average, 55.0);
            EXPECT_LE(average, 145.0);
            // On a tie this is the lowest bin.
            const auto strongest = std::ranges::max_element(mask) - mask.begin();
            // Collects a box once, however many of its channels peak outside bins 1792 to 2303;
            // exactly one box may do so.
            if (strongest < 1792 || strongest > 2303) strongest_off_edge.insert(box);
        }
    }
    EXPECT_EQ(strongest_off_edge, std::set<std::string_view>{"TSL-30-012"});
}

}  // namespace
}  // namespace halcyn::calibration
