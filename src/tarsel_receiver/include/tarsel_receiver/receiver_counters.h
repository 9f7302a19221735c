#pragma once
// The stream receiver's running counts, shared with the client: the receiver only adds to
// them, other threads read them through snapshot().
#include <atomic>
#include <cstdint>

namespace halcyn::receiver {

struct ReceiverStats {
    std::uint64_t dsp_received = 0;
    std::uint64_t dsp_dropped = 0;
    std::uint64_t dsp_duplicates = 0;
    std::uint64_t heartbeats_received = 0;
    std::uint64_t heartbeats_dropped = 0;
    std::uint64_t heartbeat_duplicates = 0;
    std::uint64_t backpressure_dropped = 0;
    // dropped / (received + dropped), 0 when nothing was received.
    double dsp_drop_rate = 0.0;
    double heartbeat_drop_rate = 0.0;
};

struct ReceiverCounters {
    std::atomic<std::uint64_t> dsp_received{0};
    std::atomic<std::uint64_t> dsp_dropped{0};
    std::atomic<std::uint64_t> dsp_duplicates{0};
    std::atomic<std::uint64_t> heartbeats_received{0};
    std::atomic<std::uint64_t> heartbeats_dropped{0};
    std::atomic<std::uint64_t> heartbeat_duplicates{0};
    std::atomic<std::uint64_t> backpressure_dropped{0};

    ReceiverStats snapshot() const;
};

}  // namespace halcyn::receiver
