/*
 * Checks a command's raw codes in a fixed order, from ramp length and bandwidth through beam
 * centre and scan mode to the limits of a swept scan. The first check that fails logs its reason
 * and ends the validation, so a command with several problems reports only the first. The order
 * matters because the HFOV cap is computed only from a frame rate already known to be in range.
 * Exceeding that cap gives FovFpsError; every other failure gives InvalidParameter.
 */
#include "tarsel_sdl/sdl_validation.h"

#include <algorithm>
#include <string_view>

#include "halcyn_core/log.h"

namespace halcyn::sdl {

namespace {

using contract::SdlCommand;
using contract::SdlRampLength;

constexpr int kMaxHfovCapDeg = 120;

// Codes are integers; the decimal forms appear only in the log texts. Division gives the
// float nearest to the decimal step, so 0.1-degree codes print without binary noise.
float tenths(int code) {
    return static_cast<float>(code) / 10.0f;
}
float halves(int code) {
    return static_cast<float>(code) / 2.0f;
}

SdlValidationResult reject(SdlValidationFailure failure) {
    return std::unexpected(failure);
}

// "None" marks a code that is no ramp length at all, apart from the Unknown code 0.
std::string_view ramp_length_label(std::uint8_t code) {
    const auto length = contract::sdl_ramp_length_from_raw_checked(code);
    return length ? contract::sdl_ramp_length_name(*length) : std::string_view("None");
}

}  // namespace

// Integer division rounds the cap down to whole degrees. Code 20 gives 1104 / 9 = 122, limited to
// 120; code 23 is the first below the limit, with 1074 / 9 = 119; code 40 gives 904 / 9 = 100.
int hfov_cap_deg(std::uint8_t frame_rate_code) {
    return std::min(kMaxHfovCapDeg, (1304 - 10 * static_cast<int>(frame_rate_code)) / 9);
}

SdlValidationResult validate_sdl_command(const SdlCommand& command) {
    const std::uint8_t ramp_length = command.req_ramp_length_raw();
    if (ramp_length != static_cast<std::uint8_t>(SdlRampLength::V16_384us)) {
        HLOG_WARN(kSdlValidationLogTarget,
                  "SDL validation failed: ramp_length must be V16_384us, got {}",
                  ramp_length_label(ramp_length));
        return reject(SdlValidationFailure::InvalidParameter);
    }

    // Only exact list entries pass: 50 (5.0 GHz) is refused although it lies between two supported
    // codes.
    const std::uint8_t bandwidth = command.req_ramp_bandwidth_raw();
    if (std::ranges::find(kSupportedBandwidthCodes, bandwidth) ==
        std::ranges::end(kSupportedBandwidthCodes)) {
        HLOG_WARN(kSdlValidationLogTarget,
                  "SDL validation failed: ramp_bandwidth {} GHz is not supported",
                  tenths(bandwidth));
        return reject(SdlValidationFailure::InvalidParameter);
    }

    const int hfov = command.req_hfov_raw();
    const int center = command.req_hfov_center_raw();
    const int rate = command.req_frame_rate_raw();
    // Any non-zero centre is refused; the inner branch only chooses which reason is logged.
    if (center != 0) {
        if (hfov != 0) {
            HLOG_WARN(kSdlValidationLogTarget,
                      "SDL validation failed: hfov_center {} deg requires hfov == 0 (static-line "
                      "mode), got hfov {} deg",
                      tenths(center), tenths(hfov));
        } else {
            HLOG_WARN(kSdlValidationLogTarget,
                      "SDL validation failed: linescan beam steering (hfov_center {} deg) is "
                      "temporarily unsupported by firmware; use a 0° center",
                      tenths(center));
        }
        return reject(SdlValidationFailure::InvalidParameter);
    }

    const bool static_hfov = hfov == 0;
    const bool sentinel_rate = rate == contract::kLinescanFrameRateCode;
    // Fails when exactly one of the two marks a linescan: HFOV 0 with rate code 20, or HFOV 450
    // with the sentinel rate. Past this point a zero HFOV is enough to identify a static line.
    if (static_hfov != sentinel_rate) {
        HLOG_WARN(
            kSdlValidationLogTarget,
            "SDL validation failed: hfov and the linescan frame-rate sentinel ({}) must "
            "agree (both for linescan, neither for swept); got hfov {} deg, req_frame_rate {}",
            contract::kLinescanFrameRateCode, tenths(hfov), rate);
        return reject(SdlValidationFailure::InvalidParameter);
    }
    // A static line has a firmware-fixed rate and a parked mirror: nothing more to check.
    if (static_hfov) return {};

    // Both ends are allowed, so codes 2 to 40 mean 1 to 20 fps. The check also guarantees that the
    // narrowing cast below keeps the value and that the cap comes out positive.
    if (rate < kMinSweptFrameRateCode || rate > kMaxSweptFrameRateCode) {
        HLOG_WARN(kSdlValidationLogTarget,
                  "SDL validation failed: frame rate {} fps out of supported range [{}, {}]",
                  halves(rate), halves(kMinSweptFrameRateCode), halves(kMaxSweptFrameRateCode));
        return reject(SdlValidationFailure::InvalidParameter);
    }

    const int cap = hfov_cap_deg(static_cast<std::uint8_t>(rate));
    // The cap is in whole degrees and hfov in tenths. At code 40 the cap is 100, so 1000 passes
    // and 1001 fails.
    if (hfov > cap * 10) {
        HLOG_WARN(kSdlValidationLogTarget,
                  "SDL validation failed: hfov {} deg exceeds the {} deg cap at {} fps",
                  tenths(hfov), cap, halves(rate));
        return reject(SdlValidationFailure::FovFpsError);
    }
    return {};
}

}  // namespace halcyn::sdl
