/*
 * Exercises the nine-byte command payload through default construction, raw bytes, raw codes,
 * single-field setters, configure, linescan and the finished datagram. The byte order is state,
 * rate, HFOV, centre, bandwidth, ramp length, status, with HFOV and centre two bytes wide and low
 * byte first. Setters and builders take physical units, check the range and round to a code, while
 * raw construction takes codes as they come. HFOV 0 and rate code 170 form a pair that means
 * linescan, so a single setter may not change one half, whereas configure and linescan write both.
 */
#include "tarsel_interface_contract/sdl_command.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halcyn::contract {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Payload = SdlCommand::Payload;

// Power-on default: Unknown, 20 (10 fps), 450 (45.0 deg), 0, 60 (6.0 GHz), V16_384us, ready.
constexpr Payload kDefault{0x00, 0x14, 0xC2, 0x01, 0x00, 0x00, 0x3C, 0x02, 0x01};
// Linescan PointCloud at 6.0 GHz: HFOV 0 with the rate sentinel 170.
constexpr Payload kLinescan{0x07, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x02, 0x01};

SdlCommand linescan_command() {
    return SdlCommand(kLinescan);
}

TEST(SdlCommand, PowerOnDefault) {
    const SdlCommand cmd;
    EXPECT_EQ(cmd.raw(), kDefault);
    EXPECT_EQ(SdlCommand::power_on_default().raw(), kDefault);
    EXPECT_EQ(cmd.req_state(), SdlState::Unknown);
    // Codes are scaled on read: rate 20 / 2 = 10 fps, HFOV 450 / 10 = 45 deg, bandwidth 60 / 10 =
    // 6 GHz.
    EXPECT_FLOAT_EQ(cmd.frame_rate_fps(), 10.0f);
    EXPECT_FLOAT_EQ(cmd.hfov_deg(), 45.0f);
    EXPECT_FLOAT_EQ(cmd.hfov_center_deg(), 0.0f);
    EXPECT_FLOAT_EQ(cmd.ramp_bandwidth_ghz(), 6.0f);
    EXPECT_EQ(cmd.ramp_length(), SdlRampLength::V16_384us);
    EXPECT_EQ(cmd.msg_status(), SdlMsgStatus::MessageReadyForMCU);
    EXPECT_FALSE(cmd.is_linescan());
    // Numbers print without trailing zeros, 10 and not 10.0, so this text pins the formatting as
    // well as the values.
    EXPECT_EQ(cmd.display(),
              "SdlCommand { req_state: Unknown, req_frame_rate: 10 fps, req_hfov: 45 deg, "
              "req_hfov_center: 0 deg, req_ramp_bandwidth: 6 GHz, req_ramp_length: V16_384us, "
              "msg_status: MessageReadyForMCU }");
}

TEST(SdlCommand, DecodesRawCodes) {
    // State 20 (no such state), rate 21, HFOV 1234, centre -123, bandwidth 95, length 7,
    // status 9 (unrecognised).
    const SdlCommand cmd(Payload{0x14, 0x15, 0xD2, 0x04, 0x85, 0xFF, 0x5F, 0x07, 0x09});
    // The raw accessor reports the byte as sent; req_state folds 20, which has no enumerator, into
    // Unknown.
    EXPECT_EQ(cmd.req_state_raw(), 20);
    EXPECT_EQ(cmd.req_state(), SdlState::Unknown);
    EXPECT_FLOAT_EQ(cmd.frame_rate_fps(), 10.5f);
    EXPECT_EQ(cmd.req_hfov_raw(), 1234);
    // 1234 / 10 is not exact in binary, so the comparison allows a few units in the last place.
    EXPECT_FLOAT_EQ(cmd.hfov_deg(), 123.4f);
    EXPECT_EQ(cmd.req_hfov_center_raw(), -123);
    EXPECT_FLOAT_EQ(cmd.hfov_center_deg(), -12.3f);
    EXPECT_FLOAT_EQ(cmd.ramp_bandwidth_ghz(), 9.5f);
    EXPECT_EQ(cmd.ramp_length(), SdlRampLength::Unknown);
    // The accessor reports status 9 as empty, whereas display below falls back to a named default.
    EXPECT_FALSE(cmd.msg_status().has_value());
    EXPECT_EQ(cmd.display(),
              "SdlCommand { req_state: Unknown, req_frame_rate: 10.5 fps, req_hfov: 123.4 deg, "
              "req_hfov_center: -12.3 deg, req_ramp_bandwidth: 9.5 GHz, req_ramp_length: Unknown, "
              "msg_status: UnknownStateInitialStateAfterReset }");
    // from_codes stores codes in payload order without range checks, so it can reproduce the same
    // unrecognised values.
    EXPECT_EQ(SdlCommand::from_codes(20, 21, 1234, -123, 95, 7, 9), cmd);
}

