#pragma once
// The state the pipeline shares with the rest of a client: the latest heartbeat snapshot
// (written by the pipeline on every heartbeat, read by the client's queries, the SDL
// manager and the comms monitor) and the time-sync measurement (written by the time-sync
// task, read by the frame assembler when it stamps a frame's host state).
#include "halcyn/records.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_pipeline/shared_state_cell.h"

namespace halcyn::pipeline {

using SensorStateCell = SharedStateCell<types::StateSnapshot>;
using TimeSyncCell = SharedStateCell<HalcynTimeSyncState>;

// Names by which errors refer to the two locks.
inline constexpr const char* kSensorStateLockName = "sensor state";
inline constexpr const char* kTimeSyncLockName = "time-sync state";

}  // namespace halcyn::pipeline
