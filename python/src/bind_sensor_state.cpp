// The sensor state as Python sees it: the value classes (copies, read-only properties), the
// enumerations they use, and decode_sensor_state.
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conventions.h"
#include "halcyn_types/enums.h"
#include "halcyn_types/sensor_state.h"
#include "halcyn_types/snapshot.h"
#include "py_method_signatures.h"
#include "py_state_text.h"
#include "registry.h"
#include "tarsel_interface_contract/enums.h"
#include "tarsel_interface_contract/sdl_command.h"

namespace halcyn::pyface {
namespace {

// Copies a fixed C array into a new Python list. The length is deduced from the array type, so a
// resized field needs no change here. Each read of the property builds another list, so editing
// one in Python leaves the state as it was.
template <std::size_t N>
py::list float_list(const float (&values)[N]) {
    py::list out;
    // Each element is widened to a Python float, which is a double, so a stored 0.1f shows up as
    // 0.10000000149011612. Compare such values with a tolerance.
    for (float v : values) out.append(v);
    return out;
}

// No constructor is bound, so Python code cannot create a SensorState by calling the class; it
// receives one from a function such as decode_sensor_state. The same holds for the other value
// classes below.
void register_sensor_state(py::module_& m) {
    py::class_<HalcynSensorState> cls(
        m, "SensorState",
        "Full sensor state snapshot from the most recent heartbeat, in physical units.");
    // The lambdas return by value, so Python receives an independent copy of each part that stays
    // valid after the SensorState is gone. Two reads of state.health give two separate objects.
    // The part types are looked up on each read and must be registered by then. The text for
    // is_linearization_settling goes through a temporary std::string, which lives until this whole
    // chained statement ends; pybind11 makes its own copy of the text.
    cls.def_property_readonly(
           "sdl", [](const HalcynSensorState& s) { return s.sdl; },
           "SDL configuration confirmed by the sensor (`SdlDeviceState`).")
        .def_property_readonly(
            "health", [](const HalcynSensorState& s) { return s.health; },
            "Sensor health (`HealthState`).")
        .def_property_readonly(
            "counters", [](const HalcynSensorState& s) { return s.counters; },
            "Frame and ramp counters (`CounterState`).")
        .def_property_readonly(
            "device", [](const HalcynSensorState& s) { return s.device; },
            "Device identity and firmware versions (`DeviceInfo`).")
        .def_property_readonly(
            "calibration", [](const HalcynSensorState& s) { return s.calibration; },
            "Calibration data (`CalibrationState`).")
        .def_property_readonly(
            "dsp_header", [](const HalcynSensorState& s) { return s.dsp_header; },
            "DSP header fields (`DspHeaderState`).")
        .def_property_readonly(
            "peaks_per_frame", [](const HalcynSensorState& s) { return s.peaks_per_frame; },
            "Number of peak readouts one frame is expected to contain at the confirmed SDL\n"
            "settings (64 for a static line, 0 when no frame rate is set).")
        .def_property_readonly(
            "last_heartbeat_frame",
            [](const HalcynSensorState& s) { return s.last_heartbeat_frame; },
            "Frame counter of the heartbeat this state came from (0 until a heartbeat arrived).")
        .def_property_readonly(
            "is_linearization_settling",
            [](const HalcynSensorState& s) { return types::is_linearization_settling(s); },
            std::string(types::kLinearizationSettlingDoc).c_str())
        .def(
            "to_sdl_command",
            [](const HalcynSensorState& s) {
                // The result holds either a command or an error. The settings are read-back values
                // and may not form a valid request, so the error case is an ordinary outcome and
                // not an internal failure.
                auto command = types::to_sdl_command(s);
                // The dereference below depends on raise_value_error leaving by exception, because
                // on this path there is no command to return.
                if (!command) raise_value_error(command.error().full());
                return *command;
            },
            "to_sdl_command($self)\n--\n\n"
            "An `SdlCommand` that requests the confirmed SDL settings of this state again.\n\n"
            "The values go through the same checks as a command built by hand, starting from\n"
            "the power-on default command.\n\n"
            "Raises:\n"
            "    ValueError: If the read-back settings are not a valid command, e.g. an HFOV of\n"
            "        0\xc2\xb0 without the linescan line rate.")
        .def("__repr__", &repr_sensor_state, "__repr__($self)\n--\n\n");
    // Called after the last def, so that it is given the class with its methods in place. Add new
    // methods above this line.
    expose_method_signatures(cls);
}

// The C++ struct stores the state, status and ramp length as raw numbers. They are translated to
// enumerations when Python reads them, while the float settings are passed on unchanged.
void register_sdl_device_state(py::module_& m) {
    py::class_<HalcynSdlDeviceState> cls(
        m, "SdlDeviceState", "SDL configuration confirmed by the sensor, in physical units.");
    cls.def_property_readonly(
           "device_state",
           [](const HalcynSdlDeviceState& s) {
               // The translated value is returned without a fallback, unlike sdl_status below,
               // where the missing case is handled on the spot.
               return contract::sdl_state_from_raw(s.device_state);
           },
           "Operating state the sensor reports (`SdlState`).")
        .def_property_readonly(
            "sdl_status",
            [](const HalcynSdlDeviceState& s) {
                // A status number the table does not know yields no value and is shown as Unknown,
                // so reading the property does not fail on it. Unknown can therefore mean either
                // the member of that name or an unrecognised number.
                return types::sdl_status_from_raw(s.sdl_status).value_or(types::SdlStatus::Unknown);
            },
            "Status of the last SDL command as the sensor reports it (`SdlStatus`).")
        .def_property_readonly(
            "frame_rate_fps", [](const HalcynSdlDeviceState& s) { return s.frame_rate_fps; },
            "Confirmed line rate in fps. In static-line mode (``hfov_deg == 0``) this reports "
            "the\nfirmware-fixed linescan line rate (900 fps), not the swept-mode frame rate.")
        .def_property_readonly(
            "hfov_deg", [](const HalcynSdlDeviceState& s) { return s.hfov_deg; },
            "Confirmed horizontal field of view in degrees (0 for a static line).")
        .def_property_readonly(
            "hfov_center_deg", [](const HalcynSdlDeviceState& s) { return s.hfov_center_deg; },
            "Confirmed centre of the horizontal field of view in degrees.")
        .def_property_readonly(
            "ramp_bandwidth_ghz",
            [](const HalcynSdlDeviceState& s) { return s.ramp_bandwidth_ghz; },
            "Confirmed laser ramp bandwidth in GHz.")
        .def_property_readonly(
            "ramp_length",
            [](const HalcynSdlDeviceState& s) {
                // Here too the translation result is returned as it comes, with no fallback in
                // this lambda.
                return contract::sdl_ramp_length_from_raw(s.ramp_length);
            },
            "Confirmed ramp length (`SdlRampLength`).")
        .def("__repr__", &repr_sdl_device_state, "__repr__($self)\n--\n\n");
    expose_method_signatures(cls);
}

// The fields are copied out with no conversion or range check, so special readings reach Python as
// ordinary numbers. For fpga_temp_c a caller has to compare with -273.15 to detect a missing
// reading before using it in a calculation.
void register_health_state(py::module_& m) {
    py::class_<HalcynHealthState> cls(m, "HealthState", "Sensor health in physical units.");
    // In the temperature texts the literal is split between the degree sign and the letter C. C is
    // a hex digit, so in one literal it would extend the escape before it and the result would no
    // longer fit in a char. Keep the split in any new temperature property.
    cls.def_property_readonly(
           "error_word", [](const HalcynHealthState& h) { return h.error_word; },
           "Error bits reported by the sensor (0 when there is no error).")
        .def_property_readonly(
            "hardware_health", [](const HalcynHealthState& h) { return h.hardware_health; },
            "Hardware health bits.")
        .def_property_readonly(
            "power_health", [](const HalcynHealthState& h) { return h.power_health; },
            "Power health bits.")
        .def_property_readonly(
            "mirrox_board_temp_c", [](const HalcynHealthState& h) { return h.mirrox_board_temp_c; },
            "Mirror board temperature, \xc2\xb0"
            "C.")
        .def_property_readonly(
            "pellux_board_temp_c", [](const HalcynHealthState& h) { return h.pellux_board_temp_c; },
            "Laser board temperature, \xc2\xb0"
            "C.")
        .def_property_readonly(
            "pic_temp_c", [](const HalcynHealthState& h) { return h.pic_temp_c; },
            "Photonic chip temperature, \xc2\xb0"
            "C.")
        .def_property_readonly(
            "soa_temp_c", [](const HalcynHealthState& h) { return h.soa_temp_c; },
            "Optical amplifier temperature, \xc2\xb0"
            "C.")
        .def_property_readonly(
            "adc_temp_c", [](const HalcynHealthState& h) { return h.adc_temp_c; },
            "ADC temperature, \xc2\xb0"
            "C.")
        .def_property_readonly(
            "fpga_temp_c", [](const HalcynHealthState& h) { return h.fpga_temp_c; },
            "FPGA temperature, \xc2\xb0"
            "C (\xe2\x88\x92"
            "273.15 when the sensor reports no reading).")
        .def_property_readonly(
            "ll_fom", [](const HalcynHealthState& h) { return h.ll_fom; },
            "Laser linearization figure of merit (lower is better).")
        .def_property_readonly(
            "ll_fom_smoothed", [](const HalcynHealthState& h) { return h.ll_fom_smoothed; },
            "Smoothed laser linearization figure of merit; see\n"
            "`SensorState.is_linearization_settling`.")
        .def_property_readonly(
            "lo_power_mon", [](const HalcynHealthState& h) { return h.lo_power_mon; },
            "Local-oscillator power monitor reading (raw).")
        .def("__repr__", &repr_health_state, "__repr__($self)\n--\n\n");
    expose_method_signatures(cls);
}

// These are snapshots copied with the state and do not advance in Python. To measure a rate, take
// the difference between the same counter in two states.
void register_counter_state(py::module_& m) {
    py::class_<HalcynCounterState> cls(m, "CounterState", "Frame and ramp counters.");
    cls.def_property_readonly(
           "total_frame_count", [](const HalcynCounterState& c) { return c.total_frame_count; },
           "Frames since sensor boot.")
        .def_property_readonly(
            "total_ramp_count", [](const HalcynCounterState& c) { return c.total_ramp_count; },
            "Laser ramps since sensor boot.")
        .def_property_readonly(
            "total_drops_count", [](const HalcynCounterState& c) { return c.total_drops_count; },
            "Ramps dropped by the sensor since boot.")
        .def_property_readonly(
            "any_drops_sticky", [](const HalcynCounterState& c) { return c.any_drops_sticky; },
            "True if any drops have occurred since sensor boot.")
        .def_property_readonly(
            "mcu_cycles_counter", [](const HalcynCounterState& c) { return c.mcu_cycles_counter; },
            "MCU main-loop cycle counter.")
        .def("__repr__", &repr_counter_state, "__repr__($self)\n--\n\n");
    expose_method_signatures(cls);
}

// Mixes plain version numbers with texts formatted from them. The formatted properties are
// computed on each read and have no storage of their own, so they cannot disagree with the numeric
// parts.
void register_device_info(py::module_& m) {
    py::class_<HalcynDeviceInfo> cls(m, "DeviceInfo", "Device identity and firmware versions.");
    // product_id is translated from the stored raw number on each read, so the ProductId
    // enumeration has to be registered before Python first asks for it. device_id is bound
    // straight to the function device_id_text, which takes the place of a lambda.
    cls.def_property_readonly(
           "serial_number", [](const HalcynDeviceInfo& d) { return d.serial_number; },
           "Serial number of the sensor.")
        .def_property_readonly(
            "product_id",
            [](const HalcynDeviceInfo& d) { return types::product_id_from_raw(d.product_id); },
            "Product (`ProductId`); unrecognised ids read as `Unknown`.")
        .def_property_readonly(
            "fpga_version_major", [](const HalcynDeviceInfo& d) { return d.fpga_version_major; },
            "FPGA version, major part.")
        .def_property_readonly(
            "fpga_version_minor", [](const HalcynDeviceInfo& d) { return d.fpga_version_minor; },
            "FPGA version, minor part.")
        .def_property_readonly(
            "fpga_version_patch", [](const HalcynDeviceInfo& d) { return d.fpga_version_patch; },
            "FPGA version, patch part.")
        .def_property_readonly(
            "mcu_version_major", [](const HalcynDeviceInfo& d) { return d.mcu_version_major; },
            "MCU version, major part.")
        .def_property_readonly(
            "mcu_version_minor", [](const HalcynDeviceInfo& d) { return d.mcu_version_minor; },
            "MCU version, minor part.")
        .def_property_readonly(
            "mcu_version_patch", [](const HalcynDeviceInfo& d) { return d.mcu_version_patch; },
            "MCU version, patch part.")
        .def_property_readonly("device_id", &device_id_text,
                               "Formatted device ID string, e.g. \"TSL-30-005\".")
        .def_property_readonly(
            "fpga_version",
            [](const HalcynDeviceInfo& d) {
                // The FPGA and MCU versions share one formatter, so both texts have the same
                // shape. Parts 1, 2 and 3 give "v1.2.3"; the order of the arguments is major,
                // minor, patch.
                return version_text(d.fpga_version_major, d.fpga_version_minor,
                                    d.fpga_version_patch);
            },
            "Formatted FPGA version string, e.g. \"v1.2.3\".")
        .def_property_readonly(
            "mcu_version",
            [](const HalcynDeviceInfo& d) {
                return version_text(d.mcu_version_major, d.mcu_version_minor, d.mcu_version_patch);
            },
            "Formatted MCU version string, e.g. \"v1.2.3\".")
        .def("__repr__", &repr_device_info, "__repr__($self)\n--\n\n");
    expose_method_signatures(cls);
}

// The scalar fields are returned directly, while the three array fields go through float_list.
void register_calibration_state(py::module_& m) {
    py::class_<HalcynCalibrationState> cls(m, "CalibrationState",
                                           "Calibration data in physical units.");
    cls.def_property_readonly(
           "encoder_azimuth_offset",
           [](const HalcynCalibrationState& c) { return c.encoder_azimuth_offset; },
           "Azimuth encoder offset, encoder counts.")
        .def_property_readonly(
            "doppler_calibration_mirror_bias",
            [](const HalcynCalibrationState& c) { return c.doppler_calibration_mirror_bias; },
            "Mirror-velocity Doppler calibration bias.")
        .def_property_readonly(
            "doppler_calibration_mirror_offset",
            [](const HalcynCalibrationState& c) { return c.doppler_calibration_mirror_offset; },
            "Mirror-velocity Doppler calibration offset.")
        .def_property_readonly(
            "chirp_bandwidth_hz",
            [](const HalcynCalibrationState& c) { return c.chirp_bandwidth_hz; },
            "Calibrated chirp bandwidth, Hz.")
        .def_property_readonly(
            "datum_delta_x_m", [](const HalcynCalibrationState& c) { return c.datum_delta_x_m; },
            "Offset of the lidar datum along x, metres.")
        .def_property_readonly(
            "datum_delta_y_m", [](const HalcynCalibrationState& c) { return c.datum_delta_y_m; },
            "Offset of the lidar datum along y, metres.")
        .def_property_readonly(
            "datum_delta_z_m", [](const HalcynCalibrationState& c) { return c.datum_delta_z_m; },
            "Offset of the lidar datum along z, metres.")
        .def_property_readonly(
            "encoder_eccentricity_coeffs",
            [](const HalcynCalibrationState& c) {
                // The array cannot be returned directly: the lambda's deduced return type would
                // decay to a pointer to the first element and the length would be lost.
                return float_list(c.encoder_eccentricity_coeffs);
            },
            "The 6 encoder eccentricity coefficients, constant term first.")
        .def_property_readonly(
            "reflectance_poly_coeffs",
            [](const HalcynCalibrationState& c) { return float_list(c.reflectance_poly_coeffs); },
            "The 4 coefficients of the reflectance polynomial.")
        .def_property_readonly(
            "reflectance_channel_scales",
            [](const HalcynCalibrationState& c) {
                // List positions are shifted by one against channel numbers, because channel 0 is
                // the reference and has no entry. The scale of channel 1 is at index 0 and that of
                // channel 7 at index 6.
                return float_list(c.reflectance_channel_scales);
            },
            "The 7 reflectance scales of channels 1 to 7, relative to channel 0.")
        .def("__repr__", &repr_calibration_state, "__repr__($self)\n--\n\n");
    expose_method_signatures(cls);
}

// Seconds and nanoseconds stay separate integers so that no precision is lost. A double holding
// about 1.7e9 seconds has steps of roughly 240 ns; callers who need one number should compute
// seconds * 1_000_000_000 + nanoseconds in Python integers.
void register_dsp_header_state(py::module_& m) {
    py::class_<HalcynDspHeaderState> cls(m, "DspHeaderState", "DSP header fields.");
    cls.def_property_readonly(
           "timestamp_seconds", [](const HalcynDspHeaderState& d) { return d.timestamp_seconds; },
           "Whole seconds of the DSP timestamp since the Unix epoch.")
        .def_property_readonly(
            "timestamp_nanoseconds",
            [](const HalcynDspHeaderState& d) { return d.timestamp_nanoseconds; },
            "Sub-second nanoseconds remainder (0..999_999_999).")
        .def_property_readonly(
            "frame_start_toggle",
            [](const HalcynDspHeaderState& d) {
                // DspFrameStartToggle has no Unknown member, so a raw value that cannot be
                // translated is shown as CW.
                return contract::dsp_frame_start_toggle_from_raw(d.frame_start_toggle)
                    .value_or(contract::DspFrameStartToggle::CW);
            },
            "Mirror direction at the start of the frame (`DspFrameStartToggle`).")
        .def("__repr__", &repr_dsp_header_state, "__repr__($self)\n--\n\n");
    expose_method_signatures(cls);
}

// Describes the host's side of one frame, whereas TimeSyncState below reports the synchronisation
// itself, with a quality verdict and an age.
void register_host_state(py::module_& m) {
    py::class_<HalcynHostState> cls(m, "HostState",
                                    "Host-side context of a frame when the client published it.");
    // The sync numbers are returned whether or not sync_valid is true, and nothing here blanks
    // stale ones. Callers have to read sync_valid first: an offset of 0 may mean perfectly matched
    // clocks or no measurement at all.
    cls.def_property_readonly(
           "state_age_frames", [](const HalcynHostState& h) { return h.state_age_frames; },
           "How many frames the sensor state lags this frame: 0 = fresh, positive = stale\n"
           "state (dropped heartbeats), negative = the counter is ahead (e.g. after frame loss).")
        .def_property_readonly(
            "dropped_ramps", [](const HalcynHostState& h) { return h.dropped_ramps; },
            "Ramps dropped on the data path within this frame.")
        .def_property_readonly(
            "sync_valid", [](const HalcynHostState& h) { return h.sync_valid; },
            "True when the sync fields hold a fresh time-sync measurement; otherwise they hold\n"
            "the last stale measurement (or zeros if never measured).")
        .def_property_readonly(
            "sync_offset_ns", [](const HalcynHostState& h) { return h.sync_offset_ns; },
            "Most recent host\xe2\x88\x92"
            "FPGA clock difference, nanoseconds.")
        .def_property_readonly(
            "sync_jitter_ns", [](const HalcynHostState& h) { return h.sync_jitter_ns; },
            "Standard deviation of the clock offset over the measurement window, nanoseconds.")
        .def_property_readonly(
            "sync_round_trip_ns", [](const HalcynHostState& h) { return h.sync_round_trip_ns; },
            "Round trip of the kept clock read, nanoseconds.")
        .def("__repr__", &repr_host_state, "__repr__($self)\n--\n\n");
    expose_method_signatures(cls);
}

// As in HostState, the measurements are returned even when valid is false. The age and the sample
// count let a caller judge how much the offset and jitter are worth.
void register_time_sync_state(py::module_& m) {
    py::class_<HalcynTimeSyncState> cls(
        m, "TimeSyncState",
        "Host\xe2\x86\x94"
        "FPGA time-sync health: quality verdict plus the measured offset, "
        "jitter, and\nround-trip. Read from `TarselClient.time_sync_state()`.");
    // The valid field is compared with zero so that Python gets a real bool instead of the stored
    // number.
    cls.def_property_readonly(
           "quality",
           [](const HalcynTimeSyncState& t) {
               // An unrecognised number falls back to the worst grade. Since SyncQuality is
               // ordered, such a state then fails a test like "at least Good" instead of passing
               // it by accident.
               return types::sync_quality_from_raw(t.quality).value_or(
                   types::SyncQuality::Unsynced);
           },
           "Quality verdict (`SyncQuality`).")
        .def_property_readonly(
            "valid", [](const HalcynTimeSyncState& t) { return t.valid != 0; },
            "True when the latest measurement is fresh (within the manager's stale window).")
        .def_property_readonly(
            "offset_ns", [](const HalcynTimeSyncState& t) { return t.offset_ns; },
            "Most recent host\xe2\x88\x92"
            "FPGA clock difference, nanoseconds (>0 \xe2\x87\x92 "
            "the FPGA clock is behind).")
        .def_property_readonly(
            "round_trip_ns", [](const HalcynTimeSyncState& t) { return t.round_trip_ns; },
            "Round-trip of the kept read for the latest measurement, nanoseconds.")
        .def_property_readonly(
            "jitter_ns", [](const HalcynTimeSyncState& t) { return t.jitter_ns; },
            "Standard deviation of the offset over the rolling window, nanoseconds.")
        .def_property_readonly(
            "sample_count", [](const HalcynTimeSyncState& t) { return t.sample_count; },
            "Number of measurements currently in the rolling window.")
        .def_property_readonly(
            "age_ms", [](const HalcynTimeSyncState& t) { return t.age_ms; },
            "Milliseconds since the last fresh measurement (very large when never measured).")
        .def("__repr__", &repr_time_sync_state, "__repr__($self)\n--\n\n");
    expose_method_signatures(cls);
}

// Builds the member docstrings at run time from sdl_status_meaning, so the meanings are written in
// one place. The texts must be complete before the first member entry is made, because the entries
// hold pointers into them.
void register_sdl_status(py::module_& m) {
    using S = types::SdlStatus;
    // bind_enum keeps the doc pointers; the texts live as long as the module.
    static const std::string doc(types::kSdlStatusDoc);
    // Static because EnumMember receives bare character pointers; a local vector would leave them
    // dangling once this function returned. After the member entries are built, nothing may be
    // added to or changed in the vector.
    static std::vector<std::string> meanings;
    // A static vector keeps its contents between calls. Starting from empty keeps each text at the
    // index equal to its raw status number if the function runs again.
    meanings.clear();
    // Reserves the final size at once, so the loop does not move the strings while it fills the
    // vector.
    meanings.reserve(types::kSdlStatusCount);
    // Goes through the raw numbers from 0 upwards, so meanings[n] is the text of status n; the
    // lambda below depends on that. The counter is 8 bits wide and would wrap back to 0 after 255,
    // so kSdlStatusCount must not exceed 255 or the loop would not end.
    for (std::uint8_t raw = 0; raw < types::kSdlStatusCount; ++raw)
        meanings.emplace_back(types::sdl_status_meaning(static_cast<S>(raw)));
    // Looks up the text by the numeric value of the enumerator and not by its place in the list
    // below, so entries can be reordered freely. The index is not checked: a listed enumerator has
    // to be smaller than kSdlStatusCount. The vector is static, so the lambda needs no capture.
    auto member = [](const char* name, S value) {
        return EnumMember<S>{name, value, meanings[static_cast<std::size_t>(value)].c_str()};
    };
    // A new status needs two things: a kSdlStatusCount large enough to give it a text, and an
    // entry in this list to give it a Python name.
    bind_enum<S>(m, "SdlStatus", doc.c_str(),
                 {member("Unknown", S::Unknown),
                  member("Idle", S::Idle),
                  member("Pending", S::Pending),
                  member("Applied", S::Applied),
                  member("BadFovCenterCombo", S::BadFovCenterCombo),
                  member("InvalidParameter", S::InvalidParameter),
                  member("InvalidStateTransition", S::InvalidStateTransition),
                  member("MissingCalibration", S::MissingCalibration),
                  member("UnableToCalibrate", S::UnableToCalibrate),
                  member("ParseError", S::ParseError),
                  member("ApplicationError", S::ApplicationError),
                  member("FovFpsError", S::FovFpsError),
                  member("CommandBuildFailed", S::CommandBuildFailed),
                  member("PreviousCommandPending", S::PreviousCommandPending),
                  member("SendFailed", S::SendFailed),
                  member("Timeout", S::Timeout),
                  member("MaxRetriesExceeded", S::MaxRetriesExceeded),
                  member("StreamReset", S::StreamReset),
                  member("MessageReadyForMcu", S::MessageReadyForMcu),
                  member("ValidMessageParsed", S::ValidMessageParsed),
                  member("ObserverOnly", S::ObserverOnly)});
}

// This is the one enumeration here bound with the ordered flag, which gives Python the comparison
// operators. The others are labels without a ranking.
void register_sync_quality(py::module_& m) {
    using Q = types::SyncQuality;
    // The ranking promised in the docstring depends on the C++ enumerators rising from Unsynced to
    // Excellent. A new grade has to be given a value that fits its place between its neighbours,
    // and not simply be added at the end.
    bind_enum<Q>(
        m, "SyncQuality",
        "Qualitative health of the host\xe2\x86\x94"
        "FPGA clock synchronization, judged "
        "by the absolute\nclock difference |host \xe2\x88\x92 FPGA|. Ordered worst-to-best "
        "(`Unsynced` \xe2\x80\xa6 `Excellent`), so\nordering comparisons (e.g. \"at least "
        "`Good`\") are meaningful.",
        {{"Unsynced", Q::Unsynced},
         {"Poor", Q::Poor},
         {"Fair", Q::Fair},
         {"Good", Q::Good},
         {"Excellent", Q::Excellent}},
        /*ordered=*/true);
}

void register_product_id(py::module_& m) {
    using P = types::ProductId;
    // Static for the same reason as in register_sdl_status: the pointer from c_str has to stay
    // valid after this function returns. The members carry no texts of their own, so what they
    // mean has to be explained in this one docstring.
    static const std::string doc(types::kProductIdDoc);
    bind_enum<P>(m, "ProductId", doc.c_str(),
                 {{"Unknown", P::Unknown},
                  {"Osprel", P::Osprel},
                  {"Brandel", P::Brandel},
                  {"TarselBenchtop", P::TarselBenchtop},
                  {"Tarsel30", P::Tarsel30},
                  {"VivadoSimulator", P::VivadoSimulator},
                  {"VerilatorSimulator", P::VerilatorSimulator},
                  {"XceliumSimulator", P::XceliumSimulator},
                  {"IsaacSim", P::IsaacSim},
                  {"SoftwareSimulator", P::SoftwareSimulator}});
}

// Checks the type, borrows the bytes, checks the length, copies the snapshot and decodes the copy.
// The checks come in that order so that a wrong type raises TypeError and a short payload raises
// ValueError before any byte is read.
void register_decode_sensor_state(py::module_& m) {
    // The payload is taken as py::object so that any object offering the buffer protocol is
    // accepted, such as bytes, bytearray or a contiguous memoryview, without first converting it
    // to bytes.
    m.def(
        "decode_sensor_state",
        [](const py::object& payload) {
            // Asked first so that a str or a list gets a message naming this function and its
            // argument, in place of the general one from PyObject_GetBuffer.
            if (!PyObject_CheckBuffer(payload.ptr())) {
                // The type is named by its __name__, so passing a list ends the message with "not
                // 'list'".
                throw py::type_error(fmt::format(
                    "decode_sensor_state(): argument 'payload' must be a bytes-like "
                    "object, not '{}'",
                    py::str(py::type::handle_of(payload).attr("__name__")).cast<std::string>()));
            }
            // A plain contiguous byte view: a strided view (memoryview slice) is refused by
            // Python itself rather than decoded from the wrong bytes.
            Py_buffer view;
            // A non-zero result means Python has already set an exception, and error_already_set
            // carries it on unchanged. No buffer is held in that case, so the release guard is
            // created only after this test.
            if (PyObject_GetBuffer(payload.ptr(), &view, PyBUF_SIMPLE) != 0)
                throw py::error_already_set();
            // Gives the buffer back on every way out, including the exceptions below. Without it a
            // bytearray would stay locked against resizing. The pointer refers to the local view
            // and the deleter only calls PyBuffer_Release, so the struct itself is not freed. The
            // guard is declared after view and therefore runs while view still exists.
            const std::unique_ptr<Py_buffer, decltype(&PyBuffer_Release)> release(
                &view, &PyBuffer_Release);
            // The length counts bytes, not items: an array of 20 doubles has a length of 160 here
            // and would pass the size test.
            const auto size = static_cast<std::size_t>(view.len);
            // A minimum and not an exact match: 153 bytes are refused, while 154 and 156 are
            // accepted. The docstring below writes these numbers out by hand, so it has to be
            // edited if kSnapshotSize changes.
            if (size < types::kSnapshotSize) {
                raise_value_error(fmt::format("SensorState payload is {} bytes, need at least {}",
                                              size, types::kSnapshotSize));
            }
            types::StateSnapshot snapshot{};
            // Copies exactly kSnapshotSize bytes from the front, which the test above has shown to
            // be present. The decoder then works on its own copy, so the returned state does not
            // refer to the caller's buffer, and later changes to a bytearray have no effect on it.
            std::memcpy(snapshot.data(), view.buf, types::kSnapshotSize);
            return types::decode_snapshot(snapshot);
        },
        py::arg("payload"),
        "decode_sensor_state(payload)\n--\n\n"
        "Decode a stored sensor-state snapshot into a `SensorState`.\n\n"
        "Args:\n"
        "    payload: bytes or bytearray holding at least the 154 snapshot bytes, e.g. the\n"
        "        156 bytes of `HalcynFrame.state_payload()`; bytes after the first 154 are\n"
        "        ignored.\n\n"
        "Returns:\n"
        "    SensorState: the state in physical units.\n\n"
        "Raises:\n"
        "    ValueError: If the payload is shorter than 154 bytes.");
}

}  // namespace

// Each entry pairs a number and a Python name with the function that does the binding. The name is
// repeated as text inside that function, so renaming a class means changing both places.
HALCYN_PY_REGISTER(3, "SensorState", register_sensor_state);
HALCYN_PY_REGISTER(4, "SdlDeviceState", register_sdl_device_state);
HALCYN_PY_REGISTER(5, "HealthState", register_health_state);
HALCYN_PY_REGISTER(6, "CounterState", register_counter_state);
HALCYN_PY_REGISTER(7, "DeviceInfo", register_device_info);
HALCYN_PY_REGISTER(8, "CalibrationState", register_calibration_state);
HALCYN_PY_REGISTER(9, "DspHeaderState", register_dsp_header_state);
HALCYN_PY_REGISTER(10, "HostState", register_host_state);
HALCYN_PY_REGISTER(11, "TimeSyncState", register_time_sync_state);
HALCYN_PY_REGISTER(12, "SdlStatus", register_sdl_status);
HALCYN_PY_REGISTER(13, "SyncQuality", register_sync_quality);
HALCYN_PY_REGISTER(14, "ProductId", register_product_id);
// The one entry here that registers a function and not a type. Its result is converted when Python
// calls it, so SensorState has to be registered before the first call.
HALCYN_PY_REGISTER(15, "decode_sensor_state", register_decode_sensor_state);

}  // namespace halcyn::pyface
