/*
 * Runs the recorder against real files in a temporary directory and checks what ends up on disk,
 * which statuses come back and what is logged. Limits are tested through a table of cases with a
 * clock moved by hand, so no test has to wait. Files are checked either byte by byte or by reading
 * their entries back through the log reader. The later tests provoke failures, such as a name
 * already taken, a write cut short and a frame too large, and check what the recorder still
 * accepts afterwards.
 */
#include "halcyn_recorder/recorder.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "halcyn_core/log.h"
#include "halcyn_testing/temp_dir.h"
#include "recording_utils/log_reader.h"

namespace halcyn::recorder {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
// Log captures are filtered by this target, so it has to match the one the recorder logs under.
constexpr const char* kTarget = "halcyn_recorder::halcyn_recorder";

using halcyn::testing::TempDir;

// A file that cannot be opened reads as empty, so a missing file shows up as a size or content
// mismatch.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A steady clock that moves only when told to. The function it hands out keeps a pointer to this
// object, so the clock must outlive the recorder and must not be moved or copied in the meantime.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    void advance(int seconds) { now += std::chrono::seconds(seconds); }
    MonotonicClock fn() {
        return [this] {
            return now;
        };
    }
};

// The points are value-initialised by resize; these tests care about their number, not their
// contents.
types::Frame frame_with(std::size_t points, types::StateKind kind = types::StateKind::Carried,
                        std::uint32_t index = 0) {
    types::Frame f;
    f.points.resize(points);
    f.state_kind = kind;
    f.frame_index = index;
    return f;
}

// Formats of the entries in a file, read back through the container reader.
std::vector<std::uint16_t> entry_formats(const std::string& path) {
    std::vector<std::uint16_t> formats;
    auto reader = recording::LogReader::open(path);
    EXPECT_TRUE(reader) << path;
    if (!reader) return formats;
    for (;;) {
        auto entry = reader->next_entry();
        EXPECT_TRUE(entry);
        // Stops on an error as well as at the end of the log; otherwise a broken entry could keep
        // the loop running.
        if (!entry || !*entry) break;
        formats.push_back((*entry)->payload_format);
    }
    return formats;
}

// Pins the file layout byte by byte. The values of the frame are chosen to differ from each other,
// so that swapped fields or a wrong byte order change the result.
TEST(Recorder, OneTinyFrameGivesExactlyTheseBytes) {
    TempDir dir;
    RecorderConfig config;
    config.output_path = dir.file("rec.hlcn");
    config.timestamp_filename = false;
    // Taken before and after the recording, to bracket the creation time stored in the file.
    const auto before = std::chrono::system_clock::now();
    auto recorder = Recorder::create(config);
    ASSERT_TRUE(recorder) << recorder.error().full();
    EXPECT_EQ((*recorder)->current_file_path(), dir.file("rec.hlcn"));

    types::Frame frame;
    // The snapshot holds 0 to 153 and the host state 0xA0 to 0xB4. The ranges do not overlap, so a
    // byte from the wrong array is noticed.
    for (std::size_t i = 0; i < frame.snapshot.size(); ++i)
        frame.snapshot[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < frame.host_state.size(); ++i)
        frame.host_state[i] = static_cast<std::uint8_t>(0xA0 + i);
    frame.state_kind = types::StateKind::Carried;
    frame.timestamp_seconds = 5;
    frame.timestamp_nanoseconds = 6;
    HalcynPoint p{};
    p.range_m = 1.0f;
    p.doppler_mps = -1.0f;
    p.snr = 2.0f;
    p.calibrated_reflectance = 0.5f;
    p.timestamp_nanosecs = 0x01020304;
    p.azimuth_idx = 0x0506;
    p.elevation_idx = 0x0708;
    p.drop_reason = 1;
    p.combine_method = 11;
    p.user_data[0] = 0x3C;
    p.user_data[1] = 0x3D;
    frame.points = {p};

    auto status = (*recorder)->record_frame(frame);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, RecordStatus::OK);
    // Flushed after every frame: the entry is in the file before finalize.
    EXPECT_EQ(read_file(dir.file("rec.hlcn")).size(), 280u);
    ASSERT_TRUE((*recorder)->finalize());
    const auto after = std::chrono::system_clock::now();

    Bytes expected = {'H', 'L', 'C', 'N', 0x20, 0, 0, 0, 0x01, 0x00, 0x01, 0x00};
    expected.insert(expected.end(), 12, 0);  // creation time, checked below
    const Bytes rest_of_header = {0x52, 0x01, 0x00, 0x01, 0x18, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), rest_of_header.begin(), rest_of_header.end());
    const Bytes entry = {0x05, 0, 0, 0, 0,    0, 0, 0, 0x06, 0,    0, 0,
                         0,    0, 0, 0, 0xD8, 0, 0, 0, 0x01, 0x01, 0, 0};
    expected.insert(expected.end(), entry.begin(), entry.end());
    // 154 snapshot bytes, 2 zeros, 21 host state bytes and 3 zeros make up the 180-byte head in
    // front of the points.
    for (int i = 0; i < 154; ++i) expected.push_back(static_cast<std::uint8_t>(i));
    expected.insert(expected.end(), {0, 0});
    for (int i = 0; i < 21; ++i) expected.push_back(static_cast<std::uint8_t>(0xA0 + i));
    expected.insert(expected.end(), {0, 0, 0});
    const Bytes point = {0x00, 0x00, 0x80, 0x3F, 0,    0,    0,    0,    0,    0,    0,    0,
                         0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x3F,
                         0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x08, 0x07, 0x01, 0x0B, 0x3C, 0x3D};
    expected.insert(expected.end(), point.begin(), point.end());

    Bytes actual = read_file(dir.file("rec.hlcn"));
    ASSERT_EQ(actual.size(), 280u);
    std::uint64_t created_s = 0;
    // Builds the seconds from eight little-endian bytes at offset 12, starting with the most
    // significant. This has to happen before the next line clears them.
    for (int i = 7; i >= 0; --i) created_s = created_s << 8 | actual[12 + i];
    // Clears the same 12 bytes that are zero in the expected data, so that everything else can be
    // compared at once.
    std::fill(actual.begin() + 12, actual.begin() + 24, 0);
    EXPECT_EQ(actual, expected);
    const auto epoch_s = [](auto t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    // Both bounds are cut to whole seconds and inclusive, so a run that stays within one second
    // passes too.
    EXPECT_GE(static_cast<std::int64_t>(created_s), epoch_s(before));
    EXPECT_LE(static_cast<std::int64_t>(created_s), epoch_s(after));
}

