/*
 * Checks that the heartbeat and peaks messages decode their fields from a fixed little-endian byte
 * array at the moment an accessor is called. The tests write literal bytes into raw, then read
 * them back through the accessors, so a slip in offset, width or sign shows as a wrong value.
 * sample_heartbeat supplies one fully known payload that the field test and the setter test share;
 * the others start from a default message and set just the bytes they read.
 */
#include "tarsel_interface_contract/heartbeat_message.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace halcyn::contract {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes literal bytes at a payload offset.
void put(HeartbeatMessage& m, std::size_t offset, const Bytes& bytes) {
    // Nothing here checks the range, so offset plus the byte count must stay within raw.
    std::copy(bytes.begin(), bytes.end(), m.raw.begin() + offset);
}

// With these values a shifted offset, swapped bytes or a lost sign changes the result, for example
// 1, 2 and 3 in three adjacent temperatures.
HeartbeatMessage sample_heartbeat() {
    HeartbeatMessage m;
    put(m, 0, {0x78, 0x56, 0x34, 0x12});                           // serial 0x12345678
    put(m, 4, {0x04});                                             // product id
    put(m, 5, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});               // fpga 1.2.3, mcu 4.5.6
    // Sets bit 0 and bit 63, so a read narrower than eight bytes loses the top one.
    put(m, 11, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});  // error word
    put(m, 19, {0xEF, 0xBE, 0xAD, 0xDE});                          // hardware health
    put(m, 23, {0x07});                                            // power health
    put(m, 24, {0x90, 0x01});                                      // mirrox 400 (25.0 C)
    put(m, 26, {0xF0, 0xFF});                                      // pellux -16 (-1.0 C)
    put(m, 28, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00});              // pic 1, soa 2, adc 3
    put(m, 34, {0xE8, 0x03, 0xF4, 0x01});                          // ll_fom 1000, smoothed 500
    put(m, 38, {0x34, 0x12, 0xFF, 0xFF});                          // lo power, fpga temp code
    // Nine bytes laid out like an SdlCommand payload: state 7, rate 21, HFOV 0x04B0 = 1200, centre
    // 0xFFF6 = -10, bandwidth 90, ramp length 2, status 3.
    put(m, 42, {0x07, 0x15, 0xB0, 0x04, 0xF6, 0xFF, 0x5A, 0x02, 0x03});  // SDL echo
    put(m, 51, {0x9C, 0xFF});                                            // azimuth offset -100
    put(m, 53, {0x10, 0x00, 0xF0, 0xFF});                           // doppler bias 16, offset -16
    put(m, 57, {0x70, 0x17});                                       // chirp 6000 MHz
    put(m, 59, {0x05, 0xFB, 0x7F});                                 // datum 5, -5, 127
    put(m, 62, {0x00, 0x00, 0x80, 0x3F});                           // eccentricity[0] = 1.0f
    // Coefficients are four-byte floats from offset 62, so index 5 sits at 62 + 5 * 4 = 82.
    put(m, 82, {0x00, 0x00, 0x00, 0xC0});                           // eccentricity[5] = -2.0f
    put(m, 86, {0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x18, 0xFC});   // poly 0, 0, 1000, -1000
    put(m, 94, {0xE8, 0x03});                                       // channel scale 1 = 1000
    // Channel scales are two bytes each from 94; the seventh is at 94 + 6 * 2 = 106 and is read
    // below with the zero-based index 6.
    put(m, 106, {0x01, 0x02});                                      // channel scale 7 = 0x0201
    put(m, 108, {0x0A, 0, 0, 0, 0, 0, 0, 0});                       // frame count 10
    put(m, 116, {0x00, 0x01, 0, 0, 0, 0, 0, 0});                    // ramp count 256
    put(m, 124, {0x03, 0, 0, 0, 0x01});                             // drops 3, sticky
    put(m, 129, {0xFF, 0xFF, 0xFF, 0xFF});                          // mcu cycles
    put(m, 133, {0x15, 0xCD, 0x5B, 0x07});                          // ns 123456789
    put(m, 137, {0x00, 0x5E, 0xD0, 0xB2, 0x00, 0x00, 0x00, 0x00});  // s 3000000000
    // This byte has two readers: the embedded ramp starts at 133 and mirror_dir is byte 18 of a
    // peaks payload, so 133 + 18 = 151 is both the frame-start toggle and the ramp's mirror
    // direction.
    put(m, 151, {0x01});                                            // CCW
    return m;
}

