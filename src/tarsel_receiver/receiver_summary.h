#pragma once
// The counts a stream receiver logs when it shuts down: info for a clean count, warning
// for anything lost or duplicated.
#include "tarsel_receiver/receiver_counters.h"

namespace halcyn::receiver {

void log_receiver_summary(const ReceiverStats& stats);

}  // namespace halcyn::receiver
