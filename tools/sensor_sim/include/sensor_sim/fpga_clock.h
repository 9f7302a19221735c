#pragma once
// The simulated sensor's FPGA clock: the host wall clock shifted by a deviation that the
// host can set (system_time.set_sys_time) and correct (system_time.offset). Its time is
// what the stream's DSP timestamps carry. Lock-free: the control side writes it while the
// stream side reads it for every batch.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace halcyn::sim {

// The 96-bit time layout of the system_time registers: nanoseconds (u32), then seconds
// (u64), little-endian.
using SysTimeBytes = std::array<std::uint8_t, 12>;

class FpgaClock {
  public:
    // `initial_deviation_ns`: FPGA time minus host time until the host sets the clock.
    explicit FpgaClock(std::int64_t initial_deviation_ns = 0);

    // The host wall clock, nanoseconds since the Unix epoch.
    static std::uint64_t host_now_ns();

    // FPGA time minus host time right now: the set deviation plus the offset register.
    std::int64_t deviation_ns() const;
    // The FPGA time at host time `host_ns` (0 if that would be before the epoch).
    std::uint64_t at(std::uint64_t host_ns) const;
    std::uint64_t now_ns() const { return at(host_now_ns()); }

    // set_sys_time: the FPGA clock reads `value` now and runs on from there with the host.
    void set_time(const SysTimeBytes& value, std::uint64_t host_ns);
    // offset: a signed 96-bit nanosecond count added to the time from now on (saturated to
    // 64 bits; ±292 years is more than any clock needs).
    void set_offset(const SysTimeBytes& value);
    // internal_sys_time at host time `host_ns`.
    SysTimeBytes read_time(std::uint64_t host_ns) const;

    // Conversions of the 96-bit layouts.
    static SysTimeBytes encode_time(std::uint64_t ns_since_epoch);
    static std::uint64_t decode_time(const SysTimeBytes& value);  // saturated to 2^64 - 1
    static std::int64_t decode_offset(const SysTimeBytes& value);

  private:
    std::atomic<std::int64_t> base_deviation_ns_;
    std::atomic<std::int64_t> offset_ns_{0};
};

}  // namespace halcyn::sim
