// halcyn-sim: the simulated sensor on the network. Streams peak and heartbeat datagrams to a
// receiver or a multicast group until its frame or time limit, or until SIGINT or SIGTERM.
// See --help.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>

#include "halcyn_core/log.h"
#include "sensor_sim/net_simulator.h"
#include "sensor_sim/sim_command_line.h"
#include "sensor_sim/sim_stats_json.h"

namespace {

constexpr int kUsageError = 2;

bool write_stats(std::ostream& out, const nlohmann::json& stats) {
    out << stats.dump() << '\n';
    return static_cast<bool>(out.flush());
}

// Written aside and renamed, so that a reader polling for the file never sees half of it.
bool write_ready_file(const std::string& path, const halcyn::sim::NetworkSimulator& simulator) {
    nlohmann::json ready = {{"control", nullptr}};
    if (const auto control = simulator.control_endpoint())
        ready["control"] = control->address().to_string() + ":" + std::to_string(control->port());
    const std::string aside = path + ".part";
    {
        std::ofstream out(aside, std::ios::trunc);
        if (!write_stats(out, ready)) return false;
    }
    return std::rename(aside.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace halcyn;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto command = sim::parse_sim_command(args);
    if (!command) {
        std::fprintf(stderr, "halcyn-sim: %s\n", command.error().full().c_str());
        return kUsageError;
    }
    if (command->help) {
        std::fputs(sim::sim_usage().c_str(), stdout);
        return 0;
    }
    // The statistics file is opened now, so that a run does not end in an unwritable path.
    std::ofstream stats_file;
    if (command->stats_json && *command->stats_json != "-") {
        stats_file.open(*command->stats_json, std::ios::trunc);
        if (!stats_file) {
            std::fprintf(stderr, "halcyn-sim: --stats-json: cannot write to %s\n",
                         command->stats_json->c_str());
            return kUsageError;
        }
    }
    // A ready file left by an earlier run would announce this one too early.
    if (command->ready_file) std::remove(command->ready_file->c_str());
    (void)log::init();

    // Signals are watched from the start: the frame pool takes a moment to generate, and a
    // stop requested meanwhile still ends the run cleanly, with its statistics. The stream
    // runs on its own thread; this one waits for a signal or the stream's end.
    asio::io_context io;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    std::unique_ptr<sim::NetworkSimulator> simulator;
    std::optional<Error> setup_error;
    std::optional<Result<sim::SimStats>> result;
    std::jthread runner([&](std::stop_token stop) {
        if (auto created = sim::NetworkSimulator::create(std::move(command->options))) {
            simulator = std::move(*created);
            if (command->ready_file && !write_ready_file(*command->ready_file, *simulator))
                setup_error =
                    Error(fmt::format("--ready-file: cannot write to {}", *command->ready_file));
            else
                result = simulator->run(stop);
        } else {
            setup_error = created.error();
        }
        asio::post(io, [&] { signals.cancel(); });
    });
    signals.async_wait([&](const std::error_code& error, int) {
        if (!error) runner.request_stop();
    });
    io.run();
    runner.join();

    if (setup_error) {
        std::fprintf(stderr, "halcyn-sim: %s\n", setup_error->full().c_str());
        return kUsageError;
    }
    const sim::SimStats stats = *result ? **result : simulator->stats();
    if (command->stats_json) {
        nlohmann::json json = sim::stats_to_json(stats);
        json["error"] =
            *result ? nlohmann::json(nullptr) : nlohmann::json((*result).error().full());
        std::ostream& out = stats_file.is_open() ? stats_file : std::cout;
        if (!write_stats(out, json)) {
            std::fprintf(stderr, "halcyn-sim: cannot write the statistics to %s\n",
                         command->stats_json->c_str());
            return 1;
        }
    }
    if (!*result) {
        std::fprintf(stderr, "halcyn-sim: %s\n", (*result).error().full().c_str());
        return 1;
    }
    return 0;
}
