#pragma once
// The 11-byte envelope header every datagram starts with, and the builder that wraps a
// payload into a complete datagram (header, payload, CRC trailer).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halcyn::contract {

inline constexpr std::size_t kHeaderSize = 11;
inline constexpr std::size_t kTrailerSize = 2;
inline constexpr std::size_t kMinDatagramSize = kHeaderSize + kTrailerSize;

namespace header_offset {
inline constexpr std::size_t kOpcode = 0;
inline constexpr std::size_t kSeq = 1;
inline constexpr std::size_t kReserved = 3;
inline constexpr std::size_t kWordWidth = 4;
inline constexpr std::size_t kTarget = 6;
inline constexpr std::size_t kAddress = 7;
inline constexpr std::size_t kCount = 9;
}  // namespace header_offset

// Header bytes 1..10 (everything after the opcode), exactly as they travel.
using HeaderBytes = std::array<std::uint8_t, kHeaderSize - 1>;

// The decoded fields of header bytes 1..10.
struct HeaderFields {
    std::uint16_t seq = 0;
    std::uint8_t reserved = 0;
    std::uint16_t word_width = 0;  // bits per addressed word
    std::uint8_t target = 0;       // 1: register file and SDL block; other values: a RAM
    std::uint16_t address = 0;     // register address or first word offset
    std::uint16_t count = 0;       // words addressed

    HeaderBytes encode() const;
    static HeaderFields decode(const HeaderBytes& bytes);
    friend bool operator==(const HeaderFields&, const HeaderFields&) = default;
};

// opcode, header bytes, payload, then the CRC-16 of all of them.
std::vector<std::uint8_t> build_datagram(std::uint8_t opcode, const HeaderBytes& header,
                                         std::span<const std::uint8_t> payload);

}  // namespace halcyn::contract
