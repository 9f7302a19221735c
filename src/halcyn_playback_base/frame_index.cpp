/*
 * Builds the list of frames in a recording from its entry headers and uses it to move playback to
 * a frame by number or by time. All seeks end in seek_to_position, which moves the reader and the
 * frame counter together.
 */
#include "frame_index.h"

#include <algorithm>
#include <limits>

#include "recording_utils/point_frame_payload.h"

namespace halcyn::playback {

// The format alone is not enough: an entry too short to reach the point data is no frame, and
// counting it would shift the numbers of all later frames.
bool is_frame_entry(const recording::EntryHeader& header) {
    constexpr auto kPointFrame = static_cast<std::uint16_t>(recording::PayloadFormat::PointFrame);
    constexpr auto kStateless =
        static_cast<std::uint16_t>(recording::PayloadFormat::StatelessPointFrame);
    return (header.payload_format == kPointFrame || header.payload_format == kStateless) &&
           header.data_size >= recording::kFramePointsOffset;
}

// A failed scan returns its error and discards the frames collected so far.
Result<std::vector<IndexedFrame>> index_frames(const recording::LogReader& reader) {
    std::vector<IndexedFrame> index;
    auto scanned = reader.scan_entries([&](const recording::EntryLocation& entry) {
        if (!is_frame_entry(entry.header)) return;
        // Decoding turns the stored seconds into the frame's signed field the same way.
        index.push_back(
            {.offset = entry.offset,
             .timestamp_seconds = static_cast<std::int64_t>(entry.header.timestamp_seconds),
             .timestamp_nanoseconds = entry.header.timestamp_nanoseconds});
    });
    if (!scanned) return fail(scanned.error());
    return index;
}

// With 10 frames, -1 gives 9, -10 gives 0 and 10 gives 10, the end; -11 and 11 give none.
std::optional<std::size_t> frame_position(std::int64_t n, std::size_t count) {
    // Keeps the cast to a signed value and its negation below from overflowing.
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;  // no file holds that many entries
    const auto signed_count = static_cast<std::int64_t>(count);
    if (n < -signed_count || n > signed_count) return std::nullopt;
    return static_cast<std::size_t>(n < 0 ? n + signed_count : n);
}

Result<> Playback::seek_to_position(std::size_t position) {
    if (!reader_) return fail("No file is open");
    // A position equal to the frame count has no index element, so the end of the file stands in
    // for it.
    const std::uint64_t offset =
        position < index_.size() ? index_[position].offset : reader_->file_length();
    // The counter changes only after the reader has moved, so a failed seek leaves it as it was.
    if (auto r = reader_->seek_entry(offset); !r) return r;
    frames_read_ = position;
    return {};
}

Result<> Playback::seek(std::int64_t n) {
    if (!reader_) return fail("No file is open");
    const auto position = frame_position(n, index_.size());
    if (!position) {
        return failf("frame {} is out of range for a recording of {} frames", n, index_.size());
    }
    return seek_to_position(*position);
}

// Scans linearly, so the first match in file order is found even when timestamps are not
// ascending. NaN compares false with every frame and therefore seeks to the end.
Result<> Playback::seek_time(double seconds) {
    const auto at = std::find_if(index_.begin(), index_.end(), [&](const IndexedFrame& f) {
        return frame_timestamp_seconds(f.timestamp_seconds, f.timestamp_nanoseconds) >= seconds;
    });
    return seek_to_position(static_cast<std::size_t>(at - index_.begin()));
}

// Compares in whole nanoseconds, avoiding the rounding of fractional seconds.
Result<> Playback::seek_time_ns(std::uint64_t nanoseconds) {
    const auto at = std::find_if(index_.begin(), index_.end(), [&](const IndexedFrame& f) {
        return frame_timestamp_ns(f.timestamp_seconds, f.timestamp_nanoseconds) >= nanoseconds;
    });
    return seek_to_position(static_cast<std::size_t>(at - index_.begin()));
}

}  // namespace halcyn::playback
