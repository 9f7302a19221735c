/*
 * Converts the simulator's counters into one nested JSON object. stats_to_json copies the plain
 * numbers and leaves two shapes to the helpers: kind_json turns the sent, lost and duplicate
 * counts into an object, and optional_json maps a missing frame number to null. Nothing is kept
 * between calls, and the input is only read.
 */
#include "sensor_sim/sim_stats_json.h"

namespace halcyn::sim {
namespace {

nlohmann::json kind_json(const KindStats& kind) {
    return {{"sent", kind.sent}, {"lost", kind.lost}, {"duplicates", kind.duplicates}};
}

// The test asks whether a value is present, not whether it is nonzero: frame 0 is written as 0,
// and only an empty optional becomes null.
nlohmann::json optional_json(const std::optional<std::uint64_t>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json stats_to_json(const SimStats& stats) {
    const ReceiverView& r = stats.receiver;
    const ControlStats& c = stats.control;
    // nlohmann::json reads a braced list of string and value pairs as an object. The closing rate
    // is guarded against a zero elapsed time: 500 datagrams in 2.0 s give 250, and 0 s gives 0.0.
    return {
        {"frames", stats.frames},
        {"peaks", kind_json(stats.peaks)},
        {"heartbeats", kind_json(stats.heartbeats)},
        {"garbage", stats.garbage},
        {"datagrams", stats.datagrams},
        {"bytes", stats.bytes},
        {"first_heartbeat_frame", optional_json(stats.first_heartbeat_frame)},
        {"last_heartbeat_frame", optional_json(stats.last_heartbeat_frame)},
        {"receiver",
         {{"dsp_received", r.dsp_received},
          {"dsp_dropped", r.dsp_dropped},
          {"dsp_duplicates", r.dsp_duplicates},
          {"heartbeats_received", r.heartbeats_received},
          {"heartbeats_dropped", r.heartbeats_dropped},
          {"heartbeat_duplicates", r.heartbeat_duplicates}}},
        {"sequencer",
         {{"received", stats.sequencer.received},
          {"dropped", stats.sequencer.dropped},
          {"duplicates", stats.sequencer.duplicates},
          {"liveness_repeats", stats.sequencer.liveness_repeats}}},
        {"reordered", stats.reordered},
        {"unaddressed", stats.unaddressed},
        {"control",
         {{"reads", c.reads},
          {"responses_dropped", c.responses_dropped},
          {"writes", c.writes},
          {"refused", c.refused},
          {"sdl",
           {{"received", c.sdl.received},
            {"applied", c.sdl.applied},
            {"rejected", c.sdl.rejected},
            {"ignored", c.sdl.ignored}}}}},
        {"elapsed_s", stats.elapsed_s},
        {"datagrams_per_s", stats.elapsed_s > 0.0 ? stats.datagrams / stats.elapsed_s : 0.0},
    };
}

}  // namespace halcyn::sim
