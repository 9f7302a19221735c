#pragma once
// The request/response exchange with the FPGA over the actor's connected socket.
#include <atomic>
#include <cstdint>
#include <span>

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"
#include "tarsel_register_io/register_io.h"

namespace halcyn::register_io::detail {

inline constexpr std::size_t kReceiveBufferSize = 4096;
inline constexpr auto kAttemptDeadline = std::chrono::milliseconds(50);

// Host wall clock in nanoseconds since the Unix epoch; 0 before the epoch.
std::uint64_t unix_now_ns();

// Sends one datagram on the connected socket. A refusal left behind by an earlier
// datagram (ICMP port unreachable) is reported by the next send without sending; that
// send is repeated once, so the refusal of one datagram never fails another.
asio::awaitable<asio::error_code> send_datagram(asio::ip::udp::socket& socket,
                                                std::span<const std::uint8_t> datagram);

// Sends `datagram` (whose sequence number is `seq`) up to `attempts` times (at least once),
// waiting 50 ms after each send for the ResponseMessage carrying `seq`. Returns its payload
// with the wall-clock times of the last send and of the receipt. Stops early, with an
// error nobody reads, once `abandoned` is set.
asio::awaitable<Result<TimedPayload>> transact(asio::ip::udp::socket& socket,
                                               std::span<std::uint8_t> receive_buffer,
                                               std::span<const std::uint8_t> datagram,
                                               std::uint16_t seq, unsigned attempts,
                                               const std::atomic<bool>& abandoned);

}  // namespace halcyn::register_io::detail
