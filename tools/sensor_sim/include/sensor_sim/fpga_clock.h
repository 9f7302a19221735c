#pragma once
// The simulated sensor's FPGA clock: the host wall clock shifted by a deviation that the
// host can set (system_time.set_sys_time) and correct (system_time.offset), and, like a real
// oscillator, running a little fast or slow (drift, in parts per million of elapsed time)
// from wherever it was last set. Its time is what the stream's DSP timestamps carry. The
// control side writes it while the stream side reads it for every batch; a short lock keeps
// the anchor of the drift and the deviation together.
#include <array>
#include <cstdint>
#include <mutex>
#include <span>

namespace halcyn::sim {

// The 96-bit time layout of the system_time registers: nanoseconds (u32), then seconds
// (u64), little-endian.
using SysTimeBytes = std::array<std::uint8_t, 12>;

class FpgaClock {
  public:
    // `initial_deviation_ns`: FPGA time minus host time at host time `anchor_host_ns` (0:
    // now); `drift_ppm`: how much faster than the host it runs (negative: slower), which
    // moves the deviation on by drift_ppm ns per ms from the anchor and from every set.
    explicit FpgaClock(std::int64_t initial_deviation_ns = 0, double drift_ppm = 0.0,
                       std::uint64_t anchor_host_ns = 0);

    // The host wall clock, nanoseconds since the Unix epoch.
    static std::uint64_t host_now_ns();

    // FPGA time minus host time right now: the set deviation, the drift since it was set
    // and the offset register.
    std::int64_t deviation_ns() const { return deviation_at(host_now_ns()); }
    std::int64_t deviation_at(std::uint64_t host_ns) const;
    double drift_ppm() const { return drift_ppm_; }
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
    const double drift_ppm_;
    mutable std::mutex mutex_;
    std::uint64_t anchor_host_ns_;    // host time of the last set (or of the start)
    std::int64_t base_deviation_ns_;  // FPGA minus host time at the anchor
    std::int64_t offset_ns_ = 0;
};

}  // namespace halcyn::sim
