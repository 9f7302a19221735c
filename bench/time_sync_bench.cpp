// How closely a primary client's time sync holds the sensor clock to the host's: the
// simulated sensor's FPGA clock starts 2 ms off and runs 50 ppm fast, the client keeps it in
// sync over loopback while the sensor streams at real time for 60 s, and at every heartbeat
// the simulator notes its clock's true error against the host wall clock (the clock the
// time sync writes from). The first 5 s, while the sync settles, are left out.
//
// Figures:
//   time_sync_error_us_p99, time_sync_error_us_p50, time_sync_error_us_max
//                          |sensor clock - host clock| at heartbeats (goal: p99 <= 50 us)
// Diagnostics: time_sync_samples (heartbeats measured), time_sync_samples_over_goal,
// time_sync_error_us_mean_signed, time_sync_published_samples (the client's window).
//
// A round clears the offset register and sets the clock from a host time read before the
// write leaves, so until its closing offset write the sensor clock is off by the set's
// one-way delay. Rounds run at frame ends, about 5 ms before the next heartbeat; on a loaded
// machine a round can still be running when it leaves, and such heartbeats make the tail.
// HALCYN_BENCH_STREAM_S shortens the stream for a trial run (the first 5 s still settle).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "sensor_sim/named_scene.h"
#include "sensor_sim/net_simulator.h"
#include "tarsel_client/client_handle.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kStreamSeconds = 60.0;
constexpr auto kSettle = std::chrono::seconds(5);
constexpr std::int64_t kInitialOffsetNs = 2'000'000;
constexpr double kDriftPpm = 50.0;
constexpr double kGoalUs = 50.0;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_TimeSyncError(benchmark::State& state) {
    for (auto _ : state) {
        struct Errors {
            std::mutex mutex;
            Clock::time_point settled{};
            std::vector<double> us;  // signed, after settling
        } errors;

        const std::uint16_t stream_port = halcyn::bench::free_loopback_port();
        halcyn::sim::NetSimOptions options;
        options.destination = fmt::format("127.0.0.1:{}", stream_port);
        options.rate = 1.0;
        options.duration_s = halcyn::bench::stream_seconds(kStreamSeconds);
        options.control_bind = "127.0.0.1:0";
        options.source.scene = halcyn::sim::scene_by_name("wall");
        options.pool_frames = 4;
        options.fpga_clock_offset_ns = kInitialOffsetNs;
        options.fpga_clock_drift_ppm = kDriftPpm;
        options.on_frame_sent = [&errors](const halcyn::sim::FrameSent& sent) {
            if (!sent.heartbeat_clock_error_ns) return;
            std::lock_guard lock(errors.mutex);
            if (sent.last_sent < errors.settled) return;
            errors.us.push_back(static_cast<double>(*sent.heartbeat_clock_error_ns) / 1e3);
        };
        auto sensor = halcyn::sim::NetworkSimulator::create(options);
        if (!sensor) return state.SkipWithError(sensor.error().full().c_str());

        halcyn::config::TarselConfig config;
        config.receiver.multicast.bind_addr = fmt::format("127.0.0.1:{}", stream_port);
        config.sdl.target_addr = fmt::format("127.0.0.1:{}", (*sensor)->control_endpoint()->port());
        auto client = halcyn::client::ClientHandle::create(config);
        if (!client || !(*client)->start()) return state.SkipWithError("client did not start");

        {
            std::lock_guard lock(errors.mutex);
            errors.settled = Clock::now() + kSettle;
        }
        if (!(*sensor)->start()) return state.SkipWithError("simulator did not start");
        // Frames are taken as an application takes them until the stream has ended; the sync
        // runs on the pipeline's frame ends either way.
        const auto stream_end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(*options.duration_s + 0.5));
        while (Clock::now() < stream_end) {
            while ((*client)->try_receive_frame()) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto ended = (*sensor)->wait();
        const HalcynTimeSyncState sync = (*client)->time_sync_state();
        (*client)->stop();
        if (!ended) return state.SkipWithError(ended.error().full().c_str());

        std::vector<double> magnitudes;
        double signed_sum = 0.0;
        {
            std::lock_guard lock(errors.mutex);
            for (double e : errors.us) {
                magnitudes.push_back(std::abs(e));
                signed_sum += e;
            }
        }
        if (magnitudes.empty()) return state.SkipWithError("no heartbeat after settling");
        state.counters["time_sync_error_us_p50"] = percentile(magnitudes, 0.50);
        state.counters["time_sync_error_us_p99"] = percentile(magnitudes, 0.99);
        state.counters["time_sync_error_us_max"] = percentile(magnitudes, 1.0);
        state.counters["time_sync_error_us_mean_signed"] =
            signed_sum / static_cast<double>(magnitudes.size());
        state.counters["time_sync_samples"] = static_cast<double>(magnitudes.size());
        state.counters["time_sync_samples_over_goal"] = static_cast<double>(std::count_if(
            magnitudes.begin(), magnitudes.end(), [](double e) { return e > kGoalUs; }));
        state.counters["time_sync_published_samples"] = sync.sample_count;
    }
}
BENCHMARK(BM_TimeSyncError)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
