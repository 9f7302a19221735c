/*
 * Test datagrams are made in two layers. The payload functions fill a message's raw bytes at the
 * contract's offsets, and datagram() wraps a payload with an opcode and a header holding the
 * sequence number. The peaks and heartbeat overloads join both steps, taking either one field or a
 * ready message; a test that compares received bytes with sent ones passes its own message.
 * Nothing here keeps state, so callers number their datagrams themselves.
 */
#pragma once
// Sensor datagrams for the receiver's tests, built with the contract's own serialiser.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "halcyn_core/bytes.h"
#include "tarsel_interface_contract/datagram_header.h"
#include "tarsel_interface_contract/heartbeat_message.h"
#include "tarsel_interface_contract/opcodes.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::receiver::testing {

using Datagram = std::vector<std::uint8_t>;

// Heartbeat frame-rate codes (0.5 fps units) and the frame lengths they give.
inline constexpr std::uint8_t kRate20Fps = 40;      // 2720 ramps
// (1 / 85 - 0.005) / 0.000524288 is 12.9, cut to 12, and 12 * 32 = 384.
inline constexpr std::uint8_t kRate85Fps = 170;     // 384 ramps
// The same formula gives 5.4, cut to 5, and 5 * 32 = 160.
inline constexpr std::uint8_t kRate127_5Fps = 255;  // 160 ramps
// A 2-second period gives 3805 * 32, above the 65535 that a 16-bit ramp count can reach.
inline constexpr std::uint8_t kRateHalfFps = 1;     // 121,760 ramps: too long to track

// The peak bytes depend on the ramp count modulo 256, so neighbouring ramps differ in more than
// their count field.
inline contract::PeaksMessage peaks_payload(std::uint16_t ramp_count,
                                            std::uint64_t seconds = 1'700'000'000,
                                            std::uint32_t nanoseconds = 123'456'789) {
    contract::PeaksMessage m;
    m.set_timestamp(seconds, nanoseconds);
    le::store<std::uint16_t>(&m.raw[contract::peaks_offset::kRampCount], ramp_count);
    m.raw[contract::peaks_offset::kMirrorDir] = 1;
    // Recognisable peak bytes, so that a copy that loses them shows.
    for (std::size_t i = contract::peaks_offset::kPeaks; i < m.raw.size(); ++i)
        m.raw[i] = static_cast<std::uint8_t>(i * 7 + ramp_count);
    return m;
}

inline contract::HeartbeatMessage heartbeat_payload(std::uint8_t frame_rate_raw,
                                                    std::uint64_t seconds = 1'700'000'000,
                                                    std::uint32_t nanoseconds = 5'000) {
    contract::HeartbeatMessage m;
    // The filler also covers the frame-rate byte, so the real rate has to be written after this
    // loop.
    for (std::size_t i = 0; i < contract::heartbeat_offset::kEmbeddedRamp; ++i)
        m.raw[i] = static_cast<std::uint8_t>(i * 13 + 1);
    m.raw[contract::heartbeat_offset::kFrameRate] = frame_rate_raw;
    // The embedded ramp is number 0, so tests continue the frame from ramp 1.
    const contract::PeaksMessage ramp = peaks_payload(0, seconds, nanoseconds);
    std::copy(ramp.raw.begin(), ramp.raw.end(),
              m.raw.begin() + contract::heartbeat_offset::kEmbeddedRamp);
    return m;
}

inline Datagram datagram(std::uint8_t opcode, std::uint16_t seq,
                         std::span<const std::uint8_t> payload) {
    contract::HeaderFields header;
    header.seq = seq;
    return contract::build_datagram(opcode, header.encode(), payload);
}

inline Datagram peaks_datagram(std::uint16_t seq, std::uint16_t ramp_count) {
    return datagram(contract::opcode::kPeaksMessage, seq, peaks_payload(ramp_count).raw);
}

inline Datagram peaks_datagram(std::uint16_t seq, const contract::PeaksMessage& message) {
    return datagram(contract::opcode::kPeaksMessage, seq, message.raw);
}

inline Datagram heartbeat_datagram(std::uint16_t seq, std::uint8_t frame_rate_raw) {
    return datagram(contract::opcode::kHeartbeatMessage, seq,
                    heartbeat_payload(frame_rate_raw).raw);
}

inline Datagram heartbeat_datagram(std::uint16_t seq, const contract::HeartbeatMessage& message) {
    return datagram(contract::opcode::kHeartbeatMessage, seq, message.raw);
}

}  // namespace halcyn::receiver::testing
