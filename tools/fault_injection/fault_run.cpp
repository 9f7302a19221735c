#include "fault_injection/fault_run.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "fault_injection/sequencer_summary.h"
#include "halcyn_core/log.h"
#include "sensor_sim/named_scene.h"
#include "sensor_sim/net_simulator.h"
#include "tarsel_client/client_handle.h"

namespace halcyn::faults {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the client may take, after the stream has ended, to read what is left in its
// socket and hand it through the pipeline: generous, for a loaded machine.
constexpr auto kCatchUpLimit = 60s;
constexpr auto kPollStep = 5ms;
constexpr std::size_t kChannelCapacity = 8192;

sim::NetSimOptions simulator_options(const FaultRunOptions& o, std::uint16_t port) {
    sim::NetSimOptions options;
    options.destination = fmt::format("127.0.0.1:{}", port);
    options.rate = 1.0;
    options.duration_s = o.duration_s;
    options.closing_heartbeat = true;
    options.source.scene = sim::scene_by_name("box");
    options.source.signal.range_noise_m = 0.01f;
    options.source.signal.speed_noise_mps = 0.01f;
    options.pool_frames = 8;
    options.faults.loss_probability = o.loss;
    options.faults.duplicate_probability = o.duplicate;
    options.faults.reorder_probability = o.reorder;
    options.faults.garbage_per_frame = o.garbage_per_frame;
    options.faults.loss_seed = o.seed;
    return options;
}

// A loopback port for the client: the simulator must know it before the client starts, and
// the client must listen before the first datagram leaves.
Result<std::unique_ptr<client::ClientHandle>> start_client() {
    config::TarselConfig config;
    config.receiver.multicast.bind_addr = "127.0.0.1:0";
    config.observer_only = true;
    // Room for seconds of stream: this run checks what is counted, not whether a loaded
    // machine keeps up (the receiver benchmarks measure that), and a batch dropped to
    // backpressure would hide messages from the sequencer.
    config.receiver.channel_capacity = kChannelCapacity;
    auto created = client::ClientHandle::create(config);
    if (!created) return fail(Error("cannot create the client").caused_by(created.error()));
    if (auto started = (*created)->start(); !started)
        return fail(Error("cannot start the client").caused_by(started.error()));
    return std::move(*created);
}

template <class Predicate>
bool poll_until(Predicate done, std::chrono::steady_clock::duration limit,
                const std::function<void()>& meanwhile) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        meanwhile();
        if (done()) return true;
        std::this_thread::sleep_for(kPollStep);
    }
    return static_cast<bool>(done());
}

}  // namespace

bool FaultRunReport::passed() const {
    return failures().empty();
}

std::vector<std::string> FaultRunReport::failures() const {
    std::vector<std::string> out;
    for (const CounterCheck& c : counters)
        if (!c.matches())
            out.push_back(fmt::format("{}: the client counted {}, the simulator expects {}", c.name,
                                      c.client, c.expected));
    if (backpressure_dropped != 0)
        out.push_back(fmt::format(
            "{} messages were dropped to backpressure: the pipeline fell behind, so its "
            "sequencer did not see the whole stream",
            backpressure_dropped));
    if (frames_received == 0) out.push_back("the client received no frame");
    if (frames_received_late == 0)
        out.push_back("no frame arrived in the last quarter of the stream: frames stopped flowing");
    if (!pipeline_alive) out.push_back("the client's pipeline had ended before the stop");
    return out;
}

Result<FaultRunReport> run_fault_injection(const FaultRunOptions& options) {
    auto started = start_client();
    if (!started) return fail(started.error());
    auto& client = **started;
    const std::uint16_t port = client.core().receiver_endpoint()->port();

    auto created = sim::NetworkSimulator::create(simulator_options(options, port));
    if (!created) return fail(Error("cannot create the simulator").caused_by(created.error()));
    sim::NetworkSimulator& sensor = **created;

    FaultRunReport report;
    const auto began = Clock::now();
    const auto late_from = began + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(options.duration_s * 0.75));
    auto take_frames = [&] {
        while (client.try_receive_frame()) {
            ++report.frames_received;
            if (Clock::now() >= late_from) ++report.frames_received_late;
        }
    };

    auto streaming = std::async(std::launch::async, [&sensor] { return sensor.run(); });
    while (streaming.wait_for(kPollStep) != std::future_status::ready) take_frames();
    auto ran = streaming.get();
    if (!ran) return fail(Error("the simulator failed").caused_by(ran.error()));
    const sim::SimStats& sent = *ran;

    // Everything sent is read once the receiver's counts reach the simulator's, and handed
    // through the pipeline once the pipeline has taken in the closing heartbeat (the last
    // message: the pipeline finishes the batch it is in before a stop ends it).
    const sim::ReceiverView& want = sent.receiver;
    auto received_all = [&] {
        const auto s = client.core().receiver_stats();
        return s &&
               s->dsp_received + s->dsp_duplicates + s->backpressure_dropped >=
                   want.dsp_received + want.dsp_duplicates &&
               s->heartbeats_received + s->heartbeat_duplicates >=
                   want.heartbeats_received + want.heartbeat_duplicates;
    };
    auto pipeline_caught_up = [&] {
        return sent.last_heartbeat_frame &&
               client.sensor_state().counters.total_frame_count == *sent.last_heartbeat_frame;
    };
    if (!poll_until(received_all, kCatchUpLimit, take_frames))
        return fail("the client's receiver did not read the whole stream within 60 s");
    const bool caught_up = poll_until(pipeline_caught_up, kCatchUpLimit, take_frames);
    report.pipeline_alive = client.core().pipeline_alive();

    const receiver::ReceiverStats got = *client.core().receiver_stats();
    std::optional<SequencerSummary> sequenced;
    {
        // The sequencer logs its counts when the pipeline ends, which may be just after the
        // stop returns: the pipeline goes with the last reference to its task.
        log::Capture capture;
        client.stop();
        poll_until([&] { return (sequenced = read_sequencer_summary(capture.records())); },
                   kCatchUpLimit, [] {});
    }
    if (!caught_up && got.backpressure_dropped == 0)
        return fail("the client's pipeline did not take in the closing heartbeat within 60 s");
    if (!sequenced) return fail("the client's sequencer logged no statistics at the stop");

    report.counters = {
        {"receiver dsp_received", got.dsp_received, want.dsp_received},
        {"receiver dsp_dropped", got.dsp_dropped, want.dsp_dropped},
        {"receiver dsp_duplicates", got.dsp_duplicates, want.dsp_duplicates},
        {"receiver heartbeats_received", got.heartbeats_received, want.heartbeats_received},
        {"receiver heartbeats_dropped", got.heartbeats_dropped, want.heartbeats_dropped},
        {"receiver heartbeat_duplicates", got.heartbeat_duplicates, want.heartbeat_duplicates},
        {"sequencer received", sequenced->received, sent.sequencer.received},
        {"sequencer dropped", sequenced->dropped, sent.sequencer.dropped},
        {"sequencer duplicates", sequenced->duplicates, sent.sequencer.duplicates},
        {"sequencer liveness_repeats", sequenced->liveness_repeats,
         sent.sequencer.liveness_repeats},
    };
    report.frames_sent = sent.frames;
    report.garbage_sent = sent.garbage;
    report.reordered_sent = sent.reordered;
    report.backpressure_dropped = got.backpressure_dropped;
    return report;
}

}  // namespace halcyn::faults
