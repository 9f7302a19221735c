/*
 * Runs a dumper over a scripted batch source into a temporary capture file, then reads the file
 * back and compares entries, ramp counts, counters and log lines. The source hands out batches and
 * runs actions between them, so a stop request lands at a known point of the stream without a
 * second thread. By default the source reports Closed after its script, which lets run() return.
 * Files are read again only after run() has returned, partly through the capture reader for the
 * payloads and partly through the log reader for headers and padded sizes.
 */
#include "tarsel_peaks/peaks_dumper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "halcyn_core/log.h"
#include "peak_test_support.h"
#include "recording_utils/log_reader.h"

namespace halcyn::peaks {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Kind = CaptureEntry::Kind;
using log::Level;

// The markers are negative so that they cannot collide with a ramp count, which is 0 to 65535.
constexpr int kHeartbeat = -1;          // heartbeat with a ramp window
constexpr int kHeartbeatNoWindow = -2;  // heartbeat whose frame rate gives no window

// Builds one batch from a compact list. Heartbeats of both sorts share a frame counter that starts
// at 1, and peaks do not advance it: {kHeartbeat, 99, kHeartbeat, 101} gives frame 1, ramp 99,
// frame 2, ramp 101.
ForwardedBatch script(const std::vector<int>& items) {
    ForwardedBatch batch;
    std::uint64_t frame = 1;
    for (int item : items) {
        if (item == kHeartbeat)
            batch.push_back(heartbeat(frame++));
        else if (item == kHeartbeatNoWindow)
            batch.push_back(heartbeat(frame++, 0));
        else
            batch.push_back(peaks(static_cast<std::uint16_t>(item)));
    }
    return batch;
}

// The files and the stop flag of one dump. The path is made from dir, so dir has to be declared
// first, and the flag is shared with the dumper that make() creates.
struct Dump {
    TempDir dir;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::string path = dir.file("cap.hlcn");

