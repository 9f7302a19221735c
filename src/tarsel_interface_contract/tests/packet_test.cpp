/*
 * Checks the framing of a whole datagram: one opcode byte, ten header bytes, the payload, then a
 * two-byte checksum with the low byte first, so 13 bytes plus payload. parse picks the payload
 * type from the opcode, verifies the size of fixed-size types and keeps header and trailer as
 * received; serialise turns the packet back into bytes and computes the trailer anew. The
 * round-trip test builds wire bytes with datagram and compares both directions, and the rejection
 * test uses sized to get datagrams of a chosen total length.
 */
#include "tarsel_interface_contract/packet.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halcyn::contract {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Header bytes 1..10 used by every datagram below: seq 0x0201, reserved 0, word width
// 0x0403, target 5, address 0x0706, count 0x0908.
const Bytes kHeaderTail{0x01, 0x02, 0x00, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// Payload filler: byte i is (7 * i + opcode) mod 256, so every position differs.
Bytes filler(std::uint8_t opcode, std::size_t size) {
    Bytes out(size);
    // The cast wraps modulo 256, and since 7 is odd the pattern repeats only after 256 bytes;
    // opcode 4 starts 4, 11, 18.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + opcode);
    return out;
}

// opcode, header tail, filler payload, then the given trailer bytes (computed off-line).
Bytes datagram(std::uint8_t opcode, std::size_t payload_size, std::uint8_t crc_lo,
               std::uint8_t crc_hi) {
    Bytes out{opcode};
    out.insert(out.end(), kHeaderTail.begin(), kHeaderTail.end());
    const Bytes payload = filler(opcode, payload_size);
    out.insert(out.end(), payload.begin(), payload.end());
    // The trailer comes from the caller and is not computed here, so the expected checksum stays
    // independent of the library. A changed header tail or filler needs new trailer bytes in every
    // case.
    out.push_back(crc_lo);
    out.push_back(crc_hi);
    return out;
}

// Index of each message type in PacketPayload.
enum Alt : std::size_t {
    // These numbers are compared with variant::index(), so they must follow the order of the
    // alternatives in PacketPayload; an alternative inserted there shifts those after it.
    kRead = 0,
    kWrite,
    kResponse,
    kPeaks,
    kHeartbeat,
    kSdl,
    kBootWrite,
    kBootRead,
    kQspi,
    kDebugConfig,
    kWhoami,
    kOther,
};

struct RoundTripCase {
    std::uint8_t opcode;
    std::size_t payload_size;
    std::uint8_t crc_lo;
    std::uint8_t crc_hi;
    std::size_t alternative;
};

// Opcodes 44, 0 and 173 share kOther. The sizes given for 4 to 7 and 10 to 13 are the fixed
// payload sizes that parse enforces.
const RoundTripCase kRoundTripCases[] = {
    {4, 147, 0x49, 0x06, kPeaks},       {5, 280, 0xC7, 0x54, kHeartbeat},
    {6, 9, 0x2E, 0x43, kSdl},           {7, 27, 0x8A, 0xDF, kBootWrite},
    {10, 27, 0xE8, 0xDF, kBootRead},    {11, 69, 0xEA, 0xD2, kQspi},
    {12, 39, 0xA1, 0xFE, kDebugConfig}, {13, 22, 0x20, 0xD5, kWhoami},
    {1, 0, 0x96, 0x36, kRead},          {2, 5, 0xAC, 0x55, kWrite},
    {3, 0, 0x25, 0x96, kResponse},      {44, 3, 0x50, 0x01, kOther},
    {0, 1, 0xE0, 0xC3, kOther},         {173, 2, 0x0E, 0x56, kOther},
};

// The span owns nothing, so the packet passed in must outlive it.
std::span<const std::uint8_t> payload_of(const Packet& p) {
    return std::visit(
        [](const auto& m) -> std::span<const std::uint8_t> {
            using M = std::decay_t<decltype(m)>;
            // SdlCommand is tested first because its raw is a method; the requires check then
            // separates types with a payload member from those with a plain raw member.
            if constexpr (std::is_same_v<M, SdlCommand>)
                return m.raw();
            else if constexpr (requires { m.payload; })
                return m.payload;
            else
                return m.raw;
        },
        p.payload);
}

TEST(Packet, ParsesAndReserialisesEveryMessageKind) {
    for (const auto& c : kRoundTripCases) {
        SCOPED_TRACE("opcode " + std::to_string(c.opcode));
        const Bytes wire = datagram(c.opcode, c.payload_size, c.crc_lo, c.crc_hi);
        ASSERT_EQ(wire.size(), c.payload_size + 13);

        const auto parsed = parse(wire);
        // The error text is evaluated only when the assertion fails, so error() is not touched on
        // a success.
        ASSERT_TRUE(parsed.has_value()) << parsed.error().full();
        EXPECT_EQ(parsed->opcode, c.opcode);
        EXPECT_EQ(parsed->payload.index(), c.alternative);
        // The operands are promoted to int, so the result is cast back; 0x49 and 0x06 give 0x0649.
        EXPECT_EQ(parsed->crc, static_cast<std::uint16_t>(c.crc_lo | (c.crc_hi << 8)));
        EXPECT_EQ(Bytes(parsed->header.begin(), parsed->header.end()), kHeaderTail);
        const auto payload = payload_of(*parsed);
        EXPECT_EQ(Bytes(payload.begin(), payload.end()), filler(c.opcode, c.payload_size));
        if (c.alternative == kOther) {
            EXPECT_EQ(std::get<OtherMessage>(parsed->payload).opcode, c.opcode);
        }

        // The trailer is recomputed on output, so equality with the wire also checks the checksum
        // against the literal bytes.
        EXPECT_EQ(serialise(*parsed), wire);
    }
}

TEST(Packet, DecodesTheHeaderFields) {
    const auto parsed = parse(datagram(3, 0, 0x25, 0x96));
    ASSERT_TRUE(parsed.has_value());
    const HeaderFields h = parsed->header_fields();
    EXPECT_EQ(h.seq, 0x0201);
    EXPECT_EQ(parsed->seq(), 0x0201);
    EXPECT_EQ(h.reserved, 0);
    EXPECT_EQ(h.word_width, 0x0403);
    EXPECT_EQ(h.target, 5);
    EXPECT_EQ(h.address, 0x0706);
    EXPECT_EQ(h.count, 0x0908);
    EXPECT_EQ(h.encode(), parsed->header);
}

TEST(Packet, KeepsAWrongTrailerAndRecomputesItWhenSerialising) {
    Bytes wire = datagram(4, 147, 0x49, 0x06);
    const Bytes correct = wire;
    // Low byte first, so EF BE reads as 0xBEEF. parse accepts the mismatch and merely exposes the
    // received value in crc.
    wire[wire.size() - 2] = 0xEF;
    wire[wire.size() - 1] = 0xBE;
    const auto parsed = parse(wire);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->crc, 0xBEEF);
    EXPECT_EQ(serialise(*parsed), correct);
}

