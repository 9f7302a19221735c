#pragma once
// One time-sync round against the FPGA: clear its offset, set its clock from the host wall
// clock, measure the remaining difference with timed reads, and write that difference into
// the offset register.
#include <asio/awaitable.hpp>

#include "halcyn_core/error.h"
#include "tarsel_register_io/register_io.h"
#include "tarsel_time_sync/manager.h"

namespace halcyn::time_sync {

// Takes kReadsPerRound successful timed reads of internal_sys_time (each with up to
// register_io::kTimedReadAttempts attempts) and keeps the one with the smallest round trip,
// which is the least disturbed by queueing. The first failing register access or clock
// check fails the round; the offset register is then left as far as the round got.
asio::awaitable<Result<Measurement>> run_round(register_io::RegisterIoHandle& registers);

}  // namespace halcyn::time_sync
