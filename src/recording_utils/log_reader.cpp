/*
 * Reads a .hlcn log from front to back through one buffered stream. open validates the prefix and
 * file header; next_entry then decodes entry headers until it meets a known format and holds that
 * entry in current_. Its payload is taken whole or in parts, and whatever is left unread is
 * skipped by the following next_entry. position_ has to follow the stream's offset through reads
 * and seeks, because bounds checks and skips are computed from it. A log that stops mid-entry is
 * treated as an end with one warning, not as an error.
 */
#include "recording_utils/log_reader.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "halcyn_core/bytes.h"
#include "halcyn_core/log.h"

namespace halcyn::recording {
namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

// Reads exactly `size` bytes; the error text says why fewer came.
Result<> read_exact(std::FILE* file, std::uint8_t* data, std::size_t size) {
    // A short count can mean an I/O error or the end of the file; errno is only meaningful in the
    // first case, so ferror decides which text is used.
    const std::size_t got = std::fread(data, 1, size, file);
    if (got == size) return {};
    if (std::ferror(file)) return fail(std::strerror(errno));
    return fail("unexpected end of file");
}

}  // namespace

// Each check relies on the one before it: the signature is confirmed before the size field is
// believed, and the size before the header is read. On success the stream stands on the first
// entry.
Result<LogReader> LogReader::open(const std::string& path, ReaderOptions options) {
    LogReader reader;
    reader.path_ = path;
    reader.target_ = std::string(options.log_target);
    reader.file_.reset(std::fopen(path.c_str(), "rb"));
    if (!reader.file_) return failf("Failed to open {}: {}", path, std::strerror(errno));
    // setvbuf has to come before the first read of the stream; with a null buffer the library
    // allocates the storage itself.
    std::setvbuf(reader.file_.get(), nullptr, _IOFBF, kReadBufferSize);
    struct stat info {};
    // The length is taken once, here. Entries appended to the file after this point are not seen,
    // since next_entry and scan_entries both stop at length_.
    if (::fstat(::fileno(reader.file_.get()), &info) == 0 && info.st_size > 0) {
        reader.length_ = static_cast<std::uint64_t>(info.st_size);
    }

    std::array<std::uint8_t, kPrefixSize> prefix{};
    if (auto r = read_exact(reader.file_.get(), prefix.data(), prefix.size()); !r) {
        return failf("{} is not a .hlcn log (short prefix): {}", path, r.error().text());
    }
    if (!std::equal(kMagic.begin(), kMagic.end(), prefix.begin())) {
        return failf("{} is not a .hlcn log (bad signature)", path);
    }
    const auto header_size = le::load<std::uint32_t>(prefix.data() + file_off::kFileHeaderSize);
    // The size is bounded before it sizes the allocation below. The legacy size has its own test
    // so that such a file gets as far as the migration message instead of being called corrupt.
    if (header_size != kLegacyFileHeaderSize &&
        (header_size < kFileHeaderSize || header_size > kMaxFileHeaderSize)) {
        return failf("{} declares a {}-byte file header \xe2\x80\x94 corrupt or truncated", path,
                     header_size);
    }
    std::vector<std::uint8_t> header_bytes(header_size);
    if (auto r = read_exact(reader.file_.get(), header_bytes.data(), header_bytes.size()); !r) {
        return failf("{} is truncated inside its file header: {}", path, r.error().text());
    }
    // Placed after the header read, so a legacy file that is cut off inside its header is reported
    // as truncated, and before decoding, so a legacy header is not decoded with the current
    // layout.
    if (header_size == kLegacyFileHeaderSize) return fail(migration_message(path));

    reader.header_ = decode_file_header(header_bytes.data());
    if (reader.header_.header_version != kHeaderVersion) {
        return failf("{} uses log framing v{} (this build reads v{})", path,
                     reader.header_.header_version, kHeaderVersion);
    }
    // next_entry advances by kEntryHeaderSize, so with any other entry header size everything
    // after the first header would be decoded from the wrong offset.
    if (reader.header_.payload_header_size != kEntryHeaderSize) {
        return failf(
            "{} declares {}-byte entry headers but framing v{} means {} \xe2\x80\x94 the file was "
            "written with a mismatched framing version",
            path, reader.header_.payload_header_size, kHeaderVersion, kEntryHeaderSize);
    }
    // Only profiles known to hold something other than frames are refused. An Unspecified profile
    // passes, because a log that was never finalised can still carry it in its provisional header.
    if (options.frame_reader) {
        const std::uint8_t profile = reader.header_.content_profile;
        const auto name = content_profile_name(profile);
        if (profile == static_cast<std::uint8_t>(ContentProfile::UnassembledPoints)) {
            return failf(
                "{} is a {} log, not a frame recording \xe2\x80\x94 these are points that bypassed "
                "frame assembly and no tool replays them yet",
                path, name);
        }
        if (profile == static_cast<std::uint8_t>(ContentProfile::Peaks) ||
            profile == static_cast<std::uint8_t>(ContentProfile::SensorState)) {
            return failf(
                "{} is a {} log, not a frame recording \xe2\x80\x94 replay a peaks log with "
                "halcyn_peaks_playback",
                path, name);
        }
    }
    // Uses the size the file declares, not kFileHeaderSize, so a longer header is stepped over
    // completely.
    reader.first_entry_ = kPrefixSize + header_size;
    reader.position_ = reader.first_entry_;

    const std::string& target = reader.target_;
    HLOG_INFO(target, "Found valid Halcyn data log file: {}", path);
    HLOG_INFO(target, "Log created at: {}.{:09}", reader.header_.created_seconds,
              reader.header_.created_nanoseconds);
    HLOG_INFO(target, "Logged using API version: {}", version::text_of(reader.header_.api_version));
    return reader;
}