// One row of the limit table. The advances and the statuses run in parallel, with one element per
// recorded frame, and the map must name every file the run leaves behind.
struct LimitCase {
    const char* name;
    std::function<void(RecorderConfig&)> limits;
    std::size_t points_per_frame;
    std::vector<int> advance_before;  // seconds the clock moves before each record_frame
    std::vector<RecordStatus> statuses;
    std::uint32_t split_count;
    std::map<std::string, std::size_t> frames_per_file;  // file name -> entries
};

class RecorderLimits : public ::testing::TestWithParam<LimitCase> {};

// Records the same frame once per advance and then compares the statuses, the counters and the
// directory. The expected entries per file must add up to frames_recorded, so a frame refused with
// STOP must not be counted.
TEST_P(RecorderLimits, SplitAndStopAsConfigured) {
    const auto& c = GetParam();
    TempDir dir;
    FakeClock clock;
    RecorderConfig config;
    config.output_path = dir.file("rec.hlcn");
    config.timestamp_filename = false;
    c.limits(config);
    // The recorder is declared after the clock and so is destroyed first, which keeps the pointer
    // inside the clock function valid.
    auto recorder = Recorder::create(config, {.clock = clock.fn(), .recording_time = std::nullopt});
    ASSERT_TRUE(recorder) << recorder.error().full();
    const types::Frame frame = frame_with(c.points_per_frame);
    std::vector<RecordStatus> statuses;
    for (int seconds : c.advance_before) {
        clock.advance(seconds);
        auto status = (*recorder)->record_frame(frame);
        ASSERT_TRUE(status) << status.error().full();
        statuses.push_back(*status);
    }
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ((*recorder)->split_count(), c.split_count);
    std::size_t total = 0;
    for (const auto& [name, n] : c.frames_per_file) total += n;
    EXPECT_EQ((*recorder)->frames_recorded(), total);
    // The files are examined only after this, when the last one has been closed as well.
    ASSERT_TRUE((*recorder)->finalize());
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.file(""))) {
        ++files;
        const std::string name = entry.path().filename().string();
        // Catches a file that should not exist; the count after the loop catches one that is
        // missing.
        ASSERT_TRUE(c.frames_per_file.count(name)) << name;
        EXPECT_EQ(entry_formats(entry.path().string()).size(), c.frames_per_file.at(name)) << name;
    }
    EXPECT_EQ(files, c.frames_per_file.size());
}

