#pragma once
// The CRC-16 trailer of datagrams that differ from a known one only at a few fixed byte
// positions. The trailer's CRC (no reflection, initial value 0, no final XOR) is linear:
// the CRC of a datagram is the CRC of its constant bytes (all variable bytes zero) XOR, for
// every variable byte, the CRC of an all-zero datagram holding just that byte. The latter
// are tabled once per position, so a datagram costs one lookup per variable byte instead of
// one per byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halcyn::sim {

class CrcPatcher {
  public:
    // `covered`: the bytes the trailer covers (all of the datagram before it); `positions`:
    // the byte offsets that vary, each below `covered`.
    CrcPatcher(std::size_t covered, std::vector<std::size_t> positions);

    // The trailer of `datagram` (its first `covered` bytes), given `constant_crc`, the CRC
    // of the same datagram with every variable byte zero.
    std::uint16_t crc(std::uint16_t constant_crc, const std::uint8_t* datagram) const {
        std::uint16_t crc = constant_crc;
        for (std::size_t i = 0; i < positions_.size(); ++i)
            crc ^= tables_[i][datagram[positions_[i]]];
        return crc;
    }

    const std::vector<std::size_t>& positions() const { return positions_; }

  private:
    std::vector<std::size_t> positions_;
    std::vector<std::array<std::uint16_t, 256>> tables_;
};

}  // namespace halcyn::sim