TEST(Packet, ParsesAMinimalResponse) {
    const Bytes wire{0x03, 0x01, 0x02, 0x00, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x25, 0x96};
    const auto parsed = parse(wire);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(std::holds_alternative<ResponseMessage>(parsed->payload));
    EXPECT_TRUE(std::get<ResponseMessage>(parsed->payload).payload.empty());
}

struct ParseErrorCase {
    std::string name;
    Bytes wire;
    std::string error;
};

// total counts the whole datagram, so the payload is total - 13: 159 gives 146 bytes, one short
// for peaks. The zero trailer does not matter because parse does not reject a wrong one. total may
// be 0, hence the guard before the opcode is written.
Bytes sized(std::uint8_t opcode, std::size_t total) {
    Bytes out(total, 0x00);
    if (!out.empty()) out[0] = opcode;
    return out;
}

TEST(Packet, RejectsMalformedDatagrams) {
    // The 13-byte minimum is checked first, so an empty buffer is refused before there is an
    // opcode to read. Opcode 7 with 13 bytes passes that minimum and fails on its payload size
    // instead.
    const ParseErrorCase cases[] = {
        {"empty", {}, "Packet too small: expected at least 13 bytes, got 0"},
        {"twelve bytes", sized(3, 12), "Packet too small: expected at least 13 bytes, got 12"},
        {"peaks short", sized(4, 159),
         "Payload size mismatch for PeaksMessage: expected 147 bytes, got 146"},
        {"peaks long", sized(4, 161),
         "Payload size mismatch for PeaksMessage: expected 147 bytes, got 148"},
        {"heartbeat", sized(5, 292),
         "Payload size mismatch for HeartbeatMessage: expected 280 bytes, got 279"},
        {"sdl", sized(6, 23), "Payload size mismatch for SdlCommand: expected 9 bytes, got 10"},
        {"boot write", sized(7, 13),
         "Payload size mismatch for McuBootimageWrite: expected 27 bytes, got 0"},
        {"boot read", sized(10, 41),
         "Payload size mismatch for McuBootimageHostread: expected 27 bytes, got 28"},
        {"qspi", sized(11, 81),
         "Payload size mismatch for QspiMailboxWrite: expected 69 bytes, got 68"},
        {"debug config", sized(12, 53),
         "Payload size mismatch for DebugConfigMailboxWrite: expected 39 bytes, got 40"},
        {"whoami", sized(13, 34),
         "Payload size mismatch for TarselWhoami: expected 22 bytes, got 21"},
        {"opcode 14", sized(14, 20), "Invalid opcode: 0x0e"},
        {"opcode 200", sized(200, 13), "Invalid opcode: 0xc8"},
        {"opcode 255", sized(255, 13), "Invalid opcode: 0xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.wire);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().full(), c.error);
    }
}

TEST(Packet, OpcodeTableHoldsExactlyTheValidOpcodes) {
    int valid = 0;
    for (int code = 0; code < 256; ++code) {
        if (find_opcode(static_cast<std::uint8_t>(code)) != nullptr) ++valid;
    }
    // Twenty found overall, plus each of the twenty listed below being found, means there are no
    // others.
    EXPECT_EQ(valid, 20);
    for (std::uint8_t code :
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 44, 45, 46, 128, 137, 173}) {
        EXPECT_NE(find_opcode(code), nullptr) << int(code);
    }
    EXPECT_EQ(find_opcode(14), nullptr);
    EXPECT_EQ(find_opcode(43), nullptr);
}