TEST(SdlCommand, LinescanReadsAsTheFixedLineRate) {
    const SdlCommand cmd = linescan_command();
    EXPECT_TRUE(cmd.is_linescan());
    // With HFOV 0 the rate code 170 is not read as 170 / 2 = 85 fps but as the fixed line rate of
    // 900 fps.
    EXPECT_FLOAT_EQ(cmd.frame_rate_fps(), 900.0f);
    EXPECT_EQ(cmd.display(),
              "SdlCommand { req_state: PointCloud, req_frame_rate: 900 fps, req_hfov: 0 deg, "
              "req_hfov_center: 0 deg, req_ramp_bandwidth: 6 GHz, req_ramp_length: V16_384us, "
              "msg_status: MessageReadyForMCU }");
    // Either half of the pair alone is not a static line.
    EXPECT_FALSE(SdlCommand::from_codes(7, 170, 1, 0, 60, 2, 1).is_linescan());
    EXPECT_FALSE(SdlCommand::from_codes(7, 20, 0, 0, 60, 2, 1).is_linescan());
    // HFOV 1 breaks the pair, so 170 is an ordinary code again and reads as 85 fps.
    EXPECT_FLOAT_EQ(SdlCommand::from_codes(7, 170, 1, 0, 60, 2, 1).frame_rate_fps(), 85.0f);
}

// One setter call: start is copied, apply runs on the copy, and error and expected say what must
// hold afterwards.
struct SetterCase {
    std::string name;
    SdlCommand start;
    std::function<Result<>(SdlCommand&)> apply;
    // Empty: the setter succeeds and the command holds `expected`.
    std::string error;
    // For a refused call this equals the start payload, because a failed setter must leave the
    // command untouched.
    Payload expected;
};

