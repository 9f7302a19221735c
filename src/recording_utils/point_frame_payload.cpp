/*
 * Converts frames to and from entry payloads. A fixed 180-byte head carries the state, and the
 * point records follow it directly. On a little-endian host points move as raw memory; elsewhere
 * they go field by field at the same offsets, so both paths give the same bytes. Decoding fills
 * the frame from the head, derives the point count from the payload size and copies either all
 * points or only the valid ones. The head and count helpers also serve callers that read the
 * records into a frame themselves.
 */
#include "recording_utils/point_frame_payload.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "halcyn_core/bytes.h"

namespace halcyn::recording {
namespace {

// Point records are stored exactly as they lie in memory on a little-endian host, so whole
// runs of them move with one copy.
constexpr bool kPointsAreWireLayout = std::endian::native == std::endian::little;

// The offsets below have to match the memory layout of HalcynPoint, since the other branch copies
// the struct whole. A changed field means changing both branches' assumptions here and in
// load_point.
void store_point(std::uint8_t* p, const HalcynPoint& point) {
    if constexpr (kPointsAreWireLayout) {
        std::memcpy(p, &point, kPointRecordSize);
    } else {
        le::store(p + 0, point.range_m);
        le::store(p + 4, point.azimuth_rad);
        le::store(p + 8, point.elevation_rad);
        le::store(p + 12, point.doppler_mps);
        le::store(p + 16, point.snr);
        le::store(p + 20, point.calibrated_reflectance);
        le::store(p + 24, point.timestamp_nanosecs);
        le::store(p + 28, point.azimuth_idx);
        le::store(p + 30, point.elevation_idx);
        // Moved as raw bytes without reordering; the validity test in decode_point_frame looks at
        // a single byte at this offset.
        std::memcpy(p + 32, &point.drop_reason, 4);
    }
}

// memcpy accepts any address, so this also serves payloads that are not aligned for HalcynPoint.
HalcynPoint load_point(const std::uint8_t* p) {
    HalcynPoint point;
    if constexpr (kPointsAreWireLayout) {
        std::memcpy(&point, p, kPointRecordSize);
    } else {
        point.range_m = le::load<float>(p + 0);
        point.azimuth_rad = le::load<float>(p + 4);
        point.elevation_rad = le::load<float>(p + 8);
        point.doppler_mps = le::load<float>(p + 12);
        point.snr = le::load<float>(p + 16);
        point.calibrated_reflectance = le::load<float>(p + 20);
        point.timestamp_nanosecs = le::load<std::uint32_t>(p + 24);
        point.azimuth_idx = le::load<std::uint16_t>(p + 28);
        point.elevation_idx = le::load<std::uint16_t>(p + 30);
        std::memcpy(&point.drop_reason, p + 32, 4);
    }
    return point;
}

// Appends `n` stored records to `points`. In the stored form they are the in-memory
// records, and an aligned payload is read in place.
void append_points(const std::uint8_t* records, std::size_t n, std::vector<HalcynPoint>& points) {
    if constexpr (kPointsAreWireLayout) {
        // Records start 180 bytes into the payload, a multiple of the 4-byte alignment, so it is
        // the caller's buffer that decides. A misaligned one takes the loop below, as reading
        // through the cast pointer would be undefined.
        if (reinterpret_cast<std::uintptr_t>(records) % alignof(HalcynPoint) == 0) {
            const auto* first = reinterpret_cast<const HalcynPoint*>(records);
            points.insert(points.end(), first, first + n);
            return;
        }
    }
    points.reserve(points.size() + n);
    for (std::size_t i = 0; i < n; ++i)
        points.push_back(load_point(records + i * kPointRecordSize));
}

}  // namespace

// Replaces what `out` held instead of appending: two points leave exactly 72 bytes, and no points
// leave it empty.
void serialize_points(std::span<const HalcynPoint> points, std::vector<std::uint8_t>& out) {
    out.resize(points.size() * kPointRecordSize);
    for (std::size_t i = 0; i < points.size(); ++i)
        store_point(out.data() + i * kPointRecordSize, points[i]);
}

// The distinction between None and Stateless is not stored, so a frame of kind None comes back
// from decoding as Stateless.
PayloadFormat point_frame_format(const types::Frame& frame) {
    return frame.state_kind == types::StateKind::Carried ? PayloadFormat::PointFrame
                                                         : PayloadFormat::StatelessPointFrame;
}

bool points_are_stored_form() {
    return kPointsAreWireLayout;
}

// Writes all 180 bytes: 0 to 153 snapshot, 154 and 155 zero, 156 to 176 host state, 177 to 179
// zero. Callers pass an uninitialised array, so a skipped byte would put stray memory into the
// file.
void fill_point_frame_head(const types::StateSnapshot& snapshot,
                           const types::HostStateRaw& host_state, PointFrameHead& head) {
    std::uint8_t* p = head.data();
    std::memcpy(p + kFrameSnapshotOffset, snapshot.data(), types::kSnapshotSize);
    std::memset(p + types::kSnapshotSize, 0, 2);
    std::memcpy(p + kFrameHostStateOffset, host_state.data(), types::kHostStateRawSize);
    std::memset(p + kFrameHostStateOffset + types::kHostStateRawSize, 0, 3);
}

void serialize_point_frame(const types::Frame& frame, std::vector<std::uint8_t>& out) {
    const std::size_t n = frame.points.size();
    // Three points give 180 + 108 = 288 bytes. The size is a multiple of 4 for any point count, so
    // the log writer adds no padding to these payloads.
    out.resize(kFramePointsOffset + n * kPointRecordSize);
    std::uint8_t* p = out.data();
    PointFrameHead head;
    fill_point_frame_head(frame.snapshot, frame.host_state, head);
    std::memcpy(p, head.data(), head.size());
    if constexpr (kPointsAreWireLayout) {
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n > 0) std::memcpy(p + kFramePointsOffset, frame.points.data(), n * kPointRecordSize);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            store_point(p + kFramePointsOffset + i * kPointRecordSize, frame.points[i]);
    }
}

