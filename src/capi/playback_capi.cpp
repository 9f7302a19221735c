// C face of playback: a cursor the caller advances; no pacing, no looping.
// halcyn_playback_create hands out the handle and halcyn_playback_free takes it
// back; the other functions take the address of the caller's handle variable.
#include <algorithm>
#include <cstring>

#include "halcyn/playback.h"
#include "halcyn_core/c_boundary.h"
#include "halcyn_core/log.h"
#include "halcyn_playback_base/playback.h"
#include "halcyn_types/frame.h"

// The object behind the opaque playback handle. It holds the playback core by value, so both are
// created and destroyed together and a pointer to the core is valid only until
// halcyn_playback_free.
struct HalcynPlayback {
    halcyn::playback::Playback core;
};

namespace {

// Log target for the failure lines in this file.
constexpr const char* kTarget = "halcyn_playback_base::cbind::playback_cpp";

// Turns the address of a caller's handle variable into the core, or null if either the address or
// the handle in it is null. The const applies to the handle variable and not to the playback
// object, so callers may change the core through the result.
halcyn::playback::Playback* core_of(HalcynPlayback* const* handle) {
    if (handle == nullptr || *handle == nullptr) return nullptr;
    return &(*handle)->core;
}

}  // namespace

// The caller owns the new handle and releases it with halcyn_playback_free. The flag is passed on
// to the core, and no file is open yet.
HALCYN_C_EXPORT HalcynPlayback* halcyn_playback_create(bool keep_invalid_points) {
    return halcyn::cabi::guard(__func__, [&] {
        return new HalcynPlayback{halcyn::playback::Playback(keep_invalid_points)};
    });
}

// Takes the handle itself, so the caller's variable keeps its old value. The caller must set it to
// null before passing its address again, because core_of can detect only null, not a freed handle.
HALCYN_C_EXPORT void halcyn_playback_free(HalcynPlayback* playback) {
    halcyn::cabi::guard(__func__, [&] { delete playback; });
}

HALCYN_C_EXPORT bool halcyn_playback_open_file(HalcynPlayback* const* playback, const char* path,
                                               char* error_buffer, size_t error_buffer_size) {
    return halcyn::cabi::guard(__func__, [&] {
        // Shared exit for the three failures below: it logs the text, copies it to the caller's
        // error buffer and gives the false to return. On success the buffer is not written, so its
        // content means something only after false.
        auto refuse = [&](const std::string& text) {
            HLOG_ERROR(kTarget, "halcyn_playback_open_file: {}", text);
            halcyn::cabi::copy_out(text, error_buffer, error_buffer_size);
            return false;
        };
        auto* core = core_of(playback);
        if (core == nullptr) return refuse("Invalid playback instance");
        const auto file = halcyn::cabi::utf8_arg(path);
        if (!file) return refuse("File path is null or not valid UTF-8");
        if (auto opened = core->open(std::string(*file)); !opened)
            return refuse(opened.error().full());
        return true;
    });
}

// Results are 1 or 0 from a call that succeeded, -1 for a logged error of the core and -2 for an
// invalid handle.
HALCYN_C_EXPORT int32_t halcyn_playback_next_frame(HalcynPlayback* const* playback) {
    return halcyn::cabi::guard(__func__, [&]() -> int32_t {
        auto* core = core_of(playback);
        if (core == nullptr) return -2;
        auto next = core->next_frame();
        if (!next) {
            HLOG_ERROR(kTarget, "halcyn_playback_next_frame: {}", next.error().full());
            return -1;
        }
        // The outer result, tested above, tells whether the call failed; the value inside it
        // chooses between 1 and 0. Testing only next here would turn 0 into 1.
        return *next ? 1 : 0;
    });
}

HALCYN_C_EXPORT bool halcyn_playback_reset(HalcynPlayback* const* playback) {
    return halcyn::cabi::guard(__func__, [&] {
        auto* core = core_of(playback);
        // A playback without an open file is refused quietly; only a failed rewind is logged.
        if (core == nullptr || !core->is_open()) return false;
        if (auto rewound = core->reset(); !rewound) {
            HLOG_ERROR(kTarget, "halcyn_playback_reset: {}", rewound.error().full());
            return false;
        }
        return true;
    });
}

// The output record comes first here, unlike in the other functions. Unless meta is null it is
// filled in both branches, with the default record when there is no valid handle or no current
// frame.
HALCYN_C_EXPORT void halcyn_playback_frame_meta(HalcynFrameMeta* meta,
                                                HalcynPlayback* const* playback) {
    halcyn::cabi::guard(__func__, [&] {
        if (meta == nullptr) return;
        auto* core = core_of(playback);
        if (core == nullptr || !core->current_frame()) {
            *meta = halcyn::types::default_frame_meta();
            return;
        }
        *meta = halcyn::types::frame_meta(*core->current_frame());
    });
}