TEST(HeartbeatMessage, ReadsEveryFieldAtItsOffset) {
    const HeartbeatMessage m = sample_heartbeat();
    EXPECT_EQ(m.serial_number(), 0x12345678u);
    EXPECT_EQ(m.product_id(), 4);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(m.fpga_version(), (VersionTriple{1, 2, 3}));
    EXPECT_EQ(m.mcu_version(), (VersionTriple{4, 5, 6}));
    EXPECT_EQ(m.error_word(), 0x8000'0000'0000'0001ull);
    EXPECT_EQ(m.hardware_health(), 0xDEADBEEFu);
    EXPECT_EQ(m.power_health(), 7);
    EXPECT_EQ(m.mirrox_board_temp_raw(), 400);
    EXPECT_EQ(m.pellux_board_temp_raw(), -16);
    EXPECT_EQ(m.pic_temp_raw(), 1);
    EXPECT_EQ(m.soa_temp_raw(), 2);
    EXPECT_EQ(m.adc_temp_raw(), 3);
    EXPECT_EQ(m.ll_fom_raw(), 1000);
    EXPECT_EQ(m.ll_fom_smoothed_raw(), 500);
    EXPECT_EQ(m.lo_power_mon(), 0x1234);
    EXPECT_EQ(m.fpga_temp_raw(), 0xFFFF);

    EXPECT_EQ(m.device_state(), SdlState::PointCloud);
    EXPECT_EQ(m.frame_rate_raw(), 21);
    EXPECT_EQ(m.hfov_raw(), 1200);
    EXPECT_EQ(m.hfov_center_raw(), -10);
    EXPECT_EQ(m.ramp_bandwidth_raw(), 90);
    EXPECT_EQ(m.ramp_length(), SdlRampLength::V16_384us);
    EXPECT_EQ(m.sdl_status(), SdlMsgStatus::SDLSuccessfullyApplied);

    EXPECT_EQ(m.calibration_block()[0], 0x9C);
    // The block begins at payload offset 51, so index 56 is byte 107, the high byte of the seventh
    // channel scale.
    EXPECT_EQ(m.calibration_block()[56], 0x02);
    EXPECT_EQ(m.encoder_azimuth_offset(), -100);
    EXPECT_EQ(m.doppler_calibration_mirror_bias_raw(), 16);
    EXPECT_EQ(m.doppler_calibration_mirror_offset_raw(), -16);
    EXPECT_EQ(m.chirp_bandwidth_mhz(), 6000);
    EXPECT_EQ(m.datum_delta_x_mm(), 5);
    EXPECT_EQ(m.datum_delta_y_mm(), -5);
    EXPECT_EQ(m.datum_delta_z_mm(), 127);
    EXPECT_EQ(m.encoder_eccentricity_coeff(0), 1.0f);
    EXPECT_EQ(m.encoder_eccentricity_coeff(5), -2.0f);
    EXPECT_EQ(m.reflectance_poly_coeff_raw(2), 1000);
    EXPECT_EQ(m.reflectance_poly_coeff_raw(3), -1000);
    EXPECT_EQ(m.reflectance_channel_scale_raw(0), 1000);
    EXPECT_EQ(m.reflectance_channel_scale_raw(6), 0x0201);

    EXPECT_EQ(m.total_frame_count(), 10u);
    EXPECT_EQ(m.total_ramp_count(), 256u);
    EXPECT_EQ(m.total_drops_count(), 3u);
    EXPECT_EQ(m.any_drops_sticky(), 1);
    EXPECT_EQ(m.mcu_cycles_counter(), 0xFFFFFFFFu);

    EXPECT_EQ(m.timestamp_nanoseconds(), 123'456'789u);
    EXPECT_EQ(m.timestamp_seconds(), 3'000'000'000ull);
    EXPECT_EQ(m.frame_start_toggle(), DspFrameStartToggle::CCW);
    const PeaksMessage ramp = m.embedded_ramp();
    EXPECT_EQ(ramp.timestamp_nanoseconds(), 123'456'789u);
    EXPECT_EQ(ramp.mirror_dir(), 1);
}

TEST(HeartbeatMessage, UnknownCodesReadSafely) {
    HeartbeatMessage m;
    put(m, 42, {0x14});   // device_state 20
    put(m, 49, {0x03});   // ramp_length 3
    put(m, 50, {0x0A});   // status 10
    put(m, 151, {0x02});  // toggle 2
    // The raw accessor still reports the byte as sent, while the enum accessor folds 20 into
    // Unknown.
    EXPECT_EQ(m.device_state_raw(), 20);
    EXPECT_EQ(m.device_state(), SdlState::Unknown);
    EXPECT_EQ(sdl_state_name(m.device_state()), "Unknown");
    EXPECT_EQ(m.ramp_length(), SdlRampLength::Unknown);
    // Status 10 and toggle 2 come back as empty optionals, unlike state and ramp length, which use
    // a fallback enumerator.
    EXPECT_FALSE(m.sdl_status().has_value());
    EXPECT_FALSE(m.frame_start_toggle().has_value());
    EXPECT_EQ(m.frame_start_toggle_raw(), 2);
}

TEST(HeartbeatMessage, TimestampsAreClamped) {
    HeartbeatMessage m;
    put(m, 133, {0x00, 0x2F, 0x68, 0x59});                          // 1,500,000,000 ns
    // The seconds limit is 2^63 - 1, so 2^63 is the smallest value that gets clamped.
    put(m, 137, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});  // 2^63
    EXPECT_EQ(m.timestamp_nanoseconds(), 999'999'999u);
    EXPECT_EQ(m.timestamp_seconds(), 0x7FFF'FFFF'FFFF'FFFFull);
    EXPECT_EQ(m.embedded_ramp().timestamp_nanoseconds(), 999'999'999u);
    EXPECT_EQ(m.embedded_ramp().timestamp_seconds(), 0x7FFF'FFFF'FFFF'FFFFull);
    // Just inside the limits: unchanged.
    put(m, 133, {0xFF, 0xC9, 0x9A, 0x3B});  // 999,999,999
    put(m, 137, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    EXPECT_EQ(m.timestamp_nanoseconds(), 999'999'999u);
    EXPECT_EQ(m.timestamp_seconds(), 0x7FFF'FFFF'FFFF'FFFFull);
}

TEST(HeartbeatMessage, SetEmbeddedTimestampWritesOnlyTheTimestampBytes) {
    HeartbeatMessage m = sample_heartbeat();
    const auto before = m.raw;
    // The arguments go seconds first, but the wire puts the four nanosecond bytes at 133 and the
    // eight second bytes at 137, both low byte first.
    m.set_embedded_timestamp(0x0102030405060708ull, 0x0A0B0C0D);
    const Bytes expected{0x0D, 0x0C, 0x0B, 0x0A, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(Bytes(m.raw.begin() + 133, m.raw.begin() + 145), expected);
    for (std::size_t i = 0; i < m.raw.size(); ++i) {
        // Every byte outside 133 to 144 must match the copy taken before the call, which catches a
        // setter that writes too far.
        if (i < 133 || i >= 145) {
            EXPECT_EQ(m.raw[i], before[i]) << i;
        }
    }
}

TEST(PeaksMessage, TimestampsAreClampedAndSettable) {
    PeaksMessage m;
    // The same timestamp layout at offset 0 of a standalone peaks message: 1,500,000,000 ns and
    // 2^64 - 1 s, both over their limits.
    const Bytes ts{0x00, 0x2F, 0x68, 0x59, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(ts.begin(), ts.end(), m.raw.begin());
    EXPECT_EQ(m.timestamp_nanoseconds(), 999'999'999u);
    EXPECT_EQ(m.timestamp_seconds(), 0x7FFF'FFFF'FFFF'FFFFull);
    m.set_timestamp(3'000'000'000ull, 123'456'789u);
    const Bytes expected{0x15, 0xCD, 0x5B, 0x07, 0x00, 0x5E, 0xD0, 0xB2, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(m.raw.begin(), m.raw.begin() + 12), expected);
}

}  // namespace
}  // namespace halcyn::contract
