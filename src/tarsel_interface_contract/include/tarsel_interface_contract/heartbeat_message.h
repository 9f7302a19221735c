/*
 * Holds a heartbeat as one flat byte array and decodes a field only when its accessor is called.
 * Accessors pass an offset from heartbeat_offset to the private load helpers, which turn the bytes
 * there into a typed value. Enumerated fields go on through the conversions of enums.h, and the
 * tail of the array is read as a peaks payload. Nothing is cached, so a new embedded timestamp
 * shows up in the next read. Static assertions tie the offsets to the block sizes at compile time.
 */
#pragma once
// The 280-byte HeartbeatMessage payload (opcode 5): the sensor's state, settings echo,
// health, counters, calibration and an embedded ramp. Stored raw; fields are read by
// accessors in wire units (physical units are applied by the sensor-state decoding).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "halcyn_core/bytes.h"
#include "tarsel_interface_contract/enums.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::contract {

inline constexpr std::size_t kHeartbeatPayloadSize = 280;
inline constexpr std::size_t kCalibrationBlockSize = 57;
inline constexpr std::size_t kEccentricityCoeffs = 6;
inline constexpr std::size_t kReflectancePolyCoeffs = 4;
inline constexpr std::size_t kReflectanceChannelScales = 7;

namespace heartbeat_offset {
inline constexpr std::size_t kSerialNumber = 0;
inline constexpr std::size_t kProductId = 4;
inline constexpr std::size_t kFpgaVersion = 5;  // major, minor, patch
inline constexpr std::size_t kMcuVersion = 8;   // major, minor, patch
// Fields are packed without alignment padding: this 8-byte word starts at 11 and ends at 19, where
// kHardwareHealth begins. An ordinary struct laid over the bytes would not match.
inline constexpr std::size_t kErrorWord = 11;
inline constexpr std::size_t kHardwareHealth = 19;
inline constexpr std::size_t kPowerHealth = 23;
inline constexpr std::size_t kMirroxBoardTemp = 24;
inline constexpr std::size_t kPelluxBoardTemp = 26;
inline constexpr std::size_t kPicTemp = 28;
inline constexpr std::size_t kSoaTemp = 30;
inline constexpr std::size_t kAdcTemp = 32;
inline constexpr std::size_t kLlFom = 34;
inline constexpr std::size_t kLlFomSmoothed = 36;
inline constexpr std::size_t kLoPowerMon = 38;
inline constexpr std::size_t kFpgaTemp = 40;
inline constexpr std::size_t kDeviceState = 42;
inline constexpr std::size_t kFrameRate = 43;
inline constexpr std::size_t kHfov = 44;
inline constexpr std::size_t kHfovCenter = 46;
inline constexpr std::size_t kRampBandwidth = 48;
inline constexpr std::size_t kRampLength = 49;
inline constexpr std::size_t kSdlStatus = 50;
// Start of the whole block, bytes 51..107; the first field below shares this offset.
inline constexpr std::size_t kCalibration = 51;
// Fields of the calibration block, as heartbeat offsets.
inline constexpr std::size_t kEncoderAzimuthOffset = 51;
inline constexpr std::size_t kDopplerMirrorBias = 53;
inline constexpr std::size_t kDopplerMirrorOffset = 55;
inline constexpr std::size_t kChirpBandwidth = 57;
inline constexpr std::size_t kDatumDeltaX = 59;
inline constexpr std::size_t kDatumDeltaY = 60;
inline constexpr std::size_t kDatumDeltaZ = 61;
// Six 4-byte floats: 62 + 6 * 4 = 86, the start of the polynomial.
inline constexpr std::size_t kEncoderEccentricity = 62;
// Four 16-bit values: 86 + 4 * 2 = 94, the start of the channel scales.
inline constexpr std::size_t kReflectancePoly = 86;
inline constexpr std::size_t kReflectanceChannelScales = 94;
inline constexpr std::size_t kTotalFrameCount = 108;
inline constexpr std::size_t kTotalRampCount = 116;
inline constexpr std::size_t kTotalDropsCount = 124;
inline constexpr std::size_t kAnyDropsSticky = 128;
inline constexpr std::size_t kMcuCyclesCounter = 129;
inline constexpr std::size_t kEmbeddedRamp = 133;
}  // namespace heartbeat_offset

// 51 + 57 = 108: the block has to end exactly where the counters begin.
static_assert(heartbeat_offset::kCalibration + kCalibrationBlockSize ==
              heartbeat_offset::kTotalFrameCount);
// 94 + 2 * 7 = 108: the channel scales are the last field of the block, so they must reach the
// same end.
static_assert(heartbeat_offset::kReflectanceChannelScales + 2 * kReflectanceChannelScales ==
              heartbeat_offset::kTotalFrameCount);
// The ramp takes the remaining 280 - 133 = 147 bytes. If the peaks payload changes size, the build
// stops here instead of fields being read from the wrong place.
static_assert(heartbeat_offset::kEmbeddedRamp + kPeaksPayloadSize == kHeartbeatPayloadSize);

