#pragma once
// One fault-injection run: the simulated sensor streams at its real rate with losses,
// duplicates, reordered ramps and garbage mixed in, a live client (observer-only, over
// loopback) receives it, and afterwards the client's stream-receiver and peak-sequencer
// counters are set beside what the simulator says a receiver and a sequencer must count
// for exactly the stream it sent.
#include <cstdint>
#include <string>
#include <vector>

#include "halcyn_core/error.h"

namespace halcyn::faults {

struct FaultRunOptions {
    double duration_s = 60.0;
    double loss = 0.01;
    double duplicate = 0.01;
    double reorder = 0.001;
    std::size_t garbage_per_frame = 5;
    std::uint64_t seed = 1;
};

// One counter as the client reports it and as the simulator expects it.
struct CounterCheck {
    std::string name;
    std::uint64_t client = 0;
    std::uint64_t expected = 0;
    bool matches() const { return client == expected; }
};

struct FaultRunReport {
    std::vector<CounterCheck> counters;
    std::uint64_t frames_sent = 0;
    std::uint64_t frames_received = 0;
    // Frames the client received in the last quarter of the stream.
    std::uint64_t frames_received_late = 0;
    std::uint64_t garbage_sent = 0;
    std::uint64_t reordered_sent = 0;
    std::uint64_t backpressure_dropped = 0;
    bool pipeline_alive = false;

    // Every counter matches, nothing was lost to backpressure, frames kept arriving to the
    // end and the pipeline was still running.
    bool passed() const;
    // Why it did not pass, one reason a line; empty when it passed.
    std::vector<std::string> failures() const;
};

// Runs the simulator and the client for `options.duration_s` and compares their counts. An
// error when either cannot start or the client never catches up with the stream.
Result<FaultRunReport> run_fault_injection(const FaultRunOptions& options);

}  // namespace halcyn::faults
