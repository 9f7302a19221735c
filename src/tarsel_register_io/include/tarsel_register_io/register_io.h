#pragma once
// The register-IO actor: one task that owns the one UDP socket connected to the sensor's
// FPGA and serves register, RAM and raw-datagram requests from any number of handles, one
// at a time and in arrival order, so that sequence numbers stay unique and a single
// transaction is on the wire at a time.
//
// Handles are cheap to copy. The actor ends when the last handle is gone (or when its
// socket cannot be opened); every request then fails with "register-io actor is not
// running". Like any Asio object, a handle must be dropped before the io_context it was
// spawned on is destroyed (stopping the context first is fine).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"
#include "tarsel_interface_contract/registers.h"

namespace halcyn::register_io {

inline constexpr const char* kActorTarget = "tarsel_register_io::actor";
inline constexpr const char* kTransactionTarget = "tarsel_register_io";
inline constexpr std::size_t kRequestQueueCapacity = 256;
// Attempts the library uses: timed reads (time sync) and RAM read-back (bulk verify).
inline constexpr unsigned kTimedReadAttempts = 10;
inline constexpr unsigned kRamReadAttempts = 10;

// A timed read's reply: the payload with the host wall-clock times (ns since the Unix
// epoch) of the final send and of the receipt.
struct TimedPayload {
    std::vector<std::uint8_t> payload;
    std::uint64_t sent_unix_ns = 0;
    std::uint64_t received_unix_ns = 0;
};

class RegisterIoHandle {
  public:
    // Starts the actor on `executor`: binds "0.0.0.0:0" and connects to `target_addr`
    // ("IP:port" or "name:port"). Never fails towards the caller: an actor that cannot open
    // its socket logs "register-IO actor disabled: cannot open socket {} -> {}: {}" and every
    // request through its handles fails.
    static RegisterIoHandle spawn(const asio::any_io_executor& executor,
                                  std::string_view target_addr);

    // Each waits for queue space, enqueues and waits for the reply; a requester that is
    // cancelled while it waits abandons its request. They complete on the caller's executor.
    asio::awaitable<Result<std::vector<std::uint8_t>>> read_register(
        const contract::RegisterDescriptor& reg, unsigned attempts);
    asio::awaitable<Result<TimedPayload>> timed_read(const contract::RegisterDescriptor& reg,
                                                     unsigned attempts);
    // Complete once the datagram has been handed to the socket (no response is awaited).
    asio::awaitable<Result<>> write_register(const contract::RegisterDescriptor& reg,
                                             std::vector<std::uint8_t> value);
    asio::awaitable<Result<std::vector<std::uint8_t>>> read_ram(const contract::RamDescriptor& ram,
                                                                std::uint16_t word_offset,
                                                                std::uint16_t word_count,
                                                                unsigned attempts);
    asio::awaitable<Result<>> write_ram(const contract::RamDescriptor& ram,
                                        std::uint16_t word_offset, std::vector<std::uint8_t> data);
    // Chunked write (1459-byte chunks for one-byte words), optionally read back and compared.
    // `data` must stay alive until the operation completes.
    asio::awaitable<Result<>> ram_write_bulk(const contract::RamDescriptor& ram,
                                             std::uint32_t start_word_offset,
                                             std::span<const std::uint8_t> data, bool verify);

    // Offers a complete datagram (it carries its own sequence number) without waiting. Fails
    // with "register-io request queue full" (logging "register-io: request queue full,
    // dropping raw send (SDL will retry)") or "register-io actor is not running".
    Result<> raw_send(std::vector<std::uint8_t> datagram);

    // The local address of the actor's socket once it is open: the ephemeral port, and the
    // interface address of the route to the FPGA (for tests and diagnostics). Empty before
    // the actor has opened it, and for an actor that could not open it.
    std::optional<asio::ip::udp::endpoint> local_endpoint() const;

  private:
    struct Shared;
    explicit RegisterIoHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace halcyn::register_io
