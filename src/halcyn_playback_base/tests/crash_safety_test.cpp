// A recorder that dies at any moment must leave a file from which every completely
// written frame plays back, and nothing else: cut a live recording at every byte offset
// and check exactly which frames come back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "halcyn_core/log.h"
#include "halcyn_playback_base/playback.h"
#include "halcyn_recorder/recorder.h"
#include "test_support.h"

namespace halcyn::playback {
namespace {

using testing::numbered_frame;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kTruncated =
    "Recording ends mid-entry (writer crashed or the disk filled) \xe2\x80\x94 playing back the "
    "complete entries only";

TEST(CrashSafety, EveryCompletelyWrittenFrameAndNoOtherPlaysBack) {
    TempDir dir;
    const std::vector<types::Frame> frames = {numbered_frame(3, types::StateKind::Carried, 0),
                                              numbered_frame(0, types::StateKind::Carried, 1),
                                              numbered_frame(7, types::StateKind::Stateless, 2),
                                              numbered_frame(12, types::StateKind::Carried, 3),
                                              numbered_frame(1, types::StateKind::None, 4)};

    recorder::RecorderConfig config;
    config.output_path = dir.file("live.hlcn");
    config.timestamp_filename = false;
    auto rec = recorder::Recorder::create(config);
    ASSERT_TRUE(rec);
    // The file as a crash would leave it after each frame: never finalised, header count 0.
    std::vector<std::size_t> entry_ends = {read_file(dir.file("live.hlcn")).size()};
    ASSERT_EQ(entry_ends[0], 40u);
    for (const auto& f : frames) {
        ASSERT_TRUE((*rec)->record_frame(f));
        entry_ends.push_back(read_file(dir.file("live.hlcn")).size());
    }
    const std::vector<std::uint8_t> live = read_file(dir.file("live.hlcn"));
    ASSERT_EQ(live[32], 0);  // total_entries not yet written
    ASSERT_EQ(entry_ends.back(), live.size());

    const std::string cut = dir.file("cut.hlcn");
    Playback playback(true);  // reused: each successful open replaces the file before
    write_file(cut, live.data(), live.size());
    // Shortest last: cutting a file down is cheap, rewriting it from scratch is not.
    for (std::size_t remaining = live.size() + 1; remaining-- > 0;) {
        const std::size_t length = remaining;
        SCOPED_TRACE(length);
        std::filesystem::resize_file(cut, length);
        log::Capture capture;
        auto opened = playback.open(cut);
        if (length < 40) {
            ASSERT_FALSE(opened);
            EXPECT_THAT(opened.error().text(),
                        ::testing::AnyOf(::testing::HasSubstr("(short prefix)"),
                                         ::testing::HasSubstr("truncated inside its file header")));
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().full();
        std::size_t complete = 0;
        while (complete + 1 < entry_ends.size() && entry_ends[complete + 1] <= length) ++complete;
        std::size_t played = 0;
        for (;;) {
            auto next = playback.next_frame();
            ASSERT_TRUE(next) << next.error().full();
            if (!*next) break;
            ASSERT_LT(played, complete);
            const types::Frame& got = *playback.current_frame();
            EXPECT_EQ(got.timestamp_seconds, frames[played].timestamp_seconds);
            ASSERT_EQ(got.points.size(), frames[played].points.size());
            if (!got.points.empty()) {  // memcmp must not see an empty vector's null data
                EXPECT_EQ(std::memcmp(got.points.data(), frames[played].points.data(),
                                      got.points.size() * sizeof(HalcynPoint)),
                          0);
            }
            ++played;
        }
        EXPECT_EQ(played, complete);
        const bool on_boundary = length == entry_ends[complete];
        EXPECT_EQ(capture.count(log::Level::warn, kLogTarget, kTruncated), on_boundary ? 0u : 1u);
    }
    ASSERT_TRUE((*rec)->finalize());
    EXPECT_EQ(read_file(dir.file("live.hlcn"))[32], frames.size());
}

}  // namespace
}  // namespace halcyn::playback
