/*
 * Records frames into one log file or a numbered series of them. Creation validates the
 * configuration and opens the first file; each recorded frame then passes the total limits, the
 * per-file limits, the write and the total limits again. The per-file counters restart with each
 * file while the totals run on, and both move only after a successful write. An empty writer means
 * that no file is open, and finalizing ends the recording for good.
 */
#include "halcyn_recorder/recorder.h"

#include <span>

#include "file_utils/output_files.h"
#include "halcyn_core/log.h"

namespace halcyn::recorder {
namespace {

// Integer division rounds down, so a file below 1 MB is logged as 0 MB.
std::uint64_t megabytes(std::uint64_t bytes) {
    return bytes / kBytesPerMb;
}

bool elapsed_at_least(std::chrono::steady_clock::duration elapsed, std::uint64_t seconds) {
    // Durations far beyond a lifetime never elapse (and must not overflow the conversion).
    constexpr std::uint64_t kMaxSeconds = 1ull << 40;
    if (seconds >= kMaxSeconds) return false;
    // The bound is inclusive: a limit of 10 seconds is reached at exactly 10.
    return elapsed >= std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace

// The view points into the frame and copies no points or state, so the frame must outlive it.
FrameView FrameView::of(const types::Frame& frame) {
    FrameView view;
    view.points = frame.points;
    view.timestamp_seconds = frame.timestamp_seconds;
    view.timestamp_nanoseconds = frame.timestamp_nanoseconds;
    view.frame_index = frame.frame_index;
    view.snapshot = &frame.snapshot;
    view.host_state = &frame.host_state;
    view.state_kind = static_cast<std::uint8_t>(frame.state_kind);
    return view;
}

std::string_view record_status_name(RecordStatus status) {
    switch (status) {
        case RecordStatus::OK:
            return "OK";
        case RecordStatus::SPLIT:
            return "SPLIT";
        case RecordStatus::STOP:
            return "STOP";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "UNKNOWN";
}

std::string_view limit_reason_text(LimitReason reason) {
    switch (reason) {
        case LimitReason::Frames:
            return "frame limit reached";
        case LimitReason::Duration:
            return "duration limit reached";
        case LimitReason::Size:
            return "file size limit reached";
    }
    return "limit reached";
}

Recorder::Recorder(RecorderConfig config, RecorderEnvironment environment)
    : config_(std::move(config)), clock_(std::move(environment.clock)) {
    // Taken once per recorder, so all files of a split recording carry the same timestamp in their
    // names.
    recording_time_ = environment.recording_time.value_or(files::local_time_now());
    recording_start_ = now();
}

// The result of the close is dropped because a destructor cannot return it; a caller who needs the
// error has to call finalize.
Recorder::~Recorder() {
    // A recorder dropped without finalize still leaves a well-formed, counted file.
    if (active_ && writer_) (void)close_current_file();
}

std::chrono::steady_clock::time_point Recorder::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

Result<std::unique_ptr<Recorder>> Recorder::create(RecorderConfig config,
                                                   RecorderEnvironment environment) {
    // Checked before anything else, so a rejected configuration creates no file.
    if (auto valid = validate(config); !valid) return fail(valid.error());
    HLOG_INFO(kLogTarget, "Creating HalcynRecorder with config:\n{}", describe(config));
    std::unique_ptr<Recorder> recorder(new Recorder(std::move(config), std::move(environment)));
    if (auto opened = recorder->open_next_file(); !opened) {
        recorder->active_ = false;
        return fail(opened.error());
    }
    return recorder;
}

// The counters, start time, path and file number change only after the new file is open and
// flushed. On failure they still describe the previous file, and no writer is left.
Result<> Recorder::open_next_file() {
    std::optional<std::uint32_t> number;
    // Without a per-file limit there is just one file and its name gets no number: rec.hlcn rather
    // than rec.000.hlcn.
    if (config_.has_per_file_limit()) number = next_file_number_;
    const std::string path = files::output_file_name(
        config_.output_path, config_.timestamp_filename, number, recording_time_);
    auto sink = files::create_output_file(path, config_.overwrite, kLogTarget);
    if (!sink) return fail(sink.error());
    auto writer = recording::LogWriter::create(
        std::move(*sink), recording::ContentProfile::Unspecified, kRecorderBufferSize);
    if (!writer)
        return fail(
            Error(fmt::format("Failed to create output file: {}", path)).caused_by(writer.error()));
    writer_.emplace(std::move(*writer));
    // The first entries must be on disk before anything else, so that even a recorder
    // killed right away leaves a readable log.
    if (auto flushed = writer_->flush(); !flushed) {
        writer_.reset();
        return fail(Error(fmt::format("Failed to create output file: {}", path))
                        .caused_by(flushed.error()));
    }
    file_frames_ = 0;
    // Counts the bytes reported for entries only; what opening the file wrote is not included in
    // the size limits.
    file_bytes_ = 0;
    file_start_ = now();
    // Counts opened files, the first included, so a recording that never splits reports 1.
    split_count_ += 1;
    next_file_number_ += 1;
    current_path_ = path;
    HLOG_INFO(kLogTarget, "Starting new file: {}", path);
    return {};
}

// The writer is dropped even when finalizing it fails, so the same file is never finalized twice.
// With no file open this succeeds and does nothing.
Result<> Recorder::close_current_file() {
    if (!writer_) return {};
    auto finalized = writer_->finalize();
    writer_.reset();
    HLOG_DEBUG(kLogTarget, "Closed file: {} ({} frames, {} MB)", current_path_, file_frames_,
               megabytes(file_bytes_));
    if (!finalized)
        return fail(
            Error(fmt::format("Failed to close {}", current_path_)).caused_by(finalized.error()));
    return {};
}

// Checks frames, then duration, then size, and gives the first limit reached. An unset limit is
// skipped.
std::optional<LimitReason> Recorder::total_limit_reached() const {
    if (config_.max_total_frames && total_frames_ >= *config_.max_total_frames)
        return LimitReason::Frames;
    if (config_.max_total_duration &&
        elapsed_at_least(now() - recording_start_, *config_.max_total_duration)) {
        return LimitReason::Duration;
    }
    if (config_.max_total_size && total_bytes_ >= *config_.max_total_size) return LimitReason::Size;
    return std::nullopt;
}

std::optional<LimitReason> Recorder::file_limit_reached() const {
    if (config_.frames_per_file && file_frames_ >= *config_.frames_per_file)
        return LimitReason::Frames;
    if (config_.duration_per_file &&
        elapsed_at_least(now() - file_start_, *config_.duration_per_file)) {
        return LimitReason::Duration;
    }
    if (config_.size_per_file && file_bytes_ >= *config_.size_per_file) return LimitReason::Size;
    return std::nullopt;
}

// With frames_per_file 2 and max_total_frames 3, four calls give OK, OK, STOP, STOP. The third
// call splits and writes its frame, but STOP takes precedence over SPLIT; the fourth writes
// nothing.
Result<RecordStatus> Recorder::record_frame(const FrameView& frame) {
    if (!active_) return fail("Recorder has already been finalized");
    // STOP from here means the frame was not written, while STOP at the end of the method means it
    // was; frames_recorded tells the two apart.
    if (auto reason = total_limit_reached()) {
        HLOG_INFO(kLogTarget, "Total limit reached: {}", limit_reason_text(*reason));
        return RecordStatus::STOP;
    }
    bool split = false;
    // Tested before the write rather than after it, so a new file is opened only when a frame is
    // waiting for it.
    if (auto reason = file_limit_reached(); reason && writer_) {
        HLOG_DEBUG(kLogTarget, "Splitting file due to: {}", limit_reason_text(*reason));
        auto closed = close_current_file();
        // A failed close is only logged, so that the waiting frame can still go to the next file.
        if (!closed) HLOG_ERROR(kLogTarget, "{}", closed.error().full());
        if (auto opened = open_next_file(); !opened) return fail(opened.error());
        split = true;
    }
    // Reached after a split whose open failed. The split above needs a writer, so opening is not
    // tried again and later frames are refused here.
    if (!writer_) {
        HLOG_ERROR(kLogTarget, "Cannot record frame {}: no active file writer", frame.frame_index);
        return failf("Cannot record frame {}: no active file writer", frame.frame_index);
    }

    const auto format = static_cast<std::uint16_t>(
        frame.state_kind == static_cast<std::uint8_t>(types::StateKind::Carried)
            ? recording::PayloadFormat::PointFrame
            : recording::PayloadFormat::StatelessPointFrame);
    const auto seconds = static_cast<std::uint64_t>(frame.timestamp_seconds);
    // Both pointers are dereferenced whatever the state kind is, so neither may be null.
    recording::fill_point_frame_head(*frame.snapshot, *frame.host_state, head_);
    std::span<const std::uint8_t> point_bytes;
    if (recording::points_are_stored_form()) {
        point_bytes = std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(frame.points.data()), frame.points.size_bytes());
    } else {
        recording::serialize_points(frame.points, serialised_);
        point_bytes = serialised_;
    }
    // Head and points form one payload, in this order. One point gives 180 + 36 = 216 bytes.
    const std::span<const std::uint8_t> pieces[] = {std::span<const std::uint8_t>(head_),
                                                    point_bytes};
    auto written =
        writer_->write_entry_flushed(seconds, frame.timestamp_nanoseconds, format, pieces);
    // Returning before the counters move keeps a failed frame out of the limits; the recorder
    // stays active and the caller may try again.
    if (!written) return fail(written.error());

    file_bytes_ += *written;
    total_bytes_ += *written;
    file_frames_ += 1;
    total_frames_ += 1;

    if (auto reason = total_limit_reached()) {
        HLOG_INFO(kLogTarget, "Total limit reached: {}", limit_reason_text(*reason));
        return RecordStatus::STOP;
    }
    return split ? RecordStatus::SPLIT : RecordStatus::OK;
}

Result<> Recorder::finalize() {
    if (!active_) return fail("Recorder has already been finalized");
    // Cleared before the close, so the recording is over even if closing fails, and a second call
    // gets an error.
    active_ = false;
    const std::uint64_t last_frames = file_frames_, last_bytes = file_bytes_;
    auto closed = close_current_file();
    HLOG_INFO(kLogTarget, "Final file: {} ({} frames, {} MB)", current_path_, last_frames,
              megabytes(last_bytes));
    HLOG_INFO(kLogTarget, "Recording complete: {} total frames in {} file{}", total_frames_,
              split_count_, split_count_ > 1 ? "s" : "");
    return closed;
}

}  // namespace halcyn::recorder
