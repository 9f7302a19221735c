#pragma once
// Loss and duplicate accounting on the 16-bit sequence number of one message kind. Each
// kind (DSP peaks, heartbeats) numbers its datagrams independently, so each has a tracker.
#include <cstdint>

#include "tarsel_receiver/receiver_counters.h"

namespace halcyn::receiver {

enum class MessageKind : std::uint8_t { Dsp, Heartbeat };

class SequenceTracker {
  public:
    explicit SequenceTracker(MessageKind kind) : kind_(kind) {}

    // Counts `seq` against the previous one of this kind into that kind's counters,
    // warning about duplicates and gaps. The first sequence number only sets the baseline:
    // nothing is known about what came before it.
    void account(std::uint16_t seq, ReceiverCounters& counters);

  private:
    MessageKind kind_;
    bool seen_ = false;
    std::uint16_t last_ = 0;
};

}  // namespace halcyn::receiver
