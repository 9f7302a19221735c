// C face of the recorder. halcyn_recorder_create hands out the handle and
// halcyn_recorder_finalize takes it back; the other functions take the address
// of the caller's handle variable.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "halcyn/recorder.h"
#include "halcyn_core/c_boundary.h"
#include "halcyn_core/log.h"
#include "halcyn_recorder/recorder.h"
#include "halcyn_types/frame.h"

// Owns the C++ recorder, so deleting the handle destroys the recorder with it.
struct HalcynRecorder {
    std::unique_ptr<halcyn::recorder::Recorder> core;
};

namespace {

constexpr const char* kTarget = "halcyn_recorder::cbind::recorder_cpp";

// Checks both levels of the handle, so a null address and a variable holding null both give
// nullptr. A stale handle passes the check: halcyn_recorder_finalize gets the pointer by value and
// leaves the caller's variable unchanged, so the caller must clear it before calling again.
halcyn::recorder::Recorder* core_of(HalcynRecorder* const* handle) {
    if (handle == nullptr || *handle == nullptr) return nullptr;
    return (*handle)->core.get();
}

// Zero is how a C caller says "no limit": 0 becomes an empty optional, 500 stays 500.
template <class T>
std::optional<T> limit(T value) {
    return value == 0 ? std::nullopt : std::optional<T>(value);
}

// Tests for zero before converting, so 0 megabytes means no limit and not a limit of zero bytes.
std::optional<std::uint64_t> size_limit(std::uint64_t megabytes) {
    return megabytes == 0 ? std::nullopt
                          : std::optional<std::uint64_t>(halcyn::recorder::mb_to_bytes(megabytes));
}

}  // namespace

// Returns null on failure and puts the reason in error_buffer, which may be null. On success the
// buffer is left untouched, so callers must judge by the returned pointer and not by the text.
HALCYN_C_EXPORT HalcynRecorder* halcyn_recorder_create(
    const char* output_path, bool timestamp_filename, bool overwrite, uint32_t frames_per_file,
    uint64_t duration_per_file_s, uint64_t size_per_file_mb, uint32_t max_total_frames,
    uint64_t max_total_duration_s, uint64_t max_total_size_mb, char* error_buffer,
    size_t error_buffer_size) {
    // An escaping exception, such as a failed allocation, ends the process in guard; null is
    // returned only for the failures handled below.
    return halcyn::cabi::guard(__func__, [&]() -> HalcynRecorder* {
        auto report = [&](const std::string& text) -> HalcynRecorder* {
            HLOG_ERROR(kTarget, "halcyn_recorder_create: {}", text);
            halcyn::cabi::copy_out(text, error_buffer, error_buffer_size);
            return nullptr;
        };
        const auto path = halcyn::cabi::utf8_arg(output_path);
        if (!path) return report("Output path is null or not valid UTF-8");
        halcyn::recorder::RecorderConfig config;
        // path only views the caller's string, so the config takes its own copy that can outlive
        // this call.
        config.output_path = std::string(*path);
        config.timestamp_filename = timestamp_filename;
        config.overwrite = overwrite;
        config.frames_per_file = limit(frames_per_file);
        config.duration_per_file = limit(duration_per_file_s);
        config.size_per_file = size_limit(size_per_file_mb);
        config.max_total_frames = limit(max_total_frames);
        config.max_total_duration = limit(max_total_duration_s);
        config.max_total_size = size_limit(max_total_size_mb);
        auto core = halcyn::recorder::Recorder::create(std::move(config));
        // full() includes the chain of causes, so the caller's buffer gets the same detail as the
        // log.
        if (!core) return report(core.error().full());
        return new HalcynRecorder{std::move(*core)};
    });
}

