/*
 * Converts between host nanoseconds and the register layouts of the FPGA clock, and derives offset
 * and round trip from a timed read. The arithmetic is done in 128 bits, since a 96-bit register
 * value does not fit the 64-bit types.
 */
#include "tarsel_time_sync/sys_time.h"

#include <chrono>

#include "tarsel_interface_contract/registers.h"

namespace halcyn::time_sync {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr u128 kLow32 = 0xFFFF'FFFFu;
constexpr u128 kLow64 = 0xFFFF'FFFF'FFFF'FFFFu;

// The byte layouts below rely on 12-byte registers; a change in the register contract stops the
// build here.
static_assert(contract::registers::kSetSysTime.value_bytes() == 12);
static_assert(contract::registers::kInternalSysTime.value_bytes() == 12);
static_assert(contract::registers::kOffset.value_bytes() == 12);

}  // namespace

std::uint64_t host_wall_clock_ns() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Zero doubles as "no usable time", and measure() rejects it.
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

u128 sys_time_value(std::uint64_t unix_ns) {
    // 1'500'000'000 ns becomes 1 in the seconds field and 500'000'000 in the low 32 bits.
    return (u128{unix_ns / kNanosPerSecond} << 32) + unix_ns % kNanosPerSecond;
}

u128 fpga_time_ns(std::span<const std::uint8_t> payload) {
    const u128 raw = register_io::read_u128_le(payload);
    // The mask drops everything above bit 95, so only the 64-bit seconds field is scaled.
    return ((raw >> 32) & kLow64) * kNanosPerSecond + (raw & kLow32);
}

std::vector<std::uint8_t> set_sys_time_bytes(std::uint64_t unix_ns) {
    // Below 2^96, so the signed conversion keeps the value.
    return register_io::register_value_bytes(contract::registers::kSetSysTime,
                                             static_cast<i128>(sys_time_value(unix_ns)));
}

std::vector<std::uint8_t> offset_bytes(i128 offset_ns) {
    return register_io::register_value_bytes(contract::registers::kOffset, offset_ns);
}

Result<Measurement> measure(const register_io::TimedPayload& read) {
    const std::uint64_t sent = read.sent_unix_ns;
    const std::uint64_t received = read.received_unix_ns;
    if (sent == 0 || received == 0)
        return fail("host clock unavailable during timed read (pre-epoch)");
    // Checked before the subtraction below, which would wrap around in unsigned arithmetic.
    if (received < sent)
        return failf("non-monotonic host clock during timed read (round-trip -{} ns)",
                     sent - received);
    // Widening first keeps the sum of two 64-bit times from overflowing.
    const u128 midway = (u128{sent} + received) / 2;
    // Both terms lie below 2^127: the FPGA time is at most (2^64 - 1) * 10^9 + 2^32 - 1.
    const i128 offset = static_cast<i128>(midway) - static_cast<i128>(fpga_time_ns(read.payload));
    // Sent at 1'000 and received at 1'401 gives midway 1'200; with an FPGA time of 1'150 the
    // offset is 50 ns and the round trip 401 ns.
    return Measurement{offset, u128{received - sent}};
}

}  // namespace halcyn::time_sync