struct VersionTriple {
    std::uint8_t major;
    std::uint8_t minor;
    std::uint8_t patch;
    friend bool operator==(const VersionTriple&, const VersionTriple&) = default;
};

struct HeartbeatMessage {
    using Payload = std::array<std::uint8_t, kHeartbeatPayloadSize>;
    // Zero-filled by default, so an empty message reads as state Unknown, ramp length Unknown and
    // toggle CW.
    Payload raw{};

    HeartbeatMessage() = default;
    explicit HeartbeatMessage(const Payload& bytes) : raw(bytes) {}
    // The caller must supply at least 280 readable bytes; only a pointer comes in, so the length
    // cannot be checked here.
    static HeartbeatMessage from_bytes(const std::uint8_t* bytes) {
        HeartbeatMessage m;
        std::copy_n(bytes, kHeartbeatPayloadSize, m.raw.begin());
        return m;
    }

    // Identity and firmware.
    std::uint32_t serial_number() const { return u32(heartbeat_offset::kSerialNumber); }
    std::uint8_t product_id() const { return raw[heartbeat_offset::kProductId]; }
    VersionTriple fpga_version() const { return version(heartbeat_offset::kFpgaVersion); }
    VersionTriple mcu_version() const { return version(heartbeat_offset::kMcuVersion); }

    // Health.
    std::uint64_t error_word() const { return u64(heartbeat_offset::kErrorWord); }
    std::uint32_t hardware_health() const { return u32(heartbeat_offset::kHardwareHealth); }
    std::uint8_t power_health() const { return raw[heartbeat_offset::kPowerHealth]; }
    std::int16_t mirrox_board_temp_raw() const { return i16(heartbeat_offset::kMirroxBoardTemp); }
    std::int16_t pellux_board_temp_raw() const { return i16(heartbeat_offset::kPelluxBoardTemp); }
    std::int16_t pic_temp_raw() const { return i16(heartbeat_offset::kPicTemp); }
    std::int16_t soa_temp_raw() const { return i16(heartbeat_offset::kSoaTemp); }
    std::int16_t adc_temp_raw() const { return i16(heartbeat_offset::kAdcTemp); }
    std::uint16_t ll_fom_raw() const { return u16(heartbeat_offset::kLlFom); }
    std::uint16_t ll_fom_smoothed_raw() const { return u16(heartbeat_offset::kLlFomSmoothed); }
    std::uint16_t lo_power_mon() const { return u16(heartbeat_offset::kLoPowerMon); }
    std::uint16_t fpga_temp_raw() const { return u16(heartbeat_offset::kFpgaTemp); }

    // SDL echo: the state and settings the sensor runs, with the status of the last command.
    std::uint8_t device_state_raw() const { return raw[heartbeat_offset::kDeviceState]; }
    // Undefined codes such as 16 become Unknown, the same as a real 0; device_state_raw keeps them
    // apart.
    SdlState device_state() const { return sdl_state_from_raw(device_state_raw()); }
    std::uint8_t frame_rate_raw() const { return raw[heartbeat_offset::kFrameRate]; }
    std::uint16_t hfov_raw() const { return u16(heartbeat_offset::kHfov); }
    std::int16_t hfov_center_raw() const { return i16(heartbeat_offset::kHfovCenter); }
    std::uint8_t ramp_bandwidth_raw() const { return raw[heartbeat_offset::kRampBandwidth]; }
    std::uint8_t ramp_length_raw() const { return raw[heartbeat_offset::kRampLength]; }
    SdlRampLength ramp_length() const { return sdl_ramp_length_from_raw(ramp_length_raw()); }
    std::uint8_t sdl_status_raw() const { return raw[heartbeat_offset::kSdlStatus]; }
    // Unlike device_state, an unrecognised code is not folded into a default: 9 gives nullopt,
    // while 0 gives the reset status.
    std::optional<SdlMsgStatus> sdl_status() const {
        return sdl_msg_status_from_raw(sdl_status_raw());
    }

    // Calibration block, whole and by field (raw wire units).
    std::span<const std::uint8_t, kCalibrationBlockSize> calibration_block() const {
        // A view into raw, not a copy: it must not outlive this message, and later changes to raw
        // are visible through it.
        return std::span<const std::uint8_t, kCalibrationBlockSize>(
            raw.data() + heartbeat_offset::kCalibration, kCalibrationBlockSize);
    }
    std::int16_t encoder_azimuth_offset() const {
        return i16(heartbeat_offset::kEncoderAzimuthOffset);
    }
    std::int16_t doppler_calibration_mirror_bias_raw() const {
        return i16(heartbeat_offset::kDopplerMirrorBias);
    }
    std::int16_t doppler_calibration_mirror_offset_raw() const {
        return i16(heartbeat_offset::kDopplerMirrorOffset);
    }
    std::uint16_t chirp_bandwidth_mhz() const { return u16(heartbeat_offset::kChirpBandwidth); }
    std::int8_t datum_delta_x_mm() const { return i8(heartbeat_offset::kDatumDeltaX); }
    std::int8_t datum_delta_y_mm() const { return i8(heartbeat_offset::kDatumDeltaY); }
    std::int8_t datum_delta_z_mm() const { return i8(heartbeat_offset::kDatumDeltaZ); }
    // i must be below kEccentricityCoeffs. Index 5 reads bytes 82..85; index 6 would start at 86
    // and take polynomial bytes as a float.
    float encoder_eccentricity_coeff(std::size_t i) const {
        return le::load<float>(&raw[heartbeat_offset::kEncoderEccentricity + 4 * i]);
    }
    // i must be below kReflectancePolyCoeffs; index 4 would land on 94, the first channel scale.
    std::int16_t reflectance_poly_coeff_raw(std::size_t i) const {
        return i16(heartbeat_offset::kReflectancePoly + 2 * i);
    }
    // i must be below kReflectanceChannelScales; index 7 would land on 108, inside the frame
    // counter.
    std::int16_t reflectance_channel_scale_raw(std::size_t i) const {
        return i16(heartbeat_offset::kReflectanceChannelScales + 2 * i);
    }

