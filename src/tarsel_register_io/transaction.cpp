/*
 * Carries out one request on a connected UDP socket: send the datagram, wait for the matching
 * response, and repeat on silence. transact drives the attempts, sending through send_datagram and
 * then calling receive_before until a response fits or the attempt's deadline passes. Datagrams
 * that do not fit are skipped without ending the attempt, while other socket errors end the whole
 * exchange. The caller's receive buffer is overwritten by each datagram, so two exchanges must not
 * share it at the same time.
 */
#include "transaction.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <tuple>
#include <variant>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "tarsel_interface_contract/packet.h"

namespace halcyn::register_io::detail {

namespace {

using asio::experimental::as_tuple;

// What one wait of an attempt produced.
struct Received {
    // Length of the datagram; the rest of the buffer may hold bytes of earlier ones.
    std::size_t size = 0;
};
struct DeadlinePassed {};
struct Interrupted {};  // nothing to read yet: wait again if the attempt has time left
using WaitOutcome = std::variant<Received, DeadlinePassed, Interrupted, asio::error_code>;

// Waits for the next datagram or the attempt's deadline, whichever comes first.
asio::awaitable<WaitOutcome> receive_before(asio::ip::udp::socket& socket,
                                            std::span<std::uint8_t> buffer,
                                            asio::steady_timer& deadline) {
    // The group cancels the slower operation and resumes once both have completed, so the buffer
    // is no longer in use afterwards. Which one finished first is not looked at; the error codes
    // decide.
    auto [order, receive_error, size, timer_error] =
        co_await asio::experimental::make_parallel_group(
            [&](auto token) {
                return socket.async_receive(asio::buffer(buffer.data(), buffer.size()), token);
            },
            [&](auto token) { return deadline.async_wait(token); })
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // A datagram that made it in counts even when the deadline fired at the same time.
    if (!receive_error) co_return Received{size};
    // No error from the timer means that it expired rather than being cancelled by the receive.
    if (!timer_error) co_return DeadlinePassed{};
    if (receive_error == asio::error::operation_aborted) co_return Interrupted{};
    // An ICMP port unreachable for an earlier datagram (no one listening on the sensor's
    // port yet) is silence, not a broken socket: the attempt simply runs out.
    if (receive_error == asio::error::connection_refused) {
        HLOG_DEBUG(kTransactionTarget, "transact: target port unreachable, waiting on");
        co_return Interrupted{};
    }
    co_return receive_error;
}

}  // namespace

std::uint64_t unix_now_ns() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives a negative count, which would turn into a huge number when
    // cast to unsigned.
    return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

asio::awaitable<asio::error_code> send_datagram(asio::ip::udp::socket& socket,
                                                std::span<const std::uint8_t> datagram) {
    asio::error_code error;
    // Success and errors other than a refusal leave the loop at once. A second refusal in a row is
    // returned to the caller.
    for (int tries = 0; tries < 2; ++tries) {
        std::tie(error, std::ignore) = co_await socket.async_send(
            asio::buffer(datagram.data(), datagram.size()), as_tuple(asio::use_awaitable));
        if (error != asio::error::connection_refused) break;
    }
    co_return error;
}

asio::awaitable<Result<TimedPayload>> transact(asio::ip::udp::socket& socket,
                                               std::span<std::uint8_t> receive_buffer,
                                               std::span<const std::uint8_t> datagram,
                                               std::uint16_t seq, unsigned attempts,
                                               const std::atomic<bool>& abandoned) {
    attempts = std::max(attempts, 1u);
    asio::steady_timer deadline(socket.get_executor());
    for (unsigned attempt = 1; attempt <= attempts; ++attempt) {
        // Checked before each send, so no further datagram goes out once the requester has given
        // up.
        if (abandoned.load()) co_return fail("register-io request abandoned by its requester");
        // Taken anew for each attempt and before the send, so the reported time is that of the
        // last one and never after the datagram left.
        const std::uint64_t sent_unix_ns = unix_now_ns();
        if (const auto error = co_await send_datagram(socket, datagram))
            co_return fail(error.message());
        // Set once per attempt, outside the inner loop, so a stream of unrelated datagrams cannot
        // extend the 50 ms.
        deadline.expires_after(kAttemptDeadline);
        for (;;) {
            const WaitOutcome outcome = co_await receive_before(socket, receive_buffer, deadline);
            if (const auto* error = std::get_if<asio::error_code>(&outcome))
                co_return fail(error->message());
            // The flag does not wake the wait; it is noticed when the wait ends, at the latest
            // about one deadline later.
            if (abandoned.load()) co_return fail("register-io request abandoned by its requester");
            if (std::holds_alternative<DeadlinePassed>(outcome)) break;
            const auto* received = std::get_if<Received>(&outcome);
            if (!received) continue;
            auto packet = contract::parse(receive_buffer.first(received->size));
            if (!packet) {
                HLOG_DEBUG(kTransactionTarget, "transact: skipping unparsable packet: {}",
                           packet.error().full());
                continue;
            }
            // Repeats carry the same number, so a late answer to an earlier attempt of this
            // request is accepted too.
            if (packet->seq() != seq) continue;
            auto* response = std::get_if<contract::ResponseMessage>(&packet->payload);
            if (!response) continue;
            co_return TimedPayload{std::move(response->payload), sent_unix_ns, unix_now_ns()};
        }
    }
    co_return failf("no ResponseMessage for seq {} after {} {}", seq, attempts,
                    attempts == 1 ? "attempt" : "attempts");
}

}  // namespace halcyn::register_io::detail
