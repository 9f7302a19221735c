/*
 * Turns a received datagram into a typed Packet and back. parse checks the total size, the opcode
 * and the payload length in that order, and only then copies the payload into the type that
 * belongs to the opcode. The order matters, because the fixed-size copies rely on the length check
 * made before them. serialise visits the stored payload to get its bytes back and hands them to
 * build_datagram.
 */
#include "tarsel_interface_contract/packet.h"

#include <algorithm>

#include <fmt/format.h>

#include "halcyn_core/bytes.h"

namespace halcyn::contract {

namespace {

std::vector<std::uint8_t> to_vector(std::span<const std::uint8_t> bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The copy is bounded by the source alone, so bytes must not be longer than Fixed's raw array.
template <class Fixed>
Fixed fixed_from(std::span<const std::uint8_t> bytes) {
    Fixed message;
    std::copy(bytes.begin(), bytes.end(), message.raw.begin());
    return message;
}

// SdlCommand keeps its bytes private, so it is built through its payload constructor and cannot
// use fixed_from.
SdlCommand sdl_from(std::span<const std::uint8_t> bytes) {
    SdlCommand::Payload raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return SdlCommand(raw);
}

// Payload of an opcode whose length the table has already checked.
PacketPayload decode_payload(std::uint8_t code, std::span<const std::uint8_t> bytes) {
    switch (code) {
        case opcode::kReadRequest:
            return ReadRequest{to_vector(bytes)};
        case opcode::kWriteRequest:
            return WriteRequest{to_vector(bytes)};
        case opcode::kResponseMessage:
            return ResponseMessage{to_vector(bytes)};
        case opcode::kPeaksMessage:
            return fixed_from<PeaksMessage>(bytes);
        case opcode::kHeartbeatMessage:
            return fixed_from<HeartbeatMessage>(bytes);
        case opcode::kSdlCommand:
            return sdl_from(bytes);
        case opcode::kMcuBootimageWrite:
            return fixed_from<McuBootimageWrite>(bytes);
        case opcode::kMcuBootimageHostread:
            return fixed_from<McuBootimageHostread>(bytes);
        case opcode::kQspiMailboxWrite:
            return fixed_from<QspiMailboxWrite>(bytes);
        case opcode::kDebugConfigMailboxWrite:
            return fixed_from<DebugConfigMailboxWrite>(bytes);
        case opcode::kTarselWhoami:
            return fixed_from<TarselWhoami>(bytes);
        // parse turns away opcodes missing from the table, so this takes table entries without a
        // case above and keeps their code beside the bytes.
        default:
            return OtherMessage{code, to_vector(bytes)};
    }
}

// The returned spans view the message's own storage, so the message must outlive them. A type
// without an overload of its own falls to the template and must have a raw member.
struct PayloadBytes {
    std::span<const std::uint8_t> operator()(const ReadRequest& m) const { return m.payload; }
    std::span<const std::uint8_t> operator()(const WriteRequest& m) const { return m.payload; }
    std::span<const std::uint8_t> operator()(const ResponseMessage& m) const { return m.payload; }
    std::span<const std::uint8_t> operator()(const OtherMessage& m) const { return m.payload; }
    std::span<const std::uint8_t> operator()(const SdlCommand& m) const { return m.raw(); }
    template <class Fixed>
    std::span<const std::uint8_t> operator()(const Fixed& m) const {
        return m.raw;
    }
};

}  // namespace

const OpcodeInfo* find_opcode(std::uint8_t code) {
    const auto it = std::find_if(kOpcodeTable.begin(), kOpcodeTable.end(),
                                 [code](const OpcodeInfo& info) { return info.opcode == code; });
    return it == kOpcodeTable.end() ? nullptr : &*it;
}

Result<Packet> parse(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kMinDatagramSize)
        return failf("Packet too small: expected at least {} bytes, got {}", kMinDatagramSize,
                     datagram.size());
    const std::uint8_t code = datagram[header_offset::kOpcode];
    const OpcodeInfo* info = find_opcode(code);
    if (info == nullptr) return failf("Invalid opcode: {:#04x}", code);

    Packet packet;
    packet.opcode = code;
    // The trailer value is stored without being compared with the datagram's contents here. The
    // size check above keeps the subtraction from wrapping.
    packet.crc = le::load<std::uint16_t>(datagram.data() + datagram.size() - kTrailerSize);
    // packet.header leaves out the first byte of the datagram.
    std::copy_n(datagram.begin() + 1, packet.header.size(), packet.header.begin());

    const auto payload = datagram.subspan(kHeaderSize, datagram.size() - kMinDatagramSize);
    // Table entries without a payload_size accept any length, including zero.
    if (info->payload_size && payload.size() != *info->payload_size)
        return failf("Payload size mismatch for {}: expected {} bytes, got {}", info->message,
                     *info->payload_size, payload.size());
    packet.payload = decode_payload(code, payload);
    return packet;
}

// The opcode comes from packet.opcode, not from the payload's type, so a packet put together by
// hand must keep the two in step. packet.crc is not passed on.
std::vector<std::uint8_t> serialise(const Packet& packet) {
    return build_datagram(packet.opcode, packet.header, std::visit(PayloadBytes{}, packet.payload));
}

}  // namespace halcyn::contract
