/*
 * Keeps probe outcomes in a ring with a running success count, so record() needs no rescan.
 */
#include "tarsel_comms_health/probe_window.h"

namespace halcyn::comms_health {

void ProbeWindow::add(bool success) {
    if (samples_ == kWindowSize) {
        // The oldest outcome must leave the count before its slot is overwritten; the slot after
        // it, wrapping from 99 to 0, then becomes the oldest.
        successes_ -= outcomes_[oldest_] ? 1 : 0;
        outcomes_[oldest_] = success;
        oldest_ = (oldest_ + 1) % kWindowSize;
    } else {
        outcomes_[(oldest_ + samples_) % kWindowSize] = success;
        ++samples_;
    }
    successes_ += success ? 1 : 0;
}

void ProbeWindow::clear() {
    oldest_ = 0;
    samples_ = 0;
    successes_ = 0;
}

CommsHealthRecord ProbeWindow::record() const {
    return CommsHealthRecord{
        .successes = successes_,
        .samples = samples_,
        .state = static_cast<std::uint8_t>(comms_health_verdict(successes_, samples_)),
    };
}

}  // namespace halcyn::comms_health
