#pragma once
// The client handle: what the C and Python faces expose as TarselClient. It owns a
// multi-threaded runtime, the client core, the frame subscription the application pulls
// frames from, and (for the C face) the frame last returned. Every operation is
// synchronous; one caller thread at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "halcyn/records.h"
#include "halcyn_core/error.h"
#include "halcyn_types/frame.h"
#include "tarsel_client/client_core.h"
#include "tarsel_client/runtime.h"
#include "tarsel_config/config.h"
#include "tarsel_pipeline/frame_subscription.h"

namespace halcyn::client {

inline constexpr const char* kHandleTarget = "tarsel_client::tarsel_client_handle";
inline constexpr std::size_t kFrameQueueCapacity = 4;
inline constexpr std::chrono::seconds kHeartbeatWaitLimit{10};
inline constexpr std::chrono::milliseconds kHeartbeatPollStep{50};

class ClientHandle {
  public:
    // Builds the runtime, then the core (which validates the configuration).
    static Result<std::unique_ptr<ClientHandle>> create(const config::TarselConfig& config);

    // Logs the subscription's statistics, stops the client and releases everything,
    // waiting for the runtime's threads to end.
    ~ClientHandle();
    ClientHandle(const ClientHandle&) = delete;
    ClientHandle& operator=(const ClientHandle&) = delete;

    Result<> start();
    void stop();
    bool is_running() const;

    // The next frame without waiting; subscribes on the first call after a start.
    std::optional<types::FramePtr> try_receive_frame();

    // Decoded or copied snapshots of the shared state. A broken lock is an internal fault
    // and ends in an exception for the face's boundary to handle.
    HalcynSensorState sensor_state() const;
    HalcynTimeSyncState time_sync_state() const;

    // Waits until a heartbeat has been seen (its frame counter is not 0), polling every
    // 50 ms for at most 10 s. `keep_waiting`, when given, is asked at every step; returning
    // false abandons the wait with an error (the caller knows why).
    Result<> wait_for_heartbeat(const std::function<bool()>& keep_waiting = {});

    // The orchestrated SDL path (see ClientCore).
    types::SdlStatus send_sdl(const contract::SdlCommand& command) {
        return core_->send_sdl(command);
    }
    types::SdlStatus poll_sdl() { return core_->poll_sdl(); }
    std::optional<types::SdlStatus> send_sdl_blocking(
        const contract::SdlCommand& command, const std::function<bool()>& keep_waiting = {}) {
        return core_->send_sdl_blocking(command, keep_waiting);
    }

    // Diagnostic capture (see ClientCore).
    Result<> start_diagnostic_capture(const std::string& path, bool overwrite,
                                      bool frame_align = true);
    void stop_diagnostic_capture();
    bool is_diagnostic_capturing() const;
    std::optional<std::string> diagnostic_capture_error() const;

    // Calibration entry points (background_noise_entry.cpp); each blocks the calling thread
    // until it is done. ensure_idle_for_calibration sends the calibration scan settings with
    // state Idle through the orchestrated path; the other two check the preconditions in a
    // fixed order, hold the calibration flag and run the procedure on the runtime.
    Result<> ensure_idle_for_calibration(const std::function<bool()>& keep_waiting = {});
    Result<> apply_default_background_noise();
    Result<> refine_background_noise(std::optional<std::uint32_t> iterations);

    // The frame last returned through the C face.
    const types::FramePtr& current_frame() const { return current_frame_; }
    void set_current_frame(types::FramePtr frame) { current_frame_ = std::move(frame); }

    ClientCore& core() { return *core_; }
    const ClientCore& core() const { return *core_; }

  private:
    Result<> run_background_noise(bool refine, std::optional<std::uint32_t> iterations);

    ClientHandle(std::unique_ptr<Runtime> runtime, std::unique_ptr<ClientCore> core)
        : runtime_(std::move(runtime)), core_(std::move(core)) {}

    std::unique_ptr<Runtime> runtime_;
    std::optional<pipeline::FrameSubscription> subscription_;
    std::uint64_t frames_received_ = 0;
    std::unique_ptr<ClientCore> core_;
    types::FramePtr current_frame_;
};

}  // namespace halcyn::client
