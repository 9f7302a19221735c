#pragma once
// The outcomes of the latest probes, oldest first: at most kWindowSize of them, the oldest
// falling out as a new one comes in.
#include <array>
#include <cstdint>

#include "tarsel_comms_health/comms_health.h"

namespace halcyn::comms_health {

class ProbeWindow {
  public:
    void add(bool success);
    void clear();

    bool empty() const { return samples_ == 0; }
    std::uint32_t samples() const { return samples_; }
    std::uint32_t successes() const { return successes_; }
    // Counts and verdict, as the record carries them.
    CommsHealthRecord record() const;

  private:
    std::array<bool, kWindowSize> outcomes_{};
    std::uint32_t oldest_ = 0;  // index of the oldest outcome
    std::uint32_t samples_ = 0;
    std::uint32_t successes_ = 0;
};

}  // namespace halcyn::comms_health