using S = RecordStatus;
// 24 + 180 + 10000 * 36 bytes. Two entries make 720408 bytes, below 1 MB, and three make 1080612,
// so with size_per_file at 1 MB the fourth frame is the first to go to a new file.
constexpr std::size_t kBigFrame = 10000;  // 360204 bytes per entry
// A total of 2 MB is 2097152 bytes. Five big entries make 1801020 and six make 2161224, so the
// sixth call writes its frame and returns STOP, and the seventh writes nothing.
constexpr std::uint64_t MB = 1048576;

// In duration_per_file the calls come at seconds 0, 5, 10, 13 and 23. The second file starts at
// 10, so the call at 13 stays in it and the one at 23, 13 seconds later, splits again. In
// max_total_duration the third call comes at second 10 and is refused before writing, which leaves
// two frames. A frame limit differs: the frame that reaches it is still written.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderLimits,
    ::testing::Values(LimitCase{"max_total_frames_1",
                                [](auto& c) { c.max_total_frames = 1; },
                                0,
                                {0, 0},
                                {S::STOP, S::STOP},
                                1,
                                {{"rec.hlcn", 1}}},
                      LimitCase{"frames_per_file_2",
                                [](auto& c) { c.frames_per_file = 2; },
                                0,
                                {0, 0, 0, 0, 0},
                                {S::OK, S::OK, S::SPLIT, S::OK, S::SPLIT},
                                3,
                                {{"rec.000.hlcn", 2}, {"rec.001.hlcn", 2}, {"rec.002.hlcn", 1}}},
                      LimitCase{"per_file_split_then_total_stop",
                                [](auto& c) {
                                    // The third frame finds the first file full, is written to a
                                    // second one and reaches the total. STOP is returned in place
                                    // of SPLIT, yet two files exist.
                                    c.frames_per_file = 2;
                                    c.max_total_frames = 3;
                                },
                                0,
                                {0, 0, 0, 0},
                                {S::OK, S::OK, S::STOP, S::STOP},
                                2,
                                {{"rec.000.hlcn", 2}, {"rec.001.hlcn", 1}}},
                      LimitCase{"duration_per_file",
                                [](auto& c) { c.duration_per_file = 10; },
                                0,
                                {0, 5, 5, 3, 10},
                                {S::OK, S::OK, S::SPLIT, S::OK, S::SPLIT},
                                3,
                                {{"rec.000.hlcn", 2}, {"rec.001.hlcn", 2}, {"rec.002.hlcn", 1}}},
                      LimitCase{"max_total_duration",
                                [](auto& c) { c.max_total_duration = 10; },
                                0,
                                {0, 9, 1, 0},
                                {S::OK, S::OK, S::STOP, S::STOP},
                                1,
                                {{"rec.hlcn", 2}}},
                      LimitCase{"size_per_file",
                                [](auto& c) { c.size_per_file = MB; },
                                kBigFrame,
                                {0, 0, 0, 0},
                                {S::OK, S::OK, S::OK, S::SPLIT},
                                2,
                                {{"rec.000.hlcn", 3}, {"rec.001.hlcn", 1}}},
                      LimitCase{"max_total_size",
                                [](auto& c) { c.max_total_size = 2 * MB; },
                                kBigFrame,
                                {0, 0, 0, 0, 0, 0, 0},
                                {S::OK, S::OK, S::OK, S::OK, S::OK, S::STOP, S::STOP},
                                1,
                                {{"rec.hlcn", 6}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Recorder, TimestampedSplitNamesShareOneTimestamp) {
    TempDir dir;
    RecorderConfig config;
    config.output_path = dir.file("rec.hlcn");
    config.frames_per_file = 1;
    // tm_year counts from 1900 and tm_mon from 0, so 126 and an untouched month give January 2026.
    std::tm when{};
    when.tm_year = 126;
    when.tm_mday = 1;
    when.tm_hour = 9;
    when.tm_min = 30;
    // An empty clock function makes the recorder use the real steady clock; only the time in the
    // name is fixed.
    auto recorder = Recorder::create(config, {.clock = {}, .recording_time = when});
    ASSERT_TRUE(recorder);
    EXPECT_EQ((*recorder)->current_file_path(), dir.file("rec_20260101_093000.000.hlcn"));
    ASSERT_TRUE((*recorder)->record_frame(frame_with(1)));
    auto status = (*recorder)->record_frame(frame_with(1));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, RecordStatus::SPLIT);
    // Only the number changes after the split; the timestamp stays that of the recording.
    EXPECT_EQ((*recorder)->current_file_path(), dir.file("rec_20260101_093000.001.hlcn"));
}

// Carried gets a format of its own, while None and Stateless share the other one. All three kinds
// may follow each other in one file.
TEST(Recorder, StateKindChoosesTheEntryFormat) {
    TempDir dir;
    RecorderConfig config;
    config.output_path = dir.file("rec.hlcn");
    config.timestamp_filename = false;
    auto recorder = Recorder::create(config);
    ASSERT_TRUE(recorder);
    for (auto kind :
         {types::StateKind::Carried, types::StateKind::None, types::StateKind::Stateless}) {
        ASSERT_TRUE((*recorder)->record_frame(frame_with(2, kind)));
    }
    ASSERT_TRUE((*recorder)->finalize());
    EXPECT_EQ(entry_formats(dir.file("rec.hlcn")),
              (std::vector<std::uint16_t>{0x0101, 0x0201, 0x0201}));
    EXPECT_EQ(read_file(dir.file("rec.hlcn"))[10], 0);  // mixed content: profile unspecified
}

TEST(Recorder, RefusesToOverwriteUnlessAllowed) {
    TempDir dir;
    const std::string path = dir.file("rec.hlcn");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the recorder looks at the path.
    std::ofstream(path) << "keep me";
    RecorderConfig config;
    config.output_path = path;
    config.timestamp_filename = false;
    auto refused = Recorder::create(config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(),
              "output file " + path + " already exists \xe2\x80\x94 refusing to overwrite it");
    // The seven bytes of "keep me" are still there: refusing must not truncate the file first.
    EXPECT_EQ(read_file(path).size(), 7u);
    config.overwrite = true;
    auto replaced = Recorder::create(config);
    ASSERT_TRUE(replaced);
    ASSERT_TRUE((*replaced)->finalize());
    // A file without any entry is 40 bytes long, so nothing of the old contents is left.
    EXPECT_EQ(read_file(path).size(), 40u);
}

TEST(Recorder, CreatesItsDirectoryAndLogsItsLifeCycle) {
    TempDir dir;
    // Set up before create, because the configuration, the new directory and the first file are
    // all logged during that call.
    log::Capture capture;
    RecorderConfig config;
    config.output_path = dir.file("new/sub/rec.hlcn");
    config.timestamp_filename = false;
    config.frames_per_file = 2;
    auto recorder = Recorder::create(config);
    ASSERT_TRUE(recorder) << recorder.error().full();
    EXPECT_EQ(capture.count(log::Level::info, kTarget,
                            "Output directory does not exist. Creating: " + dir.file("new/sub")),
              1u);
    EXPECT_EQ(capture.count(log::Level::info, kTarget,
                            "Starting new file: " + dir.file("new/sub/rec.000.hlcn")),
              1u);
    EXPECT_EQ(capture.count(log::Level::info, kTarget,
                            "Creating HalcynRecorder with config:\n" + describe(config)),
              1u);
    // With two frames per file the third one causes the single split that the following log checks
    // expect.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*recorder)->record_frame(frame_with(1)));
    EXPECT_EQ(
        capture.count(log::Level::debug, kTarget, "Splitting file due to: frame limit reached"),
        1u);
    // Two one-point entries of 24 + 180 + 36 = 240 bytes each are far below 1 MB and are logged as
    // 0 MB.
    EXPECT_EQ(
        capture.count(log::Level::debug, kTarget,
                      "Closed file: " + dir.file("new/sub/rec.000.hlcn") + " (2 frames, 0 MB)"),
        1u);
    ASSERT_TRUE((*recorder)->finalize());
    EXPECT_EQ(
        capture.count(log::Level::info, kTarget,
                      "Final file: " + dir.file("new/sub/rec.001.hlcn") + " (1 frames, 0 MB)"),
        1u);
    EXPECT_EQ(
        capture.count(log::Level::info, kTarget, "Recording complete: 3 total frames in 2 files"),
        1u);

    // After finalize the counters can still be read, but recording a frame or finalizing again is
    // an error.
    EXPECT_FALSE((*recorder)->is_active());
    EXPECT_EQ((*recorder)->frames_recorded(), 3u);
    EXPECT_EQ((*recorder)->split_count(), 2u);
    auto late = (*recorder)->record_frame(frame_with(1));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "Recorder has already been finalized");
    EXPECT_FALSE((*recorder)->finalize());
}

