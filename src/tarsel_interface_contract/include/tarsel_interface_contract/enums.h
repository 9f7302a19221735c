#pragma once
// The enumerations the sensor contract carries as unsigned 8-bit codes, with their names,
// display texts and conversions from a raw code that never produce an invalid enumerator.
#include <cstdint>
#include <optional>
#include <string_view>

namespace halcyn::contract {

// Operating state of the sensor (the values of the sdl::set_state register).
enum class SdlState : std::uint8_t {
    Unknown = 0,
    ErrorFault = 1,
    Boot = 2,
    Initialization = 3,
    Standby = 4,
    WarmUp = 5,
    Idle = 6,
    PointCloud = 7,
    CoolDown = 8,
    DebugCalibration = 9,
    Reserved = 10,
    ReservedV11 = 11,
    ReservedV12 = 12,
    ReservedV13 = 13,
    ReservedV14 = 14,
    FirmwareUpdate = 15,
};

// Member name ("PointCloud"); also the display text of a state.
std::string_view sdl_state_name(SdlState state);
// Codes above 15 are not states the firmware defines; they read as Unknown.
SdlState sdl_state_from_raw(std::uint8_t raw);
// The states a host may request: Standby, WarmUp, Idle, PointCloud, CoolDown.
bool is_host_requestable(SdlState state);

// Ramp length of the laser chirp (the values of the sdl::set_ramp_length register).
enum class SdlRampLength : std::uint8_t {
    Unknown = 0,
    V8_192us = 1,
    V16_384us = 2,
};

// Member name ("V16_384us").
std::string_view sdl_ramp_length_name(SdlRampLength length);
// Display text: "Unknown", "8.192 μs", "16.384 μs".
std::string_view sdl_ramp_length_display(SdlRampLength length);
// Codes above 2 read as Unknown.
SdlRampLength sdl_ramp_length_from_raw(std::uint8_t raw);
// Codes above 2 are no ramp length at all (nullopt), kept apart from the Unknown code 0.
std::optional<SdlRampLength> sdl_ramp_length_from_raw_checked(std::uint8_t raw);

// Mirror direction at the start of a frame (the values of dsp::frame_start_toggle).
enum class DspFrameStartToggle : std::uint8_t {
    CW = 0,
    CCW = 1,
};

std::string_view dsp_frame_start_toggle_name(DspFrameStartToggle toggle);
// Only 0 and 1 are toggles; any other code is nullopt.
std::optional<DspFrameStartToggle> dsp_frame_start_toggle_from_raw(std::uint8_t raw);

// The status byte of an SDL command (msg_status) as the wire defines it.
enum class SdlMsgStatus : std::uint8_t {
    UnknownStateInitialStateAfterReset = 0,
    MessageReadyForMCU = 1,
    ValidSDLMessageParsed = 2,
    SDLSuccessfullyApplied = 3,
    BadFOVCenterCombo = 4,
    InvalidParameterSupplied = 5,
    InvalidStateTransitionRequested = 6,
    MissingCalibration = 7,
    UnableToCalibrate = 8,
    OtherSDLParsingError = 14,
    OtherSDLApplicationError = 15,
};

std::string_view sdl_msg_status_name(SdlMsgStatus status);
// Codes 9..13 and above 15 are not recognised: nullopt.
std::optional<SdlMsgStatus> sdl_msg_status_from_raw(std::uint8_t raw);
// An unrecognised code displays as code 0 does.
SdlMsgStatus sdl_msg_status_from_raw_or_default(std::uint8_t raw);

}  // namespace halcyn::contract
