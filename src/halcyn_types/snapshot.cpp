// The default state snapshot and the copy of a heartbeat's fields into a snapshot.
#include "halcyn_types/snapshot.h"

#include <algorithm>

namespace halcyn::types {

namespace {

constexpr std::int16_t kUnitReflectance = 1000;  // 1.0 in the 1/1000 raw unit
constexpr std::size_t kReflectancePolyCount = 4;
constexpr std::size_t kReflectanceScaleCount = 7;
constexpr std::size_t kUnitPolyTerm = 2;  // the linear term of the polynomial

}  // namespace

// Everything is zero except the reflectance calibration, which is set to be neutral: the
// polynomial decodes to 0, 0, 1, 0 and each channel scale to 1.0. All-zero calibration would
// instead scale reflectance to nothing.
StateSnapshot default_snapshot() {
    StateSnapshot s{};
    for (std::size_t i = 0; i < kReflectancePolyCount; ++i)
        set_snapshot_field<std::int16_t>(s, snap::kReflectancePoly + 2 * i,
                                         i == kUnitPolyTerm ? kUnitReflectance : 0);
    for (std::size_t i = 0; i < kReflectanceScaleCount; ++i)
        set_snapshot_field<std::int16_t>(s, snap::kReflectanceScales + 2 * i, kUnitReflectance);
    return s;
}

StateSnapshot snapshot_from_heartbeat(const contract::HeartbeatMessage& heartbeat) {
    return snapshot_from_heartbeat_payload(heartbeat.raw);
}

// Rearranges heartbeat bytes into the snapshot layout without converting or checking values; range
// checks happen later in decode_snapshot. The fixed-extent span makes the payload size part of the
// type, so no length test is needed here.
StateSnapshot snapshot_from_heartbeat_payload(
    std::span<const std::uint8_t, contract::kHeartbeatPayloadSize> payload) {
    namespace hb = contract::heartbeat_offset;
    StateSnapshot s{};
    // Arguments are source offset, destination offset, byte count; the caller must keep both
    // ranges inside their arrays.
    const auto copy = [&](std::size_t from, std::size_t to, std::size_t count) {
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(from), count,
                    s.begin() + static_cast<std::ptrdiff_t>(to));
    };
    // The wire status code is stored as it is and translated only when the SDL group is decoded.
    s[snap::kMsgStatus] = payload[hb::kSdlStatus];
    s[snap::kDeviceState] = payload[hb::kDeviceState];
    s[snap::kFrameRate] = payload[hb::kFrameRate];
    copy(hb::kHfov, snap::kHfov, 2);
    copy(hb::kHfovCenter, snap::kHfovCenter, 2);
    s[snap::kRampBandwidth] = payload[hb::kRampBandwidth];
    s[snap::kRampLength] = payload[hb::kRampLength];
    // error_word .. fpga temperature are one contiguous run in both layouts (31 bytes).
    copy(hb::kErrorWord, snap::kErrorWord, snap::kTotalFrameCount - snap::kErrorWord);
    // total_frame_count .. mcu_cycles_counter likewise (25 bytes).
    copy(hb::kTotalFrameCount, snap::kTotalFrameCount,
         snap::kSerialNumber - snap::kTotalFrameCount);
    copy(hb::kSerialNumber, snap::kSerialNumber, 4);
    s[snap::kProductId] = payload[hb::kProductId];
    copy(hb::kFpgaVersion, snap::kFpgaVersion, 3);
    copy(hb::kMcuVersion, snap::kMcuVersion, 3);
    // Copied as one block, so the calibration fields must have the same order and widths in both
    // layouts.
    copy(hb::kCalibration, snap::kCalibration, snap::kCalibrationSize);
    // The embedded ramp's 12-byte timestamp (nanoseconds, then seconds) is the DSP header's.
    copy(hb::kEmbeddedRamp, snap::kDspTimestampNanoseconds, 12);
    // The mirror direction of the embedded ramp serves as the frame start toggle.
    s[snap::kFrameStartToggle] = payload[hb::kEmbeddedRamp + contract::peaks_offset::kMirrorDir];
    // The frame count is stored a second time, so both fields agree right after a heartbeat;
    // set_snapshot_total_frame_count later changes only the first.
    copy(hb::kTotalFrameCount, snap::kLastHeartbeatFrame, 8);
    return s;
}

// Only the first kSnapshotSize bytes are used. A longer payload is accepted and its tail ignored,
// while a shorter one is an error.
Result<StateSnapshot> snapshot_from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kSnapshotSize)
        return failf("SensorState payload is {} bytes, need at least {}", bytes.size(),
                     kSnapshotSize);
    StateSnapshot s{};
    std::copy_n(bytes.begin(), kSnapshotSize, s.begin());
    return s;
}

// StoredState must be at least as long as the snapshot; bytes past the copied part stay zero.
StoredState stored_state(const StateSnapshot& snapshot) {
    StoredState stored{};
    std::copy(snapshot.begin(), snapshot.end(), stored.begin());
    return stored;
}

void set_snapshot_identity(StateSnapshot& snapshot, std::uint8_t product_id,
                           std::uint32_t serial_number) {
    snapshot[snap::kProductId] = product_id;
    set_snapshot_field<std::uint32_t>(snapshot, snap::kSerialNumber, serial_number);
}

void set_snapshot_total_frame_count(StateSnapshot& snapshot, std::uint64_t total_frame_count) {
    set_snapshot_field<std::uint64_t>(snapshot, snap::kTotalFrameCount, total_frame_count);
}

// Values are written as given, so range limits are up to the caller, as test_frame does with its
// clamps.
void set_snapshot_dsp_timestamp(StateSnapshot& snapshot, std::uint64_t seconds,
                                std::uint32_t nanoseconds) {
    set_snapshot_field<std::uint32_t>(snapshot, snap::kDspTimestampNanoseconds, nanoseconds);
    set_snapshot_field<std::uint64_t>(snapshot, snap::kDspTimestampSeconds, seconds);
}

}  // namespace halcyn::types
