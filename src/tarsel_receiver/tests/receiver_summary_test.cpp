// The shutdown summary: exact lines, info for clean counts and warning otherwise.
#include "receiver_summary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halcyn_core/log.h"
#include "tarsel_receiver/receiver_target.h"

namespace halcyn::receiver {
namespace {

using log::Level;

// Runs the summary under a log capture and returns its lines in the order they were logged. The
// target is checked here, so the tests compare only level and text. The capture has to exist
// before the call, or the lines would not be recorded.
std::vector<std::pair<Level, std::string>> summary_of(const ReceiverStats& stats) {
    log::Capture capture;
    log_receiver_summary(stats);
    std::vector<std::pair<Level, std::string>> lines;
    for (const auto& r : capture.records()) {
        EXPECT_EQ(r.target, kReceiverTarget);
        lines.emplace_back(r.level, r.message);
    }
    return lines;
}

// The vector comparison also fixes the order and the number of lines: a count of zero still gets
// its own line.
TEST(ReceiverSummary, CleanRunIsAllInfo) {
    ReceiverStats stats;
    stats.dsp_received = 57920;
    stats.heartbeats_received = 10;
    const std::vector<std::pair<Level, std::string>> expected{
        {Level::info, "Total received DSP messages: 57920"},
        {Level::info, "Total received Heartbeat messages: 10"},
        {Level::info, "No backpressure drops"},
        {Level::info, "No DSP UDP drops"},
        {Level::info, "No DSP duplicates"},
        {Level::info, "No Heartbeat UDP drops"},
        {Level::info, "No Heartbeat duplicates"},
    };
    EXPECT_EQ(summary_of(stats), expected);
}

// Goes through ReceiverCounters because snapshot() works out the rates. A rate is dropped /
// (received + dropped): 1 / (2 + 1) is 33.3% and 1 / (7 + 1) is 12.5%. Duplicates stay out of the
// denominator.
TEST(ReceiverSummary, LossesAreWarningsWithTheRateInPercent) {
    ReceiverCounters counters;
    counters.dsp_received = 2;
    counters.dsp_dropped = 1;
    counters.dsp_duplicates = 4;
    counters.heartbeats_received = 7;
    counters.heartbeats_dropped = 1;
    counters.heartbeat_duplicates = 1;
    counters.backpressure_dropped = 64;
    const std::vector<std::pair<Level, std::string>> expected{
        {Level::info, "Total received DSP messages: 2"},
        {Level::info, "Total received Heartbeat messages: 7"},
        {Level::warn, "Dropped (backpressure): 64"},
        {Level::warn, "DSP dropped (UDP): 1 / 3 [33.333333333%]"},
        {Level::warn, "DSP duplicates: 4"},
        {Level::warn, "Heartbeat dropped (UDP): 1 / 8 [12.500000000%]"},
        {Level::warn, "Heartbeat duplicates: 1"},
    };
    EXPECT_EQ(summary_of(counters.snapshot()), expected);
}

// Without traffic the denominator is 0 + 0, and the rate must come out as 0.0, not NaN. Afterwards
// 1 / (3 + 1) gives 0.25, a fraction that only the summary text turns into percent.
TEST(ReceiverCounters, RatesAreZeroWithoutTraffic) {
    ReceiverCounters counters;
    const ReceiverStats s = counters.snapshot();
    EXPECT_EQ(s.dsp_drop_rate, 0.0);
    EXPECT_EQ(s.heartbeat_drop_rate, 0.0);
    counters.heartbeats_received = 3;
    counters.heartbeats_dropped = 1;
    EXPECT_DOUBLE_EQ(counters.snapshot().heartbeat_drop_rate, 0.25);
}

}  // namespace
}  // namespace halcyn::receiver
