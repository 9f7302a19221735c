/*
 * Checks the bytes the log writer produces, using an in-memory sink in place of a disk. The sink
 * and the test share one file object, so a test can look at the content, and limit the space to
 * provoke a failed write, while the writer is still in use. Entries are written first and
 * finalising comes last, because that is when the entry count and the derived profile are checked
 * in the header. The later tests cover limits and failures: a refused or failed entry must leave
 * the counts and the earlier entries as they were.
 */
#include "recording_utils/log_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "halcyn_core/version.h"
#include "memory_sink.h"

namespace halcyn::recording {
namespace {

using testing::MemoryFile;
using testing::MemorySink;
using Bytes = std::vector<std::uint8_t>;

// A fixed time keeps the output the same on each run, and its bytes all differ, so a wrong byte
// order shows up in the comparison.
constexpr CreationTime kCreated{0x12345678, 0x0ABCDEF0};

struct Fixture {
    // Shared with the sink, so the bytes stay readable whatever the writer does with its sink.
    std::shared_ptr<MemoryFile> file = std::make_shared<MemoryFile>();
    LogWriter make(ContentProfile profile = ContentProfile::Unspecified,
                   std::size_t buffer = 8192) {
        auto writer =
            LogWriter::create(std::make_unique<MemorySink>(file), profile, buffer, kCreated);
        EXPECT_TRUE(writer.has_value());
        return std::move(*writer);
    }
};

// Prefix and header as written at creation; the entry count and profile at bytes 32 and 10.
Bytes header_bytes(std::uint8_t profile, std::uint8_t total_entries) {
    using namespace version;
    // clang-format off
    return {'H', 'L', 'C', 'N', 0x20, 0x00, 0x00, 0x00,     // prefix
            0x01, 0x00, profile, 0x00,                      // version, profile
            0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, // created s
            0xF0, 0xDE, 0xBC, 0x0A,                         // created ns
            0x52, kMajor, kMinor, kPatch,                   // this API's version
            0x18, 0x00, 0x00, 0x00,                         // entry header 24
            total_entries, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // total entries
    // clang-format on
}

TEST(LogWriter, EmptyFinalisedLogIsFortyBytes) {
    Fixture f;
    auto writer = f.make();
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(f.file->bytes, header_bytes(0, 0));
    // 8 bytes of prefix and 32 of header count as written, even with no entries.
    EXPECT_EQ(writer.bytes_written(), 40u);
    ASSERT_TRUE(writer.finalize());
    EXPECT_EQ(f.file->bytes, header_bytes(0, 0));
    EXPECT_TRUE(f.file->closed);
}

TEST(LogWriter, ThreeBytePayloadIsPaddedToFour) {
    Fixture f;
    auto writer = f.make();
    const Bytes payload = {0xAA, 0xBB, 0xCC};
    auto size = writer.write_entry(0x0102030405060708, 0x11223344, 0x0401, payload);
    ASSERT_TRUE(size);
    // The returned size covers header and padding: 24 + 3 + 1 = 28. data_size below records the
    // padded 4, so the original length of 3 can't be recovered from the file.
    EXPECT_EQ(*size, 28u);
    ASSERT_TRUE(writer.finalize());
    Bytes expected = header_bytes(0, 1);  // a peaks entry leaves the profile unspecified
    const Bytes entry = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // timestamp s
                         0x44, 0x33, 0x22, 0x11,                          // timestamp ns
                         0x00, 0x00, 0x00, 0x00,                          // entry index
                         0x04, 0x00, 0x00, 0x00,                          // data_size
                         0x01, 0x04, 0x00, 0x00,                          // format, reserved
                         0xAA, 0xBB, 0xCC, 0x00};                         // payload + pad
    expected.insert(expected.end(), entry.begin(), entry.end());
    EXPECT_EQ(f.file->bytes, expected);
    EXPECT_EQ(writer.entries_written(), 1u);
    EXPECT_EQ(writer.bytes_written(), 68u);
}

TEST(LogWriter, EntryIndexesCountUpAndLargePayloadsBypassTheBuffer) {
    Fixture f;
    // A 64-byte buffer can't hold the 1000-byte payload, while the small entry after it fits. The
    // checks below show that the two paths keep the bytes in order.
    auto writer = f.make(ContentProfile::Unspecified, 64);
    const Bytes big(1000, 0x5A);
    ASSERT_TRUE(writer.write_entry(0, 0, 0x0000, big));
    ASSERT_TRUE(writer.write_entry(0, 0, 0x0000, Bytes{1, 2, 3, 4}));
    ASSERT_TRUE(writer.finalize());
    ASSERT_EQ(f.file->bytes.size(), 40u + 24 + 1000 + 24 + 4);
    // The index sits 12 bytes into an entry header, after 8 bytes of seconds and 4 of nanoseconds.
    EXPECT_EQ(f.file->bytes[40 + 12], 0);
    EXPECT_EQ(f.file->bytes[40 + 24 + 1000 + 12], 1);  // second entry has index 1
    EXPECT_EQ(f.file->bytes[40 + 24 + 999], 0x5A);
    EXPECT_EQ(f.file->bytes[32], 2);  // total entries
}

struct ProfileCase {
    const char* name;
    ContentProfile at_creation;
    std::vector<std::uint16_t> formats;
    std::uint8_t expected;
};

class DerivedProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(DerivedProfile, IsWrittenAtFinalise) {
    const auto& c = GetParam();
    Fixture f;
    auto writer = f.make(c.at_creation);
    for (auto format : c.formats) ASSERT_TRUE(writer.write_entry(0, 0, format, Bytes(4, 0)));
    ASSERT_TRUE(writer.finalize());
    // Byte 10 is the profile: 8 bytes of prefix, then the 2-byte framing version.
    EXPECT_EQ(f.file->bytes[10], c.expected);
}

// With no profile declared, it is derived from the formats: entries of one kind give 1, 2 or 5,
// and a second kind brings it back to 0, even when that is the unknown 0x0000. Peaks entries alone
// stay at 0, so a peaks log has to be declared. A declared profile is kept whatever is written,
// including nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DerivedProfile,
    ::testing::Values(
        ProfileCase{"none", ContentProfile::Unspecified, {}, 0},
        ProfileCase{"frames", ContentProfile::Unspecified, {0x0101, 0x0101}, 1},
        ProfileCase{"mixed_frames", ContentProfile::Unspecified, {0x0101, 0x0201}, 0},
        ProfileCase{"stateless", ContentProfile::Unspecified, {0x0201}, 2},
        ProfileCase{"state", ContentProfile::Unspecified, {0x0501, 0x0501}, 5},
        ProfileCase{"peaks", ContentProfile::Unspecified, {0x0401}, 0},
        ProfileCase{"frames_then_unknown", ContentProfile::Unspecified, {0x0101, 0x0000}, 0},
        ProfileCase{"declared_peaks_kept", ContentProfile::Peaks, {0x0401, 0x0501}, 4},
        ProfileCase{"declared_frames_kept", ContentProfile::Frames, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogWriter, RefusesAnEntryBeyondTheCapAndStaysUsable) {
    Fixture f;
    auto writer = f.make();
    // One byte over the cap, but padding comes first: 67108865 rounds up to 67108868, the size the
    // message reports.
    const Bytes too_big(67108864 + 1);
    auto r = writer.write_entry(0, 0, 0x0000, too_big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "entry payload of 67108868 padded bytes exceeds the 67108864-byte .hlcn entry cap "
              "\xe2\x80\x94 split it "
              "across entries");
    EXPECT_EQ(writer.entries_written(), 0u);
    EXPECT_EQ(writer.bytes_written(), 40u);
    // The cap is inclusive and applies to the payload without its 24-byte header.
    const Bytes at_cap(67108864);
    ASSERT_TRUE(writer.write_entry(0, 0, 0x0000, at_cap));
    ASSERT_TRUE(writer.finalize());
    EXPECT_EQ(f.file->bytes.size(), 40u + 24 + 67108864);
}

TEST(LogWriter, RefusesAnEntryOnceEveryIndexIsUsed) {
    Fixture f;
    auto writer = f.make();
    // An entry takes the current count as its index, so this leaves exactly one index, the largest
    // a 32-bit field can hold. The next one would need 4294967296.
    writer.set_entries_written_for_test(4294967295u);
    ASSERT_TRUE(writer.write_entry(0, 0, 0x0000, Bytes{}));  // index 4294967295 still fits
    auto r = writer.write_entry(0, 0, 0x0000, Bytes{});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(),
                ::testing::HasSubstr("largest unsigned 32-bit number of entries"));
    EXPECT_THAT(r.error().text(), ::testing::HasSubstr("split"));
}

TEST(LogWriter, AFailedFlushLeavesNoPartOfTheEntryAndCountsNothing) {
    Fixture f;
    auto writer = f.make();
    const Bytes payload(100, 0x11);
    const std::span<const std::uint8_t> pieces[] = {payload};
    ASSERT_TRUE(writer.write_entry_flushed(1, 2, 0x0101, pieces));
    const Bytes good = f.file->bytes;
    ASSERT_EQ(good.size(), 40u + 124);

    // An entry here takes 24 + 100 bytes. With 50 free, the header and 26 payload bytes fit before
    // the sink fails, so there is a partial entry to remove.
    f.file->fail_beyond = good.size() + 50;  // the disk fills halfway through the next entry
    auto r = writer.write_entry_flushed(3, 4, 0x0201, pieces);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "No space left on device");
    // The file must end where the last good entry ended; leftover bytes would be read as the start
    // of the next entry.
    EXPECT_EQ(f.file->bytes, good);
    EXPECT_EQ(writer.entries_written(), 1u);
    EXPECT_EQ(writer.bytes_written(), 164u);

