/*
 * Maps sensor time onto the host's clock. start() has to come before due() and
 * wait_for_next_chunk(), which build on the two times it stores.
 */
#include "sensor_sim/pacing.h"

#include <cmath>
#include <thread>

namespace halcyn::sim {

Pacer::Pacer(double rate, std::chrono::nanoseconds chunk)
    : rate_(rate > 0.0 ? rate : 0.0), chunk_(chunk) {}

void Pacer::start(Clock::time_point origin) {
    origin_ = origin;
    last_wake_ = origin;
}

std::uint64_t Pacer::host_offset_ns(std::uint64_t sensor_ns) const {
    if (!paced() || rate_ == 1.0) return sensor_ns;
    // At rate 2 a sensor offset of 1,000,000 ns becomes 500,000 ns.
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(sensor_ns) / rate_));
}

Pacer::Clock::time_point Pacer::due(std::uint64_t sensor_ns) const {
    if (!paced()) return origin_;
    return origin_ + std::chrono::nanoseconds(host_offset_ns(sensor_ns));
}

Pacer::Clock::time_point Pacer::wait_for_next_chunk() {
    auto now = Clock::now();
    if (paced()) {
        const auto next = last_wake_ + chunk_;
        if (next > now) {
            std::this_thread::sleep_until(next);
            now = Clock::now();
        }
    }
    // Keeping the real wake time makes a late chunk delay the next ones, not bunch them.
    last_wake_ = now;
    return now;
}

}  // namespace halcyn::sim
