/*
 * Checks how the log reader treats good, damaged and unfamiliar files, by writing hand-built bytes
 * to a temporary directory and opening them by path. Damage in the prefix or file header makes
 * open fail with an exact message, while trouble among the entries is logged as a warning and
 * reading goes on or ends quietly. Two tables drive the refusal and warning cases; separate tests
 * cover partial payload reads, scanning, seeking and files that grow. Log output is checked
 * through a capture, which has to exist before the call that logs.
 */
#include "recording_utils/log_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "halcyn_core/log.h"
#include "hlcn_test_files.h"

namespace halcyn::recording {
namespace {

using testing::FileBytes;
using testing::TempDir;
// Log records are counted by level, target and text together, so a renamed target makes these
// counts fail even when the message is right.
constexpr const char* kTarget = "recording_utils::log_reader";
// Shared by three rows of the warning table: a cut entry header, a cut payload and a payload size
// beyond the cap end in the same message.
constexpr const char* kTruncated =
    "Recording ends mid-entry (writer crashed or the disk filled) \xe2\x80\x94 playing back the "
    "complete entries only";

struct RefusalCase {
    const char* name;
    // A function rather than finished bytes, so the file image is built when the test runs, not
    // when the table is registered.
    std::function<FileBytes()> bytes;
    // Passed to open as an option. The profile refusals depend on it: a file with profile 4 is
    // refused with true but opens without it.
    bool frame_reader;
    std::string expected;  // "{}" stands for the path
};

std::string with_path(std::string text, const std::string& path) {
    // The search resumes after the inserted path, so a path that itself contained "{}" would not
    // be expanded again and the loop ends. Text without a placeholder comes back unchanged.
    for (auto pos = text.find("{}"); pos != std::string::npos;
         pos = text.find("{}", pos + path.size())) {
        text.replace(pos, 2, path);
    }
    return text;
}

class ReaderRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ReaderRefuses, WithItsMessage) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("case.hlcn");
    c.bytes().write_to(path);
    auto reader = LogReader::open(path, {.frame_reader = c.frame_reader});
    ASSERT_FALSE(reader);
    // Compares the whole message, so any change of wording in the reader has to be matched in the
    // table.
    EXPECT_EQ(reader.error().full(), with_path(c.expected, path));
}

