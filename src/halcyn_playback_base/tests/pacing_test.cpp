/*
 * Checks which rates are accepted for pacing and when frames are released, without any real
 * waiting. The pacer gets a fake clock and a fake sleep that share one time: sleeping records the
 * request and moves the clock on by it, so the expected waits follow from the timestamps and the
 * rate alone.
 */
#include "halcyn_playback_base/pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "halcyn_core/log.h"

namespace halcyn::playback {
namespace {

TEST(RateValidation, PacesOnlyAtUsableRates) {
    struct Case {
        std::optional<double> rate;
        std::optional<double> expected;
        const char* warning;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& c :
         {Case{std::nullopt, std::nullopt, nullptr}, Case{0.0, std::nullopt, nullptr},
          Case{1.0, 1.0, nullptr}, Case{0.001, 0.001, nullptr}, Case{250.0, 250.0, nullptr},
          Case{0.0005, std::nullopt,
               "Playback rate 0.0005 is below the 0.001x floor; playing back unpaced"},
          Case{-1.0, std::nullopt,
               "Playback rate -1 is below the 0.001x floor; playing back unpaced"},
          Case{nan, std::nullopt,
               "Playback rate nan is below the 0.001x floor; playing back unpaced"},
          Case{inf, std::nullopt,
               "Playback rate inf is below the 0.001x floor; playing back unpaced"}}) {
        log::Capture capture;
        EXPECT_EQ(validate_rate(c.rate), c.expected);
        // Without an expected warning the log must be empty altogether: switching pacing off with
        // no rate or with 0 is not worth a message.
        if (c.warning) {
            EXPECT_EQ(capture.count(log::Level::warn, "halcyn_playback_base::halcyn_playback_base",
                                    c.warning),
                      1u);
        } else {
            EXPECT_TRUE(capture.records().empty());
        }
    }
}

// Both callbacks capture `this`, so the object must stay where it is and outlive the pacer it
// hands out.
struct FakeTime {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::nanoseconds> sleeps;
    Pacer pacer(std::optional<double> rate) {
        return Pacer(
            rate, [this] { return now; },
            [this](std::chrono::nanoseconds d) {
                sleeps.push_back(d);
                now += d;
            });
    }
};

TEST(Pacer, ReleasesFramesAtRecordedSpacingOverRate) {
    using namespace std::chrono_literals;
    FakeTime t;
    Pacer pacer = t.pacer(2.0);
    pacer.pace(10'000'000'000);  // anchor: never delayed
    EXPECT_TRUE(t.sleeps.empty());
    pacer.pace(11'000'000'000);  // 1 s later at 2x: due 0.5 s after the anchor
    ASSERT_EQ(t.sleeps.size(), 1u);
    // The wait goes through seconds held in a double, so up to 1000 ns of rounding is allowed.
    EXPECT_NEAR(t.sleeps[0].count(), std::chrono::nanoseconds(500ms).count(), 1000);
    // The clock goes from 0.5 s to 2.5 s, while the next frame is due 1 s after the anchor.
    t.now += 2s;  // the caller was slow: the next frame is already due
    pacer.pace(12'000'000'000);
    EXPECT_EQ(t.sleeps.size(), 1u);
    pacer.pace(9'000'000'000);  // earlier than the anchor: due at once
    EXPECT_EQ(t.sleeps.size(), 1u);
    pacer.clear_anchor();  // a loop restart takes a new anchor
    // Against the old anchor this frame would be due at 20 s and would sleep for 17.5 s.
    pacer.pace(50'000'000'000);
    EXPECT_EQ(t.sleeps.size(), 1u);
    // 0.1 s after the new anchor, halved by the rate, is 50 ms.
    pacer.pace(50'100'000'000);
    ASSERT_EQ(t.sleeps.size(), 2u);
    EXPECT_NEAR(t.sleeps[1].count(), std::chrono::nanoseconds(50ms).count(), 1000);
}

TEST(Pacer, UnpacedNeverSleeps) {
    FakeTime t;
    Pacer pacer = t.pacer(std::nullopt);
    pacer.pace(0);
    pacer.pace(100'000'000'000);
    EXPECT_TRUE(t.sleeps.empty());
}

}  // namespace
}  // namespace halcyn::playback
