// Register payloads as 128-bit numbers and back.
#include "tarsel_register_io/register_values.h"

#include <vector>

#include <gtest/gtest.h>

namespace halcyn::register_io {
namespace {

using Bytes = std::vector<std::uint8_t>;

// C++ has no 128-bit literals, so wide values are put together from two 64-bit halves.
u128 from_parts(std::uint64_t high, std::uint64_t low) {
    return (u128{high} << 64) | low;
}

// Covers empty, short, 12-byte and overlong payloads. Missing high bytes count as zero, so the
// 0x80 in the last of 12 bytes lands in bit 95 and the number stays positive.
TEST(RegisterValues, PayloadReadsAsLittleEndianUpToSixteenBytes) {
    struct Case {
        Bytes payload;
        u128 value;
    };
    Bytes twenty(20, 0);
    // Bytes 1 to 20 in order, so a byte read from the wrong place changes the value.
    for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<std::uint8_t>(i + 1);
    const Case cases[] = {
        {{}, 0},
        {{0x2A}, 0x2A},
        {{0x01, 0x02, 0x03}, 0x030201},
        // A 96-bit time: nanoseconds then seconds, little-endian.
        {{0x15, 0xCD, 0x5B, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0x80},
         from_parts(0x80000000, 0x01075BCD15)},
        {twenty, from_parts(0x100F0E0D0C0B0A09, 0x0807060504030201)},  // bytes past 16 ignored
    };
    for (const Case& c : cases) EXPECT_TRUE(read_u128_le(c.payload) == c.value);
}

// Short lengths drop high bytes: 0x0102 in one byte is 0x02. Lengths beyond 16 are filled with the
// sign, 0xFF for -2 and 0x00 for the large positive value.
TEST(RegisterValues, SignedNumberIsTruncatedOrSignExtendedToTheLength) {
    struct Case {
        i128 value;
        std::size_t length;
        Bytes bytes;
    };
    const Case cases[] = {
        {0x0102, 1, {0x02}},
        {0x0102, 3, {0x02, 0x01, 0x00}},
        {-1, 12, Bytes(12, 0xFF)},
        {-2, 2, {0xFE, 0xFF}},
        {-2, 18,
         [] {
             Bytes b(18, 0xFF);
             b[0] = 0xFE;
             return b;
         }()},
        {static_cast<i128>(from_parts(0x7F00000000000000, 1)), 18,
         [] {
             Bytes b(18, 0);
             b[0] = 1;
             b[15] = 0x7F;
             return b;
         }()},
        {5, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(i128_to_le_bytes(c.value, c.length), c.bytes);
}

TEST(RegisterValues, RoundTripThroughARegisterWidth) {
    const auto& offset = contract::registers::kOffset;  // 96 bits
    const i128 negative = -123456789012345;
    const Bytes bytes = register_value_bytes(offset, negative);
    ASSERT_EQ(bytes.size(), 12u);
    // Read back, then sign-extend from 96 bits.
    const u128 raw = read_u128_le(bytes);
    // Shifting left by 128 - 96 = 32 moves the register's sign bit to the top, and the signed
    // shift back copies it down. Without this the negative value would read as a large positive
    // one.
    const i128 back = static_cast<i128>(raw << 32) >> 32;
    EXPECT_TRUE(back == negative);
}

}  // namespace
}  // namespace halcyn::register_io
