#pragma once
// One capture of the background: the peak records of every channel, taken from the raw
// stream through the peak-dump tee until enough are in or the deadline passes.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <asio/awaitable.hpp>

#include "tarsel_calibration/default_weights.h"
#include "tarsel_peaks/peak_dump_control.h"

namespace halcyn::background_noise {

// Records (8 per peaks message) a capture wants.
inline constexpr std::size_t kCaptureTarget = 100'000;
inline constexpr std::size_t kCollectorReserve = kCaptureTarget / calibration::kChannels;

struct ChannelCollector {
    ChannelCollector() {
        bins.reserve(kCollectorReserve);
        magnitudes.reserve(kCollectorReserve);
    }
    std::vector<std::uint16_t> bins;
    std::vector<std::uint32_t> magnitudes;  // mag_peak, paired with bins by position
    std::uint32_t max_noise = 0;            // largest raw noise field
};

struct BackgroundCapture {
    std::array<ChannelCollector, calibration::kChannels> channels;
    std::size_t total = 0;  // records
};

// Adds the peak records of a forwarded batch (heartbeat items are skipped; the receiver
// forwards a heartbeat's embedded ramp as a peaks item of its own). Every record counts,
// also one without a peak.
void collect_batch(const peaks::ForwardedBatch& batch, BackgroundCapture& capture);

// Installs a sink of its own in `control`, collects whole batches until kCaptureTarget
// records are in, the deadline passes or the tee closes the sink, and then withdraws it.
asio::awaitable<BackgroundCapture> capture_background(peaks::PeakDumpControl& control,
                                                      std::chrono::milliseconds deadline);

}  // namespace halcyn::background_noise