TEST(Recorder, TotalLimitLogsItsReason) {
    TempDir dir;
    log::Capture capture;
    RecorderConfig config;
    config.output_path = dir.file("rec.hlcn");
    config.max_total_frames = 1;
    auto recorder = Recorder::create(config);
    ASSERT_TRUE(recorder);
    // STOP is a successful result, so this assertion holds although the first frame already
    // reaches the limit.
    ASSERT_TRUE((*recorder)->record_frame(frame_with(0)));
    EXPECT_EQ(capture.count(log::Level::info, kTarget, "Total limit reached: frame limit reached"),
              1u);
    ASSERT_TRUE((*recorder)->finalize());
    // The word is singular for one file; the life cycle test covers the plural.
    EXPECT_EQ(
        capture.count(log::Level::info, kTarget, "Recording complete: 1 total frames in 1 file"),
        1u);
}

TEST(Recorder, AFailedWriteLeavesTheFileAndCountersAsTheyWere) {
    TempDir dir;
    RecorderConfig config;
    config.output_path = dir.file("rec.hlcn");
    config.timestamp_filename = false;
    auto recorder = Recorder::create(config);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE((*recorder)->record_frame(frame_with(10)));
    // Kept to show later that the failed entry left no partial bytes behind.
    const Bytes before = read_file(dir.file("rec.hlcn"));

    // A file-size limit stands in for a full disk: the next entry cannot be written whole.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with "File too large" instead.
    auto* previous_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // Leaves 1000 bytes of room for an entry of 24 + 180 + 3600 = 3804, so part of it could be
    // written but never all. Only the soft limit is lowered, which allows it to be raised again
    // afterwards.
    tight.rlim_cur = before.size() + 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    auto failed = (*recorder)->record_frame(frame_with(100));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous_handler);

    // Limit and signal handler are restored before the first assertion, because a failed ASSERT
    // leaves the test at once and would pass the tight limit on to later tests.
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().full(), ::testing::HasSubstr("File too large"));
    EXPECT_EQ((*recorder)->frames_recorded(), 1u);
    EXPECT_EQ(read_file(dir.file("rec.hlcn")), before);

    // The same recorder must accept the frame once there is room, and append it right after the
    // intact first entry.
    auto retried = (*recorder)->record_frame(frame_with(100));
    ASSERT_TRUE(retried) << retried.error().full();
    ASSERT_TRUE((*recorder)->finalize());
    EXPECT_EQ(entry_formats(dir.file("rec.hlcn")).size(), 2u);
    EXPECT_EQ(read_file(dir.file("rec.hlcn")).size(), before.size() + 24 + 180 + 3600);
}

