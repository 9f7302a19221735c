#pragma once
// The send-time checks of an SDL command: what the firmware can actually run, judged on the
// quantised codes. Pure; every failure is logged at warning level.
#include <cstdint>
#include <expected>

#include "tarsel_interface_contract/sdl_command.h"

namespace halcyn::sdl {

// Why a command may not be sent. The client maps these onto its own SdlStatus values
// (InvalidParameter = 5, FovFpsError = 11).
enum class SdlValidationFailure : std::uint8_t {
    InvalidParameter,
    FovFpsError,
};

using SdlValidationResult = std::expected<void, SdlValidationFailure>;

inline constexpr const char* kSdlValidationLogTarget = "tarsel_sdl::sdl_validation";

// Bandwidth codes (0.1 GHz) the firmware supports.
inline constexpr std::uint8_t kSupportedBandwidthCodes[] = {20, 40, 60, 80, 90};
// Swept frame-rate codes (0.5 fps) the firmware supports.
inline constexpr std::uint8_t kMinSweptFrameRateCode = 2;
inline constexpr std::uint8_t kMaxSweptFrameRateCode = 40;

// The widest HFOV in whole degrees a swept scan may use at this frame-rate code.
int hfov_cap_deg(std::uint8_t frame_rate_code);

SdlValidationResult validate_sdl_command(const contract::SdlCommand& command);

}  // namespace halcyn::sdl
