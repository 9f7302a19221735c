/*
 * Tests the naming rule on a table of cases and the creation rule on real files in a temporary
 * directory. The naming cases pass in a fixed time, so they don't depend on the clock or time
 * zone. Several checks compare exact log or error text, so rewording a message in the code under
 * test breaks them.
 */
#include "file_utils/output_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "halcyn_core/log.h"
#include "halcyn_testing/temp_dir.h"

namespace halcyn::files {
namespace {

namespace fs = std::filesystem;

// std::tm counts years from 1900 and months from 0, so January 2026 is stored as 126 and 0. The
// fields left at zero, such as the weekday, don't appear in file names.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(OutputFileName, ComposesStemTimestampNumberAndExtension) {
    const std::tm when = at(2026, 1, 1, 9, 30, 0);
    struct Case {
        const char* base;
        bool timestamp;
        std::optional<std::uint32_t> number;
        const char* expected;
    };
    // Number 0 must still print as ".000", unlike a missing number, and 1234 must not be cut to
    // three digits. Rows without a timestamp receive one anyway, which shows that the flag
    // decides.
    for (const auto& c : {
             Case{"rec.hlcn", true, 0, "rec_20260101_093000.000.hlcn"},
             Case{"rec.hlcn", true, 1, "rec_20260101_093000.001.hlcn"},
             Case{"rec.hlcn", false, std::nullopt, "rec.hlcn"},
             Case{"rec.hlcn", true, std::nullopt, "rec_20260101_093000.hlcn"},
             Case{"out/dir/rec.hlcn", false, 1234, "out/dir/rec.1234.hlcn"},
             Case{"/abs/rec.hlcn", false, 7, "/abs/rec.007.hlcn"},
             Case{"noext", false, 2, "noext.002"},
         }) {
        EXPECT_EQ(output_file_name(c.base, c.timestamp, c.number, when), c.expected) << c.base;
    }
}

using halcyn::testing::TempDir;

TEST(CreateOutputFile, CreatesMissingDirectoriesAndSaysSo) {
    TempDir dir;
    // Two levels are missing, so creating only the last directory would not be enough.
    const fs::path nested = dir.path() / "a" / "b";
    const std::string path = (nested / "x.hlcn").string();
    // The capture must be alive before the call; it records without the logger being installed.
    log::Capture capture;
    auto sink = create_output_file(path, false, "test::target");
    ASSERT_TRUE(sink) << sink.error().full();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(capture.count(log::Level::info, "test::target",
                            "Output directory does not exist. Creating: " + nested.string()),
              1u);
}

TEST(CreateOutputFile, RefusesToReplaceAFileUnlessAllowed) {
    TempDir dir;
    const std::string path = (dir.path() / "x.hlcn").string();
    // The temporary stream closes at the end of this statement, so all 8 bytes are on disk before
    // the first attempt.
    std::ofstream(path) << "precious";
    auto refused = create_output_file(path, false, "t");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(),
              "output file " + path + " already exists \xe2\x80\x94 refusing to overwrite it");
    EXPECT_EQ(fs::file_size(path), 8u);

    auto replaced = create_output_file(path, true, "t");
    ASSERT_TRUE(replaced);
    // Nothing was written through the sink, so size 0 shows that opening alone emptied the file.
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(CreateOutputFile, ReportsOtherFailuresWithThePath) {
    TempDir dir;
    const fs::path blocker = dir.path() / "file";
    std::ofstream(blocker) << "x";
    const std::string path =
        (blocker / "sub" / "x.hlcn").string();  // a file where a directory must go
    auto r = create_output_file(path, false, "t");
    ASSERT_FALSE(r);
    // Only the start is compared because the rest holds the temporary path. The system's reason is
    // stored as a cause, which text() leaves out.
    EXPECT_THAT(r.error().text(), ::testing::StartsWith("Failed to create output directory: "));
}

}  // namespace
}  // namespace halcyn::files
