#pragma once
// The simulator's statistics as one JSON object, for scripts and benchmarks.
#include <nlohmann/json.hpp>

#include "sensor_sim/sim_stats.h"

namespace halcyn::sim {

// {"frames", "peaks": {"sent", "lost", "duplicates"}, "heartbeats": {...}, "garbage",
//  "datagrams", "bytes", "first_heartbeat_frame", "last_heartbeat_frame" (null when no
//  heartbeat was sent), "receiver": {"dsp_received", ...}, "unaddressed", "control": {"reads",
//  "responses_dropped", "writes", "refused", "sdl": {"received", "applied", "rejected",
//  "ignored"}}, "elapsed_s", "datagrams_per_s"}
nlohmann::json stats_to_json(const SimStats& stats);

}  // namespace halcyn::sim
