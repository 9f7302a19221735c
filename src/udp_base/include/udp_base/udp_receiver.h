#pragma once
// IPv4 UDP receiver: listens on a unicast address or joins a multicast group. It starts in
// blocking ("sync") mode, usable from plain C code, and can be converted once to
// non-blocking ("async") mode on an Asio executor, where the stream receiver reads it.
// Knows nothing of the message formats.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"

namespace halcyn::udp {

inline constexpr const char* kReceiverTarget = "udp_base::udp_receiver";
// The largest UDP payload over IPv4.
inline constexpr std::size_t kMaxUdpPayload = 65507;
// The kernel receive buffer a multicast receiver asks for.
inline constexpr int kRequestedReceiveBuffer = 2 * 1024 * 1024;

// Room for up to `capacity` datagrams of `datagram_size` bytes each, filled by one
// UdpReceiver::try_receive_many call (recvmmsg). Reused from call to call.
class DatagramBatch {
  public:
    DatagramBatch(std::size_t capacity, std::size_t datagram_size);
    ~DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    std::size_t capacity() const;
    std::size_t size() const;  // datagrams held after the last fill
    // The i-th datagram of the last fill (truncated to datagram_size if it was longer).
    std::span<const std::uint8_t> operator[](std::size_t i) const;

  private:
    friend class UdpReceiver;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class UdpReceiver {
  public:
    // Logs "Starting unicast receiver" and "Binding to {}", resolves and binds.
    static Result<std::unique_ptr<UdpReceiver>> unicast(std::string_view bind_addr);
    // Address reuse, the 2 MiB receive-buffer request with its log line, bind, join.
    static Result<std::unique_ptr<UdpReceiver>> multicast(std::string_view bind_addr,
                                                          std::string_view group_addr,
                                                          std::string_view interface_addr);

    // Leaves the group (errors ignored), then closes the socket.
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    // Sync mode only: the multicast constructor's receive-buffer request (2 MiB, or the
    // current size if larger) with its log line, for a unicast socket that carries a
    // high-rate stream.
    Result<> enlarge_receive_buffer();

    bool is_async() const;
    asio::ip::udp::endpoint local_endpoint() const;
    // The descriptor of the current socket, for socket options this class does not wrap.
    int native_handle() const;

    // Sync mode only: blocks until one datagram arrives and returns exactly its bytes.
    // Fails with "Socket is in async mode" on an async receiver.
    Result<std::vector<std::uint8_t>> receive();

    // Sync -> async, once: non-blocking, registered with `executor`'s reactor. Logs
    // "Converted receiver to async mode". An async receiver is left unchanged. The
    // executor's context must outlive the receiver (its destructor still uses the socket).
    Result<> convert_to_async(const asio::any_io_executor& executor);

    // Async mode only (else "Socket is in sync mode. Call convert_to_async first"):
    // completes when the socket is readable. Cancellable.
    asio::awaitable<Result<>> wait_readable();
    // Async mode only: one datagram into `buffer`; its length.
    asio::awaitable<Result<std::size_t>> async_receive(std::span<std::uint8_t> buffer);
    // Async mode only: takes every datagram already queued, up to the batch's capacity,
    // without waiting; 0 when none is waiting.
    Result<std::size_t> try_receive_many(DatagramBatch& batch);

  private:
    struct Impl;
    explicit UdpReceiver(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace halcyn::udp
