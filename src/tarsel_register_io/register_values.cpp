/*
 * Converts between little-endian bytes and 128-bit integers; bytes past the sixteenth are ignored
 * when reading and sign-filled when writing.
 */
#include "tarsel_register_io/register_values.h"

#include <algorithm>

namespace halcyn::register_io {

u128 read_u128_le(std::span<const std::uint8_t> payload) {
    const std::size_t used = std::min<std::size_t>(payload.size(), 16);
    u128 value = 0;
    // Goes from the top byte down: {0x34, 0x12} gives 0x12, then 0x1234.
    for (std::size_t i = used; i-- > 0;) value = (value << 8) | payload[i];
    return value;
}

std::vector<std::uint8_t> i128_to_le_bytes(i128 value, std::size_t byte_length) {
    std::vector<std::uint8_t> bytes(byte_length, value < 0 ? 0xFF : 0x00);
    auto bits = static_cast<u128>(value);
    for (std::size_t i = 0; i < std::min<std::size_t>(byte_length, 16); ++i) {
        bytes[i] = static_cast<std::uint8_t>(bits & 0xFF);
        bits >>= 8;
    }
    return bytes;
}

}  // namespace halcyn::register_io
