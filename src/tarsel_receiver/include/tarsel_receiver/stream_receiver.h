#pragma once
// The stream receiver: one task that reads the sensor's data stream from a UDP socket,
// parses each datagram, accounts for lost and duplicated datagrams per message kind,
// optionally re-stamps messages with the host's receive time, and hands batches to the
// point pipeline through a bounded channel it never waits on.
#include <cstdint>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"
#include "tarsel_config/config.h"
#include "tarsel_receiver/batch_channel.h"
#include "tarsel_receiver/receiver_counters.h"
#include "tarsel_receiver/receiver_target.h"

namespace halcyn::receiver {

class StreamReceiver {
  public:
    // Validates the configuration ("batch_size must be at least 2 ...", "recv_buffer_size
    // must be at least 293 bytes, got {}", "channel_capacity must be at least 1, got {}")
    // and creates the counters. Opens no socket.
    static Result<std::unique_ptr<StreamReceiver>> create(const config::ReceiverConfig& config,
                                                          config::StreamTransport transport);

    // Stops the task if it still runs (as shutdown(), without the summary).
    ~StreamReceiver();
    StreamReceiver(const StreamReceiver&) = delete;
    StreamReceiver& operator=(const StreamReceiver&) = delete;

    // Opens the socket (unicast: binds multicast.bind_addr; multicast: joins group_addr on
    // interface_addr), converts it to async mode on `executor` and spawns the receive task
    // there. Socket errors are returned.
    Result<> start(const asio::any_io_executor& executor, std::shared_ptr<BatchChannel> downstream);

    // The running counts with the two drop rates.
    ReceiverStats stats() const;

    // Logs "TarselReceiver shutting down" and the summary, then stops the task. When it
    // returns the socket is closed, so the same port can be bound again at once. Must not
    // be called from the executor's own threads.
    ReceiverStats shutdown();

    // The bound socket address while started (a port of 0 in the configuration shows the
    // port the system chose).
    std::optional<asio::ip::udp::endpoint> local_endpoint() const;

  private:
    struct Impl;
    explicit StreamReceiver(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace halcyn::receiver