// Rows follow the order of the layout: prefix, header size, header body, framing version, entry
// header size, profile. "seven_bytes" is one byte short of the 8-byte prefix. The header_27,
// header_31 and header_4097 files do contain as many bytes as they declare, so the declared size
// itself is refused, not a short read; "truncated_header" is the opposite, a valid 32 with 10
// bytes behind it. The value 28 is absent here because it marks a pre-v1 recording and gets its
// own message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderRefuses,
    ::testing::Values(
        RefusalCase{"empty", [] { return FileBytes(); }, false,
                    "{} is not a .hlcn log (short prefix): unexpected end of file"},
        RefusalCase{"seven_bytes", [] { return FileBytes().text("HLCN").u8(32).u8(0).u8(0); },
                    false, "{} is not a .hlcn log (short prefix): unexpected end of file"},
        RefusalCase{"bad_signature", [] { return FileBytes().text("HLCX").u32(32).zeros(32); },
                    false, "{} is not a .hlcn log (bad signature)"},
        RefusalCase{"header_27", [] { return FileBytes().text("HLCN").u32(27).zeros(27); }, false,
                    "{} declares a 27-byte file header \xe2\x80\x94 corrupt or truncated"},
        RefusalCase{"header_31", [] { return FileBytes().text("HLCN").u32(31).zeros(31); }, false,
                    "{} declares a 31-byte file header \xe2\x80\x94 corrupt or truncated"},
        RefusalCase{"header_4097", [] { return FileBytes().text("HLCN").u32(4097).zeros(4097); },
                    false, "{} declares a 4097-byte file header \xe2\x80\x94 corrupt or truncated"},
        RefusalCase{"truncated_header", [] { return FileBytes().text("HLCN").u32(32).zeros(10); },
                    false, "{} is truncated inside its file header: unexpected end of file"},
        RefusalCase{"framing_v2", [] { return FileBytes().standard_start(0, 2); }, false,
                    "{} uses log framing v2 (this build reads v1)"},
        RefusalCase{"entry_header_20", [] { return FileBytes().standard_start(0, 1, 20); }, false,
                    "{} declares 20-byte entry headers but framing v1 means 24 \xe2\x80\x94 the "
                    "file was written "
                    "with a mismatched framing version"},
        RefusalCase{"unassembled", [] { return FileBytes().standard_start(3); }, true,
                    "{} is a UnassembledPoints log, not a frame recording \xe2\x80\x94 these are "
                    "points that "
                    "bypassed frame assembly and no tool replays them yet"},
        RefusalCase{"peaks", [] { return FileBytes().standard_start(4); }, true,
                    "{} is a Peaks log, not a frame recording \xe2\x80\x94 replay a peaks log with "
                    "halcyn_peaks_playback"},
        RefusalCase{
            "sensor_state", [] { return FileBytes().standard_start(5); }, true,
            "{} is a SensorState log, not a frame recording \xe2\x80\x94 replay a peaks log with "
            "halcyn_peaks_playback"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogReader, RefusesAPreV1RecordingWithTheMigrationMessage) {
    TempDir dir;
    // Both names hold the same bytes, so it is the 28-byte header size that identifies the old
    // format, not the file extension.
    for (const char* name : {"old.bin", "old.hlcn"}) {
        const std::string path = dir.file(name);
        FileBytes().text("HLCN").u32(28).zeros(28).write_to(path);
        auto reader = LogReader::open(path);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().text(), migration_message(path));
    }
    // For an input without the .hlcn extension the output name is the input with its extension
    // replaced, d/old.bin to d/old.hlcn, and the command needs no --output.
    EXPECT_EQ(migration_message("d/old.bin"),
              "d/old.bin is a pre-v1.0.0 recording; this API reads only the native .hlcn format. "
              "Convert it first:\n"
              "    halcyn_recording_migrate --input d/old.bin\n"
              "That writes d/old.hlcn. The visualizer also offers to convert a pre-v1.0.0 file "
              "when you open it.\n"
              "Converted recordings carry no sensor or host state \xe2\x80\x94 the pre-v1.0.0 "
              "format stored none "
              "\xe2\x80\x94 so their frames report it as absent.");
    // Here replacing the extension would give the input's own name, so the command has to name a
    // different output, d/old.migrated.hlcn.
    EXPECT_THAT(migration_message("d/old.hlcn"),
                ::testing::HasSubstr(
                    "    halcyn_recording_migrate --input d/old.hlcn --output d/old.migrated.hlcn\n"
                    "That writes d/old.migrated.hlcn."));
}

TEST(LogReader, AcceptsLongerHeadersAndNonFrameProfilesWhenNotAFrameReader) {
    TempDir dir;
    const std::string path = dir.file("long.hlcn");
    FileBytes f;
    // Declares 40 header bytes instead of 32. The 8 extra zeros stand for fields the reader
    // doesn't know, and it must skip them by the declared size: the entry starts at 8 + 40 = 48,
    // and reading from offset 40 would take those zeros for the start of an entry header.
    f.text("HLCN")
        .u32(40)
        .u16(1)
        .u8(4)
        .u8(0)
        .u64(7)
        .u32(9)
        .u8(0x52)
        .u8(1)
        .u8(0)
        .u8(1)
        .u32(24)
        .u64(0)
        .zeros(8);
    f.entry(0, 4, 0x0401).u32(0xDEADBEEF);
    f.write_to(path);
    // Created before open, because the three info lines counted below are logged while the file is
    // being opened.
    log::Capture capture;
    auto reader = LogReader::open(path);
    ASSERT_TRUE(reader) << reader.error().full();
    EXPECT_EQ(capture.count(log::Level::info, kTarget, "Found valid Halcyn data log file: " + path),
              1u);
    // Seconds 7 and nanoseconds 9 from the header; the fraction is padded to nine digits, since
    // 7.9 would be a different time.
    EXPECT_EQ(capture.count(log::Level::info, kTarget, "Log created at: 7.000000009"), 1u);
    // Comes from the bytes 1, 0, 1 that follow 0x52 in the header, not from the version of the
    // library under test.
    EXPECT_EQ(capture.count(log::Level::info, kTarget, "Logged using API version: 1.0.1"), 1u);
    auto entry = reader->next_entry();
    // Two layers to check: the outer result says whether reading worked, the inner one whether
    // there was an entry. Testing just the outer one would let the end of the file pass as an
    // entry.
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->payload_format, 0x0401);
    std::uint8_t payload[4];
    ASSERT_TRUE(reader->read_payload(payload));
    // 0xDEADBEEF was stored lowest byte first, so the payload begins with EF.
    EXPECT_EQ(payload[0], 0xEF);
    auto end = reader->next_entry();
    // The end of the log is a success holding no entry, not an error.
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

