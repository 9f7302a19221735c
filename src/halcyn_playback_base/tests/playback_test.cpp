/*
 * Plays back files that the tests have just written and compares what returns with what went in.
 * Ordinary recordings come from the recorder; files it would not produce, with foreign entries,
 * short payloads or leftover bytes, are built entry by entry with the log writer. Each test writes
 * into its own temporary directory and finalises the file before opening it. Log output is
 * captured only around the reads whose messages are checked.
 */
#include "halcyn_playback_base/playback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <limits>

#include "halcyn_core/log.h"
#include "halcyn_core/version.h"
#include "halcyn_recorder/recorder.h"
#include "recording_utils/log_writer.h"
#include "test_support.h"

namespace halcyn::playback {
namespace {

using testing::numbered_frame;
using testing::TempDir;
// Written out instead of using kLogTarget, so a change to that name's text shows up as a failing
// log check.
constexpr const char* kTarget = "halcyn_playback_base::halcyn_playback_base";

// A failed ASSERT_ here ends only this helper; the calling test records the failure and carries
// on.
void record(const std::string& path, const std::vector<types::Frame>& frames) {
    recorder::RecorderConfig config;
    config.output_path = path;
    config.timestamp_filename = false;
    auto rec = recorder::Recorder::create(config);
    ASSERT_TRUE(rec) << rec.error().full();
    for (const auto& f : frames) ASSERT_TRUE((*rec)->record_frame(f));
    ASSERT_TRUE((*rec)->finalize());
}

// Comparing bytes rather than fields means that even a NaN or a signed zero has to come back bit
// for bit.
void expect_same_points(const std::vector<HalcynPoint>& a, const std::vector<HalcynPoint>& b) {
    ASSERT_EQ(a.size(), b.size());
    if (a.empty()) return;  // memcmp must not see an empty vector's null data
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(HalcynPoint)), 0);
}

TEST(Playback, RoundTripsEveryStateKind) {
    TempDir dir;
    const std::string path = dir.file("rt.hlcn");
    std::vector<types::Frame> frames = {numbered_frame(5, types::StateKind::Carried, 1),
                                        numbered_frame(4, types::StateKind::None, 2),
                                        numbered_frame(0, types::StateKind::Stateless, 3)};
    record(path, frames);
    Playback playback(true);
    ASSERT_TRUE(playback.open(path));
    EXPECT_EQ(playback.api_version(), version::api_version_text());
    // A frame built without state replays as stateless: it declares no state either way.
    const types::StateKind replayed[] = {types::StateKind::Carried, types::StateKind::Stateless,
                                         types::StateKind::Stateless};
    // The frames have 5, 4 and 0 points, so the case without any point records is read as well,
    // and each kind of state follows a different one in the same file.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto next = playback.next_frame();
        ASSERT_TRUE(next && *next) << i;
        const types::Frame& got = *playback.current_frame();
        EXPECT_EQ(got.state_kind, replayed[i]);
        EXPECT_EQ(got.snapshot, frames[i].snapshot);
        EXPECT_EQ(got.host_state, frames[i].host_state);
        EXPECT_EQ(got.timestamp_seconds, frames[i].timestamp_seconds);
        EXPECT_EQ(got.timestamp_nanoseconds, frames[i].timestamp_nanoseconds);
        EXPECT_EQ(got.frame_index, frames[i].frame_index);
        expect_same_points(got.points, frames[i].points);
        // The index is zero-based and names the frame just read, so it equals i and not the number
        // of frames read so far.
        EXPECT_EQ(playback.current_frame_index(), i);
    }
    // Reaching the end is a successful result holding false; a result that itself tests false
    // would be a read error.
    auto end = playback.next_frame();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    EXPECT_EQ(playback.current_frame()->timestamp_seconds,
              frames[2].timestamp_seconds);  // last one stays
}