// NaN compares false with both bounds, so a check written as below-minimum or above-maximum would
// let it through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SdlCommand, SettersValidateAndQuantise) {
    const SdlCommand def;
    // The range is checked on the value given, before rounding: 0.9 fps would round to code 2,
    // which is 1 fps, and is still refused. Rounding goes to the nearest code: 10.3 * 2 = 20.6
    // gives 21, 33.36 * 10 = 333.6 gives 334 = 0x014E, and -12.34 * 10 = -123.4 gives -123 =
    // 0xFF85. The linescan check uses the rounded code instead, so 0.04 deg, though within range,
    // becomes 0 and is refused as a mode change.
    const SetterCase cases[] = {
        // req_state
        {"state Standby",
         def,
         [](auto& c) { return c.set_req_state(SdlState::Standby); },
         "",
         {0x04, 0x14, 0xC2, 0x01, 0x00, 0x00, 0x3C, 0x02, 0x01}},
        {"state CoolDown",
         def,
         [](auto& c) { return c.set_req_state(SdlState::CoolDown); },
         "",
         {0x08, 0x14, 0xC2, 0x01, 0x00, 0x00, 0x3C, 0x02, 0x01}},
        {"state Boot", def, [](auto& c) { return c.set_req_state(SdlState::Boot); },
         "req_state Boot is not a valid host-requestable state", kDefault},
        {"state Unknown", def, [](auto& c) { return c.set_req_state(SdlState::Unknown); },
         "req_state Unknown is not a valid host-requestable state", kDefault},
        {"state DebugCalibration", def,
         [](auto& c) { return c.set_req_state(SdlState::DebugCalibration); },
         "req_state DebugCalibration is not a valid host-requestable state", kDefault},
        // frame rate
        {"10.3 fps stores 21",
         def,
         [](auto& c) { return c.set_frame_rate_fps(10.3f); },
         "",
         {0x00, 0x15, 0xC2, 0x01, 0x00, 0x00, 0x3C, 0x02, 0x01}},
        {"1 fps",
         def,
         [](auto& c) { return c.set_frame_rate_fps(1.0f); },
         "",
         {0x00, 0x02, 0xC2, 0x01, 0x00, 0x00, 0x3C, 0x02, 0x01}},
        {"20 fps",
         def,
         [](auto& c) { return c.set_frame_rate_fps(20.0f); },
         "",
         {0x00, 0x28, 0xC2, 0x01, 0x00, 0x00, 0x3C, 0x02, 0x01}},
        {"0.9 fps", def, [](auto& c) { return c.set_frame_rate_fps(0.9f); },
         "frame_rate 0.9 fps out of valid range [1, 20]", kDefault},
        {"20.1 fps", def, [](auto& c) { return c.set_frame_rate_fps(20.1f); },
         "frame_rate 20.1 fps out of valid range [1, 20]", kDefault},
        {"NaN fps", def, [](auto& c) { return c.set_frame_rate_fps(kNaN); },
         "frame_rate nan fps out of valid range [1, 20]", kDefault},
        {"fps in linescan", linescan_command(), [](auto& c) { return c.set_frame_rate_fps(10.0f); },
         "set_frame_rate_fps(10) is invalid in linescan mode (HFOV = 0°): the line rate is "
         "firmware-fixed at 900 fps — use configure() to leave linescan",
         kLinescan},
        // HFOV
        {"hfov 33.36 stores 334",
         def,
         [](auto& c) { return c.set_hfov_deg(33.36f); },
         "",
         {0x00, 0x14, 0x4E, 0x01, 0x00, 0x00, 0x3C, 0x02, 0x01}},
        {"hfov 120",
         def,
         [](auto& c) { return c.set_hfov_deg(120.0f); },
         "",
         {0x00, 0x14, 0xB0, 0x04, 0x00, 0x00, 0x3C, 0x02, 0x01}},
        {"hfov -0.1", def, [](auto& c) { return c.set_hfov_deg(-0.1f); },
         "hfov -0.1 deg out of valid range [0, 120]", kDefault},
        {"hfov 120.5", def, [](auto& c) { return c.set_hfov_deg(120.5f); },
         "hfov 120.5 deg out of valid range [0, 120]", kDefault},
        {"hfov 0 enters linescan", def, [](auto& c) { return c.set_hfov_deg(0.0f); },
         "set_hfov_deg(0) would enter linescan mode (HFOV = 0°); HFOV and the frame-rate "
         "sentinel must change together — use configure() to switch modes",
         kDefault},
        {"hfov 0.04 quantises to 0 and enters linescan", def,
         [](auto& c) { return c.set_hfov_deg(0.04f); },
         "set_hfov_deg(0.04) would enter linescan mode (HFOV = 0°); HFOV and the frame-rate "
         "sentinel must change together — use configure() to switch modes",
         kDefault},
        {"hfov 30 leaves linescan", linescan_command(),
         [](auto& c) { return c.set_hfov_deg(30.0f); },
         "set_hfov_deg(30) would leave linescan mode (HFOV = 0°); HFOV and the frame-rate "
         "sentinel must change together — use configure() to switch modes",
         kLinescan},
        {"hfov 0 on linescan stays", linescan_command(),
         [](auto& c) { return c.set_hfov_deg(0.0f); }, "", kLinescan},
        // centre
        {"centre -12.34 stores -123",
         def,
         [](auto& c) { return c.set_hfov_center_deg(-12.34f); },
         "",
         {0x00, 0x14, 0xC2, 0x01, 0x85, 0xFF, 0x3C, 0x02, 0x01}},
        {"centre 60",
         def,
         [](auto& c) { return c.set_hfov_center_deg(60.0f); },
         "",
         {0x00, 0x14, 0xC2, 0x01, 0x58, 0x02, 0x3C, 0x02, 0x01}},
        {"centre 61", def, [](auto& c) { return c.set_hfov_center_deg(61.0f); },
         "hfov_center 61 deg out of valid range [-60, 60]", kDefault},
        {"centre -60.5", def, [](auto& c) { return c.set_hfov_center_deg(-60.5f); },
         "hfov_center -60.5 deg out of valid range [-60, 60]", kDefault},
        // bandwidth
        {"bandwidth 9.96 stores 100",
         def,
         [](auto& c) { return c.set_ramp_bandwidth_ghz(9.96f); },
         "",
         {0x00, 0x14, 0xC2, 0x01, 0x00, 0x00, 0x64, 0x02, 0x01}},
        {"bandwidth 0.5",
         def,
         [](auto& c) { return c.set_ramp_bandwidth_ghz(0.5f); },
         "",
         {0x00, 0x14, 0xC2, 0x01, 0x00, 0x00, 0x05, 0x02, 0x01}},
        {"bandwidth 0.4", def, [](auto& c) { return c.set_ramp_bandwidth_ghz(0.4f); },
         "ramp_bandwidth 0.4 GHz out of valid range [0.5, 10]", kDefault},
        {"bandwidth 10.5", def, [](auto& c) { return c.set_ramp_bandwidth_ghz(10.5f); },
         "ramp_bandwidth 10.5 GHz out of valid range [0.5, 10]", kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so the const row stays intact and the setter has something it may change.
        SdlCommand cmd = c.start;
        const auto result = c.apply(cmd);
        if (c.error.empty()) {
            // The message is built only on failure, so error() is not asked of a successful
            // result.
            EXPECT_TRUE(result.has_value()) << result.error().full();
        } else {
            // ASSERT leaves the test here if the setter succeeded, before error() is read below;
            // the rows after it are then not run.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().full(), c.error);
        }
        // Runs for both outcomes: it checks the new bytes after a success and the unchanged ones
        // after a refusal.
        EXPECT_EQ(cmd.raw(), c.expected);
    }
}

