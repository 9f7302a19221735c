#pragma once
// The FPGA's system_time registers as numbers: times are seconds in bits 32 to 95 and
// nanoseconds in bits 0 to 31; the offset is a signed nanosecond count in 96-bit two's
// complement. Also turns one timed read of the FPGA clock into a measurement.
#include <cstdint>
#include <span>
#include <vector>

#include "halcyn_core/error.h"
#include "tarsel_register_io/register_io.h"
#include "tarsel_time_sync/manager.h"

namespace halcyn::time_sync {

// The host wall clock in nanoseconds since the Unix epoch; 0 before the epoch.
std::uint64_t host_wall_clock_ns();

// The set_sys_time value for a host time: (floor(ns / 10^9) * 2^32) + (ns mod 10^9).
u128 sys_time_value(std::uint64_t unix_ns);
// The nanoseconds since the epoch that an internal_sys_time reply holds in its first
// 12 bytes (little-endian).
u128 fpga_time_ns(std::span<const std::uint8_t> payload);

// The 12 register bytes of set_sys_time for a host time.
std::vector<std::uint8_t> set_sys_time_bytes(std::uint64_t unix_ns);
// The 12 register bytes of offset: two's complement, sign-extended or truncated.
std::vector<std::uint8_t> offset_bytes(i128 offset_ns);

// A timed read of internal_sys_time as a measurement: the round trip between the final send
// and the receipt, and the host time midway (rounded down) minus the FPGA time. Fails when a
// host time is missing (pre-epoch) or the receipt precedes the send.
Result<Measurement> measure(const register_io::TimedPayload& read);

}  // namespace halcyn::time_sync
