// The whole point pipeline on one core, fed pre-built receiver batches of a realistic
// scene (a moving box before a wall, with noise), as the stream receiver would hand them.
#include <benchmark/benchmark.h>

#include <vector>

#include "sensor_sim/receiver_batcher.h"
#include "sensor_sim/stream_generator.h"
#include "tarsel_pipeline/points_pipeline.h"

namespace {

constexpr double kRealTimeMessagesPerSecond = 57'920.0;  // 10 fps x 5792 ramps

struct Stream {
    std::vector<halcyn::receiver::ReceiverBatch> batches;
    std::size_t messages = 0;
};

// Built on the first call and then shared, so each benchmark run replays the same batches. The
// fixed seed keeps the noise repeatable too.
const Stream& stream() {
    static const Stream s = [] {
        Stream out;
        halcyn::sim::SignalModel signal;
        signal.range_noise_m = 0.01f;
        signal.speed_noise_mps = 0.01f;
        halcyn::sim::StreamGenerator generator(halcyn::sim::SensorSettings{},
                                               halcyn::sim::box_before_wall({}, 12.0f, 0.5f),
                                               signal, 42);
        halcyn::sim::ReceiverBatcher batcher(32);
        for (int frame = 0; frame < 10; ++frame) {
            for (const auto& datagram : generator.next_frame()) batcher.push(datagram, out.batches);
        }
        // Hands over what the batcher still holds after the last datagram; the messages are
        // counted afterwards so that these are included.
        batcher.flush(out.batches);
        for (const auto& batch : out.batches) out.messages += batch.size();
        return out;
    }();
    return s;
}

void BM_Pipeline(benchmark::State& state) {
    // Fetched before the timed loop, which keeps generating the stream out of the measurement.
    const Stream& input = stream();
    std::size_t messages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets a new pipeline, so no state carries over from the previous replay.
        // Creating and destroying it happens with the clock paused.
        auto pipeline = std::move(*halcyn::pipeline::PointsPipeline::create({}));
        auto subscription = pipeline->subscribe(64);
        state.ResumeTiming();
        for (const auto& batch : input.batches) {
            benchmark::DoNotOptimize(pipeline->process_batch(batch));
            // Draining after each batch keeps finished frames from piling up in the subscription;
            // its cost is part of the measured time.
            while (subscription->try_receive()) {
            }
        }
        messages += input.messages;
        state.PauseTiming();
        pipeline.reset();
        state.ResumeTiming();
    }
    state.counters["pipeline_msgs_per_s"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    // kIsRate divides by the measured time, which is CPU time as UseRealTime is not set. For
    // example, 579,200 messages in one second give 579,200 / 57,920 = 10, ten times the sensor's
    // pace.
    state.counters["pipeline_realtime_ratio"] = benchmark::Counter(
        static_cast<double>(messages) / kRealTimeMessagesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
