#pragma once
// Python representations of the sensor-state value classes, shared by the classes
// themselves and by HalcynFrame.describe(). Enumerations print by bare member name,
// booleans as true/false and 32-bit floats in their shortest round-trip form.
#include <string>

#include "halcyn/records.h"

namespace halcyn::pyface {

std::string repr_sdl_device_state(const HalcynSdlDeviceState& sdl);
std::string repr_health_state(const HalcynHealthState& health);
std::string repr_counter_state(const HalcynCounterState& counters);
std::string repr_device_info(const HalcynDeviceInfo& device);
std::string repr_calibration_state(const HalcynCalibrationState& calibration);
std::string repr_dsp_header_state(const HalcynDspHeaderState& dsp_header);
std::string repr_sensor_state(const HalcynSensorState& state);
std::string repr_host_state(const HalcynHostState& host);
std::string repr_time_sync_state(const HalcynTimeSyncState& sync);

// "v{major}.{minor}.{patch}"
std::string version_text(unsigned major, unsigned minor, unsigned patch);
// The device id of a decoded DeviceInfo ("TSL-30-005", "SIM-SW", "Unknown").
std::string device_id_text(const HalcynDeviceInfo& device);

}  // namespace halcyn::pyface