struct WarningCase {
    const char* name;
    std::function<FileBytes()> bytes;
    std::vector<std::uint32_t> expected_indexes;  // entries handed out, in order
    std::string warning;                          // logged exactly once; empty: none
};

class ReaderWarns : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ReaderWarns, OnceAndGoesOn) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("w.hlcn");
    c.bytes().write_to(path);
    auto reader = LogReader::open(path);
    ASSERT_TRUE(reader) << reader.error().full();
    log::Capture capture;
    for (int pass = 0; pass < 2; ++pass) {  // the warnings stay spent after a rewind
        std::vector<std::uint32_t> seen;
        for (;;) {
            auto entry = reader->next_entry();
            // Even a file cut mid-entry has to end the loop through an empty entry; an error here
            // fails the case.
            ASSERT_TRUE(entry) << entry.error().full();
            if (!*entry) break;
            seen.push_back((*entry)->entry_index);
        }
        // Checked on both passes, so skipping still works after the rewind although the warning is
        // no longer logged.
        EXPECT_EQ(seen, c.expected_indexes);
        ASSERT_TRUE(reader->rewind());
    }
    std::size_t warnings = 0;
    // Counts warnings of any text and target, so an unexpected extra one fails the case even when
    // the expected one is present.
    for (const auto& r : capture.records()) warnings += r.level == log::Level::warn;
    if (c.warning.empty()) {
        EXPECT_EQ(warnings, 0u);
    } else {
        EXPECT_EQ(capture.count(log::Level::warn, kTarget, c.warning), 1u);
        EXPECT_EQ(warnings, 1u);
    }
}

