#pragma once
// Last stage of the points pipeline: collects the points of one mirror sweep into a frame
// and completes it at the sweep's EndOfFrame, stamping the host-side context (state age,
// dropped ramps, time-sync health). While the sensor sends heartbeats but no ramps, the
// pipeline asks it for point-less frames that carry a heartbeat's state.
//
// Completed frames are returned to the caller, which publishes them.
#include <cstdint>
#include <memory>
#include <vector>

#include "halcyn/records.h"
#include "halcyn_types/frame.h"
#include "halcyn_types/snapshot.h"
#include "tarsel_dsp/pipeline_items.h"
#include "tarsel_pipeline/shared_handles.h"

namespace halcyn::pipeline {

inline constexpr const char* kFrameAssemblerTarget = "tarsel_pipeline::frame_assembler";

// Point timestamps count whole ramps of 16.384 us from the frame start.
inline constexpr std::uint32_t kNanosecondsPerRamp = 16384;

// The raw 21-byte host state of a frame completed with index `frame_index` from a snapshot
// with heartbeat frame counter `snapshot_frame_counter`: state age (computed in 32 bits,
// saturated to 16), dropped ramps and, when given, the time-sync health.
types::HostStateRaw make_host_state(std::uint32_t frame_index, std::uint64_t snapshot_frame_counter,
                                    std::uint16_t dropped_ramps,
                                    const HalcynTimeSyncState* time_sync);

class FrameAssembler {
  public:
    // `time_sync` may be null (no time synchronisation runs, e.g. an observer-only client).
    FrameAssembler(bool diagnostic_mode, std::shared_ptr<const TimeSyncCell> time_sync);

    // The raw heartbeat that a frame started from now will carry.
    void set_current_snapshot(const types::StateSnapshot& snapshot) {
        current_snapshot_ = snapshot;
    }

    // Adds a PointBlock's points, or completes the frame at an EndOfFrame. Returns the
    // completed frame, or null.
    types::FramePtr process(const dsp::PipelineItem& item);

    // A point-less frame from a heartbeat snapshot, unless a frame is accumulating (then
    // null, with a debug line).
    types::FramePtr state_only_frame(const types::StateSnapshot& heartbeat);

    bool accumulating() const { return accumulating_; }
    std::uint64_t frames_assembled() const { return frames_assembled_; }
    std::uint64_t points_assembled() const { return points_assembled_; }

    // Logs "FrameAssembler shutting down" and the totals.
    void report() const;

  private:
    void add_block(const dsp::PointBlock& block);
    types::FramePtr complete(std::uint32_t frame_index, std::uint16_t dropped_ramps);

    bool diagnostic_mode_;
    std::shared_ptr<const TimeSyncCell> time_sync_;
    types::StateSnapshot current_snapshot_ = types::default_snapshot();

    // The frame under construction.
    bool accumulating_ = false;
    std::vector<HalcynPoint> points_;
    types::StateSnapshot frame_snapshot_ = types::default_snapshot();
    std::int64_t timestamp_seconds_ = 0;
    std::uint32_t timestamp_nanoseconds_ = 0;

    std::uint64_t frames_assembled_ = 0;
    std::uint64_t points_assembled_ = 0;
};

}  // namespace halcyn::pipeline
