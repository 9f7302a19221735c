// Resident memory of a C application running one live client for 60 s at the sensor's real
// rate: client_memory_probe (C, linked to libhalcyn.so) reports its own peak (VmHWM) and
// final (VmRSS) resident memory, while halcyn-sim streams the default stream to it from a
// process of its own.
//
// Figures: client_rss_mb (the peak), client_rss_end_mb (at the end, client still running),
// both in MiB.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"

namespace {

using namespace std::chrono_literals;
using halcyn::bench::ChildProcess;

constexpr double kRunSeconds = 60.0;
// The probe's own start-up (runtime threads, socket) before it names its port.
constexpr auto kStartLimit = 30s;

void BM_ClientMemoryFromC(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = halcyn::bench::stream_seconds(kRunSeconds);
        std::string error;
        auto probe =
            ChildProcess::spawn({HALCYN_MEMORY_PROBE_PATH, std::to_string(seconds)}, error);
        if (!probe) return state.SkipWithError(error.c_str());
        const auto ready = probe->read_line(kStartLimit);
        if (!ready || !ready->starts_with("port ")) {
            return state.SkipWithError("client_memory_probe did not report its port");
        }
        // The stream outlasts the probe's polling; it is ended once the probe is done.
        auto sensor =
            ChildProcess::spawn({HALCYN_SIM_PATH, "--target", "127.0.0.1:" + ready->substr(5),
                                 "--rate", "1", "--duration", std::to_string(seconds + 30.0)},
                                error);
        if (!sensor) return state.SkipWithError(error.c_str());
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration<double>(seconds) + kStartLimit + kStartLimit);
        const auto report = probe->read_line(limit);
        const int probe_code = probe->wait();
        sensor->terminate();
        if (!report || probe_code != 0) return state.SkipWithError("client_memory_probe failed");
        const auto json = nlohmann::json::parse(*report, nullptr, false);
        if (json.is_discarded()) return state.SkipWithError(report->c_str());
        if (json["frames"].get<double>() <= 0.0)
            return state.SkipWithError("client_memory_probe received no frame");
        state.counters["client_rss_mb"] = json["client_rss_mb"].get<double>();
        state.counters["client_rss_end_mb"] = json["client_rss_end_mb"].get<double>();
        state.counters["memory_probe_frames"] = json["frames"].get<double>();
    }
}
BENCHMARK(BM_ClientMemoryFromC)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