// The warning flag is not cleared by rewind, so replaying the same log in a loop warns once.
// Clearing current_ keeps a payload that cannot be completed from being read.
void LogReader::end_truncated() {
    if (!warned_truncated_) {
        warned_truncated_ = true;
        HLOG_WARN(
            target_,
            "Recording ends mid-entry (writer crashed or the disk filled) \xe2\x80\x94 playing "
            "back the complete entries only");
    }
    ended_ = true;
    current_.reset();
}

// Seeking beyond the end of the file succeeds, so a jump that is too long shows up in next_entry's
// length test and not here. position_ changes only once the seek has worked.
Result<> LogReader::seek_to(std::uint64_t position) {
    if (::fseeko(file_.get(), static_cast<off_t>(position), SEEK_SET) != 0) {
        return failf("cannot seek in {}: {}", path_, std::strerror(errno));
    }
    position_ = position;
    return {};
}

Result<std::optional<EntryHeader>> LogReader::next_entry() {
    // The caller may ignore an entry or read just part of it; the rest is stepped over here so
    // that the stream stands on the next header.
    if (current_) {
        if (auto r = skip_payload(); !r) return fail(r.error());
    }
    while (!ended_) {
        // Must precede the subtraction below, which is unsigned and would wrap if an unknown
        // entry's size had moved position_ past the end.
        if (position_ >= length_) {
            ended_ = true;
            break;
        }
        if (length_ - position_ < kEntryHeaderSize) {
            end_truncated();
            break;
        }
        std::array<std::uint8_t, kEntryHeaderSize> bytes{};
        if (auto r = read_exact(file_.get(), bytes.data(), bytes.size()); !r) {
            // The file shrank under us: the same situation as a cut-off entry header.
            end_truncated();
            break;
        }
        position_ += kEntryHeaderSize;
        const EntryHeader entry = decode_entry_header(bytes.data());

        // Only a warning: the next header is still looked for exactly data_size bytes on, with no
        // rounding.
        if (entry.data_size % kPayloadAlignment != 0 && !warned_alignment_) {
            warned_alignment_ = true;
            HLOG_WARN(
                target_,
                "Entry {} has a data_size of {} bytes (not a multiple of {}) \xe2\x80\x94 the "
                "file violates the alignment contract and may be corrupt",
                entry.entry_index, entry.data_size, kPayloadAlignment);
        }
        if (!is_known_payload_format(entry.payload_format)) {
            if (!warned_unknown_format_) {
                warned_unknown_format_ = true;
                // The high byte is the kind: 0x0702 gives 7 and is reported as an unknown kind,
                // while a kind below 6 is put down to its version.
                const unsigned kind = entry.payload_format >> 8;
                const std::string what = kind >= 6
                                             ? std::string("unknown kind")
                                             : fmt::format("kind {}, unsupported version", kind);
                HLOG_WARN(
                    target_,
                    "Skipping entries with format {:#06x} ({}) \xe2\x80\x94 written by a newer API",
                    entry.payload_format, what);
            }
            // The size of an unknown entry is not held against the payload cap; if it points past
            // the end, the loop's first test ends the log.
            if (auto r = seek_to(position_ + entry.data_size); !r) return fail(r.error());
            continue;
        }
        // position_ is already past the entry header here, so this compares the payload with what
        // is left of the file. Checking before the entry is handed out lets a caller size its
        // buffer from data_size.
        if (entry.data_size > kMaxEntryPayload || entry.data_size > length_ - position_) {
            end_truncated();
            break;
        }
        current_ = entry;
        payload_left_ = entry.data_size;
        return current_;
    }
    // An empty optional is the normal end of the log, distinct from a failure. Later calls return
    // it too until rewind or seek_entry clears ended_.
    return std::optional<EntryHeader>{};
}

// Reads what is left, not necessarily the whole payload: after a 180-byte part of a 540-byte
// payload it delivers 360 bytes, and the destination needs room for that many.
Result<> LogReader::read_payload(std::uint8_t* destination) {
    if (!current_) return fail("no entry is waiting to be read");
    return read_payload_part(destination, payload_left_);
}

Result<> LogReader::read_payload_part(std::uint8_t* destination, std::size_t size) {
    if (!current_) return fail("no entry is waiting to be read");
    if (size > payload_left_) {
        return failf("cannot read {} bytes of an entry that has {} left", size, payload_left_);
    }
    // The cast loses nothing because size was just checked against payload_left_. Taking the last
    // byte releases the entry, so next_entry has nothing to skip.
    payload_left_ -= static_cast<std::uint32_t>(size);
    if (payload_left_ == 0) current_.reset();
    if (auto r = read_exact(file_.get(), destination, size); !r) {
        end_truncated();
        return failf("cannot read an entry of {}: {}", path_, r.error().text());
    }
    position_ += size;
    return {};
}

Result<> LogReader::skip_payload() {
    if (!current_) return {};
    // position_ already includes any parts that were read, so only the remainder has to be added.
    const std::uint32_t size = payload_left_;
    current_.reset();
    return seek_to(position_ + size);
}

// The seek goes first so that a failure leaves the current entry and the end state as they were.
Result<> LogReader::rewind() {
    if (auto r = seek_to(first_entry_); !r) return r;
    current_.reset();
    ended_ = false;
    return {};
}

void LogReader::note_partial_trailing_point() {
    if (warned_partial_point_) return;
    warned_partial_point_ = true;
    HLOG_WARN(target_,
              "A point-frame entry's data_size leaves a partial trailing point \xe2\x80\x94 the "
              "recording is likely truncated or corrupt");
}

}  // namespace halcyn::recording
