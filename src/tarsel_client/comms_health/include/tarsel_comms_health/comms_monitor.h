#pragma once
// The comms-health monitor task of a primary client: while the sensor is not streaming a
// point cloud it probes the FPGA through the register-IO actor every cycle and publishes
// the verdict on the last probes; while the sensor streams it makes no probes and keeps the
// record at zero.
#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "tarsel_comms_health/comms_health.h"
#include "tarsel_pipeline/shared_handles.h"
#include "tarsel_register_io/register_io.h"

namespace halcyn::comms_health {

inline constexpr const char* kCommsMonitorTarget = "tarsel_client::comms_monitor";

// A probe without an answer within this long counts as failed and is abandoned.
inline constexpr std::chrono::milliseconds kProbeTimeout{8};
// Pause after every cycle, probing or not.
inline constexpr std::chrono::milliseconds kCyclePause{10};

// The task body. It never ends on its own: only a cancellation (the owner's abort) ends it,
// and it then ends normally, without an exception.
asio::awaitable<void> run_comms_monitor(
    register_io::RegisterIoHandle actor,
    std::shared_ptr<const pipeline::SensorStateCell> sensor_state,
    std::shared_ptr<CommsHealthCell> record);

}  // namespace halcyn::comms_health
