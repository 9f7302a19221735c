/*
 * Checks a recorder configuration and renders it as text for the log. Validation hands one error
 * list to a series of small checks, each of which appends its messages, and joins them at the end,
 * so the order of the calls is the order of the reported lines. Unset limits pass the checks and
 * are left out of the text.
 */
#include "halcyn_recorder/recorder_config.h"

#include <filesystem>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "halcyn_core/log.h"

namespace halcyn::recorder {
namespace {

constexpr const char* kTarget = "halcyn_recorder::halcyn_recorder";

// The extension is taken from the last path component, so "d.x/rec" has none, and neither has a
// file named just ".hlcn". The comparison is case-sensitive: ".HLCN" is rejected.
void check_extension(const std::string& path, std::vector<std::string>& errors) {
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension.empty() || extension == ".") {
        errors.emplace_back("Output path must have a .hlcn file extension");
    } else if (extension == ".bin") {
        errors.emplace_back(
            "'.bin' output is no longer supported \xe2\x80\x94 record to a '.hlcn' file (convert "
            "old "
            "'.bin' recordings with halcyn_recording_migrate)");
    } else if (extension != ".hlcn") {
        // The message supplies the dot itself, so the leading one is cut off. The first branch has
        // already ruled out an empty extension.
        errors.push_back(fmt::format("Invalid file extension '.{}'. Only '.hlcn' is supported",
                                     extension.substr(1)));
    }
}

// An unset limit is valid and means no limit; only an explicit 0 is an error.
template <class T>
void check_positive(const std::optional<T>& value, const char* name,
                    std::vector<std::string>& errors) {
    if (value && *value == 0) errors.push_back(fmt::format("{} must be greater than 0", name));
}

// Compares bytes, not rounded megabytes: 1048575 fails and 1048576 passes.
void check_at_least_one_mb(const std::optional<std::uint64_t>& value, const char* name,
                           std::vector<std::string>& errors) {
    if (value && *value < kBytesPerMb)
        errors.push_back(fmt::format("{} must not be less than 1 MB", name));
}

// Equal values are allowed. The kind completes both names in the message: "size" gives
// size_per_file and max_total_size.
template <class T>
void check_per_file_within_total(const std::optional<T>& per_file, const std::optional<T>& total,
                                 const char* kind, std::vector<std::string>& errors) {
    if (per_file && total && *per_file > *total) {
        errors.push_back(fmt::format("{}_per_file ({}) cannot be greater than max_total_{} ({})",
                                     kind, *per_file, kind, *total));
    }
}

// Hours appear only when there are some: 3725 gives "1h 2m 5s" and 90 gives "1m 30s".
std::string duration_text(std::uint64_t seconds) {
    const std::uint64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    return h > 0 ? fmt::format("{}h {}m {}s", h, m, s) : fmt::format("{}m {}s", m, s);
}

void describe_limits(std::string& out, const std::optional<std::uint32_t>& frames,
                     const std::optional<std::uint64_t>& duration,
                     const std::optional<std::uint64_t>& size) {
    if (!frames && !duration && !size) out += "    none\n";
    if (frames) out += fmt::format("    Frames: {}\n", *frames);
    if (duration) out += fmt::format("    Duration: {}\n", duration_text(*duration));
    // Rounds down, so 5 MB and 10 bytes is shown as 5 MB.
    if (size) out += fmt::format("    Size: {} MB\n", *size / kBytesPerMb);
}

}  // namespace

std::uint64_t mb_to_bytes(std::uint64_t megabytes) {
    // The largest value whose product fits: (2^44 - 1) * 2^20 = 2^64 - 2^20. One megabyte more
    // would be 2^64, which wraps to 0.
    constexpr std::uint64_t kMaxMb = (std::uint64_t{1} << 44) - 1;
    if (megabytes > kMaxMb) return std::numeric_limits<std::uint64_t>::max();
    return megabytes * kBytesPerMb;
}

// No check ends the run early, so one value can give several messages: a size_per_file of 1048575
// with a max_total_size of 0 gives three.
Result<> validate(const RecorderConfig& config) {
    std::vector<std::string> errors;
    if (config.output_path.empty()) {
        errors.emplace_back("Output path cannot be empty");
    } else {
        check_extension(config.output_path, errors);
    }
    check_positive(config.frames_per_file, "frames_per_file", errors);
    check_positive(config.duration_per_file, "duration_per_file", errors);
    check_positive(config.max_total_frames, "max_total_frames", errors);
    check_positive(config.max_total_duration, "max_total_duration", errors);
    check_at_least_one_mb(config.size_per_file, "size_per_file", errors);
    check_at_least_one_mb(config.max_total_size, "max_total_size", errors);
    check_per_file_within_total(config.frames_per_file, config.max_total_frames, "frames", errors);
    check_per_file_within_total(config.duration_per_file, config.max_total_duration, "duration",
                                errors);
    check_per_file_within_total(config.size_per_file, config.max_total_size, "size", errors);
    if (errors.empty()) return {};

    std::string text = "RecorderConfig validation failed:";
    for (const auto& e : errors) {
        HLOG_ERROR(kTarget, "{}", e);
        text += "\n";
        text += e;
    }
    return fail(std::move(text));
}

std::string describe(const RecorderConfig& config) {
    std::string out = "RecorderConfig {\n";
    out += fmt::format("  Output path: {}{}\n", config.output_path,
                       config.timestamp_filename ? " (with timestamp)" : "");
    out += "  Per-file limits:\n";
    describe_limits(out, config.frames_per_file, config.duration_per_file, config.size_per_file);
    out += "  Total limits:\n";
    describe_limits(out, config.max_total_frames, config.max_total_duration, config.max_total_size);
    // fmt prints a bool as true or false, not as 1 or 0.
    out += fmt::format("  Overwrite existing: {}\n", config.overwrite);
    out += "}";
    return out;
}

}  // namespace halcyn::recorder
