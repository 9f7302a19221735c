/*
 * Converts raw 8-bit codes to enumerators and enumerators to text. An undefined code is either
 * folded into Unknown or the reset status, or reported as nullopt so that the caller can tell it
 * from a genuine 0. The folding conversions for ramp length and message status build on the
 * optional ones, which keeps the accepted codes in one place. Returned names view string literals
 * and stay valid for the whole program.
 */
#include "tarsel_interface_contract/enums.h"

#include <array>

namespace halcyn::contract {

namespace {
// Indexed by the numeric state, so the order must follow SdlState: entry 7 is PointCloud.
constexpr std::array<std::string_view, 16> kSdlStateNames{
    "Unknown",     "ErrorFault",  "Boot",        "Initialization",   "Standby",  "WarmUp",
    "Idle",        "PointCloud",  "CoolDown",    "DebugCalibration", "Reserved", "ReservedV11",
    "ReservedV12", "ReservedV13", "ReservedV14", "FirmwareUpdate"};
}  // namespace

std::string_view sdl_state_name(SdlState state) {
    const auto code = static_cast<std::uint8_t>(state);
    // An SdlState can hold any 8-bit value through a cast, so the index is checked; 16 yields
    // entry 0.
    return code < kSdlStateNames.size() ? kSdlStateNames[code] : kSdlStateNames[0];
}

SdlState sdl_state_from_raw(std::uint8_t raw) {
    return raw < kSdlStateNames.size() ? static_cast<SdlState>(raw) : SdlState::Unknown;
}

bool is_host_requestable(SdlState state) {
    switch (state) {
        case SdlState::Standby:
        case SdlState::WarmUp:
        case SdlState::Idle:
        case SdlState::PointCloud:
        case SdlState::CoolDown:
            return true;
        default:
            return false;
    }
}

std::string_view sdl_ramp_length_name(SdlRampLength length) {
    switch (length) {
        case SdlRampLength::V8_192us:
            return "V8_192us";
        case SdlRampLength::V16_384us:
            return "V16_384us";
        default:
            return "Unknown";
    }
}

std::string_view sdl_ramp_length_display(SdlRampLength length) {
    switch (length) {
        case SdlRampLength::V8_192us:
            return "8.192 μs";
        case SdlRampLength::V16_384us:
            return "16.384 μs";
        default:
            return "Unknown";
    }
}

SdlRampLength sdl_ramp_length_from_raw(std::uint8_t raw) {
    // Raw 0 arrives as a present Unknown and raw 3 as nullopt; both leave as Unknown.
    return sdl_ramp_length_from_raw_checked(raw).value_or(SdlRampLength::Unknown);
}

std::optional<SdlRampLength> sdl_ramp_length_from_raw_checked(std::uint8_t raw) {
    // One upper bound is enough because codes 0..2 have no gaps: 2 passes, 3 does not.
    if (raw > static_cast<std::uint8_t>(SdlRampLength::V16_384us)) return std::nullopt;
    return static_cast<SdlRampLength>(raw);
}

std::string_view dsp_frame_start_toggle_name(DspFrameStartToggle toggle) {
    // Everything but CCW reads as "CW", even a value cast from an undefined code.
    return toggle == DspFrameStartToggle::CCW ? "CCW" : "CW";
}

std::optional<DspFrameStartToggle> dsp_frame_start_toggle_from_raw(std::uint8_t raw) {
    if (raw > static_cast<std::uint8_t>(DspFrameStartToggle::CCW)) return std::nullopt;
    return static_cast<DspFrameStartToggle>(raw);
}

std::string_view sdl_msg_status_name(SdlMsgStatus status) {
    switch (status) {
        case SdlMsgStatus::MessageReadyForMCU:
            return "MessageReadyForMCU";
        case SdlMsgStatus::ValidSDLMessageParsed:
            return "ValidSDLMessageParsed";
        case SdlMsgStatus::SDLSuccessfullyApplied:
            return "SDLSuccessfullyApplied";
        case SdlMsgStatus::BadFOVCenterCombo:
            return "BadFOVCenterCombo";
        case SdlMsgStatus::InvalidParameterSupplied:
            return "InvalidParameterSupplied";
        case SdlMsgStatus::InvalidStateTransitionRequested:
            return "InvalidStateTransitionRequested";
        case SdlMsgStatus::MissingCalibration:
            return "MissingCalibration";
        case SdlMsgStatus::UnableToCalibrate:
            return "UnableToCalibrate";
        case SdlMsgStatus::OtherSDLParsingError:
            return "OtherSDLParsingError";
        case SdlMsgStatus::OtherSDLApplicationError:
            return "OtherSDLApplicationError";
        // Reached by code 0 and by values cast from codes without an enumerator, such as 9.
        default:
            return "UnknownStateInitialStateAfterReset";
    }
}

std::optional<SdlMsgStatus> sdl_msg_status_from_raw(std::uint8_t raw) {
    // The codes have a gap, so a single bound of 15 would let 9..13 through. A new status needs
    // its code here and a case in sdl_msg_status_name.
    if (raw <= 8 || raw == 14 || raw == 15) return static_cast<SdlMsgStatus>(raw);
    return std::nullopt;
}

SdlMsgStatus sdl_msg_status_from_raw_or_default(std::uint8_t raw) {
    return sdl_msg_status_from_raw(raw).value_or(SdlMsgStatus::UnknownStateInitialStateAfterReset);
}

}  // namespace halcyn::contract
