#include "tarsel_interface_contract/crc16.h"

#include <array>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace halcyn::contract {
namespace {

std::span<const std::uint8_t> ascii(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc16, MatchesTheXmodemCheckValue) {
    EXPECT_EQ(crc16(ascii("123456789")), 0x31C3);
}

TEST(Crc16, StartsFromZeroWithoutFinalXor) {
    EXPECT_EQ(crc16({}), 0x0000);
    // A single zero byte leaves a zero register: no initial value, no final XOR.
    const std::array<std::uint8_t, 1> zero{0x00};
    EXPECT_EQ(crc16(zero), 0x0000);
    // 0x01 reaches the top bit only on the last of its eight shifts: the polynomial remains.
    const std::array<std::uint8_t, 1> one{0x01};
    EXPECT_EQ(crc16(one), 0x1021);
    // MSB first: 0x80 is not the mirror image of 0x01.
    const std::array<std::uint8_t, 1> top{0x80};
    EXPECT_EQ(crc16(top), 0x9188);
}

}  // namespace
}  // namespace halcyn::contract