// A split closes the old file before it opens the next one. If the open fails, the recorder has no
// file, and it refuses later frames rather than returning to the old file.
TEST(Recorder, WithoutAFileAfterAFailedSplitFramesAreRefused) {
    TempDir dir;
    RecorderConfig config;
    config.output_path = dir.file("rec.hlcn");
    config.timestamp_filename = false;
    config.frames_per_file = 1;
    auto recorder = Recorder::create(config);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE((*recorder)->record_frame(frame_with(1)));
    fs::create_directory(dir.file("rec.001.hlcn"));  // the next file's name is taken
    auto split = (*recorder)->record_frame(frame_with(1));
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().full(), "output file " + dir.file("rec.001.hlcn") +
                                        " already exists \xe2\x80\x94 refusing to overwrite it");
    // Starts after the failed split, so only the message about the next frame is captured.
    log::Capture capture;
    // The index 7 shows that the message names the refused frame.
    auto orphan = (*recorder)->record_frame(frame_with(1, types::StateKind::Carried, 7));
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().text(), "Cannot record frame 7: no active file writer");
    EXPECT_EQ(
        capture.count(log::Level::error, kTarget, "Cannot record frame 7: no active file writer"),
        1u);
    EXPECT_EQ((*recorder)->frames_recorded(), 1u);
    EXPECT_EQ(entry_formats(dir.file("rec.000.hlcn")).size(),
              1u);  // closed properly before the split
}

TEST(Recorder, AFrameBeyondTheEntryCapIsRefused) {
    TempDir dir;
    RecorderConfig config;
    config.output_path = dir.file("rec.hlcn");
    auto recorder = Recorder::create(config);
    ASSERT_TRUE(recorder);
    // One point above the maximum, the smallest frame that has to be refused.
    auto r = (*recorder)->record_frame(frame_with(recording::kMaxPointsPerFrame + 1));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(),
                ::testing::HasSubstr("exceeds the 67108864-byte .hlcn entry cap"));
    EXPECT_EQ((*recorder)->frames_recorded(), 0u);
    // The refusal must leave the recorder usable: a frame without points, whose entry is just the
    // head, is still accepted.
    auto fits = (*recorder)->record_frame(frame_with(0));
    EXPECT_TRUE(fits);
}

}  // namespace
}  // namespace halcyn::recorder
