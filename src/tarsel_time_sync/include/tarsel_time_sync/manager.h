#pragma once
// The time-sync bookkeeping: the latest clock measurement, a rolling window of measured
// offsets, the snapshot published to the rest of the client, and the log silencing of
// repeated failures. Pure: the caller supplies the monotonic time, so nothing here sleeps or
// reads a clock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "halcyn/records.h"
#include "halcyn_core/error.h"
#include "tarsel_register_io/register_values.h"

namespace halcyn::time_sync {

inline constexpr const char* kSyncLoopTarget = "tarsel_time_sync::sync_loop";
inline constexpr std::size_t kWindowCapacity = 32;
inline constexpr unsigned kReadsPerRound = 5;
inline constexpr std::chrono::seconds kStaleWindow{5};

using register_io::i128;
using register_io::u128;

// One timed read of the FPGA clock: host minus FPGA time (positive: the FPGA is behind) and
// the round trip of the read, both in nanoseconds.
struct Measurement {
    i128 offset_ns = 0;
    u128 round_trip_ns = 0;
    friend bool operator==(const Measurement&, const Measurement&) = default;
};

class TimeSyncManager {
  public:
    using Clock = std::chrono::steady_clock;

    // A round ended with `measurement` at `now`: it becomes the latest and its offset enters
    // the window. Logs the recovery if the previous round had failed.
    void round_succeeded(const Measurement& measurement, Clock::time_point now);
    // A round failed: nothing is recorded. Only the first failure of a run of failures is
    // logged, so a sensor that is away does not flood the log.
    void round_failed(const Error& error);

    HalcynTimeSyncState snapshot(Clock::time_point now) const;

    std::size_t sample_count() const { return window_.size(); }
    bool healthy() const { return healthy_; }

  private:
    struct Latest {
        Measurement measurement;
        Clock::time_point at;
    };
    std::optional<Latest> latest_;
    std::deque<i128> window_;
    bool healthy_ = true;
};

}  // namespace halcyn::time_sync
