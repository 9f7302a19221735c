// The time-sync bookkeeping with a hand-driven monotonic clock: quality thresholds, jitter,
// the window, staleness, saturation and the silencing of repeated failures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "halcyn_core/log.h"
#include "halcyn_types/enums.h"
#include "tarsel_time_sync/manager.h"

namespace halcyn::time_sync {
namespace {

using namespace std::chrono_literals;
using types::SyncQuality;
using Clock = TimeSyncManager::Clock;

// An arbitrary start, far enough from the clock's zero that tests can also step back from it.
const Clock::time_point kT0 = Clock::time_point(std::chrono::hours(1));

// The default round trip is a filler for tests that look only at offsets; it has no influence on
// quality or jitter.
Measurement offset_of(i128 offset_ns, u128 round_trip_ns = 40'000) {
    return Measurement{offset_ns, round_trip_ns};
}

SyncQuality quality(const HalcynTimeSyncState& s) {
    return static_cast<SyncQuality>(s.quality);
}

TEST(TimeSyncManager, BeforeAnyMeasurementTheSnapshotIsUnsyncedAndNeverMeasured) {
    TimeSyncManager manager;
    const HalcynTimeSyncState s = manager.snapshot(kT0);
    EXPECT_EQ(quality(s), SyncQuality::Unsynced);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.offset_ns, 0);
    EXPECT_EQ(s.round_trip_ns, 0);
    EXPECT_EQ(s.jitter_ns, 0);
    EXPECT_EQ(s.sample_count, 0u);
    // The largest value keeps "never measured" apart from an age of 0, which means just measured.
    EXPECT_EQ(s.age_ms, std::numeric_limits<std::uint64_t>::max());
}

struct QualityCase {
    std::int64_t offset_ns;
    SyncQuality expected;
};

class QualityThresholds : public ::testing::TestWithParam<QualityCase> {};

// Each case uses a new manager with a single sample, read 10 ms later, well inside the stale
// window, so only the offset decides the quality.
TEST_P(QualityThresholds, FollowTheMagnitudeOfTheLatestOffset) {
    TimeSyncManager manager;
    manager.round_succeeded(offset_of(GetParam().offset_ns), kT0);
    const HalcynTimeSyncState s = manager.snapshot(kT0 + 10ms);
    EXPECT_EQ(quality(s), GetParam().expected) << GetParam().offset_ns;
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.offset_ns, GetParam().offset_ns);
}