    f.file->fail_beyond = std::numeric_limits<std::size_t>::max();  // space freed again
    ASSERT_TRUE(writer.write_entry_flushed(3, 4, 0x0101, pieces));
    ASSERT_TRUE(writer.finalize());
    ASSERT_EQ(f.file->bytes.size(), 40u + 2 * 124);
    EXPECT_EQ(f.file->bytes[40 + 124 + 12], 1);  // the retried entry took index 1
    EXPECT_EQ(f.file->bytes[10], 1);  // the failed stateless entry left no trace in the profile
    EXPECT_EQ(f.file->bytes[32], 2);
}

TEST(LogWriter, AFailedBufferedEntryKeepsTheEntriesBeforeIt) {
    Fixture f;
    auto writer = f.make(ContentProfile::Unspecified, 64);
    ASSERT_TRUE(writer.write_entry(0, 0, 0x0000, Bytes(8, 1)));  // buffered
    f.file->fail_beyond = f.file->bytes.size();                  // nothing more fits
    // 24 + 200 bytes exceed the 64-byte buffer, so the writer has to go to the sink during this
    // call and meets the failure here, not at finalise.
    auto r = writer.write_entry(0, 0, 0x0000, Bytes(200, 2));
    ASSERT_FALSE(r);
    f.file->fail_beyond = std::numeric_limits<std::size_t>::max();
    ASSERT_TRUE(writer.finalize());
    // 40 + 24 + 8 = 72 bytes: finalising wrote the first entry once there was space, and nothing
    // of the failed one.
    ASSERT_EQ(f.file->bytes.size(), 40u + 32);  // the first entry survived, whole
    EXPECT_EQ(f.file->bytes[40 + 24], 1);
    // The count in the header leaves out the failed entry, so it agrees with what the file holds.
    EXPECT_EQ(f.file->bytes[32], 1);
}

}  // namespace
}  // namespace halcyn::recording
