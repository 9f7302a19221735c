// Decoding a raw state snapshot into the physical units of HalcynSensorState.
#include "halcyn_types/sensor_state.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "halcyn_core/log.h"
#include "halcyn_types/enums.h"

namespace halcyn::types {

namespace {

// Highest state code that decode_sdl_group passes through; anything above it is logged and stored
// as 0.
constexpr std::uint8_t kMaxSdlStateRaw = 15;
constexpr std::uint8_t kMaxRampLengthRaw = 2;
constexpr float kTempScale = 0.0625f;  // 1/16 degC
constexpr float kFpgaTempScale = 0.0077f;
// The scaled FPGA reading is in kelvin, so a raw code of 0 decodes to -273.15 degC rather than to
// zero.
constexpr float kFpgaTempOffset = 273.15f;

}  // namespace

// The rate code counts half frames per second, so 20 means 10 fps. The linescan code stands for
// the line rate only while the HFOV code is zero; with a nonzero HFOV the same code is an ordinary
// half-fps value.
float decode_frame_rate_fps(std::uint8_t raw_frame_rate, std::uint16_t raw_hfov) {
    if (raw_frame_rate == contract::kLinescanFrameRateCode && raw_hfov == 0)
        return contract::kLinescanLineRateFps;
    return static_cast<float>(raw_frame_rate) * 0.5f;
}

// Decodes the SDL fields without ever failing: an out-of-range state or ramp length is logged and
// replaced by 0, so a caller cannot tell a replaced value from a real 0 by the result alone.
HalcynSdlDeviceState decode_sdl_group(const StateSnapshot& s) {
    HalcynSdlDeviceState sdl{};
    const std::uint8_t state_raw = s[snap::kDeviceState];
    if (state_raw > kMaxSdlStateRaw) {
        HLOG_ERROR(kSensorStateLogTarget, "Failed to parse SdlState from raw value: {}", state_raw);
        sdl.device_state = 0;
    } else {
        sdl.device_state = state_raw;
    }
    // The snapshot holds the wire code, which is numbered differently from SdlStatus: wire code 14
    // is ParseError, whose SdlStatus value is 9.
    sdl.sdl_status = static_cast<std::uint8_t>(from_msg_status(s[snap::kMsgStatus]));
    const auto raw_hfov = snapshot_field<std::uint16_t>(s, snap::kHfov);
    sdl.frame_rate_fps = decode_frame_rate_fps(s[snap::kFrameRate], raw_hfov);
    // A raw 0 scales to exactly 0.0f, which the equality tests for linescan in peaks_per_frame and
    // to_sdl_command depend on.
    sdl.hfov_deg = static_cast<float>(raw_hfov) * 0.1f;
    // Read as signed, so a centre on the negative side keeps its sign: raw -50 becomes -5 degrees.
    sdl.hfov_center_deg =
        static_cast<float>(snapshot_field<std::int16_t>(s, snap::kHfovCenter)) * 0.1f;
    sdl.ramp_bandwidth_ghz = static_cast<float>(s[snap::kRampBandwidth]) * 0.1f;
    const std::uint8_t ramp_raw = s[snap::kRampLength];
    if (ramp_raw > kMaxRampLengthRaw) {
        HLOG_ERROR(kSensorStateLogTarget, "Failed to parse SdlRampLength from raw value: {}",
                   ramp_raw);
        sdl.ramp_length = 0;
    } else {
        sdl.ramp_length = ramp_raw;
    }
    return sdl;
}

// The SDL group is decoded first because the peak count near the end needs its HFOV and frame rate
// in physical units. The remaining fields are scaled or copied straight from their snapshot
// offsets.
HalcynSensorState decode_snapshot(const StateSnapshot& s) {
    HalcynSensorState st{};
    st.sdl = decode_sdl_group(s);

    auto& h = st.health;
    h.error_word = snapshot_field<std::uint64_t>(s, snap::kErrorWord);
    h.hardware_health = snapshot_field<std::uint32_t>(s, snap::kHardwareHealth);
    h.power_health = s[snap::kPowerHealth];
    h.mirrox_board_temp_c =
        static_cast<float>(snapshot_field<std::int16_t>(s, snap::kMirroxBoardTemp)) * kTempScale;
    h.pellux_board_temp_c =
        static_cast<float>(snapshot_field<std::int16_t>(s, snap::kPelluxBoardTemp)) * kTempScale;
    h.pic_temp_c = static_cast<float>(snapshot_field<std::int16_t>(s, snap::kPicTemp)) * kTempScale;
    h.soa_temp_c = static_cast<float>(snapshot_field<std::int16_t>(s, snap::kSoaTemp)) * kTempScale;
    h.adc_temp_c = static_cast<float>(snapshot_field<std::int16_t>(s, snap::kAdcTemp)) * kTempScale;
    // Unlike the board, PIC, SOA and ADC temperatures, this code is unsigned and has its own scale
    // and offset.
    h.fpga_temp_c =
        static_cast<float>(snapshot_field<std::uint16_t>(s, snap::kFpgaTemp)) * kFpgaTempScale -
        kFpgaTempOffset;
    h.ll_fom = static_cast<float>(snapshot_field<std::uint16_t>(s, snap::kLlFom)) / 1000.0f;
    h.ll_fom_smoothed =
        static_cast<float>(snapshot_field<std::uint16_t>(s, snap::kLlFomSmoothed)) / 1000.0f;
    h.lo_power_mon = snapshot_field<std::uint16_t>(s, snap::kLoPowerMon);

    auto& c = st.counters;
    c.total_frame_count = snapshot_field<std::uint64_t>(s, snap::kTotalFrameCount);
    c.total_ramp_count = snapshot_field<std::uint64_t>(s, snap::kTotalRampCount);
    c.total_drops_count = snapshot_field<std::uint32_t>(s, snap::kTotalDropsCount);
    c.any_drops_sticky = s[snap::kAnyDropsSticky] != 0;
    c.mcu_cycles_counter = snapshot_field<std::uint32_t>(s, snap::kMcuCyclesCounter);

    auto& d = st.device;
    d.serial_number = snapshot_field<std::uint32_t>(s, snap::kSerialNumber);
    // Unlisted product codes become Unknown here, so the original byte can be found only in the
    // snapshot.
    d.product_id = static_cast<std::uint8_t>(product_id_from_raw(s[snap::kProductId]));
    d.fpga_version_major = s[snap::kFpgaVersion];
    d.fpga_version_minor = s[snap::kFpgaVersion + 1];
    d.fpga_version_patch = s[snap::kFpgaVersion + 2];
    d.mcu_version_major = s[snap::kMcuVersion];
    d.mcu_version_minor = s[snap::kMcuVersion + 1];
    d.mcu_version_patch = s[snap::kMcuVersion + 2];

    auto& cal = st.calibration;
    cal.encoder_azimuth_offset = snapshot_field<std::int16_t>(s, snap::kEncoderAzimuthOffset);
    cal.doppler_calibration_mirror_bias =
        static_cast<float>(snapshot_field<std::int16_t>(s, snap::kMirrorBias)) * 1e-6f;
    cal.doppler_calibration_mirror_offset =
        static_cast<float>(snapshot_field<std::int16_t>(s, snap::kMirrorOffset)) * 1e-6f;
    // The raw unit is MHz: a code of 4000 becomes 4.0e9 Hz.
    cal.chirp_bandwidth_hz =
        static_cast<float>(snapshot_field<std::uint16_t>(s, snap::kChirpBandwidthMhz)) * 1e6f;
    // The byte is reinterpreted as signed before scaling. Without the inner cast 0xFF would give
    // 0.255 m instead of -0.001 m.
    cal.datum_delta_x_m =
        static_cast<float>(static_cast<std::int8_t>(s[snap::kDatumDeltaX])) * 0.001f;
    cal.datum_delta_y_m =
        static_cast<float>(static_cast<std::int8_t>(s[snap::kDatumDeltaY])) * 0.001f;
    cal.datum_delta_z_m =
        static_cast<float>(static_cast<std::int8_t>(s[snap::kDatumDeltaZ])) * 0.001f;
    // These coefficients are stored as floats and need no scaling, hence the four-byte stride; the
    // int16 tables below step by two bytes and scale by 1/1000.
    for (std::size_t i = 0; i < 6; ++i)
        cal.encoder_eccentricity_coeffs[i] =
            snapshot_field<float>(s, snap::kEccentricityCoeffs + 4 * i);
    for (std::size_t i = 0; i < 4; ++i)
        cal.reflectance_poly_coeffs[i] =
            static_cast<float>(snapshot_field<std::int16_t>(s, snap::kReflectancePoly + 2 * i)) *
            0.001f;
    for (std::size_t i = 0; i < 7; ++i)
        cal.reflectance_channel_scales[i] =
            static_cast<float>(snapshot_field<std::int16_t>(s, snap::kReflectanceScales + 2 * i)) *
            0.001f;

    auto& dsp = st.dsp_header;
    const DspTimestamp timestamp = snapshot_dsp_timestamp(s);
    dsp.timestamp_seconds = timestamp.seconds;
    dsp.timestamp_nanoseconds = timestamp.nanoseconds;
    // A toggle other than 0 or 1 is read as 0, without a log entry.
    const std::uint8_t toggle = s[snap::kFrameStartToggle];
    dsp.frame_start_toggle = toggle <= 1 ? toggle : 0;

    // The raw rate code feeds the swept formula, while the decoded pair only decides whether this
    // is linescan.
    st.peaks_per_frame =
        peaks_per_frame(s[snap::kFrameRate], st.sdl.hfov_deg, st.sdl.frame_rate_fps);
    st.last_heartbeat_frame = snapshot_field<std::uint64_t>(s, snap::kLastHeartbeatFrame);
    return st;
}

// Counts the peaks of one swept frame. For code 20 the rate is 10 fps and the period 0.1 s; less
// the turnaround, 0.095 s holds 181 whole blocks, which gives 181 * 32 = 5792 peaks.
std::uint32_t swept_peaks_per_frame(std::uint8_t raw_frame_rate) {
    // One frame is the mirror period minus a 5 ms turnaround, read out in blocks of 32 ramps
    // of 16.384 us; the period is quantised to a whole divisor of the 30.5 kHz base.
    const float f = static_cast<float>(raw_frame_rate) * 0.5f;
    // A zero rate code has no period and would divide by zero in the next step.
    if (f <= 0.0f) return 0;
    // At 7 fps, 30500 / 7 is about 4357.14, which rounds to 4357, so the effective rate is
    // slightly above 7 fps.
    const float t = 30500.0f / std::round(30500.0f / f);
    const float y = 1.0f / t - 0.005f;
    if (y <= 0.0f) return 0;
    const float n = y / 0.000524288f;
    const std::uint32_t blocks = n >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max()
                                                    : static_cast<std::uint32_t>(n);
    return blocks * 32u;  // wraps like the sensor's 32-bit counter
}

// Linescan has a fixed count; anything else is computed from the raw code. The exact float
// comparison holds because decode_frame_rate_fps returns the very constant tested here.
std::uint32_t peaks_per_frame(std::uint8_t raw_frame_rate, float decoded_hfov_deg,
                              float decoded_frame_rate_fps) {
    if (decoded_hfov_deg == 0.0f && decoded_frame_rate_fps == contract::kLinescanLineRateFps)
        return kLinescanPeaksPerFrame;
    return swept_peaks_per_frame(raw_frame_rate);
}

// Outside PointCloud this reports false whatever the figure of merit is. In PointCloud the
// smoothed value must drop to the threshold or below to count as settled, and the threshold
// depends on the ramp bandwidth: 0.04 is still settling at 4 GHz (limit 0.03) but settled at 6 GHz
// (limit 0.05).
bool is_linearization_settling(const HalcynSensorState& state) {
    if (state.sdl.device_state != static_cast<std::uint8_t>(contract::SdlState::PointCloud))
        return false;
    const float smoothed = state.health.ll_fom_smoothed;
    if (smoothed <= 0.0f) return true;  // no figure of merit reported yet
    // Rounding recovers the integer tenths code from the decoded float, so the comparisons below
    // do not depend on how exactly 0.1f scaling came out.
    const auto bandwidth_code =
        static_cast<long>(std::lround(state.sdl.ramp_bandwidth_ghz * 10.0f));
    float threshold = 0.125f;
    if (bandwidth_code == 20 || bandwidth_code == 40)
        threshold = 0.03f;
    else if (bandwidth_code == 60 || bandwidth_code == 80 || bandwidth_code == 90)
        threshold = 0.05f;
    return smoothed > threshold;
}

}  // namespace halcyn::types
