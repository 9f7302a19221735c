// Round trip of a register read through the register-IO actor against the simulated
// sensor's control socket over loopback, while the sensor streams at real time into a
// running client: 10,000 reads, one after another, as the comms-health monitor makes them.
//
// Figures:
//   register_read_p50_us, register_read_p99_us  from the request to the reply in a task on
//                                               the runtime (queue, transaction, reply)
//   register_read_wire_p99_us                   send to receipt inside the actor (timed read)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "sensor_sim/named_scene.h"
#include "sensor_sim/net_simulator.h"
#include "tarsel_client/client_handle.h"
#include "tarsel_interface_contract/registers.h"
#include "tarsel_register_io/register_io.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReads = 10'000;
constexpr unsigned kAttempts = 10;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_RegisterReadRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        halcyn::config::TarselConfig config;
        config.receiver.multicast.bind_addr = "127.0.0.1:0";
        config.observer_only = true;  // the benchmark's own actor is the only one
        auto client = halcyn::client::ClientHandle::create(config);
        if (!client || !(*client)->start()) return state.SkipWithError("client did not start");
        const auto port = (*client)->core().receiver_endpoint()->port();

        halcyn::sim::NetSimOptions options;
        options.destination = "127.0.0.1:" + std::to_string(port);
        options.rate = 1.0;
        options.control_bind = "127.0.0.1:0";
        options.source.scene = halcyn::sim::scene_by_name("wall");
        options.pool_frames = 4;
        auto sensor = halcyn::sim::NetworkSimulator::create(options);
        if (!sensor) return state.SkipWithError(sensor.error().full().c_str());
        if (!(*sensor)->start()) return state.SkipWithError("simulator did not start");
        const auto control = *(*sensor)->control_endpoint();

        asio::io_context io;
        auto work = asio::make_work_guard(io);
        std::thread runner([&] { io.run(); });
        std::optional actor = halcyn::register_io::RegisterIoHandle::spawn(
            io.get_executor(), "127.0.0.1:" + std::to_string(control.port()));

        // The reads are made by a task on the runtime, as the library's own users of the
        // actor (time sync, the link monitor) make them.
        struct Samples {
            std::vector<double> round_trips_us, wire_us;
            int failures = 0;
        };
        auto reads = [&]() -> asio::awaitable<Samples> {
            Samples samples;
            samples.round_trips_us.reserve(kReads);
            samples.wire_us.reserve(kReads);
            for (int i = 0; i < kReads; ++i) {
                const auto began = Clock::now();
                auto reply =
                    co_await actor->timed_read(halcyn::contract::registers::kMajorFpga, kAttempts);
                const auto ended = Clock::now();
                if (!reply) {
                    ++samples.failures;
                    continue;
                }
                samples.round_trips_us.push_back(
                    std::chrono::duration<double, std::micro>(ended - began).count());
                samples.wire_us.push_back(
                    static_cast<double>(reply->received_unix_ns - reply->sent_unix_ns) / 1e3);
            }
            co_return samples;
        };
        const Samples samples = asio::co_spawn(io, reads(), asio::use_future).get();

        actor.reset();  // the actor ends with its last handle, before its runtime does
        work.reset();
        io.stop();
        runner.join();
        (*sensor)->stop();
        (void)(*sensor)->wait();
        (*client)->stop();

        state.counters["register_read_p50_us"] = percentile(samples.round_trips_us, 0.50);
        state.counters["register_read_p99_us"] = percentile(samples.round_trips_us, 0.99);
        state.counters["register_read_wire_p99_us"] = percentile(samples.wire_us, 0.99);
        state.counters["register_read_failures"] = samples.failures;
    }
}
BENCHMARK(BM_RegisterReadRoundTrip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
