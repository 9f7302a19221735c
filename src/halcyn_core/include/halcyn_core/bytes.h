/*
 * Copies single values to and from little-endian bytes, with load and store as mirror images.
 * memcpy lets the address be unaligned, but sizeof(T) bytes must be accessible there. Big-endian
 * hosts reverse the whole value, so T should be one scalar and not a struct.
 */
#pragma once
// Little-endian field access for wire, file and C records.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace halcyn::le {

template <class T>
requires std::is_trivially_copyable_v<T>
inline T load(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    // Bytes 34 12 load as the 16-bit value 0x1234 on either kind of host.
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
        std::reverse(bytes.begin(), bytes.end());
        value = std::bit_cast<T>(bytes);
    }
    return value;
}

template <class T>
requires std::is_trivially_copyable_v<T>
inline void store(std::uint8_t* p, T value) {
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
        std::reverse(bytes.begin(), bytes.end());
        value = std::bit_cast<T>(bytes);
    }
    std::memcpy(p, &value, sizeof(T));
}

}  // namespace halcyn::le