// One configure call. base supplies the status to be checked; the fields from state to length are
// passed as the other arguments.
struct ConfigureCase {
    std::string name;
    SdlCommand base;
    SdlState state;
    float fps;
    float hfov;
    float center;
    float bandwidth;
    SdlRampLength length;
    std::string error;  // empty: succeeds with `expected`
    // Left as {} in refused rows, where it is not compared.
    Payload expected;
};

TEST(SdlCommand, ConfigureChecksInOrderAndBuildsTheCommand) {
    const SdlCommand def;
    // Status 3 is recognised but not one a host may write; status 9 below has no enumerator. The
    // two give different error texts, one with the name and one with the number.
    const SdlCommand applied = SdlCommand::from_codes(0, 20, 450, 0, 60, 2, 3);
    const SdlCommand unrecognised = SdlCommand::from_codes(0, 20, 450, 0, 60, 2, 9);
    constexpr auto V16 = SdlRampLength::V16_384us;
    constexpr auto PC = SdlState::PointCloud;
    // The refused rows carry several bad arguments at once and in turn clear the one reported
    // before: HFOV 121, centre 70, bandwidth 11, length Unknown, the base status, state Boot, and
    // last the rate. The expected texts therefore fix the order of the checks, and moving a check
    // changes which error callers see. The rate is judged only for a nonzero HFOV; with HFOV 0 it
    // is ignored, even when NaN, and 170 is stored.
    const ConfigureCase cases[] = {
        {"swept PointCloud",
         def,
         PC,
         12.5f,
         90.0f,
         0.0f,
         8.0f,
         V16,
         "",
         {0x07, 0x19, 0x84, 0x03, 0x00, 0x00, 0x50, 0x02, 0x01}},
        {"V8_192us is buildable",
         def,
         SdlState::Idle,
         5.0f,
         30.0f,
         -1.5f,
         2.0f,
         SdlRampLength::V8_192us,
         "",
         {0x06, 0x0A, 0x2C, 0x01, 0xF1, 0xFF, 0x14, 0x01, 0x01}},
        {"hfov 0 ignores the frame rate", def, PC, 0.0f, 0.0f, 0.0f, 6.0f, V16, "", kLinescan},
        {"hfov 0 ignores even a NaN rate", def, PC, kNaN, 0.0f, 0.0f, 6.0f, V16, "", kLinescan},
        {"hfov first",
         applied,
         SdlState::Boot,
         0.0f,
         121.0f,
         70.0f,
         11.0f,
         SdlRampLength::Unknown,
         "hfov 121 deg out of valid range [0, 120]",
         {}},
        {"centre second",
         applied,
         SdlState::Boot,
         0.0f,
         30.0f,
         70.0f,
         11.0f,
         SdlRampLength::Unknown,
         "hfov_center 70 deg out of valid range [-60, 60]",
         {}},
        {"bandwidth third",
         applied,
         SdlState::Boot,
         0.0f,
         30.0f,
         0.0f,
         11.0f,
         SdlRampLength::Unknown,
         "ramp_bandwidth 11 GHz out of valid range [0.5, 10]",
         {}},
        {"ramp length fourth",
         applied,
         SdlState::Boot,
         0.0f,
         30.0f,
         0.0f,
         6.0f,
         SdlRampLength::Unknown,
         "ramp_length Unknown is not valid, must be V8_192us or V16_384us",
         {}},
        {"recognised status fifth",
         applied,
         SdlState::Boot,
         0.0f,
         30.0f,
         0.0f,
         6.0f,
         V16,
         "msg_status SDLSuccessfullyApplied is not a valid host-writable value, must be "
         "MessageReadyForMCU",
         {}},
        {"unrecognised status",
         unrecognised,
         SdlState::Boot,
         0.0f,
         30.0f,
         0.0f,
         6.0f,
         V16,
         "msg_status 9 is not a recognized value",
         {}},
        {"state sixth",
         def,
         SdlState::Boot,
         0.0f,
         30.0f,
         0.0f,
         6.0f,
         V16,
         "req_state Boot is not a valid host-requestable state",
         {}},
        {"frame rate last",
         def,
         PC,
         0.5f,
         30.0f,
         0.0f,
         6.0f,
         V16,
         "frame_rate 0.5 fps out of valid range [1, 20]",
         {}},
        {"frame rate above range",
         def,
         PC,
         25.0f,
         30.0f,
         0.0f,
         6.0f,
         V16,
         "frame_rate 25 fps out of valid range [1, 20]",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the first row 12.5 * 2 = 25 = 0x19, 90 * 10 = 900 = 0x0384 and 8 * 10 = 80 = 0x50.
        // Negative centres are two's complement, so -1.5 in the second row becomes -15 = 0xFFF1.
        const auto built =
            SdlCommand::configure(c.base, c.state, c.fps, c.hfov, c.center, c.bandwidth, c.length);
        if (c.error.empty()) {
            ASSERT_TRUE(built.has_value()) << built.error().full();
            EXPECT_EQ(built->raw(), c.expected);
        } else {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error().full(), c.error);
        }
    }
}

