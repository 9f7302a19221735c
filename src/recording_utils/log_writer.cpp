/*
 * Builds a log in a memory buffer placed in front of a ByteSink. The logical end of the file is
 * flushed_ + buffer_.size(): flushed_ counts what the sink holds, and buffer_ holds the bytes that
 * follow. Entries go through append, and when one fails part way, cut_back_to returns both to the
 * offset where it began. The counters and the derived profile move only after an entry is
 * complete. finalize comes last, since it closes the sink.
 */
#include "recording_utils/log_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "halcyn_core/bytes.h"

namespace halcyn::recording {
namespace {

// Padding is at most kPayloadAlignment - 1 bytes, so this array can supply any amount needed.
constexpr std::array<std::uint8_t, kPayloadAlignment> kZeroPad{};

}  // namespace

CreationTime CreationTime::now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock set before the epoch would turn into a huge unsigned time; it is stored as zero
    // instead.
    if (ns < 0) return {};
    return {static_cast<std::uint64_t>(ns / 1'000'000'000),
            static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

// Requests below 64 bytes are raised to 64, so a 24-byte entry header fits into an emptied buffer.
// append flushes before the capacity would be exceeded, so the reserved storage need not grow.
LogWriter::LogWriter(std::unique_ptr<ByteSink> sink, FileHeader header, std::size_t buffer_size)
    : sink_(std::move(sink)),
      header_(header),
      buffer_capacity_(std::max<std::size_t>(buffer_size, 64)) {
    buffer_.reserve(buffer_capacity_);
}

Result<LogWriter> LogWriter::create(std::unique_ptr<ByteSink> sink, ContentProfile profile,
                                    std::size_t buffer_size, std::optional<CreationTime> created) {
    if (!sink) return fail("log writer needs a destination");
    const CreationTime when = created.value_or(CreationTime::now());
    FileHeader header;
    header.header_version = kHeaderVersion;
    header.content_profile = static_cast<std::uint8_t>(profile);
    header.created_seconds = when.seconds;
    header.created_nanoseconds = when.nanoseconds;
    header.api_version = version::packed_api_version();
    header.payload_header_size = kEntryHeaderSize;
    header.total_entries = 0;

    LogWriter writer(std::move(sink), header, buffer_size);
    std::array<std::uint8_t, kFirstEntryOffset> start{};
    std::copy(kMagic.begin(), kMagic.end(), start.begin());
    le::store<std::uint32_t>(start.data() + file_off::kFileHeaderSize, kFileHeaderSize);
    const auto header_bytes = encode_file_header(header);
    std::copy(header_bytes.begin(), header_bytes.end(), start.begin() + kPrefixSize);
    // The start of the file is buffered like any entry, so with a large enough buffer a
    // destination that cannot be written is noticed at the first flush, not here.
    if (auto r = writer.append(start.data(), start.size()); !r) return fail(r.error());
    writer.bytes_ = kFirstEntryOffset;
    return writer;
}

Result<> LogWriter::flush_buffer() {
    if (buffer_.empty()) return {};
    if (auto r = sink_->append(buffer_.data(), buffer_.size()); !r) {
        // Whatever part of the buffer landed is cut off again: the buffer still holds it
        // all, so a later flush writes it once, in order.
        (void)sink_->truncate(flushed_);
        return r;
    }
    // Moves bytes from one side of the sum to the other without changing the logical end: 1000
    // flushed and 200 buffered become 1200 and 0.
    flushed_ += buffer_.size();
    buffer_.clear();
    return {};
}

// Buffered bytes must leave before new ones can bypass them, or the file order would change. With
// a capacity of 64 and 50 bytes waiting, 24 more flush the 50 and are then buffered, while 100
// more flush the 50 and go straight to the sink.
Result<> LogWriter::append(const std::uint8_t* data, std::size_t size) {
    if (buffer_.size() + size <= buffer_capacity_) {
        buffer_.insert(buffer_.end(), data, data + size);
        return {};
    }
    if (auto r = flush_buffer(); !r) return r;
    if (size < buffer_capacity_) {
        buffer_.insert(buffer_.end(), data, data + size);
        return {};
    }
    // Large payloads bypass the buffer instead of being copied through it.
    if (auto r = sink_->append(data, size); !r) {
        (void)sink_->truncate(flushed_);
        return r;
    }
    flushed_ += size;
    return {};
}

// With 1000 bytes flushed and 200 buffered, offset 1100 keeps the first 100 buffered bytes, while
// offset 900 empties the buffer and truncates the sink. The offset must not lie past the logical
// end, because resize would then add zero bytes.
Result<> LogWriter::cut_back_to(std::uint64_t offset) {
    if (offset >= flushed_) {
        buffer_.resize(static_cast<std::size_t>(offset - flushed_));
        return {};
    }
    buffer_.clear();
    flushed_ = offset;
    return sink_->truncate(offset);
}

Result<std::uint64_t> LogWriter::write_entry_pieces(
    std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds,
    std::uint16_t payload_format, std::span<const std::span<const std::uint8_t>> pieces) {
    // All refusals, from here to the entry limit, come before the first byte is appended, so they
    // leave nothing to undo.
    if (finalized_) return fail("the log has already been finalised");
    std::size_t length = 0;
    for (const auto& piece : pieces) {
        // Compares against the room left instead of adding first, since the sum itself could wrap.
        if (piece.size() > std::numeric_limits<std::size_t>::max() - length) {
            return failf("payload of more than {} bytes overflows when padded", length);
        }
        length += piece.size();
    }
    if (length > std::numeric_limits<std::size_t>::max() - (kPayloadAlignment - 1)) {
        return failf("payload of {} bytes overflows when padded", length);
    }
    // Rounds up to the alignment: 181 bytes become 184, and 184 stays 184. The cap below applies
    // to the padded size because that is what data_size stores and the reader checks.
    const std::uint64_t padded = (static_cast<std::uint64_t>(length) + kPayloadAlignment - 1) /
                                 kPayloadAlignment * kPayloadAlignment;
    if (padded > kMaxEntryPayload) {
        return failf(
            "entry payload of {} padded bytes exceeds the {}-byte .hlcn entry cap \xe2\x80\x94 "
            "split it across entries",
            padded, kMaxEntryPayload);
    }
    if (entries_ >= kMaxEntries) {
        return failf(
            "the log already holds {} entries, the largest unsigned 32-bit number of entries "
            "\xe2\x80\x94 split the recording to a new file",
            std::numeric_limits<std::uint32_t>::max());
    }

    EntryHeader header;
    header.timestamp_seconds = timestamp_seconds;
    header.timestamp_nanoseconds = timestamp_nanoseconds;
    // The index is the number of entries before this one, so it starts at 0; the limit above keeps
    // it within 32 bits.
    header.entry_index = static_cast<std::uint32_t>(entries_);
    header.data_size = static_cast<std::uint32_t>(padded);
    header.payload_format = payload_format;
    const auto header_bytes = encode_entry_header(header);

    // Stays correct even if append flushes in the middle of the entry, because a flush does not
    // move the logical end.
    const std::uint64_t entry_start = flushed_ + buffer_.size();
    auto written = append(header_bytes.data(), header_bytes.size());
    for (const auto& piece : pieces) {
        if (written && !piece.empty()) written = append(piece.data(), piece.size());
    }
    // data_size includes this zero fill, so a reader receives it as the end of the payload.
    if (written && padded > length) written = append(kZeroPad.data(), padded - length);
    if (!written) {
        (void)cut_back_to(entry_start);
        return fail(written.error());
    }

    const ContentProfile entry_profile =
        profile_of_format(static_cast<PayloadFormat>(payload_format));
    // The first entry sets the profile and a differing one turns it into Unspecified. It stays
    // there, since a later entry either differs again or is Unspecified itself.
    if (!derived_profile_) {
        derived_profile_ = entry_profile;
    } else if (*derived_profile_ != entry_profile) {
        derived_profile_ = ContentProfile::Unspecified;
    }
    entries_ += 1;
    bytes_ += kEntryHeaderSize + padded;
    return kEntryHeaderSize + padded;
}

Result<std::uint64_t> LogWriter::write_entry_flushed(
    std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds,
    std::uint16_t payload_format, std::span<const std::span<const std::uint8_t>> pieces) {
    // Anything buffered before this entry goes out first, so that a failure below can only
    // concern this entry.
    if (auto r = flush(); !r) return fail(r.error());
    const std::uint64_t entry_start = flushed_;
    // The counters can be undone by subtraction, but a profile that has become Unspecified no
    // longer tells what it was, so it is saved.
    const auto saved_profile = derived_profile_;
    auto size =
        write_entry_pieces(timestamp_seconds, timestamp_nanoseconds, payload_format, pieces);
    if (!size) return size;
    // flush_buffer keeps its bytes for a retry when it fails, which would let this entry appear
    // later. Cutting back also removes any part of a large payload that had already gone to the
    // sink.
    if (auto r = flush_buffer(); !r) {
        (void)cut_back_to(entry_start);
        entries_ -= 1;
        bytes_ -= *size;
        derived_profile_ = saved_profile;
        return fail(r.error());
    }
    return size;
}

Result<> LogWriter::flush() {
    if (finalized_) return {};
    return flush_buffer();
}

Result<> LogWriter::finalize() {
    if (finalized_) return fail("the log has already been finalised");
    // A failed flush returns before finalized_ is set, so finalize can be called again. Once past
    // this point there is no second attempt, even if the header rewrite fails.
    if (auto r = flush_buffer(); !r) return r;
    FileHeader header = header_;
    header.total_entries = entries_;
    // A profile given at creation is kept whatever the entries were; only Unspecified is replaced.
    if (header.content_profile == static_cast<std::uint8_t>(ContentProfile::Unspecified)) {
        header.content_profile = static_cast<std::uint8_t>(derived_profile());
    }
    const auto bytes = encode_file_header(header);
    finalized_ = true;
    auto rewrite = sink_->write_at(kPrefixSize, bytes.data(), bytes.size());
    // The sink is closed even when the rewrite failed, and the rewrite's error is the one reported
    // first.
    auto closed = sink_->close();
    if (!rewrite) return rewrite;
    if (!closed) return closed;
    header_ = header;
    return {};
}

}  // namespace halcyn::recording