TEST(Playback, DropsInvalidPointsUnlessKept) {
    TempDir dir;
    const std::string path = dir.file("inv.hlcn");
    types::Frame all_invalid = numbered_frame(3, types::StateKind::Carried, 1);
    // A drop_reason of 0 is what makes a point invalid, so this frame loses all its points unless
    // they are kept.
    for (auto& p : all_invalid.points) p.drop_reason = 0;
    record(path, {numbered_frame(6, types::StateKind::Carried, 0), all_invalid});

    Playback valid_only(false);
    ASSERT_TRUE(valid_only.open(path));
    ASSERT_TRUE(*valid_only.next_frame());
    const auto& points = valid_only.current_frame()->points;
    ASSERT_EQ(points.size(), 4u);
    // Four of the six points remain. The step from 1 to 3 shows that a point was taken out of the
    // middle and that the others closed up in their old order.
    const std::uint16_t kept[] = {0, 1, 3, 4};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(points[i].azimuth_idx, kept[i]);
    // A frame that loses every point still counts as a frame: it is delivered with an empty list
    // and not skipped.
    ASSERT_TRUE(*valid_only.next_frame());
    EXPECT_TRUE(valid_only.current_frame()->points.empty());

    Playback keep(true);
    ASSERT_TRUE(keep.open(path));
    ASSERT_TRUE(*keep.next_frame());
    EXPECT_EQ(keep.current_frame()->points.size(), 6u);
}

TEST(Playback, FrameCounterAndReset) {
    TempDir dir;
    const std::string path = dir.file("c.hlcn");
    record(path, {numbered_frame(1, types::StateKind::Carried, 0),
                  numbered_frame(1, types::StateKind::Carried, 1)});
    Playback playback(false);
    // Without an open file both rewinding and reading are refused with an error, rather than
    // reported as the end of a recording.
    EXPECT_FALSE(playback.reset());
    auto closed = playback.next_frame();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text(), "No file is open");
    ASSERT_TRUE(playback.open(path));
    // The index is 0 both before the first read and after it, so it cannot tell whether a frame
    // has been read; frames_read can.
    EXPECT_EQ(playback.current_frame_index(), 0u);
    ASSERT_TRUE(*playback.next_frame());
    EXPECT_EQ(playback.current_frame_index(), 0u);
    ASSERT_TRUE(*playback.next_frame());
    EXPECT_EQ(playback.current_frame_index(), 1u);
    ASSERT_TRUE(playback.reset());
    EXPECT_EQ(playback.frames_read(), 0u);
    ASSERT_TRUE(*playback.next_frame());
    // numbered_frame adds its number to 1700000000 seconds, so this value identifies frame 0 and
    // shows that reading started over.
    EXPECT_EQ(playback.current_frame()->timestamp_seconds, 1700000000);
}

TEST(Playback, AFailedOpenKeepsTheFileOpenBefore) {
    TempDir dir;
    const std::string good = dir.file("good.hlcn");
    record(good, {numbered_frame(1, types::StateKind::Carried, 0),
                  numbered_frame(1, types::StateKind::Carried, 1)});
    // This file is a complete, finalised log, so it is its content profile and not damage that
    // gets it refused.
    const std::string peaks = dir.file("peaks.hlcn");
    {
        auto sink = std::make_unique<recording::FdSink>(
            ::open(peaks.c_str(), O_WRONLY | O_CREAT, 0644), peaks);
        auto writer =
            recording::LogWriter::create(std::move(sink), recording::ContentProfile::Peaks, 4096);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->finalize());
    }
    Playback playback(false);
    ASSERT_TRUE(playback.open(good));
    ASSERT_TRUE(*playback.next_frame());
    auto refused = playback.open(peaks);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text(),
                ::testing::HasSubstr("is a Peaks log, not a frame recording"));
    // The refused open must leave the reader, the index and the current frame of the good
    // recording untouched.
    EXPECT_TRUE(playback.is_open());
    EXPECT_EQ(playback.current_frame_index(), 0u);
    ASSERT_TRUE(*playback.next_frame());  // carries on where it was
    EXPECT_EQ(playback.current_frame()->timestamp_seconds, 1700000001);
}