// The values sit on both sides of each limit, and negative ones show that the sign is ignored. The
// most negative 64-bit offset has the magnitude 2^63, which a signed 64-bit negation could not
// hold.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, QualityThresholds,
    ::testing::Values(
        QualityCase{0, SyncQuality::Excellent}, QualityCase{1'000, SyncQuality::Excellent},
        QualityCase{-1'000, SyncQuality::Excellent}, QualityCase{1'001, SyncQuality::Good},
        QualityCase{-1'001, SyncQuality::Good}, QualityCase{100'000, SyncQuality::Good},
        QualityCase{100'001, SyncQuality::Fair}, QualityCase{1'000'000, SyncQuality::Fair},
        QualityCase{1'000'001, SyncQuality::Poor}, QualityCase{-1'000'001, SyncQuality::Poor},
        QualityCase{std::numeric_limits<std::int64_t>::min(), SyncQuality::Poor}));

struct JitterCase {
    std::vector<std::int64_t> offsets;
    std::int64_t expected;
};

class Jitter : public ::testing::TestWithParam<JitterCase> {};

TEST_P(Jitter, IsThePopulationStandardDeviationRounded) {
    TimeSyncManager manager;
    // All rounds share one time, since jitter depends on the offsets and not on when they were
    // measured.
    for (const auto offset : GetParam().offsets) manager.round_succeeded(offset_of(offset), kT0);
    const HalcynTimeSyncState s = manager.snapshot(kT0);
    EXPECT_EQ(s.jitter_ns, GetParam().expected);
    // Holds only while a case lists at most 32 offsets; beyond that the window would drop some.
    EXPECT_EQ(s.sample_count, GetParam().offsets.size());
}

// In the last case the mean is 5 and the squared deviations add up to 32, so the result is sqrt(32
// / 8) = 2. A single sample has no spread and gives 0.
INSTANTIATE_TEST_SUITE_P(Windows, Jitter,
                         ::testing::Values(JitterCase{{500}, 0}, JitterCase{{100, 300}, 100},
                                           JitterCase{{-100, -300}, 100}, JitterCase{{7, 7, 7}, 0},
                                           // 0.5 rounds away from zero; 0.47 rounds down.
                                           JitterCase{{0, 1}, 1}, JitterCase{{0, 0, 1}, 0},
                                           JitterCase{{2, 4, 4, 4, 5, 5, 7, 9}, 2}));

TEST(TimeSyncManager, TheWindowKeepsTheLast32OffsetsDroppingTheOldestFirst) {
    TimeSyncManager manager;
    manager.round_succeeded(offset_of(1'000'000), kT0);
    // One outlier and 31 zeros fill the window exactly, with nothing dropped yet; the jitter is
    // then about 173'993 ns.
    for (int i = 0; i < 31; ++i) manager.round_succeeded(offset_of(0), kT0);
    HalcynTimeSyncState s = manager.snapshot(kT0);
    EXPECT_EQ(s.sample_count, 32u);
    EXPECT_GT(s.jitter_ns, 0);  // the outlier is still in

    // The 33rd sample pushes out the outlier, which leaves 32 zeros.
    manager.round_succeeded(offset_of(0), kT0);
    s = manager.snapshot(kT0);
    EXPECT_EQ(s.sample_count, 32u);
    EXPECT_EQ(s.jitter_ns, 0);  // and now it is gone
}

TEST(TimeSyncManager, TheLatestMeasurementIsPublishedEvenWhenTheWindowHoldsBetterOnes) {
    TimeSyncManager manager;
    manager.round_succeeded(offset_of(10, 1'000), kT0);
    // The newer measurement is worse in both offset and round trip, so picking the best of the
    // window would show up here. Its 250'000 ns lies between the Good and Fair limits.
    manager.round_succeeded(offset_of(-250'000, 90'000), kT0 + 1s);
    const HalcynTimeSyncState s = manager.snapshot(kT0 + 1s);
    EXPECT_EQ(s.offset_ns, -250'000);
    EXPECT_EQ(s.round_trip_ns, 90'000);
    EXPECT_EQ(quality(s), SyncQuality::Fair);
}

TEST(TimeSyncManager, AFailedRoundRecordsNothing) {
    TimeSyncManager manager;
    manager.round_succeeded(offset_of(100), kT0);
    manager.round_succeeded(offset_of(200), kT0 + 1s);
    manager.round_succeeded(offset_of(300, 55'000), kT0 + 2s);
    // The failure touches neither the window nor the latest measurement, so the age below still
    // counts from the success at kT0 + 2s.
    manager.round_failed(Error("no ResponseMessage"));
    const HalcynTimeSyncState s = manager.snapshot(kT0 + 3s);
    EXPECT_EQ(s.sample_count, 3u);
    EXPECT_EQ(s.offset_ns, 300);
    EXPECT_EQ(s.round_trip_ns, 55'000);
    EXPECT_EQ(s.age_ms, 1'000u);
    EXPECT_EQ(s.valid, 1);
}

TEST(TimeSyncManager, FiveSecondsAfterTheLastSuccessTheSnapshotTurnsUnsyncedKeepingTheValues) {
    TimeSyncManager manager;
    manager.round_succeeded(offset_of(100), kT0 - 2s);
    manager.round_succeeded(offset_of(-300, 42'000), kT0);
    manager.round_failed(Error("no ResponseMessage"));

    // The limit is inclusive: at exactly 5 s the state is still valid, and the next step of 1 ms
    // ends that. The failed round before it does not shorten the period.
    const HalcynTimeSyncState at_limit = manager.snapshot(kT0 + 5s);
    EXPECT_EQ(at_limit.valid, 1);
    EXPECT_EQ(quality(at_limit), SyncQuality::Excellent);

    const HalcynTimeSyncState stale = manager.snapshot(kT0 + 5s + 1ms);
    EXPECT_EQ(stale.valid, 0);
    EXPECT_EQ(quality(stale), SyncQuality::Unsynced);
    EXPECT_EQ(stale.offset_ns, -300);
    EXPECT_EQ(stale.round_trip_ns, 42'000);
    // Offsets 100 and -300 have the mean -100 and each lies 200 from it. The older sample still
    // counts, because the window drops samples by number and not by age.
    EXPECT_EQ(stale.jitter_ns, 200);
    EXPECT_EQ(stale.sample_count, 2u);
    EXPECT_EQ(stale.age_ms, 5'001u);
}

TEST(TimeSyncManager, AgeCountsWholeMillisecondsAndNeverGoesNegative) {
    TimeSyncManager manager;
    manager.round_succeeded(offset_of(0), kT0);
    // Part milliseconds are cut off, not rounded: 1'234.999 ms reads as 1'234.
    EXPECT_EQ(manager.snapshot(kT0 + 1'234'999us).age_ms, 1'234u);
    EXPECT_EQ(manager.snapshot(kT0 + 999us).age_ms, 0u);
    // A time before the measurement counts as zero elapsed; a negative duration cast to unsigned
    // would give a huge age.
    EXPECT_EQ(manager.snapshot(kT0 - 1s).age_ms, 0u);
    EXPECT_EQ(manager.snapshot(kT0 + 2h).age_ms, 7'200'000u);
}

TEST(TimeSyncManager, ValuesBeyondSixtyFourBitsSaturate) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // 2^100 fits the 128-bit offset but lies far beyond the 64-bit field it is published in.
    const i128 huge = i128{1} << 100;

    TimeSyncManager manager;
    manager.round_succeeded(Measurement{huge, u128{1} << 90}, kT0);
    HalcynTimeSyncState s = manager.snapshot(kT0);
    EXPECT_EQ(s.offset_ns, kMax);
    EXPECT_EQ(s.round_trip_ns, kMax);
    // Quality is judged on the full 128-bit offset, before it is clamped for the snapshot.
    EXPECT_EQ(quality(s), SyncQuality::Poor);

    // The round trip is now exactly the largest value that fits, so it passes unchanged, while the
    // offset hits the lower bound.
    manager.round_succeeded(Measurement{-huge, u128(kMax)}, kT0);
    s = manager.snapshot(kT0);
    EXPECT_EQ(s.offset_ns, kMin);
    EXPECT_EQ(s.round_trip_ns, kMax);
    // The window holds 2^100 and -2^100, so the mean is 0 and the deviation 2^100, which is
    // clamped as well.
    EXPECT_EQ(s.jitter_ns, kMax);  // a standard deviation of 2^100 ns
}

TEST(TimeSyncManager, RepeatedFailuresWarnOnceAndTheNextSuccessLogsTheRecovery) {
    // The capture spans the whole test, so the counts below add up over all rounds so far.
    log::Capture capture;
    const std::string warning =
        "time-sync update failed (silencing until recovery): register-io actor is not running";
    TimeSyncManager manager;
    manager.round_succeeded(offset_of(0), kT0);
    EXPECT_EQ(capture.records().size(), 0u);  // healthy from the start: nothing to recover

    manager.round_failed(Error("register-io actor is not running"));
    // The second failure in a row finds the manager already unhealthy and returns before logging.
    manager.round_failed(Error("register-io actor is not running"));
    EXPECT_EQ(capture.count(log::Level::warn, kSyncLoopTarget, warning), 1u);
    EXPECT_FALSE(manager.healthy());
    EXPECT_EQ(capture.count(log::Level::info, kSyncLoopTarget, "time-sync recovered"), 0u);

    manager.round_succeeded(offset_of(0), kT0 + 1s);
    EXPECT_EQ(capture.count(log::Level::info, kSyncLoopTarget, "time-sync recovered"), 1u);
    EXPECT_TRUE(manager.healthy());
    // A success that follows a success logs nothing, so the recovery count stays at 1.
    manager.round_succeeded(offset_of(0), kT0 + 2s);
    EXPECT_EQ(capture.count(log::Level::info, kSyncLoopTarget, "time-sync recovered"), 1u);

    // A new run of failures is reported again, with the whole cause chain.
    manager.round_failed(Error("no ResponseMessage for seq 9 after 10 attempts")
                             .caused_by("timed read of internal_sys_time"));
    // The text holds the error and its cause joined by a colon, which shows that the warning uses
    // the full chain and not just the outer message.
    EXPECT_EQ(capture.count(log::Level::warn, kSyncLoopTarget,
                            "time-sync update failed (silencing until recovery): no "
                            "ResponseMessage for seq 9 after 10 attempts: timed read of "
                            "internal_sys_time"),
              1u);
    // Five successes and failures after the first round leave three records: a warning, a recovery
    // and a second warning.
    EXPECT_EQ(capture.records().size(), 3u);
}

}  // namespace
}  // namespace halcyn::time_sync
