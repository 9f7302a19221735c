#pragma once
// The datagram trailer: CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final
// XOR), stored little-endian after every byte it covers.
#include <cstdint>
#include <span>

namespace halcyn::contract {

std::uint16_t crc16(std::span<const std::uint8_t> bytes);

}  // namespace halcyn::contract
