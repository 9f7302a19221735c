// Decoding snapshots into physical units and the rules derived from the decoded state.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "halcyn_core/log.h"
#include "halcyn_types/enums.h"
#include "halcyn_types/sensor_state.h"

namespace halcyn::types {
namespace {

using log::Capture;
using log::Level;

// Patches raw snapshot bytes by named offset, decodes them and checks the physical values, then
// feeds decoded or hand-built states to the rules that depend on them: settling, rebuilding a
// command and printing a readback. 16-bit fields are written low byte first by the helper below,
// and negative values are passed as their two's complement pattern. Each test starts from the
// default snapshot, so only the bytes it edits depart from a neutral sensor. Log output is
// captured where decoding is expected to report bad codes.
void put_u16(StateSnapshot& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<std::uint8_t>(v & 0xFF);
    s[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Neutral doesn't mean zero throughout. A raw FPGA temperature of 0 decodes to the offset,
// -273.15, and the third polynomial term and the channel scales come out as 1.0 because the
// default snapshot stores them that way.
TEST(DecodeSnapshot, DefaultSnapshotDecodesToNeutralState) {
    const HalcynSensorState st = decode_snapshot(default_snapshot());
    EXPECT_EQ(st.sdl.device_state, 0);
    EXPECT_EQ(st.sdl.sdl_status, 0);
    EXPECT_EQ(st.sdl.frame_rate_fps, 0.0f);
    EXPECT_EQ(st.sdl.hfov_deg, 0.0f);
    EXPECT_EQ(st.sdl.ramp_length, 0);
    EXPECT_EQ(st.health.error_word, 0u);
    EXPECT_EQ(st.health.mirrox_board_temp_c, 0.0f);
    EXPECT_FLOAT_EQ(st.health.fpga_temp_c, -273.15f);
    EXPECT_EQ(st.health.ll_fom_smoothed, 0.0f);
    EXPECT_EQ(st.counters.total_frame_count, 0u);
    EXPECT_EQ(st.device.product_id, 0);
    EXPECT_EQ(st.device.serial_number, 0u);
    EXPECT_EQ(st.calibration.chirp_bandwidth_hz, 0.0f);
    const float poly[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(st.calibration.reflectance_poly_coeffs[i], poly[i]);
    for (float scale : st.calibration.reflectance_channel_scales) EXPECT_EQ(scale, 1.0f);
    for (float c : st.calibration.encoder_eccentricity_coeffs) EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(st.dsp_header.timestamp_seconds, 0);
    EXPECT_EQ(st.peaks_per_frame, 0u);
    EXPECT_EQ(st.last_heartbeat_frame, 0u);
}

// Each raw value is chosen so that a wrong factor or a lost sign shows. Frame rate counts in
// halves, HFOV and bandwidth in tenths, board temperatures in sixteenths, and the figures of
// merit, datum deltas and reflectance values in thousandths.
TEST(DecodeSnapshot, AppliesEveryScaleOffsetAndClamp) {
    StateSnapshot s = default_snapshot();
    s[snap::kMsgStatus] = 3;
    s[snap::kDeviceState] = 7;
    s[snap::kFrameRate] = 21;  // 10.5 fps
    put_u16(s, snap::kHfov, 455);
    // -15 is stored as 0xFFF1 and must be read as signed, giving -1.5 degrees; read as unsigned it
    // would be 6552.1.
    put_u16(s, snap::kHfovCenter, static_cast<std::uint16_t>(-15));
    s[snap::kRampBandwidth] = 40;
    s[snap::kRampLength] = 2;
    // The error word is eight bytes, low byte first, so the top bit of byte 7 is the top bit of
    // the whole word.
    s[snap::kErrorWord + 7] = 0x80;  // bit 63
    s[snap::kHardwareHealth] = 0x0F;
    s[snap::kPowerHealth] = 0xAB;
    put_u16(s, snap::kMirroxBoardTemp, 400);                             // 25.0 C
    put_u16(s, snap::kPelluxBoardTemp, static_cast<std::uint16_t>(-8));  // -0.5 C
    put_u16(s, snap::kLlFom, 250);
    put_u16(s, snap::kLlFomSmoothed, 31);
    put_u16(s, snap::kLoPowerMon, 1234);
    put_u16(s, snap::kFpgaTemp, 40000);  // 40000 * 0.0077 - 273.15 = 34.85
    s[snap::kTotalFrameCount] = 9;
    s[snap::kAnyDropsSticky] = 1;
    s[snap::kSerialNumber] = 5;
    s[snap::kProductId] = 4;
    s[snap::kFpgaVersion] = 1;
    // The version takes one byte per part, and offset 2 is the patch number; the minor byte
    // between them is left alone.
    s[snap::kFpgaVersion + 2] = 3;
    put_u16(s, snap::kEncoderAzimuthOffset, static_cast<std::uint16_t>(-100));
    // The bias is scaled by a millionth, so -1500 becomes -0.0015.
    put_u16(s, snap::kMirrorBias, static_cast<std::uint16_t>(-1500));
    // The field counts in MHz and is decoded to Hz: 4000 becomes 4.0e9.
    put_u16(s, snap::kChirpBandwidthMhz, 4000);
    s[snap::kDatumDeltaX] = static_cast<std::uint8_t>(-5);
    s[snap::kDatumDeltaZ] = 12;
    // eccentricity coefficient 0 = 1.5f = 0x3FC00000
    s[snap::kEccentricityCoeffs + 2] = 0xC0;
    // Only the two upper bytes need writing, since the lower half of 0x3FC00000 is zero, as is the
    // default coefficient.
    s[snap::kEccentricityCoeffs + 3] = 0x3F;
    put_u16(s, snap::kReflectancePoly, 500);
    // Scales are 2 bytes wide, so byte offset 12 is channel 6, and 2000 decodes to 2.0.
    put_u16(s, snap::kReflectanceScales + 12, 2000);
    // Eight 0xFF bytes exceed the largest signed 64-bit number, so the seconds stop at that limit
    // instead of turning into -1.
    for (std::size_t i = 0; i < 8; ++i) s[snap::kDspTimestampSeconds + i] = 0xFF;  // clamps
    // This fills the upper half of the 32-bit field, giving at least 0xFFFF0000, about 4.29
    // billion. The decoded value is held at 999,999,999, the last nanosecond of a second.
    put_u16(s, snap::kDspTimestampNanoseconds + 2, 0xFFFF);                        // clamps
    s[snap::kFrameStartToggle] = 1;
    s[snap::kLastHeartbeatFrame] = 8;

    const HalcynSensorState st = decode_snapshot(s);
    EXPECT_EQ(st.sdl.device_state, 7);
    EXPECT_EQ(st.sdl.sdl_status, static_cast<std::uint8_t>(SdlStatus::Applied));
    EXPECT_EQ(st.sdl.frame_rate_fps, 10.5f);
    EXPECT_FLOAT_EQ(st.sdl.hfov_deg, 45.5f);
    EXPECT_FLOAT_EQ(st.sdl.hfov_center_deg, -1.5f);
    EXPECT_FLOAT_EQ(st.sdl.ramp_bandwidth_ghz, 4.0f);
    EXPECT_EQ(st.sdl.ramp_length, 2);
    EXPECT_EQ(st.health.error_word, 0x8000000000000000ull);
    EXPECT_EQ(st.health.hardware_health, 0x0Fu);
    EXPECT_EQ(st.health.power_health, 0xAB);
    EXPECT_EQ(st.health.mirrox_board_temp_c, 25.0f);
    EXPECT_EQ(st.health.pellux_board_temp_c, -0.5f);
    EXPECT_NEAR(st.health.fpga_temp_c, 34.85f, 1e-3f);
    EXPECT_FLOAT_EQ(st.health.ll_fom, 0.25f);
    EXPECT_FLOAT_EQ(st.health.ll_fom_smoothed, 0.031f);
    EXPECT_EQ(st.health.lo_power_mon, 1234);
    EXPECT_EQ(st.counters.total_frame_count, 9u);
    EXPECT_TRUE(st.counters.any_drops_sticky);
    EXPECT_EQ(st.device.serial_number, 5u);
    EXPECT_EQ(st.device.product_id, 4);
    EXPECT_EQ(st.device.fpga_version_major, 1);
    EXPECT_EQ(st.device.fpga_version_patch, 3);
    EXPECT_EQ(st.calibration.encoder_azimuth_offset, -100);
    EXPECT_FLOAT_EQ(st.calibration.doppler_calibration_mirror_bias, -0.0015f);
    EXPECT_EQ(st.calibration.chirp_bandwidth_hz, 4.0e9f);
    EXPECT_FLOAT_EQ(st.calibration.datum_delta_x_m, -0.005f);
    EXPECT_FLOAT_EQ(st.calibration.datum_delta_z_m, 0.012f);
    EXPECT_EQ(st.calibration.encoder_eccentricity_coeffs[0], 1.5f);
    EXPECT_FLOAT_EQ(st.calibration.reflectance_poly_coeffs[0], 0.5f);
    EXPECT_FLOAT_EQ(st.calibration.reflectance_channel_scales[6], 2.0f);
    EXPECT_EQ(st.dsp_header.timestamp_seconds, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(st.dsp_header.timestamp_nanoseconds, 999'999'999u);
    EXPECT_EQ(st.dsp_header.frame_start_toggle, 1);
    EXPECT_EQ(st.last_heartbeat_frame, 8u);
}

// A case is a pair of plain function pointers, so its lambdas can't capture anything: `edit`
// changes a default snapshot and `check` sees just the decoded state.
struct EdgeCase {
    const char* name;
    void (*edit)(StateSnapshot&);
    void (*check)(const HalcynSensorState&);
};

// Peak counts come in blocks of 32, rounded down: 5792 is 181 blocks, 2720 is 85 and 121760 is
// 3805. Doubling the rate from 10 to 20 fps more than halves the count because 0.005 s is taken
// off the frame period first, leaving about 0.095 and 0.045 s.
const EdgeCase kEdgeCases[] = {
    {"linescan sentinel reads 900 fps and 64 peaks",
     [](StateSnapshot& s) { s[snap::kFrameRate] = 170; },
     [](const HalcynSensorState& st) {
         // Raw 170 would be 85 fps by the usual halving. It means 900 only together with an HFOV
         // of 0, which the default snapshot has.
         EXPECT_EQ(st.sdl.frame_rate_fps, 900.0f);
         EXPECT_EQ(st.peaks_per_frame, 64u);
     }},
    {"rate 170 with a swept HFOV reads 85 fps",
     [](StateSnapshot& s) {
         // The same raw rate with a nonzero HFOV is an ordinary 85 fps, so the decoder must look
         // at both fields before it picks a rate.
         s[snap::kFrameRate] = 170;
         put_u16(s, snap::kHfov, 600);
     },
     [](const HalcynSensorState& st) {
         EXPECT_EQ(st.sdl.frame_rate_fps, 85.0f);
         EXPECT_FLOAT_EQ(st.sdl.hfov_deg, 60.0f);
         // t = 30500 / 359, y = 1/t - 0.005 = 0.0067705 s, n = 12 blocks of 32
         EXPECT_EQ(st.peaks_per_frame, 384u);
     }},
    {"msg_status 14 is ParseError", [](StateSnapshot& s) { s[snap::kMsgStatus] = 14; },
     [](const HalcynSensorState& st) {
         // The raw status code and the decoded enumeration are numbered differently: raw 14
         // becomes 9.
         EXPECT_EQ(st.sdl.sdl_status, 9);
     }},
    {"msg_status 9 is Unknown", [](StateSnapshot& s) { s[snap::kMsgStatus] = 9; },
     [](const HalcynSensorState& st) {
         // Raw 9 isn't the decoded 9 of the previous case. It has no meaning of its own and falls
         // back to 0, so the raw byte must never be passed straight through.
         EXPECT_EQ(st.sdl.sdl_status, 0);
     }},
    {"product 255 is Unknown", [](StateSnapshot& s) { s[snap::kProductId] = 255; },
     [](const HalcynSensorState& st) {
         EXPECT_EQ(st.device.product_id, 0);
     }},
    {"product 250 is kept", [](StateSnapshot& s) { s[snap::kProductId] = 250; },
     [](const HalcynSensorState& st) {
         // Only the code 255 in the case above is folded into 0; a high product number such as 250
         // is passed on as it is.
         EXPECT_EQ(st.device.product_id, 250);
     }},
    {"toggle 2 reads CW", [](StateSnapshot& s) { s[snap::kFrameStartToggle] = 2; },
     [](const HalcynSensorState& st) {
         // Out-of-range toggles fall back to 0, while 1 is kept, as the scaling test shows.
         EXPECT_EQ(st.dsp_header.frame_start_toggle, 0);
     }},
    {"10 fps gives 5792 peaks",
     [](StateSnapshot& s) {
         s[snap::kFrameRate] = 20;
         put_u16(s, snap::kHfov, 450);
     },
     [](const HalcynSensorState& st) {
         EXPECT_EQ(st.peaks_per_frame, 5792u);
     }},
    {"20 fps gives 2720 peaks",
     [](StateSnapshot& s) {
         s[snap::kFrameRate] = 40;
         put_u16(s, snap::kHfov, 450);
     },
     [](const HalcynSensorState& st) {
         EXPECT_EQ(st.peaks_per_frame, 2720u);
     }},
    {"0.5 fps gives 121760 peaks",
     [](StateSnapshot& s) {
         s[snap::kFrameRate] = 1;
         put_u16(s, snap::kHfov, 450);
     },
     [](const HalcynSensorState& st) {
         EXPECT_EQ(st.peaks_per_frame, 121760u);
     }},
};

TEST(DecodeSnapshot, EdgeCases) {
    for (const auto& c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        StateSnapshot s = default_snapshot();
        c.edit(s);
        c.check(decode_snapshot(s));
    }
}

TEST(DecodeSnapshot, OutOfRangeEnumerationsDecodeToZeroAndLogOncePerDecode) {
    // The capture has to exist before the decode, or the messages would be missed.
    Capture capture;
    StateSnapshot s = default_snapshot();
    s[snap::kDeviceState] = 16;
    s[snap::kRampLength] = 3;
    const HalcynSensorState st = decode_snapshot(s);
    EXPECT_EQ(st.sdl.device_state, 0);
    EXPECT_EQ(st.sdl.ramp_length, 0);
    EXPECT_EQ(capture.count(Level::error, kSensorStateLogTarget,
                            "Failed to parse SdlState from raw value: 16"),
              1u);
    EXPECT_EQ(capture.count(Level::error, kSensorStateLogTarget,
                            "Failed to parse SdlRampLength from raw value: 3"),
              1u);
    // The total proves that the two bad fields gave one message each and that nothing else was
    // logged.
    EXPECT_EQ(capture.records().size(), 2u);

    capture.clear();
    // Zero is accepted quietly for both fields, so a default snapshot must not fill the log.
    decode_snapshot(default_snapshot());
    EXPECT_TRUE(capture.records().empty());
}

// Device state 7 is the one in which settling can be reported; the other fields stay zero, and
// callers may overwrite the state.
HalcynSensorState pointcloud_state(float bandwidth_ghz, float ll_fom_smoothed) {
    HalcynSensorState st{};
    st.sdl.device_state = 7;
    st.sdl.ramp_bandwidth_ghz = bandwidth_ghz;
    st.health.ll_fom_smoothed = ll_fom_smoothed;
    return st;
}

// The limit depends on bandwidth: 0.03 at 4 GHz, 0.05 at 6 and 0.125 at 5. The comparison is
// strict, so a figure equal to the limit counts as settled. A figure of exactly 0 counts as
// settling at 4 GHz, and state 6 isn't settling whatever the figure.
TEST(LinearizationSettling, FollowsTheBandwidthThresholds) {
    struct Case {
        std::uint8_t state;
        float bandwidth, smoothed;
        bool settling;
    } cases[] = {
        {7, 4.0f, 0.031f, true},  {7, 4.0f, 0.03f, false}, {7, 2.0f, 0.031f, true},
        {7, 6.0f, 0.05f, false},  {7, 6.0f, 0.051f, true}, {7, 9.0f, 0.05f, false},
        {7, 5.0f, 0.125f, false}, {7, 5.0f, 0.126f, true}, {7, 4.0f, 0.0f, true},
        {6, 4.0f, 0.9f, false},   {6, 4.0f, 0.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "state " << int(c.state) << " bw " << c.bandwidth << " fom " << c.smoothed);
        HalcynSensorState st = pointcloud_state(c.bandwidth, c.smoothed);
        st.sdl.device_state = c.state;
        EXPECT_EQ(is_linearization_settling(st), c.settling);
    }
}

TEST(LinearizationSettling, ReadsTheDecodedFigureOfMerit) {
    StateSnapshot s = default_snapshot();
    s[snap::kDeviceState] = 7;
    s[snap::kRampBandwidth] = 40;
    // Raw 30 decodes to 0.03, right at the 4 GHz limit. Decoding must not round it above that
    // limit, or a settled sensor would be reported as settling; raw 31 is the first value past it.
    put_u16(s, snap::kLlFomSmoothed, 30);
    EXPECT_FALSE(is_linearization_settling(decode_snapshot(s)));
    put_u16(s, snap::kLlFomSmoothed, 31);
    EXPECT_TRUE(is_linearization_settling(decode_snapshot(s)));
}

// Fills only the SDL part in physical units. Values needn't form a valid command, which is what
// the rejection test uses.
HalcynSensorState sdl_state(std::uint8_t state, float fps, float hfov, float center, float bw,
                            std::uint8_t ramp) {
    HalcynSensorState st{};
    st.sdl.device_state = state;
    st.sdl.frame_rate_fps = fps;
    st.sdl.hfov_deg = hfov;
    st.sdl.hfov_center_deg = center;
    st.sdl.ramp_bandwidth_ghz = bw;
    st.sdl.ramp_length = ramp;
    return st;
}

// This reverses the decoder's scaling: 10 fps becomes 20, 45 degrees 450 and 6 GHz 60. Turning the
// command into its C form must then return the physical values that went in.
TEST(ToSdlCommand, SweptReadbackRebuildsTheCommand) {
    const auto cmd = to_sdl_command(sdl_state(7, 10.0f, 45.0f, 0.0f, 6.0f, 2));
    ASSERT_TRUE(cmd.has_value()) << cmd.error().full();
    EXPECT_EQ(cmd->req_state_raw(), 7);
    EXPECT_EQ(cmd->req_frame_rate_raw(), 20);
    EXPECT_EQ(cmd->req_hfov_raw(), 450);
    EXPECT_EQ(cmd->req_hfov_center_raw(), 0);
    EXPECT_EQ(cmd->req_ramp_bandwidth_raw(), 60);
    EXPECT_EQ(cmd->req_ramp_length_raw(), 2);
    const HalcynSdlCommand c = to_c_sdl_command(*cmd);
    EXPECT_EQ(c.req_state, 7);
    EXPECT_EQ(c.frame_rate_fps, 10.0f);
    EXPECT_FLOAT_EQ(c.hfov_deg, 45.0f);
    EXPECT_EQ(c.hfov_center_deg, 0.0f);
    EXPECT_FLOAT_EQ(c.ramp_bandwidth_ghz, 6.0f);
    EXPECT_EQ(c.ramp_length, 2);
}

// 900 fps has to map back to the sentinel 170. Doubling it like an ordinary rate would give 1800,
// more than the snapshot's one-byte field can hold.
TEST(ToSdlCommand, LinescanReadbackKeepsTheLineRate) {
    const auto cmd = to_sdl_command(sdl_state(6, 900.0f, 0.0f, 0.0f, 4.0f, 2));
    ASSERT_TRUE(cmd.has_value()) << cmd.error().full();
    EXPECT_EQ(cmd->req_frame_rate_raw(), 170);
    EXPECT_EQ(cmd->req_hfov_raw(), 0);
    const HalcynSdlCommand c = to_c_sdl_command(*cmd);
    EXPECT_EQ(c.frame_rate_fps, 900.0f);
    EXPECT_EQ(c.hfov_deg, 0.0f);
}

TEST(ToSdlCommand, RejectsReadbacksThatAreNoCommand) {
    // An HFOV of 0 is accepted only with the 900 fps line rate, so 10 fps here is refused with its
    // own message, before any raw command is returned.
    const auto half = to_sdl_command(sdl_state(7, 10.0f, 0.0f, 0.0f, 6.0f, 2));
    ASSERT_FALSE(half.has_value());
    EXPECT_EQ(half.error().text(),
              "half-formed SDL readback: HFOV 0° without the linescan line rate (10 fps) is not a "
              "valid command");

    // State 2 can be read back from a sensor but can't be requested, so a readback taken in that
    // state has no matching command.
    const auto not_requestable = to_sdl_command(sdl_state(2, 10.0f, 45.0f, 0.0f, 6.0f, 2));
    ASSERT_FALSE(not_requestable.has_value());
    EXPECT_EQ(not_requestable.error().text(),
              "req_state Boot is not a valid host-requestable state");

    // A default snapshot has state 0, rate 0 and ramp length 0. Several fields are unusable, so
    // just the failure is checked, not its text.
    const auto no_ramp = to_sdl_command(decode_snapshot(default_snapshot()));
    EXPECT_FALSE(no_ramp.has_value());

    // In the builder's range but not a bandwidth the firmware runs.
    const auto bad_bandwidth = to_sdl_command(sdl_state(7, 10.0f, 45.0f, 0.0f, 5.0f, 2));
    ASSERT_FALSE(bad_bandwidth.has_value());
    EXPECT_EQ(bad_bandwidth.error().text(),
              "SDL readback is not a command the sensor accepts: InvalidParameter");

    // The rate and the width are refused as a pair, with a different error name from the bandwidth
    // case above, so callers can tell the two apart.
    const auto too_wide = to_sdl_command(sdl_state(7, 20.0f, 110.0f, 0.0f, 6.0f, 2));
    ASSERT_FALSE(too_wide.has_value());
    EXPECT_EQ(too_wide.error().text(),
              "SDL readback is not a command the sensor accepts: FovFpsError");
}

// Numbers drop a needless fraction: raw 20 prints as 10 and raw 450 as 45, while a bandwidth of
// raw 45 keeps its half as 4.5.
TEST(SdlReadbackText, PrintsMemberNamesAndShortestFloats) {
    StateSnapshot s = default_snapshot();
    s[snap::kMsgStatus] = 3;
    s[snap::kDeviceState] = 7;
    s[snap::kFrameRate] = 20;
    put_u16(s, snap::kHfov, 450);
    s[snap::kRampBandwidth] = 45;
    s[snap::kRampLength] = 2;
    EXPECT_EQ(
        sdl_readback_text(s),
        "SdlDeviceState { state: PointCloud, frame_rate: 10 fps, hfov: 45 deg, hfov_center: 0 deg, "
        "ramp_bandwidth: 4.5 GHz, ramp_length: V16_384us, sdl_status: Applied }");

    StateSnapshot line = default_snapshot();
    line[snap::kDeviceState] = 6;
    // The line rate is recognised from raw 170 and HFOV 0 alone, so it prints 900 fps even though
    // the state is Idle.
    line[snap::kFrameRate] = 170;
    put_u16(line, snap::kHfovCenter, static_cast<std::uint16_t>(-15));
    line[snap::kRampBandwidth] = 40;
    line[snap::kRampLength] = 1;
    line[snap::kMsgStatus] = 5;
    EXPECT_EQ(
        sdl_readback_text(line),
        "SdlDeviceState { state: Idle, frame_rate: 900 fps, hfov: 0 deg, hfov_center: -1.5 deg, "
        "ramp_bandwidth: 4 GHz, ramp_length: V8_192us, sdl_status: InvalidParameter }");
}

}  // namespace
}  // namespace halcyn::types
