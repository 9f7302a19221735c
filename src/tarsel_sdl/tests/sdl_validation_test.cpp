/*
 * Pins down which commands validate_sdl_command accepts, which failure it returns for the rest and
 * the exact warning it logs. One table runs commands built from raw register codes through the
 * whole validation, among them commands that break several rules at once, so that the order of the
 * checks shows. A second table ties frame-rate codes to their field-of-view cap and probes
 * validation exactly at the cap and one code step above it.
 */
#include "tarsel_sdl/sdl_validation.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "halcyn_core/log.h"

namespace halcyn::sdl {
namespace {

using contract::SdlCommand;
using log::Level;

// A swept PointCloud command at the given codes (V16_384us, ready-for-MCU).
SdlCommand command(std::uint8_t rate, std::uint16_t hfov, std::int16_t center = 0,
                   std::uint8_t bandwidth = 60, std::uint8_t ramp_length = 2) {
    // Codes are scaled integers: rate counts 0.5 fps, hfov and center count 0.1 deg, and bandwidth
    // counts 0.1 GHz. So command(23, 1200) asks for 120.0 deg at 11.5 fps, centred at 0 and with
    // 6.0 GHz bandwidth.
    return SdlCommand::from_codes(7, rate, hfov, center, bandwidth, ramp_length, 1);
}

struct ValidationCase {
    std::string name;
    SdlCommand cmd;
    std::optional<SdlValidationFailure> failure;  // nullopt: valid
    std::string log;                              // the one warning expected on failure
};

// The first broken rule decides both the failure and the message. The command with codes (0, 9999,
// 5, 1, 1) also has a bad rate, width, center and bandwidth, yet only its ramp length is reported.
TEST(SdlValidation, AppliesTheRulesInOrder) {
    constexpr auto kInvalid = SdlValidationFailure::InvalidParameter;
    constexpr auto kFovFps = SdlValidationFailure::FovFpsError;
    // Rate code 170 would be 85 fps if read as a rate, far above the 20 fps limit, but together
    // with hfov 0 it selects the static line and passes. The expected texts are matched in full,
    // so rewording a message in the validator means changing it here too.
    const ValidationCase cases[] = {
        {"120.0 deg at 11.0 fps", command(22, 1200), std::nullopt, ""},
        {"120.0 deg at 11.5 fps", command(23, 1200), kFovFps,
         "SDL validation failed: hfov 120 deg exceeds the 119 deg cap at 11.5 fps"},
        {"100.0 deg at 20.0 fps", command(40, 1000), std::nullopt, ""},
        {"100.1 deg at 20.0 fps", command(40, 1001), kFovFps,
         "SDL validation failed: hfov 100.1 deg exceeds the 100 deg cap at 20 fps"},
        {"static line, 2.0 GHz", command(170, 0, 0, 20), std::nullopt, ""},
        {"static line, 9.0 GHz", command(170, 0, 0, 90), std::nullopt, ""},
        {"static line centred at 1.0 deg", command(170, 0, 10), kInvalid,
         "SDL validation failed: linescan beam steering (hfov_center 1 deg) is temporarily "
         "unsupported by firmware; use a 0° center"},
        {"swept centred at 1.0 deg", command(20, 450, 10), kInvalid,
         "SDL validation failed: hfov_center 1 deg requires hfov == 0 (static-line mode), got "
         "hfov 45 deg"},
        {"swept centred at -2.5 deg", command(20, 451, -25), kInvalid,
         "SDL validation failed: hfov_center -2.5 deg requires hfov == 0 (static-line mode), "
         "got hfov 45.1 deg"},
        {"hfov 0 with rate 20", command(20, 0), kInvalid,
         "SDL validation failed: hfov and the linescan frame-rate sentinel (170) must agree "
         "(both for linescan, neither for swept); got hfov 0 deg, req_frame_rate 20"},
        {"rate sentinel with hfov 30", command(170, 300), kInvalid,
         "SDL validation failed: hfov and the linescan frame-rate sentinel (170) must agree "
         "(both for linescan, neither for swept); got hfov 30 deg, req_frame_rate 170"},
        {"bandwidth 5.0 GHz", command(20, 450, 0, 50), kInvalid,
         "SDL validation failed: ramp_bandwidth 5 GHz is not supported"},
        {"bandwidth 10.0 GHz", command(20, 450, 0, 100), kInvalid,
         "SDL validation failed: ramp_bandwidth 10 GHz is not supported"},
        {"bandwidth 0.5 GHz", command(20, 450, 0, 5), kInvalid,
         "SDL validation failed: ramp_bandwidth 0.5 GHz is not supported"},
        {"V8_192us before anything else", command(0, 9999, 5, 1, 1), kInvalid,
         "SDL validation failed: ramp_length must be V16_384us, got V8_192us"},
        {"ramp length Unknown", command(20, 450, 0, 60, 0), kInvalid,
         "SDL validation failed: ramp_length must be V16_384us, got Unknown"},
        {"ramp length code 7", command(20, 450, 0, 60, 7), kInvalid,
         "SDL validation failed: ramp_length must be V16_384us, got None"},
        {"rate 0.5 fps", command(1, 450), kInvalid,
         "SDL validation failed: frame rate 0.5 fps out of supported range [1, 20]"},
        {"rate 20.5 fps", command(41, 450), kInvalid,
         "SDL validation failed: frame rate 20.5 fps out of supported range [1, 20]"},
        {"rate 1.0 fps, 120 deg", command(2, 1200), std::nullopt, ""},
        {"power-on default", SdlCommand::power_on_default(), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps warnings of earlier cases out of the counts below.
        log::Capture capture;
        const auto result = validate_sdl_command(c.cmd);
        if (!c.failure) {
            EXPECT_TRUE(result.has_value());
            EXPECT_TRUE(capture.records().empty());
            continue;
        }
        // This has to be an ASSERT, because error() may be read only when there is no value. A
        // failure here ends the whole test, so later cases do not run.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.failure);
        // Together the two counts demand the expected warning and nothing else: a second message
        // from another rule would raise the total to 2.
        EXPECT_EQ(capture.records().size(), 1u);
        EXPECT_EQ(capture.count(Level::warn, "tarsel_sdl::sdl_validation", c.log), 1u);
    }
}

// The caps fit a straight line from 120 deg at code 22 to 100 deg at code 40, rounded to the
// nearest degree. Code 27 gives 120 - 5 * 20 / 18 = 114.4, hence 114, which is why the table skips
// 115.
TEST(SdlValidation, FovCapFollowsTheFrameRate) {
    // Frame-rate code (0.5 fps) -> cap in whole degrees.
    const struct {
        std::uint8_t code;
        int cap;
    } table[] = {{2, 120},  {20, 120}, {22, 120}, {23, 119}, {24, 118}, {25, 117}, {26, 116},
                 {27, 114}, {28, 113}, {29, 112}, {30, 111}, {31, 110}, {32, 109}, {33, 108},
                 {34, 107}, {35, 106}, {36, 104}, {37, 103}, {38, 102}, {39, 101}, {40, 100}};
    for (const auto& row : table) {
        // The cast makes the trace print a number; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(int(row.code));
        EXPECT_EQ(hfov_cap_deg(row.code), row.cap);
        // The cap itself passes, one code step above it fails.
        log::Capture capture;
        // Caps are whole degrees and hfov codes are tenths, hence the factor 10: for code 23, 1190
        // passes and 1191 fails.
        EXPECT_TRUE(validate_sdl_command(command(row.code, row.cap * 10)).has_value());
        const auto over = validate_sdl_command(command(row.code, row.cap * 10 + 1));
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error(), SdlValidationFailure::FovFpsError);
    }
}

}  // namespace
}  // namespace halcyn::sdl