// The header's entry count is 0 in each of these files, yet entries are handed out, so the count
// must not be used to decide where the log ends. "ends_inside_entry_header" leaves 23 of the 24
// header bytes. "payload_beyond_cap" declares 67108868 bytes, 4 more than the largest payload the
// writer accepts, and is treated like a cut file. A log with a header and no entries is no reason
// to warn.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderWarns,
    ::testing::Values(
        WarningCase{
            "clean",
            [] { return FileBytes().standard_start().entry(0, 4, 0).zeros(4).entry(1, 0, 0); },
            {0, 1},
            ""},
        WarningCase{"newer_version_of_a_kind",
                    [] {
                        // The high byte of a format is the kind and the low byte its version, so
                        // 0x0102 is kind 1 in version 2. Two such entries give one warning, and
                        // the reader must step over 8 and then 4 payload bytes to reach entry 2,
                        // whose version 1 it knows.
                        return FileBytes()
                            .standard_start()
                            .entry(0, 8, 0x0102)
                            .zeros(8)
                            .entry(1, 4, 0x0102)
                            .zeros(4)
                            .entry(2, 0, 0x0101);
                    },
                    {2},
                    "Skipping entries with format 0x0102 (kind 1, unsupported version) "
                    "\xe2\x80\x94 written by a "
                    "newer API"},
        WarningCase{"unknown_kind",
                    [] {
                        // No known version of kind 7 exists to compare with, so the message says
                        // "unknown kind". Both entries are passed over and the log reads as empty.
                        return FileBytes()
                            .standard_start()
                            .entry(0, 4, 0x0701)
                            .zeros(4)
                            .entry(1, 0, 0x0701);
                    },
                    {},
                    "Skipping entries with format 0x0701 (unknown kind) \xe2\x80\x94 written by a "
                    "newer API"},
        WarningCase{
            "misaligned",
            [] {
                // Sizes 6 and 2 are both off the 4-byte alignment. The entries are still handed
                // out, stepping by the size as declared, and the warning names entry 0 alone
                // because it is spent by the time entry 1 is read.
                return FileBytes().standard_start().entry(0, 6, 0).zeros(6).entry(1, 2, 0).zeros(2);
            },
            {0, 1},
            "Entry 0 has a data_size of 6 bytes (not a multiple of 4) \xe2\x80\x94 the file "
            "violates the "
            "alignment contract and may be corrupt"},
        WarningCase{"ends_inside_entry_header",
                    [] { return FileBytes().standard_start().entry(0, 4, 0).zeros(4).zeros(23); },
                    {0},
                    kTruncated},
        WarningCase{"ends_inside_payload",
                    [] {
                        // One payload byte is missing, 199 of 200. Entry 1 is withheld although
                        // its header is complete, so a caller doesn't receive an entry whose
                        // payload can't be read in full.
                        return FileBytes()
                            .standard_start()
                            .entry(0, 4, 0)
                            .zeros(4)
                            .entry(1, 200, 0x0101)
                            .zeros(199);
                    },
                    {0},
                    kTruncated},
        WarningCase{
            "payload_beyond_cap",
            [] { return FileBytes().standard_start().entry(0, 67108868, 0x0101).zeros(16); },
            {},
            kTruncated},
        WarningCase{
            "never_finalised_and_empty", [] { return FileBytes().standard_start(); }, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogReader, ReadsOnlyUpToTheLengthItHadAtOpen) {
    TempDir dir;
    const std::string path = dir.file("growing.hlcn");
    FileBytes().standard_start().entry(0, 4, 0).zeros(4).write_to(path);
    auto reader = LogReader::open(path);
    ASSERT_TRUE(reader);
    {
        // The inner block closes this stream, so the appended bytes are in the file before the
        // first entry is read.
        std::ofstream more(path, std::ios::binary | std::ios::app);
        const auto extra = FileBytes().entry(1, 4, 0).zeros(4);
        more.write(reinterpret_cast<const char*>(extra.bytes().data()),
                   static_cast<std::streamsize>(extra.size()));
    }
    int entries = 0;
    for (;;) {
        auto entry = reader->next_entry();
        ASSERT_TRUE(entry);
        if (!*entry) break;
        ++entries;
    }
    // The file was 40 + 24 + 4 = 68 bytes at open and is 96 now. The second entry is whole, but it
    // lies past 68 and is not seen.
    EXPECT_EQ(entries, 1);
}

// A payload read in parts lands byte for byte where each part was asked to go; what the
// parts leave is read or skipped as one, and a part larger than what is left is refused
// without consuming anything.
TEST(LogReader, ReadsAPayloadInParts) {
    TempDir dir;
    const std::string path = dir.file("parts.hlcn");
    FileBytes()
        .standard_start()
        .entry(0, 12, 0x0401)
        .raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        .entry(1, 8, 0x0401)
        .raw({21, 22, 23, 24, 25, 26, 27, 28})
        .entry(2, 4, 0x0401)
        .raw({31, 32, 33, 34})
        .write_to(path);
    auto reader = LogReader::open(path);
    ASSERT_TRUE(reader);

    ASSERT_TRUE(*reader->next_entry());
    std::array<std::uint8_t, 3> head{};
    std::array<std::uint8_t, 9> rest{};
    ASSERT_TRUE(reader->read_payload_part(head.data(), head.size()));
    // 3 of 12 bytes are taken, so 9 are left and 10 is too many. The next read starting at byte 4
    // shows that the refusal moved nothing.
    EXPECT_FALSE(reader->read_payload_part(rest.data(), 10));
    ASSERT_TRUE(reader->read_payload_part(rest.data(), 4));
    // Takes no length: it copies what is left, here 12 - 3 - 4 = 5 bytes, so the caller must have
    // room for that many.
    ASSERT_TRUE(reader->read_payload(rest.data() + 4));
    EXPECT_EQ(head, (std::array<std::uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(rest, (std::array<std::uint8_t, 9>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_FALSE(reader->read_payload(rest.data())) << "the whole entry was read";

    auto second = reader->next_entry();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->entry_index, 1u);
    // Leaves 6 of the 8 bytes unread on purpose, to test the step to the next entry from the
    // middle of a payload.
    ASSERT_TRUE(reader->read_payload_part(head.data(), 2));
    auto third = reader->next_entry();  // passes over the six bytes left
    ASSERT_TRUE(third && *third);
    EXPECT_EQ((*third)->entry_index, 2u);
    std::array<std::uint8_t, 4> last{};
    ASSERT_TRUE(reader->read_payload(last.data()));
    EXPECT_EQ(last, (std::array<std::uint8_t, 4>{31, 32, 33, 34}));
    auto end = reader->next_entry();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(LogReader, PartialTrailingPointWarnsOncePerFile) {
    TempDir dir;
    const std::string path = dir.file("p.hlcn");
    FileBytes().standard_start().write_to(path);
    auto reader = LogReader::open(path);
    ASSERT_TRUE(reader);
    log::Capture capture;
    // Called directly, since the reader is told of a partial point by whoever interprets the
    // payload. Two calls must log one warning.
    reader->note_partial_trailing_point();
    reader->note_partial_trailing_point();
    EXPECT_EQ(
        capture.count(
            log::Level::warn, kTarget,
            "A point-frame entry's data_size leaves a partial trailing point \xe2\x80\x94 the "
            "recording is likely truncated or corrupt"),
        1u);
}

TEST(LogReader, ScanListsWholeKnownEntriesWithoutMovingTheReader) {
    TempDir dir;
    const std::string path = dir.file("scan.hlcn");
    // A state entry, an entry of a newer format, a point frame, then a payload cut short.
    FileBytes()
        .standard_start()
        .entry(0, 4, 0x0501, 11)
        .zeros(4)
        .entry(1, 8, 0x0777, 22)
        .zeros(8)
        .entry(2, 180, 0x0101, 33, 9)
        .zeros(180)
        .entry(3, 180, 0x0101, 44)
        .zeros(100)
        .write_to(path);
    auto reader = LogReader::open(path);
    ASSERT_TRUE(reader);
    // Takes the reader off its starting position, so the scan has a place to return to. The
    // payload of this entry is still unread at that point.
    auto first = reader->next_entry();
    ASSERT_TRUE(first && *first);
    ASSERT_EQ((*first)->timestamp_seconds, 11u);

    log::Capture capture;
    std::vector<EntryLocation> found;
    ASSERT_TRUE(reader->scan_entries([&](const EntryLocation& e) { found.push_back(e); }));
    // Of four entries two are listed: entry 1 has an unknown format, and entry 3 has 100 of its
    // 180 payload bytes.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].offset, 40u);
    EXPECT_EQ(found[0].header.timestamp_seconds, 11u);
    // Offsets point at the entry header, counted from the start of the file: 40, plus 24 + 4 for
    // entry 0, plus 24 + 8 for the skipped entry 1, gives 100.
    EXPECT_EQ(found[1].offset, 40u + 28 + 32);
    EXPECT_EQ(found[1].header.timestamp_nanoseconds, 9u);
    EXPECT_EQ(found[1].header.data_size, 180u);
    EXPECT_TRUE(capture.records().empty());  // warnings wait for the entries to be read

    // The reader carries on after its first entry; then it can jump to any entry found.
    auto second = reader->next_entry();
    ASSERT_TRUE(second && *second);
    // Seconds 33 belong to entry 2; entry 1 is passed over here as it was in the scan.
    EXPECT_EQ((*second)->timestamp_seconds, 33u);
    ASSERT_TRUE(reader->seek_entry(found[0].offset));
    auto again = reader->next_entry();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->timestamp_seconds, 11u);
    // Offset 12 lies inside the 40 bytes of prefix and file header, where no entry can start, so
    // the seek is refused.
    EXPECT_FALSE(reader->seek_entry(12));
}

TEST(LogReader, MissingFileNamesThePath) {
    auto reader = LogReader::open("/nonexistent/dir/x.hlcn");
    ASSERT_FALSE(reader);
    EXPECT_THAT(reader.error().full(), ::testing::HasSubstr("/nonexistent/dir/x.hlcn"));
}

}  // namespace
}  // namespace halcyn::recording
