// The verdict table and the rolling window of probe outcomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarsel_comms_health/probe_window.h"

namespace halcyn::comms_health {
namespace {

using State = CommsHealthState;

struct VerdictCase {
    std::uint32_t successes;
    std::uint32_t samples;
    State expected;
};

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, FollowsTheTableInOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(comms_health_verdict(c.successes, c.samples), c.expected)
        << c.successes << "/" << c.samples;
}

// The cases sit on both sides of each boundary and pin the order of the checks. 0 of 0 is Unknown,
// not Down, because the empty window is tested first; 19 of 20 is Degraded while 19 of 19 is
// Unknown, because a failure is judged before the sample count.
INSTANTIATE_TEST_SUITE_P(
    Table, Verdict,
    ::testing::Values(VerdictCase{0, 0, State::Unknown}, VerdictCase{0, 1, State::Down},
                      VerdictCase{0, 100, State::Down}, VerdictCase{1, 2, State::Degraded},
                      VerdictCase{19, 20, State::Degraded}, VerdictCase{99, 100, State::Degraded},
                      VerdictCase{1, 1, State::Unknown}, VerdictCase{19, 19, State::Unknown},
                      VerdictCase{20, 20, State::Healthy}, VerdictCase{100, 100, State::Healthy}));

// A run of `count` outcomes, all successes or all failures.
struct OutcomeRun {
    bool success;
    std::uint32_t count;
};

struct WindowCase {
    // Becomes the suffix of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    std::string name;
    // Fed in this order into one fresh window; expected is the record after the last run.
    std::vector<OutcomeRun> runs;
    CommsHealthRecord expected;
};

class Window : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Window, CountsTheLastHundredOutcomes) {
    ProbeWindow window;
    for (const OutcomeRun& run : GetParam().runs)
        for (std::uint32_t i = 0; i < run.count; ++i) window.add(run.success);
    EXPECT_EQ(window.record(), GetParam().expected);
    EXPECT_EQ(window.samples(), GetParam().expected.samples);
    EXPECT_EQ(window.successes(), GetParam().expected.successes);
}

// Plain numbers matching CommsHealthState, since the record stores its state as a bare byte.
constexpr std::uint8_t kUnknown = 0, kDown = 1, kDegraded = 2, kHealthy = 3;

// The longer cases turn on which outcomes have dropped out. FailureStillInWindow adds 125, so the
// first 25 successes are gone and the failure is the oldest of the 100 left, giving 99; one more
// success would push it out. OldestSuccessesLeaveFirst adds 120, which removes 20 of the 60
// successes and leaves 40.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Window,
    ::testing::Values(
        WindowCase{"Empty", {}, {0, 0, kUnknown}},
        WindowCase{"ThreeSuccesses", {{true, 3}}, {3, 3, kUnknown}},
        WindowCase{"NineteenSuccesses", {{true, 19}}, {19, 19, kUnknown}},
        WindowCase{"TwentiethSuccess", {{true, 20}}, {20, 20, kHealthy}},
        WindowCase{"FirstProbeFails", {{false, 1}}, {0, 1, kDown}},
        WindowCase{
            "OneFailureAmongFifty", {{true, 25}, {false, 1}, {true, 24}}, {49, 50, kDegraded}},
        WindowCase{
            "FailureStillInWindow", {{true, 25}, {false, 1}, {true, 99}}, {99, 100, kDegraded}},
        WindowCase{"FailureLeftAfterAHundredMore",
                   {{true, 25}, {false, 1}, {true, 24}, {true, 100}},
                   {100, 100, kHealthy}},
        WindowCase{"FullWindowOfFailures", {{false, 250}}, {0, 100, kDown}},
        WindowCase{"CapsAtAHundred", {{true, 1000}}, {100, 100, kHealthy}},
        WindowCase{"RecoveryAfterFailuresLeave", {{false, 100}, {true, 99}}, {99, 100, kDegraded}},
        WindowCase{
            "RecoveredOnceTheLastFailureLeaves", {{false, 100}, {true, 100}}, {100, 100, kHealthy}},
        WindowCase{"OldestSuccessesLeaveFirst", {{true, 60}, {false, 60}}, {40, 100, kDegraded}}),
    [](const auto& info) { return info.param.name; });

TEST(Window, ClearStartsAgainFromUnknown) {
    ProbeWindow window;
    // Goes past the capacity so that the ring has wrapped: the start index stands at 50 here and
    // at 51 after the failure, and clear() has to cope with a start other than zero.
    for (int i = 0; i < 150; ++i) window.add(true);
    window.add(false);
    window.clear();
    EXPECT_TRUE(window.empty());
    EXPECT_EQ(window.record(), (CommsHealthRecord{0, 0, kUnknown}));
    // The cleared window fills from scratch: nothing of the old outcomes comes back.
    for (int i = 0; i < 19; ++i) window.add(true);
    EXPECT_EQ(window.record(), (CommsHealthRecord{19, 19, kUnknown}));
    window.add(true);
    EXPECT_EQ(window.record(), (CommsHealthRecord{20, 20, kHealthy}));
    // Brings the window to exactly 100 successes, so the failure that follows replaces the oldest
    // one and the count falls to 99 while the samples stay at 100.
    for (int i = 0; i < 80; ++i) window.add(true);
    window.add(false);
    EXPECT_EQ(window.record(), (CommsHealthRecord{99, 100, kDegraded}));
}

TEST(Record, ResetZeroesAndABrokenLockRefuses) {
    auto cell = make_comms_health_cell();
    // Starts from a non-zero record, so the zeroes read back below can only come from the reset.
    ASSERT_TRUE(cell->write({5, 7, kDegraded}).has_value());
    ASSERT_TRUE(reset_comms_health(*cell).has_value());
    EXPECT_EQ(cell->read().value(), (CommsHealthRecord{0, 0, kUnknown}));
    // From here the reset must return an error, and its text must contain the lock name that
    // make_comms_health_cell() gave the cell.
    cell->poison();
    const auto reset = reset_comms_health(*cell);
    ASSERT_FALSE(reset.has_value());
    EXPECT_NE(reset.error().full().find(kCommsHealthLockName), std::string::npos);
}

}  // namespace
}  // namespace halcyn::comms_health
