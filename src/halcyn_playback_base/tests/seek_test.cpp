// Counting and seeking through the frame index built at open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include "halcyn_core/log.h"
#include "halcyn_playback_base/playback.h"
#include "halcyn_recorder/recorder.h"
#include "recording_utils/log_writer.h"
#include "test_support.h"

namespace halcyn::playback {
namespace {

using testing::numbered_frame;
using testing::TempDir;
constexpr const char* kTarget = "halcyn_playback_base::halcyn_playback_base";

// numbered_frame puts consecutive numbers one second apart, starting at 1700000000 s, so each of
// these frames can be told apart by its time as well as by its position.
std::vector<types::Frame> frames_numbered(std::uint32_t count) {
    std::vector<types::Frame> frames;
    for (std::uint32_t i = 0; i < count; ++i)
        frames.push_back(numbered_frame(2, types::StateKind::Carried, i));
    return frames;
}

// Records `frames`, splitting every `per_file` frames when given; returns the files written.
std::vector<std::string> record(const std::string& path, const std::vector<types::Frame>& frames,
                                std::optional<std::uint32_t> per_file = std::nullopt) {
    recorder::RecorderConfig config;
    config.output_path = path;
    config.timestamp_filename = false;
    config.frames_per_file = per_file;
    auto rec = recorder::Recorder::create(config);
    // ASSERT_ macros only work in functions returning void. This one returns the file list, so a
    // failure is recorded and the code runs on.
    EXPECT_TRUE(rec) << rec.error().full();
    std::vector<std::string> files;
    for (const auto& f : frames) {
        EXPECT_TRUE((*rec)->record_frame(f));
        // The path changes when the recorder starts another file. Comparing with the last entry is
        // enough to list each file once, in the order written.
        if (files.empty() || files.back() != (*rec)->current_file_path())
            files.push_back((*rec)->current_file_path());
    }
    EXPECT_TRUE((*rec)->finalize());
    return files;
}

// Reads the next frame and checks it is `expected`, found at position `position`.
void expect_next(Playback& playback, const types::Frame& expected, std::size_t position) {
    auto next = playback.next_frame();
    ASSERT_TRUE(next) << next.error().full();
    ASSERT_TRUE(*next) << "end of file where frame " << position << " was expected";
    const types::Frame& got = *playback.current_frame();
    EXPECT_EQ(got.timestamp_seconds, expected.timestamp_seconds);
    EXPECT_EQ(got.timestamp_nanoseconds, expected.timestamp_nanoseconds);
    EXPECT_EQ(got.frame_index, expected.frame_index);
    // After a seek this has to be the frame's place in the file, not the number of frames read
    // since opening.
    EXPECT_EQ(playback.current_frame_index(), position);
}

// The end must come as a success holding false, so a read error is not mistaken for it.
void expect_end(Playback& playback) {
    auto next = playback.next_frame();
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_FALSE(*next);
}

// Every frame of an open file reached by number (both signs) and by time (both forms).
void expect_every_frame_reachable(Playback& playback, const std::vector<types::Frame>& frames) {
    const auto n = static_cast<std::int64_t>(frames.size());
    ASSERT_EQ(playback.frame_count(), frames.size());
    // Going backwards makes each seek matter: after frame i has been read the reader stands at i +
    // 1, so a seek that did nothing would deliver the wrong frame or the end.
    for (std::int64_t i = n - 1; i >= 0; --i) {
        const auto& frame = frames[static_cast<std::size_t>(i)];
        const auto at = static_cast<std::size_t>(i);
        ASSERT_TRUE(playback.seek(i));
        expect_next(playback, frame, at);
        // Negative numbers count back from the end: with 5 frames, frame 3 is also -2.
        ASSERT_TRUE(playback.seek(i - n));
        expect_next(playback, frame, at);
        ASSERT_TRUE(playback.seek_time_ns(frame_timestamp_ns(frame)));
        expect_next(playback, frame, at);
        // Near 1.7e9 seconds a double moves in steps of about 0.24 microseconds, so nanoseconds
        // can be rounded away; the frame must be found from the rounded time all the same.
        ASSERT_TRUE(playback.seek_time(
            frame_timestamp_seconds(frame.timestamp_seconds, frame.timestamp_nanoseconds)));
        expect_next(playback, frame, at);
    }
}

TEST(PlaybackSeek, EveryFrameOfEachFileOfASplitRecording) {
    TempDir dir;
    const auto frames = frames_numbered(8);
    const auto files = record(dir.file("split.hlcn"), frames, 3);
    // Eight frames at three per file make files of 3, 3 and 2 frames.
    ASSERT_EQ(files.size(), 3u);
    // One Playback serves all the files, so each open has to replace the index of the file before,
    // and positions start again at 0.
    Playback playback(false);
    for (std::size_t part = 0; part < files.size(); ++part) {
        SCOPED_TRACE(files[part]);
        ASSERT_TRUE(playback.open(files[part]));
        const auto first = frames.begin() + static_cast<std::ptrdiff_t>(3 * part);
        const std::vector<types::Frame> own(first, std::min(first + 3, frames.end()));
        expect_every_frame_reachable(playback, own);
    }
}

TEST(PlaybackSeek, ATruncatedFileIsIndexedUpToItsLastWholeEntry) {
    TempDir dir;
    const std::string path = dir.file("cut.hlcn");
    const auto frames = frames_numbered(5);
    record(path, frames);
    // Cut the last entry in the middle of its points, as a crashed writer leaves it.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 30);

    Playback playback(false);
    ASSERT_TRUE(playback.open(path));
    const std::vector<types::Frame> whole(frames.begin(), frames.end() - 1);
    expect_every_frame_reachable(playback, whole);
    // No read so far has gone past the last whole frame. Capturing starts here so that the one
    // which runs into the cut entry falls inside it.
    log::Capture capture;
    // The file was finalised before it was cut, so five frames were recorded, but -1 has to mean
    // the last one still whole, frame 3.
    ASSERT_TRUE(playback.seek(-1));
    expect_next(playback, frames[3], 3);
    expect_end(playback);
    EXPECT_EQ(capture.count(log::Level::warn, kTarget,
                            "Recording ends mid-entry (writer crashed or the disk filled) "
                            "\xe2\x80\x94 playing back the complete entries only"),
              1u);
}

TEST(PlaybackSeek, TheIndexHoldsFrameEntriesOnly) {
    TempDir dir;
    const std::string path = dir.file("mixed.hlcn");
    {
        auto sink = std::make_unique<recording::FdSink>(
            ::open(path.c_str(), O_WRONLY | O_CREAT, 0644), path);
        auto writer = recording::LogWriter::create(std::move(sink),
                                                   recording::ContentProfile::Unspecified, 4096);
        ASSERT_TRUE(writer);
        // A payload of 176 bytes is shorter than the 180-byte head and is no frame; 216 bytes hold
        // the head and one point. The timestamps 10 to 50 below tell the entries apart.
        const std::vector<std::uint8_t> state(156, 1), short_frame(176, 0), frame(180 + 36, 0);
        ASSERT_TRUE(writer->write_entry(10, 0, 0x0501, state));
        ASSERT_TRUE(writer->write_entry(20, 0, 0x0101, frame));
        ASSERT_TRUE(writer->write_entry(30, 0, 0x0101, short_frame));
        ASSERT_TRUE(writer->write_entry(40, 0, 0x0777, state));  // a newer writer's entry
        ASSERT_TRUE(writer->write_entry(50, 0, 0x0201, frame));
        ASSERT_TRUE(writer->finalize());
    }
    Playback playback(true);
    ASSERT_TRUE(playback.open(path));
    // Only the entries at 20 and 50 count, so frame numbers skip whatever lies between them.
    EXPECT_EQ(playback.frame_count(), 2u);
    ASSERT_TRUE(playback.seek(1));
    ASSERT_TRUE(*playback.next_frame());
    EXPECT_EQ(playback.current_frame()->timestamp_seconds, 50);
    // The time lies between the state entry at 10 and the frame at 20. It also lies before the
    // current position, so the seek has to go backwards.
    ASSERT_TRUE(playback.seek_time(15.0));
    ASSERT_TRUE(*playback.next_frame());
    EXPECT_EQ(playback.current_frame()->timestamp_seconds, 20);
}

TEST(PlaybackSeek, ReadingResetAndTheEndAroundASeek) {
    TempDir dir;
    const std::string path = dir.file("it.hlcn");
    const auto frames = frames_numbered(4);
    record(path, frames);
    Playback playback(false);
    ASSERT_TRUE(playback.open(path));

    ASSERT_TRUE(playback.seek(2));
    expect_next(playback, frames[2], 2);
    expect_next(playback, frames[3], 3);
    expect_end(playback);
    // Resetting has to work from the end of the file too, after a read has already returned false.
    ASSERT_TRUE(playback.reset());
    expect_next(playback, frames[0], 0);
    expect_next(playback, frames[1], 1);

    // A number equal to the frame count is accepted as the position behind the last frame; one
    // higher would be refused.
    ASSERT_TRUE(playback.seek(4));  // the end itself
    expect_end(playback);
    // Neither the seek nor the read that met the end replaces the current frame, so frame 1, the
    // last one delivered, is still there.
    EXPECT_EQ(playback.current_frame()->timestamp_seconds, frames[1].timestamp_seconds);
    // Minus the frame count is the lowest number accepted and means frame 0.
    ASSERT_TRUE(playback.seek(-4));
    expect_next(playback, frames[0], 0);
}

TEST(PlaybackSeek, ByTimeFindsTheFirstFrameAtOrAfterIt) {
    TempDir dir;
    const std::string path = dir.file("t.hlcn");
    // File order is not time order here: the sensor clock jumped back after frame 2.
    auto frames = frames_numbered(3);
    // This fourth frame lies 500 ns after frame 1 in time but behind frame 2 in the file.
    frames.push_back(numbered_frame(2, types::StateKind::Carried, 1));
    frames.back().timestamp_nanoseconds += 500;
    record(path, frames);
    Playback playback(false);
    ASSERT_TRUE(playback.open(path));

    const std::uint64_t t1 = frame_timestamp_ns(frames[1]);
    struct Case {
        std::uint64_t ns;
        std::optional<std::size_t> expected;
    };
    // For t1 + 1 the answer is frame 2, although the last frame, at t1 + 500 ns, is nearer in
    // time: the first match in file order wins. A time later than every frame is no error and
    // leads to the end.
    for (const auto& c : {Case{0, 0}, Case{t1 - 1, 1}, Case{t1, 1}, Case{t1 + 1, 2},
                          Case{frame_timestamp_ns(frames[2]) + 1, std::nullopt}}) {
        SCOPED_TRACE(c.ns);
        ASSERT_TRUE(playback.seek_time_ns(c.ns));
        if (c.expected) {
            expect_next(playback, frames[*c.expected], *c.expected);
        } else {
            expect_end(playback);
        }
    }
    // Seconds between two frames: the later one.
    ASSERT_TRUE(playback.seek_time(static_cast<double>(frames[1].timestamp_seconds) + 0.5));
    expect_next(playback, frames[2], 2);
}

TEST(PlaybackSeek, Refusals) {
    TempDir dir;
    const std::string path = dir.file("r.hlcn");
    record(path, frames_numbered(3));
    Playback playback(false);
    EXPECT_EQ(playback.frame_count(), 0u);
    // The number and both time forms must each report the missing file, even for 0, which would be
    // valid in any open recording.
    for (auto result : {playback.seek(0), playback.seek_time(0.0), playback.seek_time_ns(0)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "No file is open");
    }
    ASSERT_TRUE(playback.open(path));
    ASSERT_TRUE(*playback.next_frame());
    // With 3 frames the accepted numbers run from -3 to 3, so 4 and -4 are the nearest ones
    // outside. The smallest 64-bit value has no positive counterpart, so negating it would
    // overflow.
    for (std::int64_t n :
         {std::int64_t{4}, std::int64_t{-4}, std::numeric_limits<std::int64_t>::min()}) {
        auto refused = playback.seek(n);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(),
                  fmt::format("frame {} is out of range for a recording of 3 frames", n));
    }
    expect_next(playback, frames_numbered(3)[1], 1);  // a refused seek moves nothing
    // Closing drops the index along with the reader, so the count returns to 0 instead of
    // describing the old file.
    playback.close();
    EXPECT_EQ(playback.frame_count(), 0u);
}

}  // namespace
}  // namespace halcyn::playback
