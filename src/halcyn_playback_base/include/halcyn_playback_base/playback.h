#pragma once
// Reads a frame recording back one frame at a time through the same frame model live
// clients use. Invalid points are removed unless the caller keeps them.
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
std::uint64_t frame_timestamp_ns(const types::Frame& frame);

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

    bool keep_invalid_points_;
    std::optional<recording::LogReader> reader_;
    std::vector<std::uint8_t> payload_;
    types::FramePtr current_;
    std::uint64_t frames_read_ = 0;
};

}  // namespace halcyn::playback
