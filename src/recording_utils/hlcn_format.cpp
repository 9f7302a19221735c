/*
 * Converts the container's file and entry headers between structs and little-endian bytes, and
 * maps stored codes to names and profiles. Each encoder starts from a zeroed array and places
 * every field at its named offset; the matching decoder reads the same offsets back. The decoders
 * judge no values and drop the reserved bytes, so checking versions, sizes and formats is left to
 * the caller. The functions share no state.
 */
#include "recording_utils/hlcn_format.h"

#include <algorithm>

#include "halcyn_core/bytes.h"

namespace halcyn::recording {

// Takes the raw byte instead of the enum because a file can hold any value: 0 is the valid
// "Unspecified", while 6 and above give "Unknown".
std::string_view content_profile_name(std::uint8_t raw) {
    switch (raw) {
        case 0:
            return "Unspecified";
        case 1:
            return "Frames";
        case 2:
            return "StatelessFrames";
        case 3:
            return "UnassembledPoints";
        case 4:
            return "Peaks";
        case 5:
            return "SensorState";
        default:
            return "Unknown";
    }
}

bool is_known_payload_format(std::uint16_t raw) {
    // The enum has a fixed underlying type, so casting any 16-bit value is well defined. Values
    // without a case, such as 0x0102 (a known kind with another version), leave the switch and
    // return false. Code 0x0000 counts as known.
    switch (static_cast<PayloadFormat>(raw)) {
        case PayloadFormat::Unknown:
        case PayloadFormat::PointFrame:
        case PayloadFormat::StatelessPointFrame:
        case PayloadFormat::UnassembledPoints:
        case PayloadFormat::Peaks:
        case PayloadFormat::SensorState:
            return true;
    }
    return false;
}

// Unknown takes the default branch too, so it also yields Unspecified.
ContentProfile profile_of_format(PayloadFormat format) {
    switch (format) {
        case PayloadFormat::PointFrame:
            return ContentProfile::Frames;
        case PayloadFormat::StatelessPointFrame:
            return ContentProfile::StatelessFrames;
        case PayloadFormat::SensorState:
            return ContentProfile::SensorState;
        // Peaks and unassembled points share a file with other kinds in a capture, so they
        // do not make a file single-purpose.
        default:
            return ContentProfile::Unspecified;
    }
}

FileHeaderBytes encode_file_header(const FileHeader& h) {
    FileHeaderBytes out{};
    // The field offsets are file offsets; the header starts after the prefix.
    auto p = [&](std::size_t file_offset) {
        // The header version at file offset 8 lands at index 0, and the entry count at 32 lands at
        // 24, filling the last eight of the 32 bytes. An offset below 8 would point before the
        // array.
        return out.data() + (file_offset - kPrefixSize);
    };
    le::store<std::uint16_t>(p(file_off::kHeaderVersion), h.header_version);
    le::store<std::uint8_t>(p(file_off::kContentProfile), h.content_profile);
    le::store<std::uint8_t>(p(file_off::kReserved), 0);
    le::store<std::uint64_t>(p(file_off::kCreatedSeconds), h.created_seconds);
    le::store<std::uint32_t>(p(file_off::kCreatedNanoseconds), h.created_nanoseconds);
    // Copied byte for byte, without endian conversion. The layout leaves four bytes, 24 to 27,
    // before the payload header size at 28.
    std::copy(h.api_version.begin(), h.api_version.end(), p(file_off::kApiVersion));
    le::store<std::uint32_t>(p(file_off::kPayloadHeaderSize), h.payload_header_size);
    le::store<std::uint64_t>(p(file_off::kTotalEntries), h.total_entries);
    return out;
}

// The pointer must address the byte after the 8-byte prefix, not the start of the file, with 32
// readable bytes behind it. A shorter header has to be extended to that length first, since the
// entry count sits at the very end.
FileHeader decode_file_header(const std::uint8_t* bytes) {
    auto p = [&](std::size_t file_offset) {
        return bytes + (file_offset - kPrefixSize);
    };
    FileHeader h;
    h.header_version = le::load<std::uint16_t>(p(file_off::kHeaderVersion));
    h.content_profile = le::load<std::uint8_t>(p(file_off::kContentProfile));
    h.created_seconds = le::load<std::uint64_t>(p(file_off::kCreatedSeconds));
    h.created_nanoseconds = le::load<std::uint32_t>(p(file_off::kCreatedNanoseconds));
    std::copy_n(p(file_off::kApiVersion), 4, h.api_version.begin());
    h.payload_header_size = le::load<std::uint32_t>(p(file_off::kPayloadHeaderSize));
    h.total_entries = le::load<std::uint64_t>(p(file_off::kTotalEntries));
    return h;
}

EntryHeaderBytes encode_entry_header(const EntryHeader& h) {
    EntryHeaderBytes out{};
    le::store<std::uint64_t>(out.data() + entry_off::kTimestampSeconds, h.timestamp_seconds);
    le::store<std::uint32_t>(out.data() + entry_off::kTimestampNanoseconds,
                             h.timestamp_nanoseconds);
    // The index is 32 bits wide, which matches the limit of 4294967296 entries: the last one has
    // index 4294967295.
    le::store<std::uint32_t>(out.data() + entry_off::kEntryIndex, h.entry_index);
    le::store<std::uint32_t>(out.data() + entry_off::kDataSize, h.data_size);
    le::store<std::uint16_t>(out.data() + entry_off::kPayloadFormat, h.payload_format);
    le::store<std::uint16_t>(out.data() + entry_off::kReserved, 0);
    return out;
}

// Needs 24 readable bytes and does no bounds check of its own. The returned data size is whatever
// the file claims, so it must be compared with the limits before it is used.
EntryHeader decode_entry_header(const std::uint8_t* b) {
    EntryHeader h;
    h.timestamp_seconds = le::load<std::uint64_t>(b + entry_off::kTimestampSeconds);
    h.timestamp_nanoseconds = le::load<std::uint32_t>(b + entry_off::kTimestampNanoseconds);
    h.entry_index = le::load<std::uint32_t>(b + entry_off::kEntryIndex);
    h.data_size = le::load<std::uint32_t>(b + entry_off::kDataSize);
    h.payload_format = le::load<std::uint16_t>(b + entry_off::kPayloadFormat);
    return h;
}

}  // namespace halcyn::recording
