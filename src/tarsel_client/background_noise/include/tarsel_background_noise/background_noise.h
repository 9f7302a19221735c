#pragma once
// The background-noise calibration procedures: write a box's default whitening weights, or
// refine them against what the sensor sees when it looks at nothing but its own background
// (the calibration window covered). Each runs as one coroutine on the client's runtime and
// returns a summary text or an error; the client checks the preconditions and holds its
// calibration flag around the call, so the procedure drives the SDL manager alone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "halcyn_core/error.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_calibration/default_weights.h"
#include "tarsel_interface_contract/enums.h"
#include "tarsel_peaks/peak_dump_control.h"
#include "tarsel_register_io/register_io.h"
#include "tarsel_sdl/sdl_manager.h"

namespace halcyn::background_noise {

inline constexpr const char* kBackgroundNoiseTarget = "tarsel_client::background_noise";

inline constexpr std::uint32_t kDefaultIterations = 5;
inline constexpr unsigned kSdlAttempts = 3;

// The scan the sensor runs while it is calibrated.
inline constexpr float kCalibrationFrameRateFps = 10.0f;
inline constexpr float kCalibrationHfovDeg = 45.0f;
inline constexpr float kCalibrationHfovCenterDeg = 0.0f;
inline constexpr float kCalibrationRampBandwidthGhz = 6.0f;
inline constexpr contract::SdlRampLength kCalibrationRampLength =
    contract::SdlRampLength::V16_384us;

struct Timing {
    std::chrono::milliseconds sdl_poll_interval{50};
    // After PointCloud is confirmed, before the capture: the laser and the DSP settle.
    std::chrono::milliseconds settle{1000};
    std::chrono::milliseconds capture_deadline{10'000};
};

using SnapshotSource = std::function<Result<types::StateSnapshot>()>;

// What the procedures work with, lent by the client for the duration of one call.
struct Services {
    register_io::RegisterIoHandle actor;
    sdl::SdlManager* sdl = nullptr;
    // A fresh copy of the client's state snapshot.
    SnapshotSource snapshot;
    // The peak-dump tee of the running pipeline (refine only).
    std::shared_ptr<peaks::PeakDumpControl> peak_dump;
    Timing timing;
};

// Brings the sensor to `state` with the calibration scan settings: up to three attempts,
// a PointCloud request as the Idle step with PointCloud as its follow-up.
asio::awaitable<Result<>> ensure_sdl_state(Services& services, contract::SdlState state);

// Writes the eight channel masks into the whitening RAMs, channel 0 first, each read back
// and compared. A failure leaves the channels before it written.
asio::awaitable<Result<>> write_whitening_masks(
    register_io::RegisterIoHandle& actor,
    std::span<const calibration::ChannelMask, calibration::kChannels> masks);

// Writes the box's default set. Never touches the SDL state.
asio::awaitable<Result<std::string>> apply_default_mask(Services& services, std::string box,
                                                        calibration::WeightSet set);

// Writes the default set, then scans, captures, refines and writes up to `iterations`
// times (kDefaultIterations when absent), until every channel has converged. The sensor is
// brought back to Idle after every scan, and after a failure when it can be.
asio::awaitable<Result<std::string>> refine_masks(Services& services, std::string box,
                                                  calibration::WeightSet set,
                                                  std::optional<std::uint32_t> iterations);

}  // namespace halcyn::background_noise
