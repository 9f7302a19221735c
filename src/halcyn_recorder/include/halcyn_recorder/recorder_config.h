#pragma once
// What a recorder writes and when it splits or stops.
#include <cstdint>
#include <optional>
#include <string>

#include "halcyn_core/error.h"

namespace halcyn::recorder {

inline constexpr std::uint64_t kBytesPerMb = 1048576;

struct RecorderConfig {
    std::string output_path;  // base path, must end in ".hlcn"
    bool timestamp_filename = true;
    std::optional<std::uint32_t> frames_per_file;
    std::optional<std::uint64_t> duration_per_file;  // seconds
    std::optional<std::uint64_t> size_per_file;      // bytes
    std::optional<std::uint32_t> max_total_frames;
    std::optional<std::uint64_t> max_total_duration;  // seconds
    std::optional<std::uint64_t> max_total_size;      // bytes
    bool overwrite = false;

    bool has_per_file_limit() const {
        return frames_per_file.has_value() || duration_per_file.has_value() ||
               size_per_file.has_value();
    }
};

// Bytes for a size given in MB; sizes beyond 2^44 - 1 MB saturate to the largest byte count.
std::uint64_t mb_to_bytes(std::uint64_t megabytes);

// Runs every check and reports all failures at once: "RecorderConfig validation failed:\n"
// followed by one message per line. Each failure is also logged.
Result<> validate(const RecorderConfig& config);

// Multi-line text form used when a recorder is created.
std::string describe(const RecorderConfig& config);

}  // namespace halcyn::recorder