// The timestamps come from the entry header because the payload's head has none, and the points
// are left empty for the caller to add.
types::Frame decode_point_frame_head(const EntryHeader& entry, const PointFrameHead& head) {
    types::Frame frame;
    std::memcpy(frame.snapshot.data(), head.data() + kFrameSnapshotOffset, types::kSnapshotSize);
    std::memcpy(frame.host_state.data(), head.data() + kFrameHostStateOffset,
                types::kHostStateRawSize);
    frame.state_kind = entry.payload_format == static_cast<std::uint16_t>(PayloadFormat::PointFrame)
                           ? types::StateKind::Carried
                           : types::StateKind::Stateless;
    frame.timestamp_seconds = static_cast<std::int64_t>(entry.timestamp_seconds);
    frame.timestamp_nanoseconds = entry.timestamp_nanoseconds;
    // The frame index is recomputed from the state bytes, so both copies above have to be done
    // first.
    frame.frame_index = types::reconstruct_frame_index(frame.snapshot, frame.host_state);
    return frame;
}

// Below 180 bytes the unsigned subtraction would wrap to a huge count, so decode_point_frame
// checks the size first. A payload of 262 bytes leaves 82 after the head, which is 2 whole
// records.
std::size_t point_record_count(std::size_t payload_size) {
    return (payload_size - kFramePointsOffset) / kPointRecordSize;
}

// With 262 bytes, 10 are left after two records, so a point was cut off; with 254 only 2 are left,
// which counts as padding.
bool leaves_partial_point(std::size_t payload_size) {
    // Up to 3 bytes are the entry's padding; more means a point was cut off.
    return (payload_size - kFramePointsOffset) % kPointRecordSize > kPayloadAlignment - 1;
}

void remove_invalid_points(std::vector<HalcynPoint>& points) {
    // Finding the first invalid point separately lets a frame without any return untouched, and
    // spares the points before it from being moved.
    const auto first_invalid = std::find_if(
        points.begin(), points.end(), [](const HalcynPoint& p) { return !types::is_valid(p); });
    if (first_invalid == points.end()) return;
    points.erase(std::remove_if(first_invalid, points.end(),
                                [](const HalcynPoint& p) { return !types::is_valid(p); }),
                 points.end());
    // A frame of mostly dropped points (a diagnostic capture) should not hold on to the
    // storage of all of them for its whole life.
    if (points.size() < points.capacity() / 2) points.shrink_to_fit();
}

Result<DecodedFrame> decode_point_frame(const EntryHeader& entry,
                                        std::span<const std::uint8_t> payload,
                                        bool keep_invalid_points) {
    if (payload.size() < kFramePointsOffset) {
        return failf("PointFrame payload is {} bytes, need at least {}", payload.size(),
                     kFramePointsOffset);
    }
    DecodedFrame decoded;
    PointFrameHead head;
    std::memcpy(head.data(), payload.data(), head.size());
    decoded.frame = decode_point_frame_head(entry, head);
    types::Frame& frame = decoded.frame;

    const std::size_t count = point_record_count(payload.size());
    // A cut-off point only sets this flag; the complete records before it are still decoded.
    decoded.partial_trailing_point = leaves_partial_point(payload.size());
    const std::uint8_t* records = payload.data() + kFramePointsOffset;
    if (keep_invalid_points) {
        append_points(records, count, frame.points);
        return decoded;
    }
    constexpr std::size_t kDropReasonOffset = offsetof(HalcynPoint, drop_reason);
    // Tests the stored byte in place, so dropped points are rejected without being built.
    const auto is_valid_record = [&](std::size_t i) {
        return records[i * kPointRecordSize + kDropReasonOffset] == types::kValidDropReason;
    };
    // A first pass counts the valid records so the vector is allocated once at its exact size. The
    // count also ends the copy loop early, leaving trailing invalid records unvisited.
    std::size_t valid = 0;
    for (std::size_t i = 0; i < count; ++i) valid += is_valid_record(i) ? 1 : 0;
    frame.points.reserve(valid);
    // Runs of valid records move with one copy each (a recording without dropped points is a
    // single run), straight from the payload and without zero-filling the points first.
    for (std::size_t i = 0; i < count && frame.points.size() < valid;) {
        if (!is_valid_record(i)) {
            ++i;
            continue;
        }
        // Extends the run to the first invalid record or the end. For valid, valid, invalid, valid
        // it copies records 0 and 1 together, steps over 2 and then copies 3.
        std::size_t end = i + 1;
        while (end < count && is_valid_record(end)) ++end;
        append_points(records + i * kPointRecordSize, end - i, frame.points);
        i = end;
    }
    return decoded;
}

}  // namespace halcyn::recording
