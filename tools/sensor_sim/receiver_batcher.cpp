/*
 * Runs simulated datagrams through the receiver's batching code and appends the batches it offers
 * to the caller's vector. The batcher lives as long as this object, while each push() or flush()
 * makes its own sink.
 */
#include "sensor_sim/receiver_batcher.h"

#include <memory>
#include <utility>

namespace halcyn::sim {
namespace {

// The simulated stream keeps the sensor's own timestamps, so the host time is unused.
constexpr std::uint64_t kNoHostTime = 0;

class AppendingSink final : public receiver::BatchSink {
  public:
    explicit AppendingSink(std::vector<receiver::ReceiverBatch>& out) : out_(out) {}
    receiver::SendOutcome offer(receiver::ReceiverBatch&& batch) override {
        out_.push_back(std::move(batch));
        // Appending has no queue limit, so no batch is turned away.
        return receiver::SendOutcome::Accepted;
    }

  private:
    // Held by reference: the vector must outlive the sink.
    std::vector<receiver::ReceiverBatch>& out_;
};

}  // namespace

ReceiverBatcher::ReceiverBatcher(std::size_t batch_size)
    : batcher_({.batch_size = batch_size, .use_msg_timestamp = true},
               std::make_shared<receiver::ReceiverCounters>()) {}

void ReceiverBatcher::push(std::span<const std::uint8_t> datagram,
                           std::vector<receiver::ReceiverBatch>& out) {
    AppendingSink sink(out);
    batcher_.push(datagram, kNoHostTime, sink);
}

void ReceiverBatcher::flush(std::vector<receiver::ReceiverBatch>& out) {
    AppendingSink sink(out);
    batcher_.flush(sink);
}

}  // namespace halcyn::sim
