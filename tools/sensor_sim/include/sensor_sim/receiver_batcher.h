#pragma once
// Splits a datagram stream into pipeline batches the way the stream receiver does (parse,
// drop unparsable datagrams, flush on the last ramp of a frame and on heartbeats, a
// heartbeat batch being its snapshot and embedded ramp), without a socket, so that tests
// and benchmarks can feed the pipeline realistic batches.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarsel_receiver/receiver_batch.h"

namespace halcyn::sim {

class ReceiverBatcher {
  public:
    explicit ReceiverBatcher(std::size_t batch_size = 32) : batch_size_(batch_size) {}

    // Adds one datagram; completed batches are appended to `out`.
    void push(std::span<const std::uint8_t> datagram, std::vector<receiver::ReceiverBatch>& out);
    // Hands over whatever is pending.
    void flush(std::vector<receiver::ReceiverBatch>& out);

    std::uint64_t unparsable() const { return unparsable_; }

  private:
    void send(std::vector<receiver::ReceiverBatch>& out);

    std::size_t batch_size_;
    receiver::ReceiverBatch pending_;
    std::uint16_t peaks_per_frame_ = 0;
    bool flush_on_last_ramp_ = false;
    std::uint64_t unparsable_ = 0;
};

}  // namespace halcyn::sim
