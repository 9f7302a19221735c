/*
 * Models a clock that departs from host time by a base deviation, a settable offset and a drift
 * that grows with the distance from an anchor. deviation_at() sums the three, at() adds the sum to
 * the host time, and read_time() encodes the result in the register layout. Setting the time moves
 * the anchor and the base, while setting the offset leaves both alone. Sums are made in 128 bits
 * and clamped, so extreme inputs stick at a limit instead of wrapping.
 */
#include "sensor_sim/fpga_clock.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "halcyn_core/bytes.h"

namespace halcyn::sim {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

std::int64_t saturate(__int128 value) {
    constexpr __int128 low = std::numeric_limits<std::int64_t>::min();
    constexpr __int128 high = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value < low ? low : value > high ? high : value);
}

}  // namespace

// An anchor of 0 stands for the current host time.
FpgaClock::FpgaClock(std::int64_t initial_deviation_ns, double drift_ppm,
                     std::uint64_t anchor_host_ns)
    : drift_ppm_(drift_ppm),
      anchor_host_ns_(anchor_host_ns != 0 ? anchor_host_ns : host_now_ns()),
      base_deviation_ns_(initial_deviation_ns) {}

std::uint64_t FpgaClock::host_now_ns() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

std::int64_t FpgaClock::deviation_at(std::uint64_t host_ns) const {
    std::lock_guard lock(mutex_);
    // Before the anchor the drift runs backwards, as an extrapolation of the same clock.
    const double elapsed_ns =
        static_cast<double>(static_cast<__int128>(host_ns) - __int128{anchor_host_ns_});
    // At 10 ppm, one second after the anchor, this is 1e9 * 10 * 1e-6 = 10,000 ns.
    const auto drifted = static_cast<__int128>(std::llround(elapsed_ns * drift_ppm_ * 1e-6));
    return saturate(__int128{base_deviation_ns_} + offset_ns_ + drifted);
}

std::uint64_t FpgaClock::at(std::uint64_t host_ns) const {
    const __int128 t = __int128{host_ns} + deviation_at(host_ns);
    if (t < 0) return 0;
    constexpr __int128 high = std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t > high ? high : t);
}

// Restarts the drift from zero at host_ns, but keeps the offset. Setting 5,000 at host time 2,000
// makes the base 3,000; with an offset of 100 the clock then reads 5,100 there.
void FpgaClock::set_time(const SysTimeBytes& value, std::uint64_t host_ns) {
    std::lock_guard lock(mutex_);
    anchor_host_ns_ = host_ns;
    base_deviation_ns_ = saturate(__int128{decode_time(value)} - __int128{host_ns});
}

// Replaces the earlier offset rather than adding to it.
void FpgaClock::set_offset(const SysTimeBytes& value) {
    const std::int64_t offset = decode_offset(value);
    std::lock_guard lock(mutex_);
    offset_ns_ = offset;
}

SysTimeBytes FpgaClock::read_time(std::uint64_t host_ns) const {
    return encode_time(at(host_ns));
}

// Little-endian, with nanoseconds in the first 4 bytes and seconds in the next 8: 1,500,000,000 ns
// becomes 500,000,000 and 1.
SysTimeBytes FpgaClock::encode_time(std::uint64_t ns_since_epoch) {
    SysTimeBytes out{};
    le::store<std::uint32_t>(out.data(),
                             static_cast<std::uint32_t>(ns_since_epoch % kNanosPerSecond));
    le::store<std::uint64_t>(out.data() + 4, ns_since_epoch / kNanosPerSecond);
    return out;
}

// A nanosecond field of a second or more simply carries over: 1 s and 1,500,000,000 ns give
// 2,500,000,000. The product needs 128 bits, as large second counts times 1e9 do not fit in 64.
std::uint64_t FpgaClock::decode_time(const SysTimeBytes& value) {
    const unsigned __int128 t =
        static_cast<unsigned __int128>(le::load<std::uint64_t>(value.data() + 4)) *
            kNanosPerSecond +
        le::load<std::uint32_t>(value.data());
    constexpr unsigned __int128 high = std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(t > high ? high : t);
}

std::int64_t FpgaClock::decode_offset(const SysTimeBytes& value) {
    // 96-bit two's complement: the low 64 bits, then the high 32 bits sign-extended.
    const std::uint64_t low = le::load<std::uint64_t>(value.data());
    const std::int32_t high = le::load<std::int32_t>(value.data() + 8);
    // Twelve 0xff bytes give high = -1 and low = 2^64 - 1, which join to -1. A high part of 1 is
    // beyond 64 bits and saturates.
    const __int128 wide = (static_cast<__int128>(high) << 64) | low;
    return saturate(wide);
}

}  // namespace halcyn::sim