TEST(Playback, SkipsEntriesThatAreNotFramesAndGrowsItsBufferByDoubling) {
    TempDir dir;
    const std::string path = dir.file("mixed.hlcn");
    {
        auto sink = std::make_unique<recording::FdSink>(
            ::open(path.c_str(), O_WRONLY | O_CREAT, 0644), path);
        auto writer = recording::LogWriter::create(std::move(sink),
                                                   recording::ContentProfile::Unspecified, 4096);
        ASSERT_TRUE(writer);
        // A frame's head takes 180 bytes, so 176 cannot hold even a frame without points, although
        // that entry is written with the same type value as the real frames in other tests.
        const std::vector<std::uint8_t> state(156, 1), short_frame(176, 0);
        ASSERT_TRUE(writer->write_entry(1, 0, 0x0501, state));
        ASSERT_TRUE(writer->write_entry(2, 0, 0x0101, short_frame));  // too short to be a frame
        // The payload comes to 2160180 bytes. Doubling 1048576 once gives 2097152, which is 63028
        // short, so a second doubling is needed.
        std::vector<std::uint8_t> big(180 + 36 * 60000, 0);           // 2.16 MB: needs 4 MiB
        ASSERT_TRUE(writer->write_entry(3, 0, 0x0201, big));
        ASSERT_TRUE(writer->finalize());
    }
    Playback playback(true);
    ASSERT_TRUE(playback.open(path));
    // Opening has already indexed the large entry, yet the buffer keeps its starting size until
    // that payload is about to be read.
    EXPECT_EQ(playback.payload_buffer_size(), kInitialPayloadBufferSize);
    log::Capture capture;
    ASSERT_TRUE(*playback.next_frame());
    // Timestamp 3 shows that one call passed over both earlier entries instead of returning for
    // each of them.
    EXPECT_EQ(playback.current_frame()->timestamp_seconds, 3);
    EXPECT_EQ(playback.current_frame()->points.size(), 60000u);
    EXPECT_EQ(playback.current_frame()->state_kind, types::StateKind::Stateless);
    // Exactly one message: the size is doubled in a loop, but the buffer is resized once.
    EXPECT_EQ(capture.count(log::Level::debug, kTarget,
                            "Growing frame buffer from 1048576 to 4194304 bytes"),
              1u);
    EXPECT_EQ(playback.payload_buffer_size(), 4194304u);
    EXPECT_FALSE(*playback.next_frame());
}

TEST(Playback, APartialTrailingPointIsIgnoredWithOneWarning) {
    TempDir dir;
    const std::string path = dir.file("partial.hlcn");
    {
        auto sink = std::make_unique<recording::FdSink>(
            ::open(path.c_str(), O_WRONLY | O_CREAT, 0644), path);
        auto writer = recording::LogWriter::create(std::move(sink),
                                                   recording::ContentProfile::Unspecified, 4096);
        ASSERT_TRUE(writer);
        // A head, one whole point and 20 bytes of a second one, which is too little for a 36-byte
        // record.
        std::vector<std::uint8_t> payload(180 + 36 + 20, 0);
        payload[180 + 32] = 1;  // the one whole point is valid
        ASSERT_TRUE(writer->write_entry(1, 0, 0x0101, payload));
        // The same defect twice in one file, to show that the warning comes once per open file and
        // not once per entry.
        ASSERT_TRUE(writer->write_entry(2, 0, 0x0101, payload));
        ASSERT_TRUE(writer->finalize());
    }
    Playback playback(true);
    ASSERT_TRUE(playback.open(path));
    log::Capture capture;
    for (int i = 0; i < 2; ++i) {
        // The second pass also depends on the first having consumed its 20 leftover bytes;
        // otherwise the next entry header would be read from the middle of a payload.
        ASSERT_TRUE(*playback.next_frame());
        EXPECT_EQ(playback.current_frame()->points.size(), 1u);
    }
    EXPECT_EQ(
        capture.count(
            log::Level::warn, kTarget,
            "A point-frame entry's data_size leaves a partial trailing point \xe2\x80\x94 the "
            "recording is likely truncated or corrupt"),
        1u);
}

TEST(FrameTimestamp, SaturatesAndClampsNegativeSeconds) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanos;
        std::uint64_t expected;
    };
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // 18446744073 s and 709551615 ns add up to exactly the largest 64-bit value, so nothing is cut
    // off there. One nanosecond more has to saturate at the addition, and the largest signed
    // seconds already at the multiplication.
    for (const auto& c : {Case{1, 500000000, 1500000000}, Case{-5, 7, 7}, Case{0, 0, 0},
                          Case{18446744073, 709551615, kMax}, Case{18446744073, 709551616, kMax},
                          Case{std::numeric_limits<std::int64_t>::max(), 0, kMax}}) {
        types::Frame f;
        f.timestamp_seconds = c.seconds;
        f.timestamp_nanoseconds = c.nanos;
        EXPECT_EQ(frame_timestamp_ns(f), c.expected) << c.seconds << " " << c.nanos;
    }
}

}  // namespace
}  // namespace halcyn::playback
