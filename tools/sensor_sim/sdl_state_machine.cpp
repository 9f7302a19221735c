/*
 * Plays the sensor's side of the SDL command exchange. receive() only stores a command;
 * heartbeat() later moves it on, from processing to rejected or applied, and returns the echo to
 * be sent. Until a command is applied the echo keeps the old read-back and only its status
 * changes. One mutex guards the waiting command, the echo and the counters.
 */
#include "sensor_sim/sdl_state_machine.h"

#include <algorithm>
#include <cmath>

#include "halcyn_core/bytes.h"
#include "halcyn_core/log.h"

namespace halcyn::sim {
namespace {

namespace off = contract::sdl_offset;
using contract::SdlMsgStatus;
using contract::SdlState;

constexpr const char* kTarget = "sensor_sim::sdl";

constexpr std::uint8_t code(SdlMsgStatus status) {
    return static_cast<std::uint8_t>(status);
}
constexpr std::uint8_t code(SdlState state) {
    return static_cast<std::uint8_t>(state);
}

// The ramps the simulator makes are 16.384 us long.
constexpr std::uint8_t kRampLength = static_cast<std::uint8_t>(contract::SdlRampLength::V16_384us);

// Returns 0 for settings that can be taken, else the status to reject with. When several values
// are wrong, the first test that fails picks the status.
std::uint8_t judge_settings(const contract::SdlCommand& c) {
    const bool no_hfov = c.req_hfov_raw() == 0;
    const bool line_rate = c.req_frame_rate_raw() == contract::kLinescanFrameRateCode;
    // No field of view and the line scan rate code belong together; one without the other is
    // refused.
    if (no_hfov != line_rate) return code(SdlMsgStatus::InvalidParameterSupplied);
    if (!no_hfov) {
        // The raw rate counts half frames per second, so 2 to 40 means 1 to 20 frames per second.
        if (c.req_frame_rate_raw() < 2 || c.req_frame_rate_raw() > 40)
            return code(SdlMsgStatus::InvalidParameterSupplied);
        if (c.req_hfov_raw() > 1200) return code(SdlMsgStatus::InvalidParameterSupplied);
        // The mirror steers a swept field about the boresight only.
        if (c.req_hfov_center_raw() != 0) return code(SdlMsgStatus::BadFOVCenterCombo);
    }
    // Only a line scan gets here with a centre other than 0, since a swept field was refused
    // above.
    if (std::abs(c.req_hfov_center_raw()) > 600)
        return code(SdlMsgStatus::InvalidParameterSupplied);
    if (c.req_ramp_bandwidth_raw() < 5 || c.req_ramp_bandwidth_raw() > 100)
        return code(SdlMsgStatus::InvalidParameterSupplied);
    return 0;
}

// The read-back is the start of the raw command, so the command's own byte offsets also work on
// it.
std::array<std::uint8_t, SdlEcho::kReadbackSize> readback_of(const contract::SdlCommand& c) {
    std::array<std::uint8_t, SdlEcho::kReadbackSize> out{};
    std::copy_n(c.raw().begin(), out.size(), out.begin());
    return out;
}

ScanSettings settings_of(const contract::SdlCommand& c) {
    return {c.req_frame_rate_raw(), c.req_hfov_raw(), c.req_hfov_center_raw(),
            c.req_ramp_bandwidth_raw()};
}

}  // namespace

ScanSettings ScanSettings::of(const SensorSettings& s) {
    return {s.frame_rate_raw, s.hfov_raw, s.hfov_center_raw, s.ramp_bandwidth_raw};
}

SensorSettings ScanSettings::applied_to(SensorSettings base) const {
    // Chirp bandwidth scales with the ramp code: 400 MHz at code 50 becomes 200 MHz at code 25.
    // This has to run before the old code is overwritten below, and a base code of 0 is left out
    // because it would be the divisor.
    if (base.ramp_bandwidth_raw != 0 && ramp_bandwidth_raw != base.ramp_bandwidth_raw)
        base.chirp_bandwidth_mhz = static_cast<std::uint16_t>(
            std::clamp<long>(std::lround(static_cast<double>(base.chirp_bandwidth_mhz) *
                                         ramp_bandwidth_raw / base.ramp_bandwidth_raw),
                             0, 65535));
    base.frame_rate_raw = frame_rate_raw;
    base.hfov_raw = hfov_raw;
    base.hfov_center_raw = hfov_center_raw;
    base.ramp_bandwidth_raw = ramp_bandwidth_raw;
    return base;
}

SdlEcho SdlEcho::of(const SensorSettings& s) {
    // Going through a command gives the starting echo the same byte layout as one made from an
    // applied command, so judge() can compare the two.
    const auto command = contract::SdlCommand::from_codes(
        s.device_state, s.frame_rate_raw, s.hfov_raw, s.hfov_center_raw, s.ramp_bandwidth_raw,
        kRampLength, s.msg_status);
    return {readback_of(command), s.msg_status};
}

ScanSettings SdlEcho::settings() const {
    return {readback[off::kReqFrameRate], le::load<std::uint16_t>(&readback[off::kReqHfov]),
            le::load<std::int16_t>(&readback[off::kReqHfovCenter]),
            readback[off::kReqRampBandwidth]};
}

SdlStateMachine::SdlStateMachine(SdlEcho initial, SdlPolicy policy)
    : policy_(policy), echo_(initial) {}

// Returns 0 to accept. The echo in force is passed in because a PointCloud command is judged
// against the present state and read-back.
std::uint8_t SdlStateMachine::judge(const contract::SdlCommand& c, const SdlEcho& current) {
    if (c.msg_status_raw() != code(SdlMsgStatus::MessageReadyForMCU))
        return code(SdlMsgStatus::OtherSDLParsingError);
    if (!contract::is_host_requestable(contract::sdl_state_from_raw(c.req_state_raw())))
        return code(SdlMsgStatus::InvalidParameterSupplied);
    if (c.req_ramp_length_raw() != kRampLength) return code(SdlMsgStatus::InvalidParameterSupplied);
    if (const std::uint8_t bad = judge_settings(c); bad != 0) return bad;
    // New scan settings are taken in Idle; PointCloud only resumes scanning from there. A
    // repeat of the PointCloud command in force changes nothing and is accepted.
    if (c.req_state_raw() == code(SdlState::PointCloud) &&
        current.state_raw() != code(SdlState::Idle) && readback_of(c) != current.readback)
        return code(SdlMsgStatus::InvalidStateTransitionRequested);
    return 0;
}

void SdlStateMachine::receive(const contract::SdlCommand& command, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    ++counters_.received;
    if (policy_.ignore) {
        ++counters_.ignored;
        HLOG_DEBUG(kTarget, "ignoring {}", command.display());
        return;
    }
    HLOG_DEBUG(kTarget, "received {}", command.display());
    // Only one command waits at a time: a newer one replaces it and starts the delay afresh.
    waiting_ = Waiting{command, now + policy_.apply_delay};
    // The old command's scan is no longer wanted, so wanted_settings() falls back to the echo.
    waiting_for_scan_.reset();
}

SdlEcho SdlStateMachine::heartbeat(Clock::time_point now, const ScanReady& scan_ready) {
    std::lock_guard lock(mutex_);
    if (!waiting_) return echo_;
    echo_.msg_status = code(SdlMsgStatus::MessageReadyForMCU);
    if (now < waiting_->due) return echo_;

    // A copy, because waiting_ is reset below while the command is still needed for the read-back
    // and the log.
    const contract::SdlCommand command = waiting_->command;
    // A reject_count of 0 sets no limit. With 2, the first two commands are refused and the third
    // is judged normally.
    const bool forced = policy_.reject_status != 0 &&
                        (policy_.reject_count == 0 || forced_rejections_ < policy_.reject_count);
    forced_rejections_ += forced;
    const std::uint8_t verdict = forced ? policy_.reject_status : judge(command, echo_);
    if (verdict != 0) {
        waiting_.reset();
        waiting_for_scan_.reset();
        echo_.msg_status = verdict;
        ++counters_.rejected;
        HLOG_DEBUG(kTarget, "rejected with status {}: {}", verdict, command.display());
        return echo_;
    }
    // scan_ready runs with mutex_ held, so it should not call back into this object.
    if (command.req_state_raw() == code(SdlState::PointCloud) &&
        !scan_ready(settings_of(command))) {
        // The command stays in waiting_ with its processing status, so the next heartbeat judges
        // it and asks again. Meanwhile wanted_settings() shows which scan has to be prepared.
        waiting_for_scan_ = settings_of(command);
        return echo_;
    }
    waiting_.reset();
    waiting_for_scan_.reset();
    echo_.readback = readback_of(command);
    echo_.msg_status = code(SdlMsgStatus::SDLSuccessfullyApplied);
    ++counters_.applied;
    HLOG_INFO(kTarget, "applied {}", command.display());
    return echo_;
}

// The scan a PointCloud command is held up for, or else the one in the echo.
ScanSettings SdlStateMachine::wanted_settings() const {
    std::lock_guard lock(mutex_);
    return waiting_for_scan_.value_or(echo_.settings());
}

SdlEcho SdlStateMachine::echo() const {
    std::lock_guard lock(mutex_);
    return echo_;
}

bool SdlStateMachine::scanning() const {
    std::lock_guard lock(mutex_);
    return echo_.state_raw() == code(SdlState::PointCloud);
}

SdlCounters SdlStateMachine::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

}  // namespace halcyn::sim