HALCYN_C_EXPORT int64_t halcyn_playback_frame_points(HalcynPlayback* const* playback,
                                                     HalcynPoint* points, size_t capacity) {
    return halcyn::cabi::guard(__func__, [&]() -> int64_t {
        auto* core = core_of(playback);
        // This check precedes the one for capacity, so a missing frame gives -1 even to a caller
        // that passes capacity 0.
        if (core == nullptr || !core->current_frame()) return -1;
        // Must stay ahead of the null test, so that a null buffer with capacity 0 returns 0 and
        // not -1.
        if (capacity == 0) return 0;
        if (points == nullptr) return -1;
        const auto& frame_points = core->current_frame()->points;
        // Capacity 64 with 40 points copies 40; capacity 16 copies the first 16 and returns 16,
        // with no sign that 24 were left out.
        const std::size_t n = std::min(capacity, frame_points.size());
        if (n > 0) std::memcpy(points, frame_points.data(), n * sizeof(HalcynPoint));
        return static_cast<int64_t>(n);
    });
}

// Needs only a valid handle and output pointer. True does not say that a file is open or that a
// frame has been read.
HALCYN_C_EXPORT bool halcyn_playback_current_frame_index(HalcynPlayback* const* playback,
                                                         uint64_t* index) {
    return halcyn::cabi::guard(__func__, [&] {
        auto* core = core_of(playback);
        if (core == nullptr || index == nullptr) return false;
        *index = core->current_frame_index();
        return true;
    });
}

HALCYN_C_EXPORT bool halcyn_playback_current_frame_timestamp(HalcynPlayback* const* playback,
                                                             uint64_t* timestamp_ns) {
    return halcyn::cabi::guard(__func__, [&] {
        auto* core = core_of(playback);
        if (core == nullptr || timestamp_ns == nullptr) return false;
        // Without a current frame the timestamp becomes 0 and the call still returns true, so a
        // caller has to treat 0 as possibly meaning no frame.
        const auto& frame = core->current_frame();
        *timestamp_ns = frame ? halcyn::playback::frame_timestamp_ns(*frame) : 0;
        return true;
    });
}

HALCYN_C_EXPORT bool halcyn_playback_api_version(HalcynPlayback* const* playback, char* buffer,
                                                 size_t size) {
    return halcyn::cabi::guard(__func__, [&] {
        auto* core = core_of(playback);
        if (core == nullptr || buffer == nullptr) return false;
        const auto text = core->api_version();
        // The core may have no version text to give; the buffer is then left unwritten.
        if (!text) return false;
        const std::size_t length = halcyn::cabi::copy_out(*text, buffer, size);
        // The comparison is strict: a length of 5 succeeds with a size of 6 and fails with a size
        // of 5. The copy has already been attempted by then, so false does not mean the buffer is
        // unchanged.
        return length < size;
    });
}

HALCYN_C_EXPORT int64_t halcyn_playback_frame_count(HalcynPlayback* const* playback) {
    return halcyn::cabi::guard(__func__, [&]() -> int64_t {
        auto* core = core_of(playback);
        // The -1 keeps an invalid or unopened playback apart from an open one with 0 frames.
        if (core == nullptr || !core->is_open()) return -1;
        return static_cast<int64_t>(core->frame_count());
    });
}

// The signed frame number goes to the core unchecked, and the core decides whether it is
// acceptable. A refusal is logged, while an invalid handle returns false without a log line.
HALCYN_C_EXPORT bool halcyn_playback_seek(HalcynPlayback* const* playback, int64_t n) {
    return halcyn::cabi::guard(__func__, [&] {
        auto* core = core_of(playback);
        if (core == nullptr) return false;
        if (auto sought = core->seek(n); !sought) {
            HLOG_ERROR(kTarget, "halcyn_playback_seek: {}", sought.error().full());
            return false;
        }
        return true;
    });
}

// Works like halcyn_playback_seek but with a time in nanoseconds, the unit that
// halcyn_playback_current_frame_timestamp reports.
HALCYN_C_EXPORT bool halcyn_playback_seek_time(HalcynPlayback* const* playback,
                                               uint64_t timestamp_ns) {
    return halcyn::cabi::guard(__func__, [&] {
        auto* core = core_of(playback);
        if (core == nullptr) return false;
        if (auto sought = core->seek_time_ns(timestamp_ns); !sought) {
            HLOG_ERROR(kTarget, "halcyn_playback_seek_time: {}", sought.error().full());
            return false;
        }
        return true;
    });
}
