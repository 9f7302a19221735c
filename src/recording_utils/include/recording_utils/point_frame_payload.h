#pragma once
// The point-frame payload of a .hlcn entry: 154 snapshot bytes, 2 zero bytes, the 21
// host-state bytes, 3 zero bytes, then the 36-byte point records in frame order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "halcyn_core/error.h"
#include "halcyn_types/frame.h"
#include "recording_utils/hlcn_format.h"

namespace halcyn::recording {

inline constexpr std::size_t kFrameSnapshotOffset = 0;
inline constexpr std::size_t kFrameHostStateOffset = 156;
inline constexpr std::size_t kFramePointsOffset = 180;
inline constexpr std::size_t kPointRecordSize = sizeof(HalcynPoint);
static_assert(kFrameSnapshotOffset + types::kSnapshotSize + 2 == kFrameHostStateOffset);
static_assert(kFrameHostStateOffset + types::kHostStateRawSize + 3 == kFramePointsOffset);
static_assert(kPointRecordSize == 36);
// The most points one entry can hold under the entry cap.
inline constexpr std::uint64_t kMaxPointsPerFrame =
    (kMaxEntryPayload - kFramePointsOffset) / kPointRecordSize;

// The entry format a frame is stored as: PointFrame when it carries state, otherwise
// StatelessPointFrame (state kinds None and Stateless alike).
PayloadFormat point_frame_format(const types::Frame& frame);

// The first 180 bytes of the payload: snapshot, host state and their zero fill.
using PointFrameHead = std::array<std::uint8_t, kFramePointsOffset>;
void fill_point_frame_head(const types::StateSnapshot& snapshot,
                           const types::HostStateRaw& host_state, PointFrameHead& head);

// The stored form of `points` (36 little-endian bytes each) into `out`.
void serialize_points(std::span<const HalcynPoint> points, std::vector<std::uint8_t>& out);

// Serialises `frame` into `out` (resized; its capacity is reused across calls).
void serialize_point_frame(const types::Frame& frame, std::vector<std::uint8_t>& out);

// True when the in-memory point array is byte for byte the stored form, so a writer can
// hand the frame's points to the file without serialising them.
bool points_are_stored_form();

struct DecodedFrame {
    types::Frame frame;
    // The payload's size left a partial trailing point, which was ignored.
    bool partial_trailing_point = false;
};

// Decodes a PointFrame or StatelessPointFrame payload of `entry`. With `keep_invalid_points`
// false only points whose drop_reason is 1 are kept, in frame order.
Result<DecodedFrame> decode_point_frame(const EntryHeader& entry,
                                        std::span<const std::uint8_t> payload,
                                        bool keep_invalid_points);

// The parts of decode_point_frame, for a reader that puts the point records straight into the
// frame (possible where points_are_stored_form()):
// everything of the frame but its points, from the entry header and the payload's head;
types::Frame decode_point_frame_head(const EntryHeader& entry, const PointFrameHead& head);
// the number of whole point records a payload of `payload_size` (>= 180) bytes holds, and
// whether more than the entry padding is left after them (a cut-off point);
std::size_t point_record_count(std::size_t payload_size);
bool leaves_partial_point(std::size_t payload_size);
// and the removal of the points whose drop_reason is not 1, keeping the order of the rest.
void remove_invalid_points(std::vector<HalcynPoint>& points);

}  // namespace halcyn::recording
