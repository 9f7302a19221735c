#pragma once
// The command line of halcyn-sim, read into simulator options.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "halcyn_core/error.h"
#include "sensor_sim/net_simulator.h"

namespace halcyn::sim {

struct SimCommand {
    bool help = false;
    NetSimOptions options;
    std::optional<std::string> stats_json;  // a path, or "-" for standard output
    // Written once the simulator is ready (control socket bound, frames pooled): one JSON
    // object {"control": "IP:PORT" or null}.
    std::optional<std::string> ready_file;
};

// `args` without the program name. Errors name the option and what is wrong with its value,
// in one line.
Result<SimCommand> parse_sim_command(std::span<const std::string_view> args);

std::string sim_usage();

}  // namespace halcyn::sim
