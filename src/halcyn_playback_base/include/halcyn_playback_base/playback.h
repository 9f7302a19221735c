#pragma once
// Reads a frame recording back one frame at a time through the same frame model live
// clients use. Invalid points are removed unless the caller keeps them.
//
// Opening a file also indexes its frames (entry headers only; the file format has no index
// of its own), so a caller can count them and jump to any of them by number or by time.
// The index covers the open file alone, as playback itself does: the parts of a split
// recording are separate files, each opened, counted and sought on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halcyn_core/error.h"
#include "halcyn_types/frame.h"
#include "recording_utils/log_reader.h"

namespace halcyn::playback {

inline constexpr const char* kLogTarget = "halcyn_playback_base::halcyn_playback_base";
inline constexpr std::size_t kInitialPayloadBufferSize = 1048576;

// A frame's start time in nanoseconds since the Unix epoch: seconds clamped below at 0,
// scaled and summed with saturation at the largest unsigned 64-bit value.
std::uint64_t frame_timestamp_ns(std::int64_t seconds, std::uint32_t nanoseconds);
inline std::uint64_t frame_timestamp_ns(const types::Frame& frame) {
    return frame_timestamp_ns(frame.timestamp_seconds, frame.timestamp_nanoseconds);
}
// A frame's start time as fractional seconds, computed exactly as HalcynFrame.timestamp is,
// so a time taken from a frame finds that frame again.
inline double frame_timestamp_seconds(std::int64_t seconds, std::uint32_t nanoseconds) {
    return static_cast<double>(seconds) + static_cast<double>(nanoseconds) * 1e-9;
}

// Where a frame lies in the open file and when it starts.
struct IndexedFrame {
    std::uint64_t offset = 0;  // of its entry header
    std::int64_t timestamp_seconds = 0;
    std::uint32_t timestamp_nanoseconds = 0;
};

// The position `n` names among `count` frames: 0-based, negative counting from the end,
// and `count` itself standing for the end. None when it lies outside.
std::optional<std::size_t> frame_position(std::int64_t n, std::size_t count);

class Playback {
  public:
    explicit Playback(bool keep_invalid_points) : keep_invalid_points_(keep_invalid_points) {}

    // Opens a recording; on failure the file open before (if any) stays open and unchanged.
    Result<> open(const std::string& path);
    void close();
    bool is_open() const { return reader_.has_value(); }

    // Reads the next frame and makes it current: true when a frame was read, false at the
    // end of the file (the current frame then stays the last one).
    Result<bool> next_frame();
    // Back to the first entry; the frame counter restarts at 0.
    Result<> reset();

    // Frames in the open file (0 when none is open); a truncated file counts its whole
    // entries only.
    std::size_t frame_count() const { return index_.size(); }
    // The next frame read is the n-th of the file (see frame_position; the end when n is
    // frame_count()), and the frame counter continues from there, so that frame's index
    // reads n. The current frame stays until then.
    Result<> seek(std::int64_t n);
    // The next frame read is the first in file order whose start time is at or after
    // `seconds` (compared as frame_timestamp_seconds) or, with the second form, at or after
    // `nanoseconds` since the epoch (compared as frame_timestamp_ns); the end when none is.
    Result<> seek_time(double seconds);
    Result<> seek_time_ns(std::uint64_t nanoseconds);

    const types::FramePtr& current_frame() const { return current_; }
    std::uint64_t frames_read() const { return frames_read_; }
    // Zero-based position of the current frame: frames read - 1, and 0 before the first.
    std::uint64_t current_frame_index() const { return frames_read_ > 0 ? frames_read_ - 1 : 0; }
    // The packed version of the open file's writer in text form.
    std::optional<std::string> api_version() const;
    bool keep_invalid_points() const { return keep_invalid_points_; }
    std::size_t payload_buffer_size() const { return payload_.size(); }

  private:
    void ensure_payload_capacity(std::size_t needed);
    Result<types::Frame> read_frame(const recording::EntryHeader& header);
    Result<> seek_to_position(std::size_t position);

    bool keep_invalid_points_;
    std::optional<recording::LogReader> reader_;
    std::vector<IndexedFrame> index_;
    std::vector<std::uint8_t> payload_;
    types::FramePtr current_;
    std::uint64_t frames_read_ = 0;
};

}  // namespace halcyn::playback