    // Counters.
    std::uint64_t total_frame_count() const { return u64(heartbeat_offset::kTotalFrameCount); }
    std::uint64_t total_ramp_count() const { return u64(heartbeat_offset::kTotalRampCount); }
    std::uint32_t total_drops_count() const { return u32(heartbeat_offset::kTotalDropsCount); }
    std::uint8_t any_drops_sticky() const { return raw[heartbeat_offset::kAnyDropsSticky]; }
    std::uint32_t mcu_cycles_counter() const { return u32(heartbeat_offset::kMcuCyclesCounter); }

    // The embedded ramp: a regular peaks payload whose timestamp and mirror_dir byte describe
    // the heartbeat's DSP state.
    PeaksMessage embedded_ramp() const {
        // Peaks offsets count from the start of the ramp, so byte n of the peaks payload is
        // heartbeat byte 133 + n.
        return PeaksMessage::from_bytes(raw.data() + heartbeat_offset::kEmbeddedRamp);
    }
    // A stored value above kMaxTimestampNanoseconds is capped on reading; raw itself keeps the
    // bytes as they came.
    std::uint32_t timestamp_nanoseconds() const {
        return std::min(
            le::load<std::uint32_t>(
                &raw[heartbeat_offset::kEmbeddedRamp + peaks_offset::kTimestampNanoseconds]),
            kMaxTimestampNanoseconds);
    }
    // Capped in the same way, against kMaxTimestampSeconds.
    std::uint64_t timestamp_seconds() const {
        return std::min(
            le::load<std::uint64_t>(
                &raw[heartbeat_offset::kEmbeddedRamp + peaks_offset::kTimestampSeconds]),
            kMaxTimestampSeconds);
    }
    // Byte 18 of the embedded ramp, read as the DSP header's frame-start toggle.
    std::uint8_t frame_start_toggle_raw() const {
        // Heartbeat byte 133 + 18 = 151.
        return raw[heartbeat_offset::kEmbeddedRamp + peaks_offset::kMirrorDir];
    }
    // Returns nullopt when the byte is neither 0 nor 1, so callers have to handle a missing
    // direction.
    std::optional<DspFrameStartToggle> frame_start_toggle() const {
        return dsp_frame_start_toggle_from_raw(frame_start_toggle_raw());
    }
    // Overwrites the embedded ramp's timestamp (host re-stamping).
    void set_embedded_timestamp(std::uint64_t seconds, std::uint32_t nanoseconds) {
        // Values are written as given, without the cap of the timestamp accessors, so a larger one
        // reads back as the maximum. Only the timestamp bytes change; a datagram CRC computed
        // earlier no longer matches.
        le::store(&raw[heartbeat_offset::kEmbeddedRamp + peaks_offset::kTimestampNanoseconds],
                  nanoseconds);
        le::store(&raw[heartbeat_offset::kEmbeddedRamp + peaks_offset::kTimestampSeconds], seconds);
    }

  private:
    // The load helpers take a byte offset into raw and do no range check of their own; offset plus
    // width must stay within 280.
    std::uint16_t u16(std::size_t at) const { return le::load<std::uint16_t>(&raw[at]); }
    std::int16_t i16(std::size_t at) const { return le::load<std::int16_t>(&raw[at]); }
    std::uint32_t u32(std::size_t at) const { return le::load<std::uint32_t>(&raw[at]); }
    std::uint64_t u64(std::size_t at) const { return le::load<std::uint64_t>(&raw[at]); }
    // Reinterprets the byte as two's complement: 0xFF becomes -1.
    std::int8_t i8(std::size_t at) const { return static_cast<std::int8_t>(raw[at]); }
    // Takes three consecutive bytes as major, minor and patch; from offset 5 these are 5, 6 and 7,
    // just before kMcuVersion.
    VersionTriple version(std::size_t at) const {
        return VersionTriple{raw[at], raw[at + 1], raw[at + 2]};
    }
};

// Holds only while raw is the sole data member; adding a cached field or a virtual function would
// break the build here.
static_assert(sizeof(HeartbeatMessage) == kHeartbeatPayloadSize);

}  // namespace halcyn::contract
