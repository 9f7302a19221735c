// Frame latency of a live client seen through the C interface: from the moment the
// simulated sensor handed a frame's last datagram to the kernel to the moment
// tarsel_client_try_receive_frame returned that frame to a C caller polling every 100 us.
//
// The simulator runs on a thread of this process so that both ends read the same steady
// clock; it streams the default stream of halcyn-sim (the same options, 10 fps) at real time
// over loopback. Frames are matched by frame index, which is the heartbeat frame counter the
// simulator records with each frame's send time. The first two frames are left out (the
// pipeline starts on the first heartbeat).
//
// Figures: frame_latency_p50_ms, frame_latency_p99_ms, frame_latency_max_ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "halcyn.h"
#include "sensor_sim/net_simulator.h"
#include "sensor_sim/sim_command_line.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kStreamSeconds = 24.0;  // about 240 frames at 10 fps
constexpr auto kPollStep = 100us;
constexpr std::uint64_t kWarmUpFrames = 2;
// Frames still in the pipeline when the stream ends get this long to come out.
constexpr auto kDrainTime = 1s;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double rank = p / 100.0 * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(rank));
    const auto high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

struct Received {
    std::uint32_t frame_index;
    Clock::time_point at;
};

void BM_FrameLatencyThroughC(benchmark::State& state) {
    for (auto _ : state) {
        const std::uint16_t port = halcyn::bench::free_loopback_port();
        const std::string address = "127.0.0.1:" + std::to_string(port);
        const std::string duration = std::to_string(halcyn::bench::stream_seconds(kStreamSeconds));
        const std::vector<std::string_view> args = {"--target", address,      "--rate",
                                                    "1",        "--duration", duration};
        auto command = halcyn::sim::parse_sim_command(args);
        if (!command) return state.SkipWithError(command.error().full().c_str());

        std::mutex sent_mutex;
        std::map<std::uint32_t, Clock::time_point> sent;
        command->options.on_frame_sent = [&](const halcyn::sim::FrameSent& frame) {
            std::lock_guard lock(sent_mutex);
            sent[static_cast<std::uint32_t>(frame.frame_counter)] = frame.last_sent;
        };
        const std::uint64_t first_counter = command->options.source.first_frame_counter;
        auto simulator = halcyn::sim::NetworkSimulator::create(std::move(command->options));
        if (!simulator) return state.SkipWithError(simulator.error().full().c_str());

        TarselConfig* config = tarsel_config_new();
        tarsel_config_set_bind_addr(config, address.c_str());
        TarselClient* client = tarsel_client_new(config);
        tarsel_config_free(config);
        if (!client || !tarsel_client_start(client)) {
            tarsel_client_free(client);
            return state.SkipWithError("the client did not start");
        }

        std::vector<Received> received;
        received.reserve(1024);
        auto poll = [&] {
            while (tarsel_client_try_receive_frame(client)) {
                const auto at = Clock::now();
                received.push_back({tarsel_client_frame_meta(client).frame_index, at});
            }
        };
        poll();  // subscribes before the first frame
        std::atomic<bool> streaming{true};
        std::optional<halcyn::Result<halcyn::sim::SimStats>> result;
        std::jthread sensor([&](std::stop_token stop) {
            result = (*simulator)->run(stop);
            streaming = false;
        });
        while (streaming) {
            poll();
            std::this_thread::sleep_for(kPollStep);
        }
        for (const auto drain_end = Clock::now() + kDrainTime; Clock::now() < drain_end;) {
            poll();
            std::this_thread::sleep_for(kPollStep);
        }
        sensor.join();
        tarsel_client_free(client);
        if (!*result) return state.SkipWithError((*result).error().full().c_str());

        std::vector<double> latencies_ms;
        std::uint64_t unmatched = 0;
        {
            std::lock_guard lock(sent_mutex);
            for (const Received& r : received) {
                if (r.frame_index < first_counter + kWarmUpFrames) continue;
                const auto it = sent.find(r.frame_index);
                if (it == sent.end()) {
                    ++unmatched;
                    continue;
                }
                latencies_ms.push_back(
                    std::chrono::duration<double, std::milli>(r.at - it->second).count());
            }
        }
        if (latencies_ms.empty()) return state.SkipWithError("no frame came through");
        state.counters["frame_latency_p50_ms"] = percentile(latencies_ms, 50.0);
        state.counters["frame_latency_p99_ms"] = percentile(latencies_ms, 99.0);
        state.counters["frame_latency_max_ms"] = percentile(latencies_ms, 100.0);
        state.counters["latency_frames_matched"] = static_cast<double>(latencies_ms.size());
        state.counters["latency_frames_unmatched"] = static_cast<double>(unmatched);
        state.counters["latency_frames_sent"] = static_cast<double>((**result).frames);
    }
}
BENCHMARK(BM_FrameLatencyThroughC)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
