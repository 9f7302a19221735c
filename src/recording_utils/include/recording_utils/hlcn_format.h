#pragma once
// Byte layout of the .hlcn log container shared by frame recordings and diagnostic
// captures: an 8-byte prefix, a 32-byte file header, then entries of a 24-byte entry
// header plus a payload padded to a multiple of 4. Every integer is little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halcyn_core/version.h"

namespace halcyn::recording {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'H', 'L', 'C', 'N'};
inline constexpr std::size_t kPrefixSize = 8;
inline constexpr std::uint32_t kFileHeaderSize = 32;
inline constexpr std::uint32_t kLegacyFileHeaderSize = 28;
inline constexpr std::uint32_t kMaxFileHeaderSize = 4096;
inline constexpr std::uint16_t kHeaderVersion = 1;
inline constexpr std::uint32_t kEntryHeaderSize = 24;
inline constexpr std::uint64_t kFirstEntryOffset = kPrefixSize + kFileHeaderSize;
inline constexpr std::uint32_t kPayloadAlignment = 4;
inline constexpr std::uint64_t kMaxEntryPayload = 67108864;  // 64 MiB
inline constexpr std::uint64_t kMaxEntries = 4294967296;     // indexes 0..=u32::MAX

// Offsets inside the prefix and the file header (from the start of the file).
namespace file_off {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kFileHeaderSize = 4;
inline constexpr std::size_t kHeaderVersion = 8;
inline constexpr std::size_t kContentProfile = 10;
inline constexpr std::size_t kReserved = 11;
inline constexpr std::size_t kCreatedSeconds = 12;
inline constexpr std::size_t kCreatedNanoseconds = 20;
inline constexpr std::size_t kApiVersion = 24;
inline constexpr std::size_t kPayloadHeaderSize = 28;
inline constexpr std::size_t kTotalEntries = 32;
}  // namespace file_off
static_assert(file_off::kTotalEntries + 8 == kFirstEntryOffset);
static_assert(kFirstEntryOffset == 40);
static_assert(file_off::kHeaderVersion == kPrefixSize && file_off::kCreatedSeconds == 12 &&
              file_off::kApiVersion == 24 && file_off::kPayloadHeaderSize == 28);

// Offsets inside an entry header.
namespace entry_off {
inline constexpr std::size_t kTimestampSeconds = 0;
inline constexpr std::size_t kTimestampNanoseconds = 8;
inline constexpr std::size_t kEntryIndex = 12;
inline constexpr std::size_t kDataSize = 16;
inline constexpr std::size_t kPayloadFormat = 20;
inline constexpr std::size_t kReserved = 22;
}  // namespace entry_off
static_assert(entry_off::kReserved + 2 == kEntryHeaderSize);
static_assert(entry_off::kEntryIndex == 12 && entry_off::kDataSize == 16 &&
              entry_off::kPayloadFormat == 20);

// What kind of log a file is, stored in the file header.
enum class ContentProfile : std::uint8_t {
    Unspecified = 0,
    Frames = 1,
    StatelessFrames = 2,
    UnassembledPoints = 3,
    Peaks = 4,
    SensorState = 5,
};
std::string_view content_profile_name(std::uint8_t raw);

// Entry payload formats: kind in the high byte, kind version in the low byte.
enum class PayloadFormat : std::uint16_t {
    Unknown = 0x0000,
    PointFrame = 0x0101,
    StatelessPointFrame = 0x0201,
    UnassembledPoints = 0x0301,
    Peaks = 0x0401,
    SensorState = 0x0501,
};
bool is_known_payload_format(std::uint16_t raw);
// The content profile one entry of this format stands for.
ContentProfile profile_of_format(PayloadFormat format);

// The decoded file header (bytes 8..40).
struct FileHeader {
    std::uint16_t header_version = kHeaderVersion;
    std::uint8_t content_profile = 0;
    std::uint64_t created_seconds = 0;
    std::uint32_t created_nanoseconds = 0;
    version::Packed api_version{};
    std::uint32_t payload_header_size = kEntryHeaderSize;
    std::uint64_t total_entries = 0;
};
using FileHeaderBytes = std::array<std::uint8_t, kFileHeaderSize>;
FileHeaderBytes encode_file_header(const FileHeader& header);
FileHeader decode_file_header(const std::uint8_t* bytes);  // kFileHeaderSize bytes

// The decoded entry header.
struct EntryHeader {
    std::uint64_t timestamp_seconds = 0;
    std::uint32_t timestamp_nanoseconds = 0;
    std::uint32_t entry_index = 0;
    std::uint32_t data_size = 0;
    std::uint16_t payload_format = 0;
};
using EntryHeaderBytes = std::array<std::uint8_t, kEntryHeaderSize>;
EntryHeaderBytes encode_entry_header(const EntryHeader& header);
EntryHeader decode_entry_header(const std::uint8_t* bytes);  // kEntryHeaderSize bytes

}  // namespace halcyn::recording
