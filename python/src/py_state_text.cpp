/*
 * Renders the library's plain state structs as one-line "Name(field=value, ...)" strings. Each
 * struct has its own function, and the sensor-state function assembles its text from the others.
 * Raw enumeration numbers are converted to names on the way, and floats are either shortened to
 * their round-trip form or rounded to fixed decimals, depending on the field. The functions only
 * read their argument and share no state.
 */
#include "py_state_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <span>

#include "conventions.h"
#include "halcyn_types/enums.h"
#include "tarsel_interface_contract/enums.h"

namespace halcyn::pyface {
namespace {

// Floats in list notation, each in its shortest round-trip form: [0, 0, 1, 0].
std::string float_list_text(std::span<const float> values) {
    // An empty span gives "[]".
    return fmt::format("[{}]", fmt::join(values, ", "));
}

}  // namespace

// For example, 1, 5 and 6 give "v1.5.6"; there is no zero padding.
std::string version_text(unsigned major, unsigned minor, unsigned patch) {
    return fmt::format("v{}.{}.{}", major, minor, patch);
}

// The identifier is derived from product and serial number together, so repr_device_info shows the
// serial twice over: as input to this text and as its own field.
std::string device_id_text(const HalcynDeviceInfo& device) {
    return types::device_id(device.product_id, device.serial_number);
}

std::string repr_sdl_device_state(const HalcynSdlDeviceState& sdl) {
    // A raw status that matches no enumerator is shown as Unknown, so an unexpected number does
    // not make the repr fail at this step.
    const auto status =
        types::sdl_status_from_raw(sdl.sdl_status).value_or(types::SdlStatus::Unknown);
    // Placeholders are matched to arguments by position. Move a label and its argument together,
    // because two swapped values of the same type still compile.
    return fmt::format(
        "SdlDeviceState(device_state={}, sdl_status={}, frame_rate_fps={}, hfov_deg={}, "
        "hfov_center_deg={}, ramp_bandwidth_ghz={}, ramp_length={})",
        contract::sdl_state_name(contract::sdl_state_from_raw(sdl.device_state)),
        types::sdl_status_name(status), text(sdl.frame_rate_fps), text(sdl.hfov_deg),
        text(sdl.hfov_center_deg), text(sdl.ramp_bandwidth_ghz),
        contract::sdl_ramp_length_name(contract::sdl_ramp_length_from_raw(sdl.ramp_length)));
}

std::string repr_health_state(const HalcynHealthState& h) {
    // The three status words print in hexadecimal with a prefix, so 10 shows as 0xa and 0 as 0x0.
    // Temperatures are rounded to one decimal, 41.26 becoming 41.3, and the two ll_fom values to
    // three, so the text does not carry their full precision.
    return fmt::format(
        "HealthState(error_word={:#x}, hardware_health={:#x}, power_health={:#x}, "
        "mirrox_board_temp_c={:.1f}, pellux_board_temp_c={:.1f}, pic_temp_c={:.1f}, "
        "soa_temp_c={:.1f}, adc_temp_c={:.1f}, fpga_temp_c={:.1f}, ll_fom={:.3f}, "
        "ll_fom_smoothed={:.3f}, lo_power_mon={})",
        h.error_word, h.hardware_health, h.power_health, h.mirrox_board_temp_c,
        h.pellux_board_temp_c, h.pic_temp_c, h.soa_temp_c, h.adc_temp_c, h.fpga_temp_c, h.ll_fom,
        h.ll_fom_smoothed, h.lo_power_mon);
}

std::string repr_counter_state(const HalcynCounterState& c) {
    return fmt::format(
        "CounterState(total_frame_count={}, total_ramp_count={}, total_drops_count={}, "
        "any_drops_sticky={}, mcu_cycles_counter={})",
        c.total_frame_count, c.total_ramp_count, c.total_drops_count, text(c.any_drops_sticky),
        c.mcu_cycles_counter);
}

std::string repr_device_info(const HalcynDeviceInfo& d) {
    return fmt::format(
        "DeviceInfo(device_id={}, serial_number={}, fpga_version={}, mcu_version={})",
        device_id_text(d), d.serial_number,
        version_text(d.fpga_version_major, d.fpga_version_minor, d.fpga_version_patch),
        version_text(d.mcu_version_major, d.mcu_version_minor, d.mcu_version_patch));
}

std::string repr_calibration_state(const HalcynCalibrationState& c) {
    // chirp_bandwidth_hz is rounded to a whole number, so 1499999999.6 prints as 1500000000. The
    // fields passed through text() and the coefficient lists keep the shortest form that reads
    // back to the same float.
    return fmt::format(
        "CalibrationState(encoder_azimuth_offset={}, doppler_calibration_mirror_bias={}, "
        "doppler_calibration_mirror_offset={}, chirp_bandwidth_hz={:.0f}, datum_delta_x_m={}, "
        "datum_delta_y_m={}, datum_delta_z_m={}, encoder_eccentricity_coeffs={}, "
        "reflectance_poly_coeffs={}, reflectance_channel_scales={})",
        c.encoder_azimuth_offset, text(c.doppler_calibration_mirror_bias),
        text(c.doppler_calibration_mirror_offset), c.chirp_bandwidth_hz, text(c.datum_delta_x_m),
        text(c.datum_delta_y_m), text(c.datum_delta_z_m),
        float_list_text(c.encoder_eccentricity_coeffs), float_list_text(c.reflectance_poly_coeffs),
        float_list_text(c.reflectance_channel_scales));
}

std::string repr_dsp_header_state(const HalcynDspHeaderState& d) {
    // A raw toggle that the contract does not recognize is printed under the name of CW.
    const auto toggle = contract::dsp_frame_start_toggle_from_raw(d.frame_start_toggle)
                            .value_or(contract::DspFrameStartToggle::CW);
    return fmt::format(
        "DspHeaderState(timestamp_seconds={}, timestamp_nanoseconds={}, frame_start_toggle={})",
        d.timestamp_seconds, d.timestamp_nanoseconds,
        contract::dsp_frame_start_toggle_name(toggle));
}

// Each nested part is the full text of its own repr function, so a change to one of those formats
// also changes this string.
std::string repr_sensor_state(const HalcynSensorState& s) {
    return fmt::format(
        "SensorState(device={}, sdl={}, health={}, counters={}, calibration={}, dsp_header={}, "
        "peaks_per_frame={}, last_heartbeat_frame={})",
        repr_device_info(s.device), repr_sdl_device_state(s.sdl), repr_health_state(s.health),
        repr_counter_state(s.counters), repr_calibration_state(s.calibration),
        repr_dsp_header_state(s.dsp_header), s.peaks_per_frame, s.last_heartbeat_frame);
}

// sync_valid does not suppress the fields after it: when it is false, the offset, jitter and round
// trip still print whatever they hold.
std::string repr_host_state(const HalcynHostState& h) {
    return fmt::format(
        "HostState(state_age_frames={}, dropped_ramps={}, sync_valid={}, sync_offset_ns={}, "
        "sync_jitter_ns={}, sync_round_trip_ns={})",
        h.state_age_frames, h.dropped_ramps, text(h.sync_valid), h.sync_offset_ns, h.sync_jitter_ns,
        h.sync_round_trip_ns);
}

std::string repr_time_sync_state(const HalcynTimeSyncState& t) {
    // An unrecognized raw quality is reported as Unsynced, the fallback chosen here.
    const auto quality =
        types::sync_quality_from_raw(t.quality).value_or(types::SyncQuality::Unsynced);
    // Comparing valid with 0 selects the bool overload of text(), so any nonzero value prints as
    // "true" and not as a number.
    return fmt::format(
        "TimeSyncState(quality={}, valid={}, offset_ns={}, round_trip_ns={}, jitter_ns={}, "
        "sample_count={}, age_ms={})",
        types::sync_quality_name(quality), text(t.valid != 0), t.offset_ns, t.round_trip_ns,
        t.jitter_ns, t.sample_count, t.age_ms);
}

}  // namespace halcyn::pyface
