#pragma once
// Splits a datagram stream into pipeline batches with the stream receiver's own batching
// (parse, drop unparsable datagrams, flush on the last ramp of a frame and on heartbeats, a
// heartbeat batch being its snapshot and embedded ramp), without a socket, so that tests
// and benchmarks can feed the pipeline realistic batches. Every batch is delivered: there
// is no channel here that could be full.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarsel_receiver/receiver_batch.h"
#include "tarsel_receiver/stream_batcher.h"

namespace halcyn::sim {

class ReceiverBatcher {
  public:
    explicit ReceiverBatcher(std::size_t batch_size = 32);

    // Adds one datagram; completed batches are appended to `out`.
    void push(std::span<const std::uint8_t> datagram, std::vector<receiver::ReceiverBatch>& out);
    // Hands over whatever is pending.
    void flush(std::vector<receiver::ReceiverBatch>& out);

    std::uint64_t unparsable() const { return batcher_.unparsable(); }
    // The receiver's loss and duplicate counts for the datagrams pushed so far.
    receiver::ReceiverStats stats() const { return batcher_.counters().snapshot(); }

  private:
    receiver::StreamBatcher batcher_;
};

}  // namespace halcyn::sim