TEST(Packet, PeaksPayloadFieldsReadFromTheWire) {
    // A hand-written peaks datagram: ramp 0x0123, down ramp, encoder -2, group 9, reverse
    // sweep; nanoseconds 1,500,000,000 (clamped) and seconds 2^64 - 1 (clamped).
    Bytes wire{0x04, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Zero-filled so that fields not written below read as 0, as peak(0) checks at the end.
    Bytes payload(147, 0x00);
    const Bytes head{0x00, 0x2F, 0x68, 0x59,                          // 1,500,000,000
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // seconds
                     0x23, 0x01,                                      // ramp_count
                     0x01,                                            // ramp_type
                     0xFE, 0xFF,                                      // encoder -2
                     0x09,                                            // elevation_group
                     0x01};                                           // mirror_dir
    std::copy(head.begin(), head.end(), payload.begin());
    // Channel 7 record at 19 + 7 * 16 = 131.
    const Bytes record{0x00, 0x03, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00,
                       0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
    // Records of 16 bytes follow the 19-byte head, so channel 7 is the last and ends exactly at
    // 147.
    std::copy(record.begin(), record.end(), payload.begin() + 131);
    wire.insert(wire.end(), payload.begin(), payload.end());
    wire.push_back(0x00);
    wire.push_back(0x00);

    const auto parsed = parse(wire);
    ASSERT_TRUE(parsed.has_value());
    const auto& m = std::get<PeaksMessage>(parsed->payload);
    EXPECT_EQ(m.timestamp_nanoseconds(), 999'999'999u);
    EXPECT_EQ(m.timestamp_seconds(), 0x7FFF'FFFF'FFFF'FFFFull);
    EXPECT_EQ(m.ramp_count(), 0x0123);
    EXPECT_EQ(m.ramp_type(), 1);
    EXPECT_EQ(m.encoder(), -2);
    EXPECT_EQ(m.elevation_group(), 9);
    EXPECT_EQ(m.mirror_dir(), 1);
    // A record is a two-byte noise and bin, then three four-byte magnitudes, all low byte first,
    // so 78 56 34 12 becomes 0x12345678.
    const PeakRecord peak = m.peak(7);
    EXPECT_EQ(peak.noise, 0x0300);
    EXPECT_EQ(peak.bin, 0x0800);
    EXPECT_EQ(peak.mag_below, 1u);
    EXPECT_EQ(peak.mag_peak, 0x12345678u);
    EXPECT_EQ(peak.mag_above, 0xFFFFFFFFu);
    EXPECT_EQ(m.peak(0).mag_peak, 0u);
}

}  // namespace
}  // namespace halcyn::contract
