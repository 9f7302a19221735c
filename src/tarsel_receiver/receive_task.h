#pragma once
// The stream receiver's task: everything it touches is owned by the task itself, so an
// aborted task never reaches into memory its owner has already released.
#include <memory>

#include <asio/awaitable.hpp>

#include "tarsel_receiver/batch_channel.h"
#include "tarsel_receiver/stream_batcher.h"
#include "udp_base/udp_receiver.h"

namespace halcyn::receiver {

// Offers batches to the pipeline's channel without ever waiting on it.
class ChannelSink final : public BatchSink {
  public:
    explicit ChannelSink(std::shared_ptr<BatchChannel> channel) : channel_(std::move(channel)) {}
    SendOutcome offer(ReceiverBatch&& batch) override;

  private:
    std::shared_ptr<BatchChannel> channel_;
};

struct ReceiveTaskState {
    ReceiveTaskState(std::unique_ptr<udp::UdpReceiver> socket, std::size_t datagram_size,
                     BatcherSettings settings, std::shared_ptr<ReceiverCounters> counters,
                     std::shared_ptr<BatchChannel> downstream);

    std::unique_ptr<udp::UdpReceiver> socket;
    udp::DatagramBatch datagrams;
    StreamBatcher batcher;
    ChannelSink sink;
};

// Runs until the downstream channel closes, the socket fails, or the task is cancelled;
// the socket is closed when it returns.
asio::awaitable<void> run_receive_task(std::unique_ptr<ReceiveTaskState> state);

}  // namespace halcyn::receiver
