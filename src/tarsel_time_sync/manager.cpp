/*
 * Stores the outcome of measurement rounds and turns it into the state that gets published. A
 * successful round replaces the latest measurement and adds its offset to the window; a snapshot
 * then takes offset, round trip, quality and age from the latest measurement, but jitter and
 * sample count from the window. Staleness is worked out at snapshot time, so the state can expire
 * without any further call. Nothing here locks, so calls on one manager must not overlap.
 */
#include "tarsel_time_sync/manager.h"

#include <cmath>
#include <limits>

#include "halcyn_core/log.h"
#include "halcyn_types/enums.h"

namespace halcyn::time_sync {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t saturate_i64(i128 value) {
    if (value > kI64Max) return kI64Max;
    if (value < kI64Min) return kI64Min;
    return static_cast<std::int64_t>(value);
}

// An unsigned value can only be too large, so one bound is enough.
std::int64_t saturate_i64(u128 value) {
    return value > static_cast<u128>(kI64Max) ? kI64Max : static_cast<std::int64_t>(value);
}

u128 magnitude(i128 value) {
    // Negating in unsigned arithmetic keeps the most negative value representable.
    return value < 0 ? u128{0} - static_cast<u128>(value) : static_cast<u128>(value);
}

// The limits are inclusive and ignore the sign: 1'000 and -1'000 ns are both Excellent, 1'001 ns
// is Good.
types::SyncQuality quality_of(i128 offset_ns) {
    const u128 off = magnitude(offset_ns);
    if (off <= 1'000) return types::SyncQuality::Excellent;
    if (off <= 100'000) return types::SyncQuality::Good;
    if (off <= 1'000'000) return types::SyncQuality::Fair;
    return types::SyncQuality::Poor;
}

// Population standard deviation, rounded to the nearest integer; 0 below two samples.
std::int64_t jitter_of(const std::deque<i128>& window) {
    if (window.size() < 2) return 0;
    const double n = static_cast<double>(window.size());
    double sum = 0.0;
    for (const i128 x : window) sum += static_cast<double>(x);
    const double mean = sum / n;
    // For offsets 100 and 300 the mean is 200, the squares add up to 20'000, and sqrt(20'000 / 2)
    // gives a jitter of 100.
    double squares = 0.0;
    for (const i128 x : window) {
        const double d = static_cast<double>(x) - mean;
        squares += d * d;
    }
    const double jitter = std::round(std::sqrt(squares / n));
    // 2^63 is the first double beyond the range; a non-finite sum counts as beyond it too.
    if (!(jitter < 9223372036854775808.0)) return kI64Max;
    return static_cast<std::int64_t>(jitter);
}

}  // namespace

void TimeSyncManager::round_succeeded(const Measurement& measurement, Clock::time_point now) {
    latest_ = Latest{measurement, now};
    window_.push_back(measurement.offset_ns);
    while (window_.size() > kWindowCapacity) window_.pop_front();
    if (!healthy_) {
        HLOG_INFO(kSyncLoopTarget, "time-sync recovered");
        healthy_ = true;
    }
}

void TimeSyncManager::round_failed(const Error& error) {
    // healthy_ starts out true, so a failure in the very first round is logged as well.
    if (!healthy_) return;
    HLOG_WARN(kSyncLoopTarget, "time-sync update failed (silencing until recovery): {}",
              error.full());
    healthy_ = false;
}

HalcynTimeSyncState TimeSyncManager::snapshot(Clock::time_point now) const {
    HalcynTimeSyncState state{};
    state.quality = static_cast<std::uint8_t>(types::SyncQuality::Unsynced);
    state.sample_count = static_cast<std::uint32_t>(window_.size());
    if (!latest_) {
        // The largest age stands for "never measured"; the other fields keep their zeros,
        // including valid.
        state.age_ms = std::numeric_limits<std::uint64_t>::max();
        return state;
    }
    // A clock that steps back (it should not) reads as "just measured".
    const auto since = now > latest_->at ? now - latest_->at : Clock::duration::zero();
    const bool fresh = since <= kStaleWindow;
    // A stale state keeps the Unsynced quality set above, while the last known values are still
    // filled in below.
    if (fresh)
        state.quality = static_cast<std::uint8_t>(quality_of(latest_->measurement.offset_ns));
    state.valid = fresh ? 1 : 0;
    state.offset_ns = saturate_i64(latest_->measurement.offset_ns);
    state.round_trip_ns = saturate_i64(latest_->measurement.round_trip_ns);
    state.jitter_ns = jitter_of(window_);
    // A non-negative steady_clock duration in whole milliseconds always fits 64 bits.
    state.age_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    return state;
}

}  // namespace halcyn::time_sync
