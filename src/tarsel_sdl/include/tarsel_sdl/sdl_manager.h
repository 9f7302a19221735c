#pragma once
// The SDL command manager: one command in flight at a time, sent as a datagram and then
// judged against each new heartbeat until it is confirmed, rejected, retried out or timed
// out. Nothing runs in the background: the caller drives it with send() and poll() from one
// thread, and neither ever blocks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "halcyn_core/error.h"
#include "halcyn_types/enums.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_interface_contract/sdl_command.h"
#include "tarsel_sdl/sdl_heartbeat.h"

namespace halcyn::sdl {

inline constexpr const char* kSdlManagerLogTarget = "tarsel_sdl::sdl_manager";

// Rejections by the sensor are retransmitted at most this often, however large max_retries.
inline constexpr std::uint8_t kMaxRejectionRetries = 2;

// Hands a complete datagram to the register-IO actor without waiting (the client passes
// RegisterIoHandle::raw_send); an error is the actor's refusal.
using RawSend = std::function<Result<>(std::vector<std::uint8_t>)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;  // default steady_clock

class SdlManager {
  public:
    SdlManager(RawSend raw_send, std::chrono::nanoseconds timeout, std::uint8_t max_retries,
               Clock now = {});

    // Starts a command; `frame_counter` is the heartbeat frame counter of the current state
    // snapshot. Pending on a successful hand-off; PreviousCommandPending, InvalidParameter,
    // FovFpsError or SendFailed otherwise (and then nothing is pending).
    types::SdlStatus send(const contract::SdlCommand& command, std::uint64_t frame_counter);

    // Judges the snapshot's heartbeat for the pending command: Idle when nothing is pending,
    // Pending while it is in flight, otherwise its final status (the command then ends).
    types::SdlStatus poll(const types::StateSnapshot& snapshot);

    // Attaches a command to send as soon as the pending one is confirmed. Without a pending
    // command there is nothing to attach it to and it is ignored.
    void set_follow_up(const contract::SdlCommand& follow_up);

    bool has_pending() const { return pending_.has_value(); }
    // Sequence number of the next datagram.
    std::uint16_t sequence() const { return sequence_; }

  private:
    struct PendingCommand {
        std::chrono::steady_clock::time_point sent_at;  // first transmission only
        std::uint64_t last_counter = 0;                 // frame counter last judged
        std::optional<contract::SdlCommand> follow_up;
        contract::SdlCommand command;
        std::uint8_t retries = 0;  // retransmissions so far
    };

    // Wraps the command with the current sequence number and offers it to the actor; the
    // sequence number advances only when the actor takes it.
    Result<> hand_off(const contract::SdlCommand& command);

    types::SdlStatus judge(PendingCommand pending, const SdlHeartbeat& heartbeat,
                           const types::StateSnapshot& snapshot);
    types::SdlStatus confirm(PendingCommand pending, std::uint64_t counter,
                             const types::StateSnapshot& snapshot);
    types::SdlStatus reject(PendingCommand pending, types::SdlStatus status, std::uint64_t counter,
                            const types::StateSnapshot& snapshot);
    types::SdlStatus not_confirmed(PendingCommand pending, std::uint64_t counter,
                                   const types::StateSnapshot& snapshot);
    types::SdlStatus retransmit(PendingCommand pending, std::uint8_t budget, std::uint64_t counter,
                                const types::StateSnapshot& snapshot);
    types::SdlStatus keep(PendingCommand pending);

    std::chrono::nanoseconds timeout_;
    std::optional<PendingCommand> pending_;
    RawSend raw_send_;
    std::uint16_t sequence_ = 0;
    std::uint8_t max_retries_;
    Clock now_;
};

}  // namespace halcyn::sdl