TEST(SdlCommand, ConfigureWithHfovZeroReadsBackAsTheLineRate) {
    // The 7 fps passed in would be valid for a swept command, but HFOV 0 overrides it and stores
    // code 170.
    const auto built = SdlCommand::configure(SdlCommand(), SdlState::Idle, 7.0f, 0.0f, 0.0f, 6.0f,
                                             SdlRampLength::V16_384us);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->req_frame_rate_raw(), 170);
    EXPECT_FLOAT_EQ(built->frame_rate_fps(), 900.0f);
    EXPECT_TRUE(built->is_linescan());
}

TEST(SdlCommand, LinescanBuilder) {
    // Without a centre the builder uses 0, which gives the same bytes as kLinescan.
    const auto plain = SdlCommand::linescan(SdlState::PointCloud, 6.0f, std::nullopt);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->raw(), kLinescan);

    // Centre 1.5 becomes 15 = 0x0F and bandwidth 9 becomes 90 = 0x5A, while HFOV 0 and rate 170
    // stay as in the plain command.
    const auto centred = SdlCommand::linescan(SdlState::Idle, 9.0f, 1.5f);
    ASSERT_TRUE(centred.has_value());
    EXPECT_EQ(centred->raw(), (Payload{0x06, 0xAA, 0x00, 0x00, 0x0F, 0x00, 0x5A, 0x02, 0x01}));

    // The limits are those of the setters. Each row breaks a single one, so the order of checks is
    // not fixed here.
    const struct {
        SdlState state;
        float bandwidth;
        std::optional<float> center;
        std::string error;
    } failures[] = {
        {SdlState::Boot, 6.0f, std::nullopt,
         "req_state Boot is not a valid host-requestable state"},
        {SdlState::Idle, 11.0f, std::nullopt, "ramp_bandwidth 11 GHz out of valid range [0.5, 10]"},
        {SdlState::Idle, 6.0f, -61.0f, "hfov_center -61 deg out of valid range [-60, 60]"},
    };
    for (const auto& f : failures) {
        const auto built = SdlCommand::linescan(f.state, f.bandwidth, f.center);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().full(), f.error);
    }
}

TEST(SdlCommand, DatagramCarriesTheSdlBlockHeader) {
    // The header is opcode 6, the sequence number 0x1234 low byte first, a zero, width 8, target
    // 1, address 0 and count 9, one per payload byte. The last two bytes are the checksum.
    const Bytes expected{0x06, 0x34, 0x12, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x09, 0x00,
                         0x00, 0x14, 0xC2, 0x01, 0x00, 0x00, 0x3C, 0x02, 0x01, 0xC5, 0x10};
    EXPECT_EQ(SdlCommand().to_datagram(0x1234), expected);

    // Another sequence number and payload change those bytes and the checksum; the rest of the
    // header stays the same.
    const Bytes linescan{0x06, 0x01, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x09, 0x00,
                         0x07, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x02, 0x01, 0x2F, 0x13};
    EXPECT_EQ(linescan_command().to_datagram(1), linescan);
}

}  // namespace
}  // namespace halcyn::contract