    // The adjust hook runs after the path is set and before creation, so a test can change any
    // option. A failed creation is recorded as a test failure and gives a null pointer.
    std::unique_ptr<PeaksDumper> make(const std::function<void(DumpOptions&)>& adjust = {}) {
        DumpOptions options;
        options.path = path;
        if (adjust) adjust(options);
        auto dumper = PeaksDumper::create(std::move(options), stop);
        EXPECT_TRUE(dumper.has_value()) << dumper.error().full();
        return dumper ? std::move(*dumper) : nullptr;
    }
    // The action holds its own reference to the flag. Placed in a script, it runs inside the
    // source's next() call, just before the following batch is returned.
    std::function<void()> request_stop() {
        return [s = stop] {
            s->store(true);
        };
    }
};

// Ramp accounting over one batch, and what reaches the file.
struct CompletenessCase {
    const char* name;
    std::vector<int> messages;
    std::vector<std::uint16_t> written;  // ramps in the file, in order
    // Counts the jumps, whereas missing adds up the ramps lost in them: 11 -> 15 is one
    // discontinuity with 3 missing ramps. A repeated ramp goes to duplicates alone.
    std::uint64_t discontinuities;
    std::uint64_t missing;
    std::uint64_t duplicates;
    std::vector<std::string> warnings;
};

class Completeness : public ::testing::TestWithParam<CompletenessCase> {};

TEST_P(Completeness, CountsGapsAndRepeatsAndWritesEveryAlignedMessage) {
    const auto& c = GetParam();
    Dump d;
    log::Capture capture;
    auto dumper = d.make();
    ScriptedSource source({script(c.messages)});
    auto written = dumper->run(source);
    ASSERT_TRUE(written) << written.error().full();

    std::vector<std::uint16_t> ramps;
    // Flattens the entries into one list, so the check does not depend on how messages are grouped
    // into entries. State entries add nothing.
    for (const auto& entry : read_capture(d.path))
        for (auto r : ramps_of(entry)) ramps.push_back(r);
    EXPECT_THAT(ramps, ElementsAreArray(c.written));
    // run() returns the number of peaks, not messages, and a message counts as 8: three written
    // ramps give 24.
    EXPECT_EQ(*written, 8 * c.written.size());
    EXPECT_EQ(dumper->discontinuities(), c.discontinuities);
    EXPECT_EQ(dumper->missing_ramps(), c.missing);
    EXPECT_EQ(dumper->duplicates(), c.duplicates);
    std::vector<std::string> warnings;
    // Other warnings may be logged during a run, so only the two kinds that the case table lists
    // are compared.
    for (const auto& r : capture.records())
        if (r.level == Level::warn && r.target == kPeaksDumperTarget &&
            (r.message.starts_with("Peak dump gap") ||
             r.message.starts_with("Peak dump duplicate")))
            warnings.push_back(r.message);
    EXPECT_THAT(warnings, ElementsAreArray(c.warnings));
}

// The gap size is the new ramp minus the old one minus 1, so 11 -> 15 misses 12, 13 and 14. A
// heartbeat between two peaks breaks the comparison, so 99 and 101 on either side of one raise
// nothing. Without a window 65535 -> 0 is the next ramp, but 9 -> 3 is not taken for a long wrap:
// just ramps 0, 1 and 2 count as missing.
INSTANTIATE_TEST_SUITE_P(
    PeaksDumper, Completeness,
    ::testing::Values(
        CompletenessCase{"PeaksBeforeTheFirstHeartbeatAreNotWritten",
                         {7, 8, kHeartbeat, 0, 1},
                         {0, 1},
                         0,
                         0,
                         0,
                         {}},
        CompletenessCase{"GapOfThree",
                         {kHeartbeat, 10, 11, 15},
                         {10, 11, 15},
                         1,
                         3,
                         0,
                         {"Peak dump gap: ramp 11 -> 15 (at least 3 ramp(s) missing)"}},
        CompletenessCase{"DuplicateIsCountedAndBothCopiesWritten",
                         {kHeartbeat, 11, 12, 12, 13},
                         {11, 12, 12, 13},
                         0,
                         0,
                         1,
                         {"Peak dump duplicate: ramp 12 written twice in a row"}},
        CompletenessCase{
            "HeartbeatHidesAGap", {kHeartbeat, 99, kHeartbeat, 101}, {99, 101}, 0, 0, 0, {}},
        CompletenessCase{"WithoutWindowTheCounterWrapsAt65536",
                         {kHeartbeatNoWindow, 65534, 65535, 0, 1},
                         {65534, 65535, 0, 1},
                         0,
                         0,
                         0,
                         {}},
        CompletenessCase{"WithoutWindowABackwardStepCountsTheNewRampAsMissing",
                         {kHeartbeatNoWindow, 9, 3},
                         {9, 3},
                         1,
                         3,
                         0,
                         {"Peak dump gap: ramp 9 -> 3 (at least 3 ramp(s) missing)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeaksDumper, FileStartsWithTheFrameStartStateEntryAndKeepsPayloadsUnchanged) {
    Dump d;
    auto dumper = d.make();
    const auto hb = heartbeat(42);
    // The peaks message before the heartbeat must not reach the file. What remains is a state
    // entry, one entry for ramps 0 and 1, and one for ramp 2 from the second batch.
    ScriptedSource source(
        {ForwardedBatch{peaks(5), hb, peaks(0), peaks(1)}, ForwardedBatch{peaks(2)}});
    ASSERT_TRUE(dumper->run(source));

    const auto entries = read_capture(d.path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, Kind::State);
    EXPECT_THAT(entries[0].payload, ElementsAreArray(hb.bytes));
    // One peak readout entry per batch, the raw payloads concatenated.
    std::vector<std::uint8_t> first_batch;
    for (auto r : {0, 1}) {
        const auto m = peaks(static_cast<std::uint16_t>(r));
        // Only the first 147 bytes of a message belong in the file; the tail of the fixed-size
        // buffer is left out.
        first_batch.insert(first_batch.end(), m.bytes.begin(), m.bytes.begin() + 147);
    }
    EXPECT_EQ(entries[1].kind, Kind::Peaks);
    EXPECT_EQ(entries[1].payload, first_batch);
    EXPECT_THAT(ramps_of(entries[2]), ElementsAre(2));

    // Container framing: profile Peaks, entry sizes padded, the state entry's two zeros.
    auto reader = recording::LogReader::open(d.path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->header().content_profile,
              static_cast<std::uint8_t>(recording::ContentProfile::Peaks));
    EXPECT_EQ(reader->header().total_entries, 3u);
    std::vector<std::uint32_t> sizes;
    // read_payload gets a bare pointer without a length, so the buffer must hold the whole padded
    // entry of 156 bytes.
    std::vector<std::uint8_t> state(156);
    for (int i = 0; i < 3; ++i) {
        auto header = reader->next_entry();
        // Two checks in one: the read succeeded, and it found an entry rather than the end of the
        // file.
        ASSERT_TRUE(header && *header);
        sizes.push_back((*header)->data_size);
        EXPECT_EQ((*header)->entry_index, static_cast<std::uint32_t>(i));
        if (i == 0) {
            EXPECT_EQ((*header)->payload_format, 0x0501);
            ASSERT_TRUE(reader->read_payload(state.data()));
        } else {
            EXPECT_EQ((*header)->payload_format, 0x0401);
            ASSERT_TRUE(reader->skip_payload());
        }
    }
    // Sizes are rounded up to a multiple of 4: two messages are 2 * 147 = 294 and become 296, one
    // is 147 and becomes 148.
    EXPECT_THAT(sizes, ElementsAre(156u, 296u, 148u));
    EXPECT_EQ(state[154], 0);
    EXPECT_EQ(state[155], 0);
}

// A stop takes effect at the next frame boundary, before the message that marks it.
struct StopCase {
    const char* name;
    // The batch delivered by the same next() call that sets the stop flag, so the stop is already
    // requested when the dumper sees its first message.
    ForwardedBatch after_stop;
    std::vector<std::uint16_t> written;
    std::size_t state_entries;
};

class StopMidFrame : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopMidFrame, EndsOnAWholeFrame) {
    const auto& c = GetParam();
    Dump d;
    log::Capture capture;
    auto dumper = d.make();
    // Ramps 0 and 1 leave the frame open when the stop arrives, so the dumper has to go on into
    // the next batch to finish it.
    ScriptedSource source(
        {ForwardedBatch{heartbeat(1), peaks(0), peaks(1)}, d.request_stop(), c.after_stop});
    ASSERT_TRUE(dumper->run(source));

    std::vector<std::uint16_t> ramps;
    std::size_t states = 0;
    for (const auto& entry : read_capture(d.path)) {
        if (entry.kind == Kind::State) ++states;
        for (auto r : ramps_of(entry)) ramps.push_back(r);
    }
    EXPECT_THAT(ramps, ElementsAreArray(c.written));
    // The heartbeat that marks the boundary belongs to the next frame and must not add a second
    // state entry.
    EXPECT_EQ(states, c.state_entries);
    EXPECT_EQ(capture.count(Level::info, kPeaksDumperTarget,
                            "Stop requested — ending peak dump at frame boundary"),
              1u);
}

// In the first case ramps 2 and 3 still belong to the open frame and heartbeat 2 ends it. In the
// second no heartbeat comes, so the step from ramp 2 back to 0 is the boundary and the new 0 is
// not written.
INSTANTIATE_TEST_SUITE_P(
    PeaksDumper, StopMidFrame,
    ::testing::Values(
        StopCase{
            "AtTheNextHeartbeat", {peaks(2), peaks(3), heartbeat(2), peaks(0)}, {0, 1, 2, 3}, 1},
        StopCase{"AtARampCounterThatWraps", {peaks(2), peaks(0), peaks(1)}, {0, 1, 2}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeaksDumper, NoHeartbeatEverWritesNothingAndSaysSo) {
    Dump d;
    log::Capture capture;
    auto dumper = d.make();
    ScriptedSource source({ForwardedBatch{peaks(1), peaks(2), peaks(3)}});
    auto written = dumper->run(source);
    // Writing nothing is not an error: run() succeeds with 0 and the warning alone tells the user.
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 0u);
    EXPECT_TRUE(read_capture(d.path).empty());
    EXPECT_EQ(
        capture.count(Level::warn, kPeaksDumperTarget,
                      "Peak dump wrote NOTHING: it waits for a frame-start heartbeat to align the "
                      "file, and none arrived. Check the sensor is streaming, or pass "
                      "--no-frame-align to start mid-frame."),
        1u);
}

TEST(PeaksDumper, IdleWaitWithStopRequestedFinishes) {
    Dump d;
    log::Capture capture;
    auto dumper = d.make();
    // With then_closed false the source reports timeouts once the script is used up, so the stop
    // flag is the one thing that can end this run.
    ScriptedSource source({ForwardedBatch{heartbeat(1), peaks(0)}, d.request_stop()},
                          /*then_closed=*/false);
    auto written = dumper->run(source);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 8u);
    EXPECT_EQ(capture.count(Level::info, kPeaksDumperTarget,
                            "Stop requested with no data flowing — finalizing peak dump"),
              1u);
    EXPECT_EQ(capture.count(Level::info, kPeaksDumperTarget,
                            "Peak dump completeness: no ramp discontinuities detected"),
              1u);
}

TEST(PeaksDumper, TargetsEndTheDump) {
    Dump d;
    // A frame is complete when the next one begins, so the run ends at heartbeat 2 with two
    // messages, 2 * 8 = 16 peaks, and one state entry.
    auto by_frames = d.make([](DumpOptions& o) { o.max_frames = 1; });
    ScriptedSource frames(
        {ForwardedBatch{heartbeat(1), peaks(0), peaks(1), heartbeat(2), peaks(0)}});
    ASSERT_TRUE(by_frames->run(frames));
    EXPECT_EQ(by_frames->peaks_written(), 16u);
    EXPECT_EQ(by_frames->state_entries(), 1u);

    // A second directory, because creation refuses a path that already holds a file unless
    // overwrite is set.
    Dump e;
    // The limit is in peaks, so 16 is reached after two messages and ramp 2 is left out.
    auto by_peaks = e.make([](DumpOptions& o) { o.max_peaks = 16; });
    ScriptedSource peaks_source({ForwardedBatch{heartbeat(1), peaks(0), peaks(1), peaks(2)}});
    ASSERT_TRUE(by_peaks->run(peaks_source));
    EXPECT_EQ(by_peaks->peaks_written(), 16u);
}

TEST(PeaksDumper, CreationRefusals) {
    Dump d;
    DumpOptions zero;
    zero.path = d.path;
    zero.max_frames = 0;
    auto refused = PeaksDumper::create(zero, d.stop);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(),
              "peak dump limits must be positive — use no limit for an unbounded dump.");

    // The temporary stream is closed at the end of this statement, so the file exists before
    // create() looks for it.
    std::ofstream(d.path) << "x";
    DumpOptions plain;
    plain.path = d.path;
    auto existing = PeaksDumper::create(plain, d.stop);
    ASSERT_FALSE(existing);
    EXPECT_THAT(existing.error().full(), ::testing::HasSubstr("already exists"));
    plain.overwrite = true;
    EXPECT_TRUE(PeaksDumper::create(plain, d.stop));
}

TEST(PeaksDumper, WithoutFrameAlignmentWritesFromTheFirstMessage) {
    Dump d;
    auto dumper = d.make([](DumpOptions& o) { o.frame_align = false; });
    ScriptedSource source({ForwardedBatch{peaks(3), peaks(4), heartbeat(1)}});
    ASSERT_TRUE(dumper->run(source));
    const auto entries = read_capture(d.path);
    ASSERT_EQ(entries.size(), 2u);
    // The peaks ahead of the heartbeat form an entry of their own, written before the state entry,
    // so the file keeps the order of arrival.
    EXPECT_THAT(ramps_of(entries[0]), ElementsAre(3, 4));
    EXPECT_EQ(entries[1].kind, Kind::State);
    auto reader = recording::LogReader::open(d.path);
    ASSERT_TRUE(reader);
    // A file that may start mid-frame does not carry the Peaks profile that aligned dumps have.
    EXPECT_EQ(reader->header().content_profile, 0);
}

// Entry counts per file after a run over `batches` with the given caps.
std::vector<std::uint64_t> entries_per_file(Dump& d, EntryCaps caps,
                                            std::vector<ScriptedSource::Step> batches,
                                            std::vector<std::string>& paths) {
    auto dumper = d.make([&](DumpOptions& o) { o.caps = caps; });
    ScriptedSource source(std::move(batches));
    EXPECT_TRUE(dumper->run(source));
    std::vector<std::uint64_t> counts;
    for (const auto& path : paths) {
        auto reader = recording::LogReader::open(path);
        EXPECT_TRUE(reader) << path;
        // A missing file cuts the list short, so the caller's comparison of counts fails as well.
        if (!reader) break;
        EXPECT_EQ(reader->header().content_profile, 4);
        counts.push_back(reader->header().total_entries);
    }
    return counts;
}

TEST(PeaksDumper, SoftEntryCapRollsAtTheNextFrameBoundary) {
    Dump d;
    log::Capture capture;
    // The first file keeps the given name, and later ones get a three-digit number before the
    // extension.
    std::vector<std::string> paths{d.path, d.dir.file("cap.001.hlcn")};
    // Each batch: a state entry and a peak readout entry.
    auto counts = entries_per_file(
        d, EntryCaps{.soft = 3, .hard = 100},
        {ForwardedBatch{heartbeat(1), peaks(0)}, ForwardedBatch{heartbeat(2), peaks(0)},
         ForwardedBatch{peaks(1)}, ForwardedBatch{heartbeat(3), peaks(0)}},
        paths);
    // After the second batch the file holds 4 entries, past the soft cap of 3, yet ramp 1
    // continues the open frame and becomes the fifth. Heartbeat 3 is the first boundary after the
    // cap, so it opens the second file.
    EXPECT_THAT(counts, ElementsAre(5u, 2u));
    const auto rolled = read_capture(paths[1]);
    ASSERT_FALSE(rolled.empty());
    EXPECT_EQ(rolled.front().kind, Kind::State);
    EXPECT_EQ(capture.count(Level::info, kPeaksDumperTarget,
                            "Peak dump entry cap reached — continuing in " + paths[1]),
              1u);
}

TEST(PeaksDumper, HardEntryCapRollsBeforeTheEntryThatWouldNotFit) {
    Dump d;
    std::vector<std::string> paths{d.path, d.dir.file("cap.001.hlcn"), d.dir.file("cap.002.hlcn")};
    // No heartbeat follows the first, so the soft cap of 2 finds no frame boundary and the hard
    // cap has to act.
    auto counts = entries_per_file(
        d, EntryCaps{.soft = 2, .hard = 3},
        {ForwardedBatch{heartbeat(1), peaks(0)}, ForwardedBatch{peaks(1)}, ForwardedBatch{peaks(2)},
         ForwardedBatch{peaks(3)}, ForwardedBatch{peaks(4)}, ForwardedBatch{peaks(5)}},
        paths);
    // The first file takes the state entry and ramps 0 and 1, the second ramps 2 to 4, the third
    // ramp 5. A roll in the middle of a frame does not repeat the state entry, which would have
    // made the last count larger.
    EXPECT_THAT(counts, ElementsAre(3u, 3u, 1u));
    std::vector<std::uint16_t> ramps;
    for (const auto& path : paths)
        for (const auto& entry : read_capture(path))
            for (auto r : ramps_of(entry)) ramps.push_back(r);
    // Read across the three files, the ramps show that a roll neither loses nor repeats the entry
    // that caused it.
    EXPECT_THAT(ramps, ElementsAre(0, 1, 2, 3, 4, 5));
}

}  // namespace
}  // namespace halcyn::peaks
