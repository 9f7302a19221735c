#include "tarsel_pipeline/frame_assembler.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "halcyn_core/bytes.h"
#include "halcyn_core/log.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::pipeline {

namespace {

// Fills `out` field by field where it lies in the frame: a record built aside and copied
// in is read back before its narrow stores have landed, which stalls every point.
void fill_point(const dsp::CombinedPoint& point, std::uint16_t ramp_count, HalcynPoint& out) {
    out.range_m = point.range_m;
    out.azimuth_rad = point.azimuth_rad;
    out.elevation_rad = point.elevation_rad;
    out.doppler_mps = point.speed_mps;
    out.snr = point.snr;
    out.calibrated_reflectance = point.reflectance_db;
    out.timestamp_nanosecs = std::uint32_t{ramp_count} * kNanosecondsPerRamp;
    out.azimuth_idx = point.azimuth_index;
    out.elevation_idx = point.elevation_row;
    out.drop_reason = std::to_underlying(point.drop_reason);
    out.combine_method = std::to_underlying(point.combine_method);
    out.user_data[0] = 0;
    out.user_data[1] = 0;
}

// The frame's point record carries the codes as bytes; "valid" is the same code on both sides.
static_assert(std::to_underlying(dsp::DropReason::kValid) == types::kValidDropReason);

}  // namespace

types::HostStateRaw make_host_state(std::uint32_t frame_index, std::uint64_t snapshot_frame_counter,
                                    std::uint16_t dropped_ramps,
                                    const HalcynTimeSyncState* time_sync) {
    // The age wraps like the 32-bit frame index does, then saturates to 16 bits.
    const auto age =
        static_cast<std::int32_t>(frame_index - static_cast<std::uint32_t>(snapshot_frame_counter));
    const auto age16 = static_cast<std::int16_t>(std::clamp<std::int32_t>(
        age, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
    // Without a time-sync state the sync fields stay zero ("never measured").
    const HalcynTimeSyncState no_sync{};
    return types::host_state_to_raw(
        types::stamp_host_state(age16, dropped_ramps, time_sync ? *time_sync : no_sync));
}

FrameAssembler::FrameAssembler(bool diagnostic_mode, std::shared_ptr<const TimeSyncCell> time_sync)
    : diagnostic_mode_(diagnostic_mode), time_sync_(std::move(time_sync)) {}

types::FramePtr FrameAssembler::process(const dsp::PipelineItem& item) {
    return std::visit(
        [&](const auto& value) -> types::FramePtr {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, dsp::PointBlock>) {
                add_block(value);
            } else if constexpr (std::is_same_v<T, dsp::EndOfFrame>) {
                // No frame without a block: an EndOfFrame right after another one is empty.
                if (accumulating_) return complete(value.frame_index, value.dropped_ramps);
            } else if constexpr (std::is_same_v<T, dsp::PeakPairBlock>) {
                HLOG_ERROR(kFrameAssemblerTarget,
                           "FrameAssembler received unexpected PeakPairBlock — should have "
                           "been converted upstream");
            }
            // FrameGap: the lost pairs simply have no points.
            return nullptr;
        },
        item);
}

void FrameAssembler::add_block(const dsp::PointBlock& block) {
    if (!accumulating_) {
        accumulating_ = true;
        frame_snapshot_ = current_snapshot_;
        timestamp_seconds_ = static_cast<std::int64_t>(
            std::min(block.timestamp_seconds, contract::kMaxTimestampSeconds));
        timestamp_nanoseconds_ = block.timestamp_nanoseconds;
    }
    for (const auto& point : block.points) {
        if (diagnostic_mode_ || point.drop_reason == dsp::DropReason::kValid) {
            fill_point(point, block.ramp_count, points_.emplace_back());
        }
    }
}

types::FramePtr FrameAssembler::state_only_frame(const types::StateSnapshot& heartbeat) {
    if (accumulating_) {
        HLOG_DEBUG(kFrameAssemblerTarget,
                   "State-only frame skipped: a frame is still accumulating");
        return nullptr;
    }
    frame_snapshot_ = heartbeat;
    const types::DspTimestamp timestamp = types::snapshot_dsp_timestamp(heartbeat);
    timestamp_seconds_ = timestamp.seconds;
    timestamp_nanoseconds_ = timestamp.nanoseconds;
    return complete(static_cast<std::uint32_t>(types::snapshot_total_frame_count(heartbeat)), 0);
}

types::FramePtr FrameAssembler::complete(std::uint32_t frame_index, std::uint16_t dropped_ramps) {
    std::optional<HalcynTimeSyncState> time_sync;
    if (time_sync_) {
        // A broken time-sync lock costs only the sync fields of the host state.
        if (auto value = time_sync_->read()) time_sync = *value;
    }

    auto frame = std::make_shared<types::Frame>();
    const std::size_t point_count = points_.size();
    // A frame without points keeps the collecting buffer (and its capacity) here rather
    // than carrying an empty allocation around.
    if (point_count > 0) {
        frame->points = std::move(points_);
        // Size the next frame's buffer like this one so that a steady stream does not
        // regrow it point by point.
        points_ = std::vector<HalcynPoint>();
        points_.reserve(point_count);
    }
    frame->timestamp_seconds = timestamp_seconds_;
    frame->timestamp_nanoseconds = timestamp_nanoseconds_;
    frame->frame_index = frame_index;
    frame->snapshot = frame_snapshot_;
    frame->state_kind = types::StateKind::Carried;
    frame->host_state =
        make_host_state(frame_index, types::snapshot_total_frame_count(frame_snapshot_),
                        dropped_ramps, time_sync ? &*time_sync : nullptr);

    ++frames_assembled_;
    points_assembled_ += point_count;
    HLOG_TRACE(kFrameAssemblerTarget, "Frame {} assembled: {} points", frame_index, point_count);

    frame_snapshot_ = types::default_snapshot();
    timestamp_seconds_ = 0;
    timestamp_nanoseconds_ = 0;
    accumulating_ = false;
    return frame;
}

void FrameAssembler::report() const {
    HLOG_INFO(kFrameAssemblerTarget, "FrameAssembler shutting down");
    HLOG_INFO(kFrameAssemblerTarget, "  Total frames assembled: {}", frames_assembled_);
    HLOG_INFO(kFrameAssemblerTarget, "  Total points assembled: {}", points_assembled_);
}

}  // namespace halcyn::pipeline
