#pragma once
// Register values as numbers. On the wire a register value is a little-endian integer of
// ceil(width / 8) bytes; callers that compute with it use 128-bit integers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarsel_interface_contract/registers.h"

namespace halcyn::register_io {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// The first 16 bytes of `payload` (fewer if it is shorter, zero-extended) as an unsigned
// little-endian number.
u128 read_u128_le(std::span<const std::uint8_t> payload);

// `value` as two's-complement little-endian bytes, truncated or sign-extended to
// `byte_length` bytes.
std::vector<std::uint8_t> i128_to_le_bytes(i128 value, std::size_t byte_length);

// `value` in the byte length of `reg`, ready for write_register.
inline std::vector<std::uint8_t> register_value_bytes(const contract::RegisterDescriptor& reg,
                                                      i128 value) {
    return i128_to_le_bytes(value, reg.value_bytes());
}

}  // namespace halcyn::register_io
