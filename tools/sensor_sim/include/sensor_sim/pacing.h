#pragma once
// Pacing of the simulated stream: sensor time, scaled by a rate factor, becomes a schedule on
// the monotonic clock. The sender wakes every chunk interval and sends whatever has come due
// since, so the long-run rate is exact however late a single wake-up is, and no wait lasts
// longer than one chunk (a stop request is seen within one chunk).
#include <chrono>
#include <cstdint>

namespace halcyn::sim {

class Pacer {
  public:
    using Clock = std::chrono::steady_clock;

    // `rate`: 1 = the sensor's own pace, 2 = twice as fast, 0 = no pacing at all.
    explicit Pacer(double rate, std::chrono::nanoseconds chunk = std::chrono::microseconds(500));

    bool paced() const { return rate_ > 0.0; }
    double rate() const { return rate_; }
    std::chrono::nanoseconds chunk() const { return chunk_; }

    // Fixes the schedule's origin: sensor time 0 is due at `origin`.
    void start(Clock::time_point origin);
    Clock::time_point origin() const { return origin_; }

    // Host time after the origin at which sensor time `sensor_ns` is due: sensor time divided
    // by the rate. Unpaced streams keep the sensor's own time (rate 1).
    std::uint64_t host_offset_ns(std::uint64_t sensor_ns) const;
    // The monotonic instant at which sensor time `sensor_ns` is due (origin when unpaced).
    Clock::time_point due(std::uint64_t sensor_ns) const;
    bool is_due(std::uint64_t sensor_ns, Clock::time_point now) const {
        return !paced() || due(sensor_ns) <= now;
    }

    // Sleeps until one chunk after the previous wake-up (not at all when that has passed, or
    // when unpaced) and returns the time of this wake-up.
    Clock::time_point wait_for_next_chunk();

  private:
    double rate_;
    std::chrono::nanoseconds chunk_;
    Clock::time_point origin_{};
    Clock::time_point last_wake_{};
};

}  // namespace halcyn::sim
