#pragma once
// The comms-health record: how many of the last probes of the register-IO link succeeded,
// and the verdict drawn from that. The monitor task alone writes it; the client zeroes it at
// stop.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "halcyn_core/error.h"
#include "tarsel_pipeline/shared_state_cell.h"

namespace halcyn::comms_health {

enum class CommsHealthState : std::uint8_t {
    Unknown = 0,
    Down = 1,
    Degraded = 2,
    Healthy = 3,
};

struct CommsHealthRecord {
    std::uint32_t successes = 0;  // successful probes in the window
    std::uint32_t samples = 0;    // probes in the window (0 to kWindowSize)
    std::uint8_t state = 0;       // a CommsHealthState

    friend bool operator==(const CommsHealthRecord&, const CommsHealthRecord&) = default;
};
static_assert(offsetof(CommsHealthRecord, successes) == 0);
static_assert(offsetof(CommsHealthRecord, samples) == 4);
static_assert(offsetof(CommsHealthRecord, state) == 8);
static_assert(sizeof(CommsHealthRecord) == 12);

// Outcomes the verdict looks back on.
inline constexpr std::uint32_t kWindowSize = 100;
// Unbroken successes it takes before the link counts as healthy.
inline constexpr std::uint32_t kHealthyThreshold = 20;

// The verdict on `successes` out of `samples` probes (successes <= samples).
CommsHealthState comms_health_verdict(std::uint32_t successes, std::uint32_t samples);

using CommsHealthCell = pipeline::SharedStateCell<CommsHealthRecord>;
// How errors refer to the record's lock.
inline constexpr const char* kCommsHealthLockName = "comms-health record";

// A zeroed record behind its own lock, for a client to hand to the monitor.
std::shared_ptr<CommsHealthCell> make_comms_health_cell();

// Zeroes the record (the client's stop). Fails only when the lock was left broken.
Result<> reset_comms_health(CommsHealthCell& cell);

}  // namespace halcyn::comms_health
