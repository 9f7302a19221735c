#pragma once
// Writes frames to .hlcn logs, splitting into numbered files at per-file limits and
// answering STOP once a total limit is reached. Every recorded frame is flushed to its
// file before record_frame returns, so a crash loses at most the frame being written.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halcyn_core/error.h"
#include "halcyn_recorder/recorder_config.h"
#include "halcyn_types/frame.h"
#include "recording_utils/log_writer.h"
#include "recording_utils/point_frame_payload.h"

namespace halcyn::recorder {

inline constexpr const char* kLogTarget = "halcyn_recorder::halcyn_recorder";
// Write buffer of a recording file; flushed after every frame anyway.
inline constexpr std::size_t kRecorderBufferSize = 8 * 1024;

enum class RecordStatus : std::uint8_t { OK = 0, SPLIT = 1, STOP = 2 };
std::string_view record_status_name(RecordStatus status);

enum class LimitReason : std::uint8_t { Frames = 0, Duration = 1, Size = 2 };
std::string_view limit_reason_text(LimitReason reason);

// What the recorder needs of a frame, borrowed from the caller for one call: lets the C
// face record a meta record and a caller-owned point array without copying the points.
struct FrameView {
    std::span<const HalcynPoint> points;
    std::int64_t timestamp_seconds = 0;
    std::uint32_t timestamp_nanoseconds = 0;
    std::uint32_t frame_index = 0;
    const types::StateSnapshot* snapshot = nullptr;
    const types::HostStateRaw* host_state = nullptr;
    std::uint8_t state_kind = 0;

    static FrameView of(const types::Frame& frame);
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Seams for tests: a steerable clock and a fixed recording timestamp.
struct RecorderEnvironment {
    MonotonicClock clock;                   // steady_clock::now when empty
    std::optional<std::tm> recording_time;  // local time now when empty
};

class Recorder {
  public:
    // Validates the configuration, logs it and opens the first file.
    static Result<std::unique_ptr<Recorder>> create(RecorderConfig config,
                                                    RecorderEnvironment environment = {});

    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    Result<RecordStatus> record_frame(const types::Frame& frame) {
        return record_frame(FrameView::of(frame));
    }
    Result<RecordStatus> record_frame(const FrameView& frame);
    // Closes the current file (header rewrite) and ends the recording.
    Result<> finalize();

    std::uint64_t frames_recorded() const { return total_frames_; }
    std::uint64_t bytes_recorded() const { return total_bytes_; }
    std::uint32_t split_count() const { return split_count_; }
    const std::string& current_file_path() const { return current_path_; }
    bool is_active() const { return active_; }
    const RecorderConfig& config() const { return config_; }

  private:
    Recorder(RecorderConfig config, RecorderEnvironment environment);

    std::chrono::steady_clock::time_point now() const;
    std::optional<LimitReason> total_limit_reached() const;
    std::optional<LimitReason> file_limit_reached() const;
    Result<> open_next_file();
    Result<> close_current_file();

    RecorderConfig config_;
    MonotonicClock clock_;
    std::tm recording_time_{};
    std::chrono::steady_clock::time_point recording_start_{};
    std::chrono::steady_clock::time_point file_start_{};
    std::uint64_t total_frames_ = 0;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t file_frames_ = 0;
    std::uint64_t file_bytes_ = 0;
    std::uint32_t split_count_ = 0;
    std::uint32_t next_file_number_ = 0;
    std::string current_path_;
    std::optional<recording::LogWriter> writer_;
    recording::PointFrameHead head_{};
    std::vector<std::uint8_t> serialised_;  // used where points need converting first
    bool active_ = true;
};

}  // namespace halcyn::recorder
