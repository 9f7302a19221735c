#pragma once
// Decoding the raw state snapshot into physical units (the C record HalcynSensorState).
#include "halcyn/records.h"
#include "halcyn_types/snapshot.h"

namespace halcyn::types {

// Never fails: out-of-range enumerations decode to 0 (logging the parse message), timestamps
// clamp. peaks_per_frame is derived from the SDL settings.
HalcynSensorState decode_snapshot(const StateSnapshot& snapshot);

}  // namespace halcyn::types
