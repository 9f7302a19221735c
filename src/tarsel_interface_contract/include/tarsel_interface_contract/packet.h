#pragma once
// One parsed datagram and the opcode table. Payloads are kept as the bytes that travelled,
// so serialising a parsed packet reproduces it (with a recomputed trailer).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "halcyn_core/error.h"
#include "tarsel_interface_contract/crc16.h"
#include "tarsel_interface_contract/datagram_header.h"
#include "tarsel_interface_contract/heartbeat_message.h"
#include "tarsel_interface_contract/opcodes.h"
#include "tarsel_interface_contract/peaks_message.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace halcyn::contract {

// One entry of the opcode table. `message` is empty for opcodes the library only carries;
// `payload_size` is empty where any length is allowed.
struct OpcodeInfo {
    std::uint8_t opcode;
    std::string_view message;
    std::optional<std::size_t> payload_size;
};

inline constexpr std::array<OpcodeInfo, 20> kOpcodeTable{{
    {0, {}, std::nullopt},
    {opcode::kReadRequest, "ReadRequest", std::nullopt},
    {opcode::kWriteRequest, "WriteRequest", std::nullopt},
    {opcode::kResponseMessage, "ResponseMessage", std::nullopt},
    {opcode::kPeaksMessage, "PeaksMessage", kPeaksPayloadSize},
    {opcode::kHeartbeatMessage, "HeartbeatMessage", kHeartbeatPayloadSize},
    {opcode::kSdlCommand, "SdlCommand", kSdlCommandPayloadSize},
    {opcode::kMcuBootimageWrite, "McuBootimageWrite", 27},
    {8, {}, std::nullopt},
    {9, {}, std::nullopt},
    {opcode::kMcuBootimageHostread, "McuBootimageHostread", 27},
    {opcode::kQspiMailboxWrite, "QspiMailboxWrite", 69},
    {opcode::kDebugConfigMailboxWrite, "DebugConfigMailboxWrite", 39},
    {opcode::kTarselWhoami, "TarselWhoami", 22},
    {44, {}, std::nullopt},
    {45, {}, std::nullopt},
    {46, {}, std::nullopt},
    {128, {}, std::nullopt},
    {137, {}, std::nullopt},
    {173, {}, std::nullopt},
}};

// The table entry of `code`, or null when the opcode is not valid.
const OpcodeInfo* find_opcode(std::uint8_t code);

// Register-IO payloads: any length, kept as received.
struct ReadRequest {
    std::vector<std::uint8_t> payload;
    friend bool operator==(const ReadRequest&, const ReadRequest&) = default;
};
struct WriteRequest {
    std::vector<std::uint8_t> payload;
    friend bool operator==(const WriteRequest&, const WriteRequest&) = default;
};
struct ResponseMessage {
    std::vector<std::uint8_t> payload;
    friend bool operator==(const ResponseMessage&, const ResponseMessage&) = default;
};

// Messages the library recognises by size only and carries unopened.
template <std::uint8_t Opcode, std::size_t Size>
struct OpaqueMessage {
    static constexpr std::uint8_t kOpcode = Opcode;
    static constexpr std::size_t kSize = Size;
    std::array<std::uint8_t, Size> raw{};
    friend bool operator==(const OpaqueMessage&, const OpaqueMessage&) = default;
};
using McuBootimageWrite = OpaqueMessage<opcode::kMcuBootimageWrite, 27>;
using McuBootimageHostread = OpaqueMessage<opcode::kMcuBootimageHostread, 27>;
using QspiMailboxWrite = OpaqueMessage<opcode::kQspiMailboxWrite, 69>;
using DebugConfigMailboxWrite = OpaqueMessage<opcode::kDebugConfigMailboxWrite, 39>;
using TarselWhoami = OpaqueMessage<opcode::kTarselWhoami, 22>;

// A valid opcode without a message type: the opcode and the payload bytes.
struct OtherMessage {
    std::uint8_t opcode = 0;
    std::vector<std::uint8_t> payload;
    friend bool operator==(const OtherMessage&, const OtherMessage&) = default;
};

using PacketPayload =
    std::variant<ReadRequest, WriteRequest, ResponseMessage, PeaksMessage, HeartbeatMessage,
                 SdlCommand, McuBootimageWrite, McuBootimageHostread, QspiMailboxWrite,
                 DebugConfigMailboxWrite, TarselWhoami, OtherMessage>;

struct Packet {
    PacketPayload payload;
    std::uint16_t crc = 0;  // the trailer as received (never checked)
    std::uint8_t opcode = 0;
    HeaderBytes header{};  // header bytes 1..10 as received

    std::uint16_t seq() const { return HeaderFields::decode(header).seq; }
    HeaderFields header_fields() const { return HeaderFields::decode(header); }
};

// Parses one datagram. Fails with "Packet too small: ...", "Invalid opcode: 0x..",
// or "Payload size mismatch for <Message>: ...". Keeps no reference to `datagram`.
Result<Packet> parse(std::span<const std::uint8_t> datagram);

// The datagram of `packet`: opcode, header bytes 1..10, payload, recomputed CRC-16.
std::vector<std::uint8_t> serialise(const Packet& packet);

}  // namespace halcyn::contract
