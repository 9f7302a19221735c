#pragma once
// Decoding the raw state snapshot into physical units (the C record HalcynSensorState), the
// rules derived from it (peaks per frame, linearization settling) and the way back from a
// read-back SDL configuration to a command that re-requests it.
#include <cstdint>
#include <string>
#include <string_view>

#include "halcyn/records.h"
#include "halcyn_core/error.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace halcyn::types {

inline constexpr std::string_view kSensorStateLogTarget =
    "halcyn_types::sensor_state::sensor_state";

// Peak readouts in one linescan frame.
inline constexpr std::uint32_t kLinescanPeaksPerFrame = 64;

// Never fails: out-of-range enumerations decode to 0 (logging "Failed to parse SdlState from
// raw value: {}" / "Failed to parse SdlRampLength from raw value: {}" at error level under
// kSensorStateLogTarget), the product id decodes to 0 unless it names a known product, the
// DSP timestamp clamps. peaks_per_frame is derived from the SDL settings.
HalcynSensorState decode_snapshot(const StateSnapshot& snapshot);

// The SDL group alone (with the same parse messages as decode_snapshot).
HalcynSdlDeviceState decode_sdl_group(const StateSnapshot& snapshot);

// Decoded frame rate: raw x 0.5 fps, or 900 (contract::kLinescanLineRateFps) for the
// linescan sentinel (rate code 170 with HFOV code 0).
float decode_frame_rate_fps(std::uint8_t raw_frame_rate, std::uint16_t raw_hfov);

// Expected peak readouts per frame. Linescan (decoded HFOV 0.0 and decoded rate exactly
// 900.0) gives 64; otherwise the swept rule from the raw rate code alone.
std::uint32_t peaks_per_frame(std::uint8_t raw_frame_rate, float decoded_hfov_deg,
                              float decoded_frame_rate_fps);
// The swept rule only (what the stream receiver computes): 0 for a rate code of 0.
std::uint32_t swept_peaks_per_frame(std::uint8_t raw_frame_rate);

inline constexpr std::string_view kLinearizationSettlingDoc =
    "Whether the sensor's laser linearization is still converging, so measurement "
    "performance\nis not yet fully stable. ``False`` unless the sensor is streaming point "
    "cloud.\n\nEvery SDL parameter change restarts linearization. Wait for this to read "
    "``False`` before\ntrusting measurements.";

// True while the sensor streams point cloud and ll_fom_smoothed is still above the
// bandwidth-dependent threshold (or no figure exists yet).
bool is_linearization_settling(const HalcynSensorState& state);

// A command that re-requests the read-back SDL settings: through the contract's configure()
// from the power-on default command, so the same range and state checks apply, then the
// SDL validation rules. HFOV 0 without the linescan line rate fails with "half-formed SDL
// readback: HFOV 0° without the linescan line rate ({} fps) is not a valid command".
Result<contract::SdlCommand> to_sdl_command(const HalcynSensorState& state);

// The C form of a built command: the quantised codes turned back into physical values
// (frame rate 900 for the linescan sentinel), ramp length as its code.
HalcynSdlCommand to_c_sdl_command(const contract::SdlCommand& command);

// Display of a snapshot's SDL group for log lines: "SdlDeviceState { state: PointCloud,
// frame_rate: 10 fps, hfov: 45 deg, hfov_center: 0 deg, ramp_bandwidth: 6 GHz,
// ramp_length: V16_384us, sdl_status: Applied }".
std::string sdl_readback_text(const StateSnapshot& snapshot);
std::string sdl_readback_text(const HalcynSdlDeviceState& sdl);

// Shortest round-trip decimal form of a float without a forced fraction (10 -> "10").
std::string shortest_float_text(float value);

}  // namespace halcyn::types
