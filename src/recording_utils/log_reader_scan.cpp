// Entry index support of the reader: a header-only walk over the log and a jump back to
// an entry it found. The walk reads with pread, so the stream's position and buffer stay
// as they were and an open playback can scan without disturbing its cursor.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "recording_utils/log_reader.h"

namespace halcyn::recording {

Result<> LogReader::scan_entries(const std::function<void(const EntryLocation&)>& visit) const {
    const int fd = ::fileno(file_.get());
    std::uint64_t offset = first_entry_;
    std::array<std::uint8_t, kEntryHeaderSize> bytes{};
    // The same stopping rules as next_entry: a cut-off header or a payload of a known format
    // that the file cannot hold ends the log; unknown formats are stepped over.
    while (offset < length_ && length_ - offset >= kEntryHeaderSize) {
        const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return failf("cannot scan the entries of {}: {}", path_, std::strerror(errno));
        }
        if (static_cast<std::size_t>(got) < bytes.size()) break;  // the file shrank
        const EntryHeader entry = decode_entry_header(bytes.data());
        const std::uint64_t payload_start = offset + kEntryHeaderSize;
        if (!is_known_payload_format(entry.payload_format)) {
            offset = payload_start + entry.data_size;
            continue;
        }
        if (entry.data_size > kMaxEntryPayload || entry.data_size > length_ - payload_start) break;
        visit(EntryLocation{.offset = offset, .header = entry});
        offset = payload_start + entry.data_size;
    }
    return {};
}

Result<> LogReader::seek_entry(std::uint64_t offset) {
    if (offset < first_entry_ || offset > length_) {
        return failf("offset {} is not an entry of {}", offset, path_);
    }
    if (auto r = seek_to(offset); !r) return r;
    current_.reset();
    ended_ = false;
    return {};
}

}  // namespace halcyn::recording
