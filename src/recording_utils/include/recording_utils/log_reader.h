#pragma once
// Reads a .hlcn log: validates prefix and header at open, then hands out entries one by
// one. Damage inside the entry sequence never fails the read: it is warned about once per
// open file and skipped, and a truncated tail (a writer that crashed or a full disk) is
// treated as the end of the log. The file's length is taken at open, so a log that is
// still being written is read up to the length it had then.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halcyn_core/error.h"
#include "recording_utils/hlcn_format.h"

namespace halcyn::recording {

struct ReaderOptions {
    // A frame reader also refuses logs whose profile says they hold no frames.
    bool frame_reader = false;
    // Log target for the reader's info and warning lines (the owning component's).
    std::string_view log_target = "recording_utils::log_reader";
};

// Where an entry lies: the file offset of its header, and the header itself.
struct EntryLocation {
    std::uint64_t offset = 0;
    EntryHeader header;
};

// The text that tells the owner of a pre-v1.0.0 recording how to convert it.
std::string migration_message(const std::string& path);

class LogReader {
  public:
    static Result<LogReader> open(const std::string& path, ReaderOptions options = {});

    LogReader(LogReader&&) noexcept = default;
    LogReader& operator=(LogReader&&) noexcept = default;

    // The next entry of a known format, positioned before its payload (read it with
    // read_payload or pass over it with skip_payload), or nullopt at the end of the log.
    Result<std::optional<EntryHeader>> next_entry();
    // Reads what is left of the current entry's payload (all data_size bytes unless a part
    // was read already) into `destination`.
    Result<> read_payload(std::uint8_t* destination);
    // Reads the next `size` bytes of the current entry's payload, so that its parts can go
    // to different places; the entry is done once every byte was read or skipped.
    Result<> read_payload_part(std::uint8_t* destination, std::size_t size);
    // Passes over what is left of the current entry's payload.
    Result<> skip_payload();
    // Back to the first entry; buffered input is discarded, one-time warnings stay spent.
    Result<> rewind();

    // Visits, in file order, every entry of a known format that lies whole within the file,
    // reading entry headers only. Neither the read position nor the one-time warnings are
    // touched: damage the scan passes over is warned about when the entries are read.
    Result<> scan_entries(const std::function<void(const EntryLocation&)>& visit) const;
    // Positions the reader before the entry header at `offset` (one scan_entries visited).
    Result<> seek_entry(std::uint64_t offset);

    // Warns (once per open file) that a point-frame entry ends in a partial point.
    void note_partial_trailing_point();

    const FileHeader& header() const { return header_; }
    const std::string& path() const { return path_; }
    std::uint64_t file_length() const { return length_; }

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const {
            if (f) std::fclose(f);
        }
    };
    LogReader() = default;

    void end_truncated();
    Result<> seek_to(std::uint64_t position);

    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string path_;
    std::string target_;
    FileHeader header_;
    std::uint64_t first_entry_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t position_ = 0;
    std::optional<EntryHeader> current_;  // entry whose payload is next in the file
    std::uint32_t payload_left_ = 0;      // bytes of that payload not yet read
    bool ended_ = false;
    bool warned_truncated_ = false;
    bool warned_alignment_ = false;
    bool warned_unknown_format_ = false;
    bool warned_partial_point_ = false;
};

}  // namespace halcyn::recording