// Returns -2 for a missing argument, without logging, and -1 for an oversized count or a failed
// write, both logged. Otherwise the recorder's own status value is passed through.
HALCYN_C_EXPORT int32_t halcyn_recorder_record_frame(HalcynRecorder* const* recorder,
                                                     const HalcynFrameMeta* meta,
                                                     const HalcynPoint* points) {
    return halcyn::cabi::guard(__func__, [&]() -> int32_t {
        auto* core = core_of(recorder);
        if (core == nullptr || meta == nullptr) return -2;
        const std::uint64_t count = meta->num_points;
        // A frame without points is valid, and only then may points be null.
        if (count != 0 && points == nullptr) return -2;
        // Keeps the total byte size within size_t and makes the later narrowing of count lossless.
        // With a 32-bit size_t, a count of 2^32 + 1 would otherwise shrink to 1.
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(HalcynPoint)) {
            HLOG_ERROR(kTarget,
                       "halcyn_recorder_record_frame: the meta record declares {} "
                       "points, more than "
                       "any frame can hold",
                       count);
            return -1;
        }
        halcyn::types::StateSnapshot snapshot;
        // The destination sets the copy length, so the meta field must hold at least that many
        // bytes.
        std::memcpy(snapshot.data(), meta->state_snapshot, snapshot.size());
        halcyn::types::HostStateRaw host_state;
        std::memcpy(host_state.data(), meta->host_state, host_state.size());
        halcyn::recorder::FrameView view;
        // The view borrows everything: the points stay in the caller's memory, and snapshot and
        // host_state are locals that end with this call.
        view.points = std::span<const HalcynPoint>(points, static_cast<std::size_t>(count));
        view.timestamp_seconds = meta->timestamp_seconds;
        view.timestamp_nanoseconds = meta->timestamp_nanoseconds;
        view.frame_index = meta->frame_index;
        view.snapshot = &snapshot;
        view.host_state = &host_state;
        view.state_kind = meta->state_kind;
        auto status = core->record_frame(view);
        if (!status) {
            HLOG_ERROR(kTarget, "halcyn_recorder_record_frame: {}", status.error().full());
            return -1;
        }
        return static_cast<int32_t>(*status);
    });
}

// Returns 1 when the recording was finalized, 0 when that failed or there was no core, and -1 for
// a null handle. The handle is freed for both 1 and 0, so a failed finalize can't be retried.
HALCYN_C_EXPORT int32_t halcyn_recorder_finalize(HalcynRecorder* recorder) {
    return halcyn::cabi::guard(__func__, [&]() -> int32_t {
        if (recorder == nullptr) return -1;
        // Taking ownership first means each return below frees the handle.
        std::unique_ptr<HalcynRecorder> owned(recorder);
        if (!owned->core) return 0;
        auto finalized = owned->core->finalize();
        if (!finalized) {
            HLOG_ERROR(kTarget, "halcyn_recorder_finalize: {}", finalized.error().full());
            return 0;
        }
        return 1;
    });
}

HALCYN_C_EXPORT uint32_t halcyn_recorder_frames_recorded(HalcynRecorder* const* recorder) {
    return halcyn::cabi::guard(__func__, [&]() -> uint32_t {
        auto* core = core_of(recorder);
        if (core == nullptr) return 0xFFFFFFFFu;
        constexpr std::uint64_t kMax = 0xFFFFFFFEu;  // 0xFFFFFFFF is reserved for "no handle"
        // The comparison runs in 64 bits before the cast, so 5,000,000,000 frames are reported as
        // 4,294,967,294 instead of wrapping to a small number.
        return static_cast<uint32_t>(std::min<std::uint64_t>(core->frames_recorded(), kMax));
    });
}

HALCYN_C_EXPORT uint32_t halcyn_recorder_split_count(HalcynRecorder* const* recorder) {
    return halcyn::cabi::guard(__func__, [&]() -> uint32_t {
        auto* core = core_of(recorder);
        // The same "no handle" marker as in halcyn_recorder_frames_recorded, which leaves 0 free
        // as a real count.
        if (core == nullptr) return 0xFFFFFFFFu;
        return core->split_count();
    });
}

// Returns the path length without the NUL, or 0 without a handle. A result equal to or above size
// means the text was cut: a 20-byte path needs a size of 21.
HALCYN_C_EXPORT size_t halcyn_recorder_current_file_path(HalcynRecorder* const* recorder,
                                                         char* buffer, size_t size) {
    return halcyn::cabi::guard(__func__, [&]() -> size_t {
        auto* core = core_of(recorder);
        if (core == nullptr) return 0;
        return halcyn::cabi::copy_out(core->current_file_path(), buffer, size);
    });
}
