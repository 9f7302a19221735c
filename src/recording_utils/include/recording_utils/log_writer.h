#pragma once
// Writes one .hlcn log: prefix and provisional header at creation, framed entries after
// it, and the header rewritten with the entry count and content profile at finalise. A
// file that is never finalised stays readable (readers ignore the entry count).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "halcyn_core/error.h"
#include "recording_utils/byte_sink.h"
#include "recording_utils/hlcn_format.h"

namespace halcyn::recording {

// Wall-clock creation time stored in the file header.
struct CreationTime {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    static CreationTime now();
};

class LogWriter {
  public:
    // Writes the prefix and a provisional header (total_entries 0). `profile` Unspecified
    // means "derive it from the entries at finalise". `buffer_size` is the write buffer.
    static Result<LogWriter> create(std::unique_ptr<ByteSink> sink, ContentProfile profile,
                                    std::size_t buffer_size,
                                    std::optional<CreationTime> created = std::nullopt);

    LogWriter(LogWriter&&) noexcept = default;
    LogWriter& operator=(LogWriter&&) noexcept = default;
    ~LogWriter() = default;

    // Appends one entry; returns the bytes it occupies (24 + padded payload). On any
    // failure nothing of the entry remains and the writer stays usable.
    Result<std::uint64_t> write_entry(std::uint64_t timestamp_seconds,
                                      std::uint32_t timestamp_nanoseconds,
                                      std::uint16_t payload_format,
                                      std::span<const std::uint8_t> payload) {
        const std::span<const std::uint8_t> pieces[] = {payload};
        return write_entry_pieces(timestamp_seconds, timestamp_nanoseconds, payload_format, pieces);
    }
    // The same for a payload given as consecutive pieces (written without joining them).
    Result<std::uint64_t> write_entry_pieces(std::uint64_t timestamp_seconds,
                                             std::uint32_t timestamp_nanoseconds,
                                             std::uint16_t payload_format,
                                             std::span<const std::span<const std::uint8_t>> pieces);
    // write_entry followed by a flush; if the flush fails the entry is cut off again, so
    // the file ends on the last complete entry and the counters do not include it.
    Result<std::uint64_t> write_entry_flushed(
        std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds,
        std::uint16_t payload_format, std::span<const std::span<const std::uint8_t>> pieces);
    Result<> flush();
    // Flushes, rewrites the header with the entry count and (derived) profile, and closes
    // the destination. The writer accepts nothing afterwards.
    Result<> finalize();

    std::uint64_t entries_written() const { return entries_; }
    // Bytes of the file, prefix and header included.
    std::uint64_t bytes_written() const { return bytes_; }
    // The profile the entries so far stand for (Unspecified before the first entry).
    ContentProfile derived_profile() const {
        return derived_profile_.value_or(ContentProfile::Unspecified);
    }
    bool is_finalized() const { return finalized_; }

    // Test hook: pretend that `entries` entries were written, to reach the index limit.
    void set_entries_written_for_test(std::uint64_t entries) { entries_ = entries; }

  private:
    LogWriter(std::unique_ptr<ByteSink> sink, FileHeader header, std::size_t buffer_size);

    Result<> append(const std::uint8_t* data, std::size_t size);
    Result<> flush_buffer();
    // Drops every byte at or after `offset` (buffered or already written).
    Result<> cut_back_to(std::uint64_t offset);

    std::unique_ptr<ByteSink> sink_;
    FileHeader header_;
    std::vector<std::uint8_t> buffer_;
    std::size_t buffer_capacity_;
    std::uint64_t flushed_ = 0;  // bytes that reached the sink
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
    std::optional<ContentProfile> derived_profile_;
    bool finalized_ = false;
};

}  // namespace halcyn::recording
