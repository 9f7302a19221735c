// From a read-back SDL configuration back to a command, and its text form for log lines.
#include <fmt/format.h>

#include "halcyn_types/enums.h"
#include "halcyn_types/sensor_state.h"
#include "tarsel_sdl/sdl_validation.h"

namespace halcyn::types {

namespace {

// Reduces the validator's failure to an SdlStatus name for error text. FovFpsError keeps its own
// name and every other failure reads as InvalidParameter, so a new enumerator would fall into that
// second group silently.
std::string_view validation_failure_name(sdl::SdlValidationFailure failure) {
    return failure == sdl::SdlValidationFailure::FovFpsError
               ? sdl_status_name(SdlStatus::FovFpsError)
               : sdl_status_name(SdlStatus::InvalidParameter);
}

}  // namespace

Result<contract::SdlCommand> to_sdl_command(const HalcynSensorState& state) {
    const auto& sdl = state.sdl;
    // A zero HFOV is only a command together with the linescan line rate; anything else is a
    // read-back caught between two settings.
    if (sdl.hfov_deg == 0.0f && sdl.frame_rate_fps != contract::kLinescanLineRateFps) {
        return failf(
            "half-formed SDL readback: HFOV 0° without the linescan line rate ({} fps) is not a "
            "valid command",
            sdl.frame_rate_fps);
    }
    // Physical values are applied on top of the power-on default, and the raw state and ramp
    // length codes become enums first. A configure error is passed on unchanged; a command that
    // builds must still pass validate_sdl_command, whose failure is reported by name.
    auto command = contract::SdlCommand::configure(
        contract::SdlCommand::power_on_default(), contract::sdl_state_from_raw(sdl.device_state),
        sdl.frame_rate_fps, sdl.hfov_deg, sdl.hfov_center_deg, sdl.ramp_bandwidth_ghz,
        contract::sdl_ramp_length_from_raw(sdl.ramp_length));
    if (!command) return fail(std::move(command.error()));
    if (auto valid = sdl::validate_sdl_command(*command); !valid) {
        return failf("SDL readback is not a command the sensor accepts: {}",
                     validation_failure_name(valid.error()));
    }
    return command;
}

// The raw angle and bandwidth fields count tenths, so an HFOV code of 600 comes out as 60 degrees
// and a bandwidth code of 40 as 4 GHz.
HalcynSdlCommand to_c_sdl_command(const contract::SdlCommand& command) {
    HalcynSdlCommand out{};
    out.req_state = command.req_state_raw();
    out.hfov_deg = static_cast<float>(command.req_hfov_raw()) * 0.1f;
    out.hfov_center_deg = static_cast<float>(command.req_hfov_center_raw()) * 0.1f;
    // The HFOV code is needed too, because the linescan rate code has its special meaning only at
    // zero HFOV.
    out.frame_rate_fps =
        decode_frame_rate_fps(command.req_frame_rate_raw(), command.req_hfov_raw());
    out.ramp_bandwidth_ghz = static_cast<float>(command.req_ramp_bandwidth_raw()) * 0.1f;
    out.ramp_length = command.req_ramp_length_raw();
    return out;
}

// The argument stays a float so that fmt prints the shortest digits that round-trip as float;
// widened to double, 0.1f would print as 0.10000000149011612.
std::string shortest_float_text(float value) {
    return fmt::format("{}", value);
}

std::string sdl_readback_text(const HalcynSdlDeviceState& sdl) {
    return fmt::format(
        "SdlDeviceState {{ state: {}, frame_rate: {} fps, hfov: {} deg, hfov_center: {} deg, "
        "ramp_bandwidth: {} GHz, "
        "ramp_length: {}, sdl_status: {} }}",
        contract::sdl_state_name(contract::sdl_state_from_raw(sdl.device_state)),
        shortest_float_text(sdl.frame_rate_fps), shortest_float_text(sdl.hfov_deg),
        shortest_float_text(sdl.hfov_center_deg), shortest_float_text(sdl.ramp_bandwidth_ghz),
        contract::sdl_ramp_length_name(contract::sdl_ramp_length_from_raw(sdl.ramp_length)),
        sdl_status_name(sdl_status_from_raw(sdl.sdl_status).value_or(SdlStatus::Unknown)));
}

// Decoding logs an error for an out-of-range state or ramp length and the text then shows the name
// of code 0.
std::string sdl_readback_text(const StateSnapshot& snapshot) {
    return sdl_readback_text(decode_sdl_group(snapshot));
}

}  // namespace halcyn::types
