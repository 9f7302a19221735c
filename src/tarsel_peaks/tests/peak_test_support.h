#pragma once
// Shared helpers of the peak-capture tests: hand-made forwarded messages, a batch source
// that plays a script, and a temporary directory.
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "halcyn_core/bytes.h"
#include "halcyn_testing/temp_dir.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_interface_contract/peaks_message.h"
#include "tarsel_peaks/batch_source.h"
#include "tarsel_peaks/peak_capture_reader.h"

namespace halcyn::peaks::testing {

// A peaks message whose every byte depends on the ramp, so copies can be told apart.
inline ForwardedMessage peaks(std::uint16_t ramp) {
    ForwardedMessage m;
    m.kind = ForwardedKind::Peaks;
    for (std::size_t i = 0; i < kForwardedPeaksBytes; ++i)
        m.bytes[i] = static_cast<std::uint8_t>(ramp * 7 + i);
    le::store(&m.bytes[contract::peaks_offset::kRampCount], ramp);
    return m;
}

// A heartbeat snapshot; raw frame rate 20 (10 fps) gives a usable ramp window, 0 none.
inline ForwardedMessage heartbeat(std::uint64_t frame, std::uint8_t raw_frame_rate = 20) {
    ForwardedMessage m;
    m.kind = ForwardedKind::Heartbeat;
    auto snapshot = types::default_snapshot();
    snapshot[types::snap::kFrameRate] = raw_frame_rate;
    le::store<std::uint16_t>(&snapshot[types::snap::kHfov], 450);
    le::store<std::uint64_t>(&snapshot[types::snap::kTotalFrameCount], frame);
    m.bytes = snapshot;
    return m;
}

// Plays a script of batches and actions; after the script, reports Closed (or times out
// forever when `then_closed` is false, which only a stop request ends).
class ScriptedSource final : public BatchSource {
  public:
    using Step = std::variant<ForwardedBatch, std::function<void()>>;
    ScriptedSource(std::vector<Step> steps, bool then_closed = true)
        : steps_(steps.begin(), steps.end()), then_closed_(then_closed) {}

    NextBatch next(std::chrono::milliseconds) override {
        while (!steps_.empty()) {
            Step step = std::move(steps_.front());
            steps_.pop_front();
            if (auto* action = std::get_if<std::function<void()>>(&step)) {
                (*action)();
                continue;
            }
            return {NextBatch::Kind::Batch, std::get<ForwardedBatch>(std::move(step))};
        }
        return {then_closed_ ? NextBatch::Kind::Closed : NextBatch::Kind::Timeout, {}};
    }

  private:
    std::deque<Step> steps_;
    bool then_closed_;
};

// The entries of a capture file, in order.
inline std::vector<CaptureEntry> read_capture(const std::string& path) {
    std::vector<CaptureEntry> out;
    auto reader = PeakCaptureReader::open(path);
    if (!reader) return out;
    while (auto entry = reader->next()) {
        if (!*entry) break;
        out.push_back(std::move(**entry));
    }
    return out;
}

// The ramp counts of a peaks entry, in order (none for a state entry).
inline std::vector<std::uint16_t> ramps_of(const CaptureEntry& entry) {
    std::vector<std::uint16_t> ramps;
    if (entry.kind != CaptureEntry::Kind::Peaks) return ramps;
    for (std::size_t i = 0; i < entry.message_count(); ++i)
        ramps.push_back(le::load<std::uint16_t>(
            &entry.payload[i * kForwardedPeaksBytes + contract::peaks_offset::kRampCount]));
    return ramps;
}

using halcyn::testing::TempDir;

}  // namespace halcyn::peaks::testing
