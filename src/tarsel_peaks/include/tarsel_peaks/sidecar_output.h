#pragma once
// The file side of a peak capture: the .hlcn container over the current file, rolled to a
// numbered part file when the container's entry index runs out. The roll waits for a frame
// boundary (the owner asks for it before the next state entry) once the soft cap is
// reached, and is forced only at the hard cap.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "halcyn_core/error.h"
#include "recording_utils/hlcn_format.h"
#include "recording_utils/log_writer.h"

namespace halcyn::peaks {

// Entries per file. The container numbers entries with a 32-bit index; the soft cap leaves
// room to finish the frame under way. Tests inject small caps.
struct EntryCaps {
    std::uint64_t soft = 4'294'967'295ull - 1'000'000ull;
    std::uint64_t hard = 4'294'967'295ull;
};

inline constexpr std::size_t kSidecarWriteBuffer = 1'048'576;

class SidecarOutput {
  public:
    // Creates `path` (verbatim; missing directories are created, an existing file is
    // refused unless `overwrite`) and writes the container header.
    static Result<SidecarOutput> open(std::string path, bool overwrite,
                                      recording::ContentProfile profile, EntryCaps caps);

    SidecarOutput(SidecarOutput&&) noexcept = default;
    SidecarOutput& operator=(SidecarOutput&&) noexcept = default;

    // Writes one entry stamped with the current wall-clock time.
    Result<> write_entry(recording::PayloadFormat format, std::span<const std::uint8_t> payload);
    // The soft cap was reached: roll() before the next state entry.
    bool roll_pending() const { return roll_pending_; }
    // Finishes the current file and continues in the next part file.
    Result<> roll();
    Result<> flush();
    // Finishes the current file (header rewrite). Nothing is accepted afterwards.
    Result<> finish();

    const std::string& current_path() const { return current_path_; }
    std::uint32_t parts_rolled() const { return part_; }

  private:
    SidecarOutput(std::string base, bool overwrite, recording::ContentProfile profile,
                  EntryCaps caps)
        : base_path_(std::move(base)), overwrite_(overwrite), profile_(profile), caps_(caps) {}
    Result<> open_file(const std::string& path);

    std::string base_path_;
    bool overwrite_;
    recording::ContentProfile profile_;
    EntryCaps caps_;
    std::string current_path_;
    std::optional<recording::LogWriter> writer_;
    std::uint32_t part_ = 0;
    bool roll_pending_ = false;
    bool roll_failed_ = false;
};

}  // namespace halcyn::peaks
