/*
 * Carries one command from validation to its final status. send() fills pending_ once the datagram
 * is accepted; poll() moves the command out of that slot, checks the timeout and the frame
 * counter, then passes it by value through judge() to the step that fits the heartbeat. The
 * command survives a poll only when its path ends in keep(); a confirmed command with a follow-up
 * refills the slot through send() instead. First sends and retransmissions share hand_off(), so
 * each accepted datagram uses up one sequence number.
 */
#include "tarsel_sdl/sdl_manager.h"

#include <algorithm>
#include <utility>

#include "halcyn_core/log.h"
#include "halcyn_types/sensor_state.h"
#include "tarsel_sdl/sdl_validation.h"

namespace halcyn::sdl {

namespace {

using contract::SdlCommand;
using contract::SdlMsgStatus;
using types::SdlStatus;

SdlStatus status_of(SdlValidationFailure failure) {
    return failure == SdlValidationFailure::FovFpsError ? SdlStatus::FovFpsError
                                                        : SdlStatus::InvalidParameter;
}

// What a heartbeat's message status says about the command in flight.
enum class Answer { StillProcessing, Applied, Rejected, NoAnswer };

Answer answer_of(std::uint8_t msg_status) {
    const auto status = contract::sdl_msg_status_from_raw(msg_status);
    if (!status) return Answer::NoAnswer;
    switch (*status) {
        case SdlMsgStatus::MessageReadyForMCU:
            return Answer::StillProcessing;
        case SdlMsgStatus::SDLSuccessfullyApplied:
            return Answer::Applied;
        // A message that was merely parsed counts as a rejection too, so it is resent under the
        // smaller rejection budget instead of being waited on.
        case SdlMsgStatus::ValidSDLMessageParsed:
        case SdlMsgStatus::BadFOVCenterCombo:
        case SdlMsgStatus::InvalidParameterSupplied:
        case SdlMsgStatus::InvalidStateTransitionRequested:
        case SdlMsgStatus::MissingCalibration:
        case SdlMsgStatus::UnableToCalibrate:
        case SdlMsgStatus::OtherSDLParsingError:
        case SdlMsgStatus::OtherSDLApplicationError:
            return Answer::Rejected;
        case SdlMsgStatus::UnknownStateInitialStateAfterReset:
            return Answer::NoAnswer;
    }
    return Answer::NoAnswer;
}

}  // namespace

// An empty clock, the default argument, is replaced by steady_clock. raw_send has no such fallback
// and must be callable, since hand_off() invokes it unconditionally.
SdlManager::SdlManager(RawSend raw_send, std::chrono::nanoseconds timeout, std::uint8_t max_retries,
                       Clock now)
    : timeout_(timeout),
      raw_send_(std::move(raw_send)),
      max_retries_(max_retries),
      now_(now ? std::move(now) : Clock(&std::chrono::steady_clock::now)) {}

Result<> SdlManager::hand_off(const SdlCommand& command) {
    auto handed = raw_send_(command.to_datagram(sequence_));
    if (handed) ++sequence_;  // wraps from 65535 to 0
    return handed;
}

// The pending check comes first, so a second send leaves the command in flight untouched, and
// pending_ is filled only after the hand-off succeeds, so no failure leaves anything to poll for.
SdlStatus SdlManager::send(const SdlCommand& command, std::uint64_t frame_counter) {
    if (pending_) {
        HLOG_WARN(kSdlManagerLogTarget, "SDL send rejected: command already pending confirmation");
        return SdlStatus::PreviousCommandPending;
    }
    if (auto valid = validate_sdl_command(command); !valid) return status_of(valid.error());

    if (auto handed = hand_off(command); !handed) {
        HLOG_ERROR(kSdlManagerLogTarget, "SDL send failed: {}", handed.error().full());
        return SdlStatus::SendFailed;
    }
    HLOG_INFO(kSdlManagerLogTarget, "SDL command sent: {}", command.display());
    // Storing frame_counter as already judged keeps the heartbeat current at send from deciding
    // this command: sent at 7, polls showing 7 stay Pending and 8 is the first one judged.
    pending_ = PendingCommand{.sent_at = now_(),
                              .last_counter = frame_counter,
                              .follow_up = std::nullopt,
                              .command = command,
                              .retries = 0};
    return SdlStatus::Pending;
}

// A later call replaces an earlier follow-up. It travels with the pending command through retries
// and is dropped if that command ends in anything but confirmation; it is validated only when
// confirm() sends it.
void SdlManager::set_follow_up(const SdlCommand& follow_up) {
    if (pending_) pending_->follow_up = follow_up;
}

SdlStatus SdlManager::poll(const types::StateSnapshot& snapshot) {
    if (!pending_) return SdlStatus::Idle;
    // Every path ends the command unless it explicitly keeps it.
    PendingCommand pending = std::move(*pending_);
    // A moved-from optional still holds a value, so this reset is what frees the slot. It must
    // precede judge(), because confirm() may call send(), which refuses while pending_ is set.
    pending_.reset();

    // Reaching the timeout exactly already ends the command, even if this snapshot would have
    // confirmed it.
    if (now_() - pending.sent_at >= timeout_) return SdlStatus::Timeout;

    const SdlHeartbeat heartbeat = sdl_heartbeat(snapshot);
    if (heartbeat.frame_counter == pending.last_counter) return keep(std::move(pending));
    if (heartbeat.frame_counter < pending.last_counter) return SdlStatus::StreamReset;
    return judge(std::move(pending), heartbeat, snapshot);
}

SdlStatus SdlManager::judge(PendingCommand pending, const SdlHeartbeat& heartbeat,
                            const types::StateSnapshot& snapshot) {
    const std::uint64_t counter = heartbeat.frame_counter;
    switch (answer_of(heartbeat.msg_status)) {
        case Answer::StillProcessing:
            // Marks the heartbeat as judged without using up a retry; only the timeout limits this
            // wait.
            pending.last_counter = counter;
            return keep(std::move(pending));
        case Answer::Applied:
            // A success status alone may still describe an earlier command; only the echo of
            // exactly these settings confirms this one.
            if (heartbeat.readback == expected_readback(pending.command))
                return confirm(std::move(pending), counter, snapshot);
            return not_confirmed(std::move(pending), counter, snapshot);
        case Answer::Rejected:
            return reject(std::move(pending), types::from_msg_status(heartbeat.msg_status), counter,
                          snapshot);
        case Answer::NoAnswer:
            return not_confirmed(std::move(pending), counter, snapshot);
    }
    return not_confirmed(std::move(pending), counter, snapshot);
}

// With a follow-up, the result of its send() becomes the result of poll(): Pending if it went out,
// otherwise its validation or send failure, even though the first command was applied. Passing
// counter on keeps this heartbeat from being judged against the follow-up.
SdlStatus SdlManager::confirm(PendingCommand pending, std::uint64_t counter,
                              const types::StateSnapshot& snapshot) {
    HLOG_DEBUG(kSdlManagerLogTarget, "SDL roundtrip confirmed:  sent: {}  received: {}",
               pending.command.display(), types::sdl_readback_text(snapshot));
    if (!pending.follow_up) return SdlStatus::Applied;
    HLOG_INFO(kSdlManagerLogTarget, "SDL command applied; sending follow-up: {}",
              pending.follow_up->display());
    // The follow-up starts afresh, with its own full timeout from now.
    return send(*pending.follow_up, counter);
}

// The retry count is shared with not_confirmed(). With max_retries 5 the budget here is 2, so a
// rejection that follows two mismatched read-backs is final at once.
SdlStatus SdlManager::reject(PendingCommand pending, SdlStatus status, std::uint64_t counter,
                             const types::StateSnapshot& snapshot) {
    const std::uint8_t budget = std::min(max_retries_, kMaxRejectionRetries);
    if (pending.retries >= budget) {
        HLOG_DEBUG(kSdlManagerLogTarget, "SDL rejected by sensor ({}):  sent: {}  received: {}",
                   types::sdl_status_display(status), pending.command.display(),
                   types::sdl_readback_text(snapshot));
        return status;
    }
    return retransmit(std::move(pending), budget, counter, snapshot);
}

SdlStatus SdlManager::not_confirmed(PendingCommand pending, std::uint64_t counter,
                                    const types::StateSnapshot& snapshot) {
    // Testing before retransmit() increments keeps the 8-bit count from wrapping, even when
    // max_retries_ is 255.
    if (pending.retries >= max_retries_) {
        HLOG_DEBUG(kSdlManagerLogTarget,
                   "SDL roundtrip failed after {} retries:  sent: {}  received: {}", max_retries_,
                   pending.command.display(), types::sdl_readback_text(snapshot));
        return SdlStatus::MaxRetriesExceeded;
    }
    return retransmit(std::move(pending), max_retries_, counter, snapshot);
}

// The caller has already checked the budget, which serves only the log text here. sent_at stays as
// it was, so retries never extend the timeout.
SdlStatus SdlManager::retransmit(PendingCommand pending, std::uint8_t budget, std::uint64_t counter,
                                 const types::StateSnapshot& snapshot) {
    // Counted before the hand-off, so a refused attempt uses up a retry as well.
    ++pending.retries;
    HLOG_DEBUG(kSdlManagerLogTarget, "SDL retry {}/{}: resending {}  (heartbeat shows: {})",
               pending.retries, budget, pending.command.display(),
               types::sdl_readback_text(snapshot));
    // A refused retransmission is only logged: the next heartbeat or the timeout decides.
    if (auto handed = hand_off(pending.command); !handed) {
        HLOG_ERROR(kSdlManagerLogTarget, "SDL retry {}: send failed: {}", pending.retries,
                   handed.error().full());
    }
    // The next retry has to wait for a newer heartbeat; without this, each poll of the same
    // snapshot would resend.
    pending.last_counter = counter;
    return keep(std::move(pending));
}

SdlStatus SdlManager::keep(PendingCommand pending) {
    pending_ = std::move(pending);
    return SdlStatus::Pending;
}

}  // namespace halcyn::sdl
