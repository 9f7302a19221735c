#pragma once
// The 154-byte sensor-state snapshot: heartbeat fields in raw wire units, carried by frames
// and recordings and decoded into physical units only on request (sensor_state.h).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "halcyn_core/bytes.h"
#include "halcyn_core/error.h"
#include "tarsel_interface_contract/heartbeat_message.h"

namespace halcyn::types {

inline constexpr std::size_t kSnapshotSize = 154;
using StateSnapshot = std::array<std::uint8_t, kSnapshotSize>;

// Byte offsets of the snapshot fields.
namespace snap {
inline constexpr std::size_t kMsgStatus = 0;
inline constexpr std::size_t kDeviceState = 1;
inline constexpr std::size_t kFrameRate = 2;
inline constexpr std::size_t kHfov = 3;
inline constexpr std::size_t kHfovCenter = 5;
inline constexpr std::size_t kRampBandwidth = 7;
inline constexpr std::size_t kRampLength = 8;
inline constexpr std::size_t kErrorWord = 9;
inline constexpr std::size_t kHardwareHealth = 17;
inline constexpr std::size_t kPowerHealth = 21;
inline constexpr std::size_t kMirroxBoardTemp = 22;
inline constexpr std::size_t kPelluxBoardTemp = 24;
inline constexpr std::size_t kPicTemp = 26;
inline constexpr std::size_t kSoaTemp = 28;
inline constexpr std::size_t kAdcTemp = 30;
inline constexpr std::size_t kLlFom = 32;
inline constexpr std::size_t kLlFomSmoothed = 34;
inline constexpr std::size_t kLoPowerMon = 36;
inline constexpr std::size_t kFpgaTemp = 38;
inline constexpr std::size_t kTotalFrameCount = 40;
inline constexpr std::size_t kTotalRampCount = 48;
inline constexpr std::size_t kTotalDropsCount = 56;
inline constexpr std::size_t kAnyDropsSticky = 60;
inline constexpr std::size_t kMcuCyclesCounter = 61;
inline constexpr std::size_t kSerialNumber = 65;
inline constexpr std::size_t kProductId = 69;
inline constexpr std::size_t kFpgaVersion = 70;
inline constexpr std::size_t kMcuVersion = 73;
inline constexpr std::size_t kCalibration = 76;  // 57-byte run copied from heartbeat byte 51
inline constexpr std::size_t kEncoderAzimuthOffset = 76;
inline constexpr std::size_t kMirrorBias = 78;
inline constexpr std::size_t kMirrorOffset = 80;
inline constexpr std::size_t kChirpBandwidthMhz = 82;
inline constexpr std::size_t kDatumDeltaX = 84;
inline constexpr std::size_t kDatumDeltaY = 85;
inline constexpr std::size_t kDatumDeltaZ = 86;
inline constexpr std::size_t kEccentricityCoeffs = 87;
inline constexpr std::size_t kReflectancePoly = 111;
inline constexpr std::size_t kReflectanceScales = 119;
inline constexpr std::size_t kCalibrationSize = 57;
inline constexpr std::size_t kDspTimestampNanoseconds = 133;
inline constexpr std::size_t kDspTimestampSeconds = 137;
inline constexpr std::size_t kFrameStartToggle = 145;
inline constexpr std::size_t kLastHeartbeatFrame = 146;
}  // namespace snap

static_assert(snap::kCalibration + snap::kCalibrationSize == snap::kDspTimestampNanoseconds);
static_assert(snap::kLastHeartbeatFrame + 8 == kSnapshotSize);

// All zero except the reflectance polynomial (0, 0, 1000, 0) and the seven channel scales
// (1000 each), so that the defaults decode to a neutral calibration.
StateSnapshot default_snapshot();

// The snapshot of one heartbeat: the fields the host uses, copied unchanged (the
// calibration block as one 57-byte run, the embedded ramp's 12-byte timestamp and its
// byte 18 as the DSP header), plus total_frame_count a second time as last_heartbeat_frame.
StateSnapshot snapshot_from_heartbeat(const contract::HeartbeatMessage& heartbeat);
// The same from the 280 raw payload bytes.
StateSnapshot snapshot_from_heartbeat_payload(
    std::span<const std::uint8_t, contract::kHeartbeatPayloadSize> payload);

// The snapshot at the start of `bytes` (bytes after the first 154 are ignored, so the
// 156-byte stored region and a bare snapshot read alike). Fails with "SensorState payload
// is {} bytes, need at least 154" for a shorter buffer.
Result<StateSnapshot> snapshot_from_bytes(std::span<const std::uint8_t> bytes);

// The state region as a log entry stores it: the 154 snapshot bytes and two zero bytes.
inline constexpr std::size_t kStoredStateSize = 156;
using StoredState = std::array<std::uint8_t, kStoredStateSize>;
StoredState stored_state(const StateSnapshot& snapshot);

// Typed little-endian access to one snapshot field by its offset (snap::k...).
template <class T>
T snapshot_field(const StateSnapshot& snapshot, std::size_t offset) {
    return le::load<T>(snapshot.data() + offset);
}
template <class T>
void set_snapshot_field(StateSnapshot& snapshot, std::size_t offset, T value) {
    le::store<T>(snapshot.data() + offset, value);
}

// The fields that frame builders, recordings and the device id read and write.
inline std::uint8_t snapshot_product_id(const StateSnapshot& s) {
    return s[snap::kProductId];
}
inline std::uint32_t snapshot_serial_number(const StateSnapshot& s) {
    return snapshot_field<std::uint32_t>(s, snap::kSerialNumber);
}
inline std::uint64_t snapshot_total_frame_count(const StateSnapshot& s) {
    return snapshot_field<std::uint64_t>(s, snap::kTotalFrameCount);
}
// Product id and serial number: the frame's device identity.
void set_snapshot_identity(StateSnapshot& snapshot, std::uint8_t product_id,
                           std::uint32_t serial_number);
void set_snapshot_total_frame_count(StateSnapshot& snapshot, std::uint64_t total_frame_count);
// The DSP header timestamp, clamped as every wire timestamp is read (seconds to the
// signed 64-bit range, nanoseconds to 999,999,999).
struct DspTimestamp {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
};
inline DspTimestamp snapshot_dsp_timestamp(const StateSnapshot& s) {
    return {static_cast<std::int64_t>(
                std::min(snapshot_field<std::uint64_t>(s, snap::kDspTimestampSeconds),
                         contract::kMaxTimestampSeconds)),
            std::min(snapshot_field<std::uint32_t>(s, snap::kDspTimestampNanoseconds),
                     contract::kMaxTimestampNanoseconds)};
}
// DSP header timestamp (seconds as stored, unsigned 64-bit on the wire).
void set_snapshot_dsp_timestamp(StateSnapshot& snapshot, std::uint64_t seconds,
                                std::uint32_t nanoseconds);

}  // namespace halcyn::types
