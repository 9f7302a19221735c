/*
 * Runs one round as a strict sequence of register accesses, each awaited before the next begins.
 * An error ends the coroutine at once, so when a timed read fails, the offset register stays at
 * the zero written first.
 */
#include "tarsel_time_sync/measurement_round.h"

#include <optional>

#include "tarsel_interface_contract/registers.h"
#include "tarsel_time_sync/sys_time.h"

namespace halcyn::time_sync {

namespace regs = contract::registers;

asio::awaitable<Result<Measurement>> run_round(register_io::RegisterIoHandle& registers) {
    // The measurement must see the clock as set, not as corrected by an earlier round.
    if (auto cleared = co_await registers.write_register(regs::kOffset, offset_bytes(0)); !cleared)
        co_return fail(std::move(cleared.error()));
    if (auto set = co_await registers.write_register(regs::kSetSysTime,
                                                     set_sys_time_bytes(host_wall_clock_ns()));
        !set)
        co_return fail(std::move(set.error()));

    std::optional<Measurement> kept;
    for (unsigned done = 0; done < kReadsPerRound; ++done) {
        auto read =
            co_await registers.timed_read(regs::kInternalSysTime, register_io::kTimedReadAttempts);
        if (!read) co_return fail(std::move(read.error()));
        auto measured = measure(*read);
        if (!measured) co_return fail(std::move(measured.error()));
        // The strict comparison keeps the earlier read when two round trips are equal.
        if (!kept || measured->round_trip_ns < kept->round_trip_ns) kept = *measured;
    }

    // kept holds a value here, because kReadsPerRound is above zero and a failed read or
    // measurement has already returned.
    if (auto written =
            co_await registers.write_register(regs::kOffset, offset_bytes(kept->offset_ns));
        !written)
        co_return fail(std::move(written.error()));
    co_return *kept;
}

}  // namespace halcyn::time_sync
