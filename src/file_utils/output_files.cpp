/*
 * Builds output file names and opens the files for writing. output_file_name works on the text of
 * the path and never touches the disk, while create_output_file makes the missing directories and
 * then the file, returning a sink or an Error. Neither calls the other: a caller wanting a stamped
 * or numbered file passes the first one's result to the second.
 */
#include "file_utils/output_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "halcyn_core/log.h"

namespace halcyn::files {

namespace fs = std::filesystem;

std::tm local_time_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

std::string output_file_name(std::string_view base_path, bool with_timestamp,
                             std::optional<std::uint32_t> file_number,
                             std::optional<std::tm> timestamp) {
    const fs::path base{std::string(base_path)};
    std::string name = base.stem().string();
    if (with_timestamp) {
        const std::tm when = timestamp.value_or(local_time_now());
        // The format yields 15 characters for a four-digit year, as in 20260101_093000, so 32
        // bytes leave room to spare.
        char text[32];
        const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &when);
        name += "_";
        name.append(text, n);
    }
    // Three digits are a minimum: 7 gives ".007" and 1234 gives ".1234".
    if (file_number) name += fmt::format(".{:03}", *file_number);
    // The extension brings its own dot, and only the last one counts: "a.b.hlcn" splits into "a.b"
    // and ".hlcn".
    const std::string extension = base.extension().string();  // ".hlcn" or empty
    name += extension;
    const fs::path directory = base.parent_path();
    return directory.empty() ? name : (directory / name).string();
}

Result<std::unique_ptr<recording::FdSink>> create_output_file(const std::string& path,
                                                              bool overwrite,
                                                              std::string_view log_target) {
    const fs::path directory = fs::path(path).parent_path();
    if (!directory.empty()) {
        std::error_code ec;
        // A failed check also reads as "does not exist"; create_directories then sets ec afresh
        // and decides the outcome.
        const bool exists = fs::exists(directory, ec);
        if (!exists) {
            HLOG_INFO(log_target, "Output directory does not exist. Creating: {}",
                      directory.string());
            fs::create_directories(directory, ec);
            if (ec) {
                return fail(
                    Error(fmt::format("Failed to create output directory: {}", directory.string()))
                        .caused_by(ec.message()));
            }
        }
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    // O_EXCL makes the existence test part of open itself, so no other process can slip a file in
    // between a check and the creation.
    flags |= overwrite ? O_TRUNC : O_EXCL;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        if (errno == EEXIST && !overwrite) {
            return failf("output file {} already exists \xe2\x80\x94 refusing to overwrite it",
                         path);
        }
        return fail(Error(fmt::format("Failed to create output file: {}", path))
                        .caused_by(std::strerror(errno)));
    }
    return std::make_unique<recording::FdSink>(fd, path);
}

}  // namespace halcyn::files
