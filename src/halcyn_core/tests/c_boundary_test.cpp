/*
 * Checks the helpers that pass text across the C boundary, copying a string out and validating one
 * coming in, together with the packed and text forms of the library version.
 */
#include "halcyn_core/c_boundary.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>

#include "halcyn_core/version.h"

namespace halcyn::cabi {
namespace {

// The return value is the full text length whatever the capacity, so a caller can detect
// truncation or ask for the size first with a null buffer.
TEST(CopyOut, TruncatesWithNulAndReturnsFullLength) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(copy_out("hello", nullptr, 0), 5u);
    EXPECT_EQ(copy_out("hello", buf, 0), 5u);
    // The 'x' fill shows which bytes were touched: capacity 0 writes nothing, and capacity 1
    // writes only the terminator.
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(copy_out("hello", buf, 1), 5u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
    // Capacity 3 leaves room for two characters and the terminator.
    EXPECT_EQ(copy_out("hello", buf, 3), 5u);
    EXPECT_STREQ(buf, "he");
    EXPECT_EQ(copy_out("hello", buf, 8), 5u);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(copy_out("", buf, 8), 0u);
    EXPECT_STREQ(buf, "");
}

TEST(Utf8, RejectsMalformedSequences) {
    EXPECT_TRUE(utf8_arg("plain"));
    EXPECT_TRUE(utf8_arg("\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"));
    EXPECT_FALSE(utf8_arg(nullptr));
    // The last input begins with a valid character, so checking only the first byte would not be
    // enough.
    for (const char* bad :
         {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
        EXPECT_FALSE(utf8_arg(bad)) << bad;
    }
}

TEST(Version, PackedAndText) {
    auto packed = version::packed_api_version();
    // A release (tag 5) with the low bits 2, then the version's three numbers.
    EXPECT_EQ(packed, (version::Packed{0x52, version::kMajor, version::kMinor, version::kPatch}));
    EXPECT_EQ(version::api_version_text(),
              fmt::format("{}.{}.{}", version::kMajor, version::kMinor, version::kPatch));
    EXPECT_EQ(version::text_of({0x12, 1, 0, 0}), "1.0.0-dev");
    EXPECT_EQ(version::text_of({0x72, 2, 3, 4}), "2.3.4-legacy");
    // Tag 0 has no name, so the numbers stand alone.
    EXPECT_EQ(version::text_of({0x02, 2, 3, 4}), "2.3.4");
}

}  // namespace
}  // namespace halcyn::cabi
