// halcyn_sim_record: runs the simulated sensor through the point pipeline and records the
// frames it publishes to a .hlcn file, as a live client would.
//
//   halcyn_sim_record OUTPUT.hlcn [--frames N] [--scene wall|box|sky] [--seed S]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "halcyn_core/log.h"
#include "halcyn_recorder/recorder.h"
#include "sensor_sim/receiver_batcher.h"
#include "sensor_sim/stream_generator.h"
#include "tarsel_pipeline/points_pipeline.h"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: halcyn_sim_record OUTPUT.hlcn [--frames N] [--scene wall|box|sky] [--seed S]\n");
    // Status 2 marks bad arguments; main returns 1 when the pipeline or the recorder fails, so a
    // calling script can tell the two apart.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace halcyn;
    if (argc < 2) return usage();
    std::string output = argv[1];
    int frames = 10;
    std::string scene_name = "box";
    unsigned long seed = 1;
    // Arguments after the output path are read as pairs of flag and value. The bound i + 1 < argc
    // guarantees that argv[i + 1] exists in each branch below.
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "--frames")
            frames = std::atoi(argv[i + 1]);
        else if (flag == "--scene")
            scene_name = argv[i + 1];
        else if (flag == "--seed")
            seed = std::strtoul(argv[i + 1], nullptr, 10);
        else
            return usage();
    }
    (void)log::init();

    std::shared_ptr<const sim::Scene> scene;
    if (scene_name == "wall")
        scene = sim::flat_wall(10.0f, 1.0f);
    else if (scene_name == "box")
        scene = sim::box_before_wall({}, 12.0f, 0.0f);
    else if (scene_name == "sky")
        scene = sim::empty_sky();
    else
        return usage();

    sim::SignalModel signal;
    signal.range_noise_m = 0.01f;
    signal.speed_noise_mps = 0.01f;
    sim::StreamGenerator generator(sim::SensorSettings{}, scene, signal, seed);
    auto pipeline = pipeline::PointsPipeline::create(config::TarselConfig{});
    if (!pipeline) {
        std::fprintf(stderr, "pipeline: %s\n", pipeline.error().full().c_str());
        return 1;
    }
    // The frame loop empties this subscription after each simulated frame, so published frames do
    // not pile up in it across iterations.
    auto subscription = (*pipeline)->subscribe(16);
    recorder::RecorderConfig recording;
    recording.output_path = output;
    recording.timestamp_filename = false;
    recording.overwrite = true;
    auto rec = recorder::Recorder::create(recording);
    if (!rec) {
        std::fprintf(stderr, "recorder: %s\n", rec.error().full().c_str());
        return 1;
    }

    sim::ReceiverBatcher batcher(32);
    std::vector<receiver::ReceiverBatch> batches;
    for (int f = 0; f < frames; ++f) {
        for (const auto& datagram : generator.next_frame()) batcher.push(datagram, batches);
        // Flushing at the end of each frame, before the batches are processed, lets datagrams
        // still held by the batcher go out with their own frame instead of waiting for the next
        // one.
        batcher.flush(batches);
        for (const auto& batch : batches) {
            if (auto done = (*pipeline)->process_batch(batch); !done) {
                std::fprintf(stderr, "pipeline: %s\n", done.error().full().c_str());
                return 1;
            }
        }
        // The vector is reused for the next frame; without clearing it, the batches just processed
        // would go through the pipeline again.
        batches.clear();
        // Drains whatever is ready, because one simulated frame need not yield exactly one
        // published frame. The result is a holder around a pointer, hence the double dereference.
        while (auto frame = subscription->try_receive()) {
            if (auto status = (*rec)->record_frame(**frame); !status) {
                std::fprintf(stderr, "record: %s\n", status.error().full().c_str());
                return 1;
            }
        }
    }
    // Finalizing comes before the count and path are reported, so the message below appears only
    // once that step has succeeded. The count comes from the recorder, not from --frames.
    if (auto done = (*rec)->finalize(); !done) {
        std::fprintf(stderr, "finalize: %s\n", done.error().full().c_str());
        return 1;
    }
    std::printf("%llu frames recorded to %s\n",
                static_cast<unsigned long long>((*rec)->frames_recorded()),
                (*rec)->current_file_path().c_str());
    return 0;
}
