/*
 * Converts header fields to and from their ten wire bytes and assembles whole datagrams. The
 * opcode is kept out of HeaderBytes, so build_datagram takes it separately and puts it in front.
 */
#include "tarsel_interface_contract/datagram_header.h"

#include "halcyn_core/bytes.h"
#include "tarsel_interface_contract/crc16.h"

namespace halcyn::contract {

namespace {
// Offsets within HeaderBytes, which starts after the opcode.
constexpr std::size_t at(std::size_t header_offset) {
    // kSeq, 1, maps to index 0 and kCount, 9, to index 8, whose two bytes end the array. Passing
    // kOpcode would wrap below zero, so it must not be used here.
    return header_offset - 1;
}
}  // namespace

HeaderBytes HeaderFields::encode() const {
    HeaderBytes out{};
    le::store(&out[at(header_offset::kSeq)], seq);
    out[at(header_offset::kReserved)] = reserved;
    le::store(&out[at(header_offset::kWordWidth)], word_width);
    out[at(header_offset::kTarget)] = target;
    le::store(&out[at(header_offset::kAddress)], address);
    le::store(&out[at(header_offset::kCount)], count);
    return out;
}

HeaderFields HeaderFields::decode(const HeaderBytes& bytes) {
    HeaderFields f;
    f.seq = le::load<std::uint16_t>(&bytes[at(header_offset::kSeq)]);
    f.reserved = bytes[at(header_offset::kReserved)];
    f.word_width = le::load<std::uint16_t>(&bytes[at(header_offset::kWordWidth)]);
    f.target = bytes[at(header_offset::kTarget)];
    f.address = le::load<std::uint16_t>(&bytes[at(header_offset::kAddress)]);
    f.count = le::load<std::uint16_t>(&bytes[at(header_offset::kCount)]);
    return f;
}

std::vector<std::uint8_t> build_datagram(std::uint8_t opcode, const HeaderBytes& header,
                                         std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + payload.size() + kTrailerSize);
    out.push_back(opcode);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    // Must run before the resize below: the CRC covers opcode, header and payload, but not its own
    // two bytes.
    const std::uint16_t crc = crc16(out);
    out.resize(out.size() + kTrailerSize);
    // With an empty payload the size is now 13 and the CRC lands at bytes 11 and 12.
    le::store(out.data() + out.size() - kTrailerSize, crc);
    return out;
}

}  // namespace halcyn::contract
