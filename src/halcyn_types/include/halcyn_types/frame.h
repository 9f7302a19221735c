#pragma once
// The frame every consumer receives: the points of one mirror sweep, the sensor-state
// snapshot of its time and the host-side context. Immutable once built and shared by
// reference (FramePtr) between the pipeline, queues, the recorder and Python objects.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halcyn/records.h"
#include "halcyn_core/bytes.h"
#include "halcyn_core/error.h"
#include "halcyn_types/snapshot.h"

namespace halcyn::types {

enum class StateKind : std::uint8_t { None = 0, Carried = 1, Stateless = 2 };

// Raw host state: 21 bytes, packed, little-endian (state_age_frames i16, dropped_ramps u16,
// sync_valid u8, sync_offset_ns i64, sync_jitter_ns u32, sync_round_trip_ns u32).
inline constexpr std::size_t kHostStateRawSize = 21;
using HostStateRaw = std::array<std::uint8_t, kHostStateRawSize>;
namespace host_offset {
inline constexpr std::size_t kStateAgeFrames = 0;
inline constexpr std::size_t kDroppedRamps = 2;
inline constexpr std::size_t kSyncValid = 4;
inline constexpr std::size_t kSyncOffsetNs = 5;
inline constexpr std::size_t kSyncJitterNs = 13;
inline constexpr std::size_t kSyncRoundTripNs = 17;
}  // namespace host_offset
static_assert(host_offset::kSyncRoundTripNs + 4 == kHostStateRawSize);
static_assert(kHostStateRawSize == HALCYN_HOST_STATE_RAW_SIZE);
static_assert(kSnapshotSize == HALCYN_STATE_SNAPSHOT_SIZE);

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

// ---- host state -------------------------------------------------------------------------
HalcynHostState host_state_from_raw(const HostStateRaw& raw);
HostStateRaw host_state_to_raw(const HalcynHostState& state);
// (frame counter of the frame) - (frame counter of the snapshot's heartbeat), saturated to
// the signed 16-bit range.
std::int16_t state_age_frames(std::uint64_t frame_counter, std::uint64_t snapshot_frame_counter);
// The host state the pipeline stamps on a finished frame: the sync values of the published
// time-sync state with negative jitter / round trip clamped to 0 and large ones to
// 4294967295.
HalcynHostState stamp_host_state(std::int16_t state_age, std::uint16_t dropped_ramps,
                                 const HalcynTimeSyncState& sync);

// The frame index a recording reader reconstructs: low 32 bits of the snapshot's
// total_frame_count plus state_age_frames, in wrapping 32-bit arithmetic.
std::uint32_t reconstruct_frame_index(std::uint64_t total_frame_count,
                                      std::int16_t state_age_frames);
std::uint32_t reconstruct_frame_index(const StateSnapshot& snapshot,
                                      const HostStateRaw& host_state);

// ---- meta record ------------------------------------------------------------------------
// The default meta: default snapshot, zero host state, kind 0, zero timestamps, no points.
HalcynFrameMeta default_frame_meta();
// Everything of `frame` but its points; num_points = the point count.
HalcynFrameMeta frame_meta(const Frame& frame);
// A frame from a meta record and its points (the meta's num_points is not consulted). State
// kinds beyond 2 are kept as given; the meta's bytes are taken unchanged.
Frame frame_from_meta(const HalcynFrameMeta& meta, std::vector<HalcynPoint> points);

// Device id of a snapshot / frame ("TSL-30-005", "SIM-SW", "Unknown").
std::string device_id(const StateSnapshot& snapshot);
inline std::string device_id(const Frame& frame) {
    return device_id(frame.snapshot);
}

// ---- points -----------------------------------------------------------------------------
inline constexpr std::uint8_t kValidDropReason = 1;
inline bool is_valid(const HalcynPoint& point) {
    return point.drop_reason == kValidDropReason;
}
std::size_t count_valid(std::span<const HalcynPoint> points);
std::vector<HalcynPoint> valid_points(std::span<const HalcynPoint> points);

inline std::uint16_t user_data(const HalcynPoint& point) {
    return le::load<std::uint16_t>(point.user_data);
}
inline void set_user_data(HalcynPoint& point, std::uint16_t value) {
    le::store(point.user_data, value);
}

// Smallest range that names a position in a Cartesian edit (2^-23).
inline constexpr float kMinCartesianRange = 1.1920929e-7f;

struct Xyz {
    float x;
    float y;
    float z;
};
// x = r cos(el) cos(az), y = r cos(el) sin(az), z = r sin(el), in 32-bit floats
// (+x forward, +y left, +z up): the float products of r and the correctly rounded float sine
// and cosine. The scalar reference of write_xyz().
Xyz to_cartesian(const HalcynPoint& point);

// Which rows write_xyz() produces.
struct XyzRows {
    bool with_doppler = false;  // [x, y, z, doppler_mps] instead of [x, y, z]
    bool valid_only = false;    // only the points with drop_reason 1, in frame order
};
// The Cartesian rows of many points at once, written contiguously to `out` (room for 3 or 4
// floats per row); returns the number of rows. Vectorised where the CPU allows; every value
// is within 2 units in the last place of to_cartesian() (most are equal to it).
std::size_t write_xyz(std::span<const HalcynPoint> points, float* out, XyzRows rows = {});
// Rewrites range, azimuth and elevation from [x, y, z] in 32-bit floats. A point whose
// range is NaN, infinite or below 2^-23 names no position and stores 0, 0, 0.
void set_cartesian(HalcynPoint& point, float x, float y, float z);

// ---- matrix form ------------------------------------------------------------------------
// The 12 float64 columns of points(): range_m, azimuth_rad, elevation_rad (x, y, z in the
// Cartesian basis), doppler_mps, snr, calibrated_reflectance, timestamp_nanosecs,
// azimuth_idx, elevation_idx, drop_reason, combine_method, user_data.
inline constexpr std::size_t kPointColumns = 12;
const std::array<std::string_view, kPointColumns>& points_columns(bool cartesian);

// One row of the matrix for `point` (every field widens exactly; Cartesian widens the
// float32 x, y, z).
void point_to_row(const HalcynPoint& point, bool cartesian, double* row);
// The rows of all `points` (or of the valid ones), kPointColumns doubles each, written
// contiguously to `out`, with the Cartesian geometry of write_xyz(); returns the row count.
std::size_t write_point_rows(std::span<const HalcynPoint> points, bool cartesian, bool valid_only,
                             double* out);

// One point from one matrix row of kPointColumns values. Fails with "{column} must be an
// integer in 0..={max}, got {value}" for an integer column that does not hold an exact
// in-range integer.
Result<HalcynPoint> point_from_row(const double* row, bool cartesian);

// A view of a caller's 2-D float64 matrix; strides in bytes, as NumPy gives them.
struct MatrixView {
    const double* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t col_stride = sizeof(double);

    double at(std::size_t r, std::size_t c) const {
        const auto* base = reinterpret_cast<const char*>(data);
        return *reinterpret_cast<const double*>(base + static_cast<std::ptrdiff_t>(r) * row_stride +
                                                static_cast<std::ptrdiff_t>(c) * col_stride);
    }
};

// All rows as points. Fails with "matrix must have 12 columns (the points() layout), got
// {}" for a wrong column count and with "matrix row {}: {row message}" at the first bad row.
Result<std::vector<HalcynPoint>> points_from_matrix(const MatrixView& matrix, bool cartesian);
// Convenience for a C-contiguous row-major matrix.
Result<std::vector<HalcynPoint>> points_from_matrix(const double* data, std::size_t rows,
                                                    std::size_t cols, bool cartesian);

// A new frame with `points`, everything else copied from `frame`.
FramePtr with_points(const Frame& frame, std::vector<HalcynPoint> points);

}  // namespace halcyn::types
