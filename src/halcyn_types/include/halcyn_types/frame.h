#pragma once
// The frame every consumer receives: the points of one mirror sweep, the sensor-state
// snapshot of its time and the host-side context. Immutable once built and shared by
// reference (FramePtr) between the pipeline, queues, the recorder and Python objects.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "halcyn/records.h"
#include "halcyn_types/snapshot.h"

namespace halcyn::types {

enum class StateKind : std::uint8_t { None = 0, Carried = 1, Stateless = 2 };

// Raw host state: 21 bytes, packed, little-endian (state_age_frames i16, dropped_ramps u16,
// sync_valid u8, sync_offset_ns i64, sync_jitter_ns u32, sync_round_trip_ns u32).
inline constexpr std::size_t kHostStateRawSize = 21;
using HostStateRaw = std::array<std::uint8_t, kHostStateRawSize>;

struct Frame {
    std::vector<HalcynPoint> points;
    std::int64_t timestamp_seconds = 0;
    std::uint32_t timestamp_nanoseconds = 0;
    std::uint32_t frame_index = 0;
    StateSnapshot snapshot = default_snapshot();
    StateKind state_kind = StateKind::None;
    HostStateRaw host_state{};

    bool carries_state() const { return state_kind == StateKind::Carried; }
};

using FramePtr = std::shared_ptr<const Frame>;

}  // namespace halcyn::types
