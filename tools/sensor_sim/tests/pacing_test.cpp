// The pacing schedule: sensor time over the rate, on the monotonic clock.
#include <gtest/gtest.h>

#include "sensor_sim/pacing.h"

namespace halcyn::sim {
namespace {

using namespace std::chrono_literals;

// The first two tests check the schedule as plain arithmetic, with made-up time points and no
// waiting; the last one really sleeps. A pacer must be given its origin through start() before due
// times mean anything, and due times are then that origin plus the sensor time divided by the
// rate.
TEST(Pacer, SensorTimeIsDueAfterItsShareOfTheRate) {
    struct Case {
        double rate;
        std::uint64_t sensor_ns, host_ns;
    };
    // 100 ns at rate 3 is 33.3 ns and comes out as 33. Rate 0 leaves the offset equal to the
    // sensor time.
    for (const Case c : {Case{1.0, 100'000'000, 100'000'000}, Case{2.0, 100'000'000, 50'000'000},
                         Case{4.0, 16'384, 4'096}, Case{0.5, 3, 6}, Case{3.0, 100, 33},
                         Case{0.0, 123'456'789, 123'456'789}}) {
        Pacer pacer(c.rate);
        const auto origin = Pacer::Clock::time_point(10s);
        pacer.start(origin);
        EXPECT_EQ(pacer.host_offset_ns(c.sensor_ns), c.host_ns) << "rate " << c.rate;
        if (pacer.paced()) {
            EXPECT_EQ(pacer.due(c.sensor_ns), origin + std::chrono::nanoseconds(c.host_ns));
            EXPECT_FALSE(
                pacer.is_due(c.sensor_ns, origin + std::chrono::nanoseconds(c.host_ns) - 1ns));
            // The due instant itself already counts as due; one nanosecond earlier does not.
            EXPECT_TRUE(pacer.is_due(c.sensor_ns, origin + std::chrono::nanoseconds(c.host_ns)));
        } else {
            EXPECT_TRUE(pacer.is_due(c.sensor_ns, origin));  // flat out: everything is due
        }
    }
}

TEST(Pacer, NegativeRateMeansUnpaced) {
    EXPECT_FALSE(Pacer(-1.0).paced());
    EXPECT_FALSE(Pacer(0.0).paced());
    EXPECT_TRUE(Pacer(0.01).paced());
}

TEST(Pacer, WakesNoEarlierThanOneChunkAfterTheLastWake) {
    Pacer pacer(1.0, 2ms);
    const auto origin = Pacer::Clock::now();
    pacer.start(origin);
    auto wake = pacer.wait_for_next_chunk();
    EXPECT_GE(wake, origin + 2ms);
    const auto second = pacer.wait_for_next_chunk();
    // Measured from the wake that really happened, so a late first wake moves the second one back
    // too. Only lower bounds hold, since a sleep may overrun.
    EXPECT_GE(second, wake + 2ms);
}

}  // namespace
}  // namespace halcyn::sim
