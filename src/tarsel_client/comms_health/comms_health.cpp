/*
 * Turns probe counts into a verdict, and creates and zeroes the shared record that carries it.
 */
#include "tarsel_comms_health/comms_health.h"

namespace halcyn::comms_health {

CommsHealthState comms_health_verdict(std::uint32_t successes, std::uint32_t samples) {
    if (samples == 0) return CommsHealthState::Unknown;
    if (successes == 0) return CommsHealthState::Down;
    if (successes < samples) return CommsHealthState::Degraded;
    // Only unbroken runs get this far: 19 of 19 is still Unknown, 20 of 20 is Healthy.
    if (samples < kHealthyThreshold) return CommsHealthState::Unknown;
    return CommsHealthState::Healthy;
}

std::shared_ptr<CommsHealthCell> make_comms_health_cell() {
    return std::make_shared<CommsHealthCell>(kCommsHealthLockName);
}

Result<> reset_comms_health(CommsHealthCell& cell) {
    return cell.write(CommsHealthRecord{});
}

}  // namespace halcyn::comms_health
