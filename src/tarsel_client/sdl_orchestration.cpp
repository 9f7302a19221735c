// The orchestrated SDL path of a client: who may command the sensor, the two-step PointCloud
// request (new settings are applied in Idle, point-cloud output resumes afterwards), and
// the blocking loop.
#include <chrono>
#include <thread>

#include "halcyn_core/log.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_client/client_core.h"
#include "tarsel_sdl/sdl_heartbeat.h"

namespace halcyn::client {
namespace {

using types::SdlStatus;

constexpr auto kBlockingPollStep = std::chrono::milliseconds(10);
// Codes above this name no state the firmware defines.
constexpr std::uint8_t kMaxStateCode = 15;

}  // namespace

// The calibration check comes first because a calibration drives the same SDL manager directly.
// After it, a missing manager is told apart as observer mode or a client not started, and only
// then is the command itself examined.
SdlStatus ClientCore::send_sdl(const contract::SdlCommand& command) {
    if (calibration_->load()) {
        HLOG_WARN(kClientTarget,
                  "send_sdl_orchestrated rejected: a background-noise calibration is in progress");
        return SdlStatus::PreviousCommandPending;
    }
    auto snapshot = state_snapshot_->read();
    if (!snapshot) throw std::logic_error(snapshot.error().full());
    if (!sdl_manager_) {
        if (config_.observer_only) {
            HLOG_WARN(kClientTarget,
                      "send_sdl_orchestrated rejected: client is in observer-only mode");
            return SdlStatus::ObserverOnly;
        }
        HLOG_WARN(kClientTarget,
                  "send_sdl_orchestrated called before start(): no register-IO actor");
        return SdlStatus::SendFailed;
    }
    // The raw code is tested before the typed state is used: 16 is refused here, while 15 goes on
    // to the host-requestable test.
    if (command.req_state_raw() > kMaxStateCode) return SdlStatus::InvalidParameter;
    if (!contract::is_host_requestable(command.req_state())) return SdlStatus::InvalidParameter;

    const std::uint64_t frame_counter = sdl::heartbeat_frame_counter(*snapshot);
    if (command.req_state() != contract::SdlState::PointCloud) {
        return sdl_manager_->send(command, frame_counter);
    }
    // The first step carries the caller's settings with only the state changed to Idle. The
    // original command becomes the follow-up once that step is pending, so a refused first step
    // leaves no follow-up behind.
    contract::SdlCommand first_step = command;
    if (!first_step.set_req_state(contract::SdlState::Idle)) return SdlStatus::CommandBuildFailed;
    const auto status = sdl_manager_->send(first_step, frame_counter);
    if (status != SdlStatus::Pending) return status;
    sdl_manager_->set_follow_up(command);
    return SdlStatus::Pending;
}

SdlStatus ClientCore::poll_sdl() {
    // Reports Pending without touching the manager, so a poll cannot disturb the exchange a
    // calibration is running on it.
    if (calibration_->load()) return SdlStatus::Pending;
    auto snapshot = state_snapshot_->read();
    if (!snapshot) throw std::logic_error(snapshot.error().full());
    if (!sdl_manager_) return SdlStatus::Idle;
    return sdl_manager_->poll(*snapshot);
}

std::optional<SdlStatus> ClientCore::send_sdl_blocking(const contract::SdlCommand& command,
                                                       const std::function<bool()>& keep_waiting) {
    const auto sent = send_sdl(command);
    if (sent != SdlStatus::Pending) return sent;
    return poll_until_settled(keep_waiting);
}

std::optional<SdlStatus> ClientCore::poll_until_settled(const std::function<bool()>& keep_waiting) {
    for (;;) {
        // While a calibration holds the flag the loop keeps sleeping and asking keep_waiting, but
        // leaves the manager alone; polling resumes once the flag clears.
        if (!calibration_->load()) {
            auto snapshot = state_snapshot_->read();
            if (!snapshot) throw std::logic_error(snapshot.error().full());
            if (!sdl_manager_) return SdlStatus::Idle;
            if (const auto status = sdl_manager_->poll(*snapshot); status != SdlStatus::Pending)
                return status;
        }
        // Sleeping comes after the poll, so a settled command returns at once, and keep_waiting is
        // first asked about 10 ms in. A false answer ends the wait without cancelling the command.
        std::this_thread::sleep_for(kBlockingPollStep);
        if (keep_waiting && !keep_waiting()) return std::nullopt;
    }
}

}  // namespace halcyn::client
