/*
 * Checks the validation messages, the text form and the megabyte conversion of the recorder
 * configuration. The validation cases form a table: each starts from one valid configuration,
 * edits a copy and lists the messages it expects in order. One parameterised test runs them all
 * and compares both the returned error and the log.
 */
#include "halcyn_recorder/recorder_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "halcyn_core/log.h"

namespace halcyn::recorder {
namespace {

constexpr std::uint64_t MB = 1048576;

// The smallest valid configuration: a path with the right extension and no limits.
RecorderConfig base() {
    RecorderConfig c;
    c.output_path = "rec.hlcn";
    return c;
}

// The messages must stand in the order in which validate runs its checks. The name becomes part of
// the test name, so it may hold only letters, digits and underscores.
struct ValidationCase {
    const char* name;
    RecorderConfig config;
    std::vector<std::string> messages;  // empty: valid
};

// Edits a fresh copy, so no case can affect another.
RecorderConfig with(std::function<void(RecorderConfig&)> edit) {
    RecorderConfig c = base();
    edit(c);
    return c;
}

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, CollectsEveryFailure) {
    const auto& c = GetParam();
    // Has to exist before validate runs, since it counts the messages logged during the call.
    log::Capture capture;
    auto r = validate(c.config);
    if (c.messages.empty()) {
        // The streamed part is evaluated only when the expectation fails, so error() is not called
        // on a successful result.
        EXPECT_TRUE(r) << r.error().full();
        return;
    }
    ASSERT_FALSE(r);
    std::string expected = "RecorderConfig validation failed:";
    for (const auto& m : c.messages) {
        expected += "\n" + m;
        // Each failure must be logged exactly once, as a line of its own and not only within the
        // joined text.
        EXPECT_EQ(capture.count(log::Level::error, "halcyn_recorder::halcyn_recorder", m), 1u) << m;
    }
    // Comparing the whole text also catches a wrong order and messages the case does not list.
    EXPECT_EQ(r.error().full(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Validation,
    ::testing::Values(
        ValidationCase{"defaults", base(), {}},
        ValidationCase{
            "empty", with([](auto& c) { c.output_path = ""; }), {"Output path cannot be empty"}},
        ValidationCase{"bin",
                       with([](auto& c) { c.output_path = "old.bin"; }),
                       {"'.bin' output is no longer supported \xe2\x80\x94 record to a '.hlcn' "
                        "file (convert old "
                        "'.bin' recordings with halcyn_recording_migrate)"}},
        ValidationCase{"other_extension",
                       with([](auto& c) { c.output_path = "d/rec.txt"; }),
                       {"Invalid file extension '.txt'. Only '.hlcn' is supported"}},
        ValidationCase{"no_extension",
                       with([](auto& c) { c.output_path = "d.x/rec"; }),
                       {"Output path must have a .hlcn file extension"}},
        ValidationCase{
            "zeros",
            with([](auto& c) {
                // Each per-file limit equals its total here, and 0 > 0 is false, so the four zero
                // messages come without any about exceeding a total.
                c.frames_per_file = 0;
                c.duration_per_file = 0;
                c.max_total_frames = 0;
                c.max_total_duration = 0;
            }),
            {"frames_per_file must be greater than 0", "duration_per_file must be greater than 0",
             "max_total_frames must be greater than 0",
             "max_total_duration must be greater than 0"}},
        ValidationCase{"sizes_below_one_mb",
                       with([](auto& c) {
                           // The checks are independent: both sizes are below the minimum, and
                           // 1048575 is also greater than 0, which adds the third message.
                           c.size_per_file = MB - 1;
                           c.max_total_size = 0;
                       }),
                       {"size_per_file must not be less than 1 MB",
                        "max_total_size must not be less than 1 MB",
                        "size_per_file (1048575) cannot be greater than max_total_size (0)"}},
        ValidationCase{
            "one_mb_is_enough", with([](auto& c) { c.size_per_file = c.max_total_size = MB; }), {}},
        ValidationCase{"per_file_above_total",
                       with([](auto& c) {
                           // Each value is valid by itself, so only the comparisons with the
                           // totals fail. Sizes are reported in bytes: 4 MB is 4194304 and 2 MB is
                           // 2097152.
                           c.frames_per_file = 5;
                           c.max_total_frames = 3;
                           c.duration_per_file = 60;
                           c.max_total_duration = 30;
                           c.size_per_file = 4 * MB;
                           c.max_total_size = 2 * MB;
                       }),
                       {"frames_per_file (5) cannot be greater than max_total_frames (3)",
                        "duration_per_file (60) cannot be greater than max_total_duration (30)",
                        "size_per_file (4194304) cannot be greater than max_total_size (2097152)"}},
        ValidationCase{"several_at_once",
                       with([](auto& c) {
                           // A bad path does not hide a bad limit; the path message comes first
                           // because that check runs first.
                           c.output_path = "x.bin";
                           c.frames_per_file = 0;
                       }),
                       {"'.bin' output is no longer supported \xe2\x80\x94 record to a '.hlcn' "
                        "file (convert old "
                        "'.bin' recordings with halcyn_recording_migrate)",
                        "frames_per_file must be greater than 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecorderConfigText, ListsTheLimitsThatAreSet) {
    RecorderConfig c = base();
    c.frames_per_file = 100;
    // 3600 + 2 * 60 + 5, so that hours, minutes and seconds all differ in the text.
    c.duration_per_file = 3725;
    c.max_total_duration = 90;
    // The extra 10 bytes show that the size is rounded down to whole megabytes.
    c.max_total_size = 5 * MB + 10;
    EXPECT_EQ(describe(c),
              "RecorderConfig {\n"
              "  Output path: rec.hlcn (with timestamp)\n"
              "  Per-file limits:\n"
              "    Frames: 100\n"
              "    Duration: 1h 2m 5s\n"
              "  Total limits:\n"
              "    Duration: 1m 30s\n"
              "    Size: 5 MB\n"
              "  Overwrite existing: false\n"
              "}");
    c.timestamp_filename = false;
    c.overwrite = true;
    // With both per-file limits gone, that section must read "none" while the total limits stay
    // listed.
    c.frames_per_file.reset();
    c.duration_per_file.reset();
    EXPECT_EQ(describe(c),
              "RecorderConfig {\n"
              "  Output path: rec.hlcn\n"
              "  Per-file limits:\n"
              "    none\n"
              "  Total limits:\n"
              "    Duration: 1m 30s\n"
              "    Size: 5 MB\n"
              "  Overwrite existing: true\n"
              "}");
}

// Tests both sides of the boundary: 2^44 - 1 MB still converts exactly, and 2^44 MB, whose product
// would be 2^64, gives the maximum instead of wrapping to 0.
TEST(MegabytesToBytes, SaturatesBeyondTheRepresentableRange) {
    EXPECT_EQ(mb_to_bytes(1), MB);
    EXPECT_EQ(mb_to_bytes((1ull << 44) - 1), ((1ull << 44) - 1) * MB);
    EXPECT_EQ(mb_to_bytes(1ull << 44), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace halcyn::recorder
