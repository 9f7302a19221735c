// halcyn-peaks-playback: replays a diagnostic peak capture through the point pipeline into
// a frame recording, as a live client would have assembled the frames from the same
// messages. Prints one JSON object with what it read and wrote.
//
//   halcyn-peaks-playback CAPTURE.hlcn OUTPUT.hlcn [--config FILE.json] [--overwrite]
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "halcyn_core/log.h"
#include "halcyn_recorder/recorder.h"
#include "recording_utils/hlcn_format.h"
#include "tarsel_config/load.h"
#include "tarsel_peaks/peak_capture_reader.h"
#include "tarsel_pipeline/points_pipeline.h"

namespace {

using namespace halcyn;

constexpr int kUsageError = 2;
// A subscriber that never waits: the pipeline drops the newest frame when the queue is
// full, and the frames are taken after every entry, so a whole capture's worth is room.
constexpr std::size_t kFrameQueue = 1024;

struct Arguments {
    std::string capture;
    std::string output;
    std::optional<std::string> config;
    bool overwrite = false;
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments args;
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--overwrite") {
            args.overwrite = true;
        } else if (arg == "--config" && i + 1 < argc) {
            args.config = argv[++i];
        } else if (arg.starts_with("-")) {
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return std::nullopt;
    args.capture = positional[0];
    args.output = positional[1];
    return args;
}

// One captured entry as the receiver would have batched it: peaks payloads in arrival
// order, or one heartbeat snapshot.
receiver::ReceiverBatch to_batch(const peaks::CaptureEntry& entry) {
    receiver::ReceiverBatch batch;
    if (entry.kind == peaks::CaptureEntry::Kind::State) {
        receiver::ReceiverItem item;
        item.kind = receiver::ItemKind::Heartbeat;
        std::copy_n(entry.payload.begin(), item.bytes.size(), item.bytes.begin());
        batch.push_back(item);
        return batch;
    }
    for (std::size_t i = 0; i < entry.message_count(); ++i) {
        receiver::ReceiverItem item;
        item.kind = receiver::ItemKind::Peaks;
        std::copy_n(entry.payload.begin() + i * contract::kPeaksPayloadSize,
                    contract::kPeaksPayloadSize, item.bytes.begin());
        batch.push_back(item);
    }
    return batch;
}

int fail(std::string_view what, const Error& error) {
    std::fprintf(stderr, "halcyn-peaks-playback: %.*s%s\n", static_cast<int>(what.size()),
                 what.data(), error.full().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse(argc, argv);
    if (!args) {
        std::fputs(
            "usage: halcyn-peaks-playback CAPTURE.hlcn OUTPUT.hlcn [--config FILE.json] "
            "[--overwrite]\n",
            stderr);
        return kUsageError;
    }
    (void)log::init();

    config::TarselConfig config;
    if (args->config) {
        auto loaded = config::load_from_json(*args->config);
        if (!loaded) return fail("", loaded.error());
        config = std::move(*loaded);
    }
    auto reader = peaks::PeakCaptureReader::open(args->capture);
    if (!reader) return fail("", reader.error());
    // A capture is profile Peaks, or Unspecified when it was written without frame
    // alignment; anything else holds no peaks to replay.
    const auto profile = static_cast<recording::ContentProfile>(reader->header().content_profile);
    if (profile != recording::ContentProfile::Peaks &&
        profile != recording::ContentProfile::Unspecified)
        return fail("", Error(fmt::format(
                            "{} is a {} log, not a peak capture", args->capture,
                            recording::content_profile_name(reader->header().content_profile))));
    auto pipeline = pipeline::PointsPipeline::create(config);
    if (!pipeline) return fail("", pipeline.error());
    auto subscription = (*pipeline)->subscribe(kFrameQueue);
    if (!subscription) return fail("", subscription.error());

    recorder::RecorderConfig recording;
    recording.output_path = args->output;
    recording.timestamp_filename = false;
    recording.overwrite = args->overwrite;
    auto rec = recorder::Recorder::create(recording);
    if (!rec) return fail("", rec.error());

    std::uint64_t peak_messages = 0, heartbeats = 0, points = 0;
    for (;;) {
        auto entry = reader->next();
        if (!entry) return fail("reading the capture: ", entry.error());
        if (!*entry) break;
        const auto batch = to_batch(**entry);
        if ((*entry)->kind == peaks::CaptureEntry::Kind::State)
            heartbeats += 1;
        else
            peak_messages += batch.size();
        if (auto done = (*pipeline)->process_batch(batch); !done)
            return fail("pipeline: ", done.error());
        while (auto frame = subscription->try_receive()) {
            points += (*frame)->points.size();
            if (auto status = (*rec)->record_frame(**frame); !status)
                return fail("recording: ", status.error());
        }
    }
    const auto frames = (*rec)->frames_recorded();
    const std::string path = (*rec)->current_file_path();
    if (auto done = (*rec)->finalize(); !done) return fail("recording: ", done.error());
    const nlohmann::json summary = {{"peak_messages", peak_messages},
                                    {"heartbeats", heartbeats},
                                    {"frames", frames},
                                    {"points", points},
                                    {"output", path}};
    std::puts(summary.dump().c_str());
    return 0;
}
