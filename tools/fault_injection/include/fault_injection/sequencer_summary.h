#pragma once
// The peak sequencer's counts read back from the statistics it logs when its pipeline ends:
// the only place a live client's sequencer reports them.
#include <cstdint>
#include <optional>
#include <vector>

#include "halcyn_core/log.h"

namespace halcyn::faults {

struct SequencerSummary {
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t liveness_repeats = 0;
};

// The counts of the last "PeakSequencer shutting down" block among `records`; none when
// there is no such block or a line of it cannot be read.
std::optional<SequencerSummary> read_sequencer_summary(const std::vector<log::Record>& records);

}  // namespace halcyn::faults
