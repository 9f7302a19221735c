/*
 * Computes the datagram checksum one byte at a time from a 256-entry table that is built at
 * compile time, so the loop never handles single bits.
 */
#include "tarsel_interface_contract/crc16.h"

#include <array>

namespace halcyn::contract {

namespace {
constexpr std::uint16_t kPolynomial = 0x1021;

constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ kPolynomial)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
        table[byte] = crc;
    }
    return table;
}

constexpr auto kTable = make_table();
}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        // The top byte of crc selects the entry: from 0, input 0x01 gives kTable[1], 0x1021. Empty
        // input returns 0.
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ b) & 0xFF]);
    }
    return crc;
}

}  // namespace halcyn::contract
