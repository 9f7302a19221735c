/*
 * Serves queued requests one after another over a single UDP socket. start_actor spawns run_actor
 * on a strand; that opens the socket, publishes its local endpoint and then takes one request at a
 * time from the link's queue, awaiting Actor::serve before taking the next. Because of this the
 * sequence counter and the receive buffer need no lock. Reads go through transact_built and writes
 * through send_built, and the result goes back through the request's reply. If the socket cannot
 * be opened, the queue is only emptied.
 */
#include "actor.h"

#include <array>
#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "actor_socket.h"
#include "halcyn_core/log.h"
#include "tarsel_interface_contract/request_builders.h"
#include "transaction.h"

namespace halcyn::register_io::detail {

namespace {

using asio::experimental::as_tuple;

// The socket, the sequence counter and the receive buffer, and how each request uses them.
// A request whose requester has already given up is skipped without taking a number.
class Actor {
  public:
    explicit Actor(asio::ip::udp::socket& socket) : socket_(socket) {}

    asio::awaitable<void> serve(Request& request) {
        if (auto* r = std::get_if<RawSend>(&request)) {
            if (const auto error = co_await send_datagram(socket_, r->datagram))
                HLOG_WARN(kActorTarget, "register-io: raw send failed: {}", error.message());
        } else if (auto* r = std::get_if<ReadRegister>(&request)) {
            if (r->reply.abandoned()) co_return;
            // The number is taken before the datagram is built, so a failed build uses one up: if
            // it took 1, the next request gets 2.
            const std::uint16_t seq = take_seq();
            const auto datagram = contract::build_register_read(r->reg, seq);
            // The flag is passed by reference, so a requester giving up during the transaction can
            // still be seen there.
            auto reply =
                co_await transact_built(datagram, seq, r->attempts, r->reply.abandoned_flag());
            r->reply.reply(payload_of(std::move(reply)));
        } else if (auto* r = std::get_if<TimedRead>(&request)) {
            if (r->reply.abandoned()) co_return;
            const std::uint16_t seq = take_seq();
            const auto datagram = contract::build_register_read(r->reg, seq);
            auto reply =
                co_await transact_built(datagram, seq, r->attempts, r->reply.abandoned_flag());
            // Passes on the whole TimedPayload with its send and receive times; the other reads
            // keep only the bytes.
            r->reply.reply(std::move(reply));
        } else if (auto* r = std::get_if<ReadRam>(&request)) {
            if (r->reply.abandoned()) co_return;
            const std::uint16_t seq = take_seq();
            const auto datagram =
                contract::build_ram_read(r->ram, r->word_offset, r->word_count, seq);
            auto reply =
                co_await transact_built(datagram, seq, r->attempts, r->reply.abandoned_flag());
            r->reply.reply(payload_of(std::move(reply)));
        } else if (auto* r = std::get_if<WriteRegister>(&request)) {
            if (r->reply.abandoned()) co_return;
            const std::uint16_t seq = take_seq();
            const auto datagram = contract::build_register_write(r->reg, r->value, seq);
            auto sent = co_await send_built(datagram);
            r->reply.reply(std::move(sent));
        } else if (auto* r = std::get_if<WriteRam>(&request)) {
            if (r->reply.abandoned()) co_return;
            const std::uint16_t seq = take_seq();
            const auto datagram = contract::build_ram_write(r->ram, r->word_offset, r->data, seq);
            auto sent = co_await send_built(datagram);
            r->reply.reply(std::move(sent));
        }
    }

  private:
    // Wraps from 65535 to 0.
    std::uint16_t take_seq() { return seq_++; }

    static Result<Bytes> payload_of(Result<TimedPayload> reply) {
        if (!reply) return std::unexpected(std::move(reply.error()));
        return std::move(reply->payload);
    }

    // A failed build arrives here as an error and becomes the reply, with nothing sent. The
    // reference parameters must live until the coroutine ends; the callers await it at once, with
    // datagram in serve's frame and the flag reached through the request.
    asio::awaitable<Result<TimedPayload>> transact_built(const Result<Bytes>& datagram,
                                                         std::uint16_t seq, unsigned attempts,
                                                         const std::atomic<bool>& abandoned) {
        if (!datagram) co_return std::unexpected(datagram.error());
        co_return co_await transact(socket_, buffer_, *datagram, seq, attempts, abandoned);
    }

    // Writes are not answered: done once the datagram is on its way.
    asio::awaitable<Result<>> send_built(const Result<Bytes>& datagram) {
        if (!datagram) co_return std::unexpected(datagram.error());
        if (const auto error = co_await send_datagram(socket_, *datagram))
            co_return fail(error.message());
        co_return Result<>{};
    }

    asio::ip::udp::socket& socket_;
    // The first request gets 1; 0 comes up only after 65535.
    std::uint16_t seq_ = 1;
    std::array<std::uint8_t, kReceiveBufferSize> buffer_{};
};

// Marks the link stopped however the actor ends, so that nothing more is queued for it.
struct StoppedOnExit {
    ActorLink& link;
    // Also runs when an exception leaves run_actor or its frame is destroyed.
    ~StoppedOnExit() { link.stopped.store(true); }
};

// A stopped actor still empties its queue until the last handle goes, so that a request
// that raced with the stop is answered ("not running", by its dropped reply) rather than
// left waiting.
asio::awaitable<void> discard_until_handles_gone(ActorLink& link) {
    for (;;) {
        // as_tuple hands a queue error back as a value, so it ends the loop rather than throwing.
        // The request dies with each pass, which drops its reply.
        auto [error, request] = co_await link.requests.async_receive(as_tuple(asio::use_awaitable));
        if (error || std::holds_alternative<Stop>(request)) co_return;
    }
}

// Both parameters are taken by value because the coroutine outlives the call to start_actor; its
// shared_ptr keeps the link alive for the guard and the drain.
asio::awaitable<void> run_actor(std::shared_ptr<ActorLink> link, std::string target_addr) {
    const StoppedOnExit stopped_on_exit{*link};
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::udp::socket socket(executor);
    if (auto opened = co_await open_connected_socket(socket, target_addr); !opened) {
        HLOG_ERROR(kActorTarget, "register-IO actor disabled: cannot open socket {} -> {}: {}",
                   kLocalAddress, target_addr, opened.error().full());
        // Set now, as the guard would do so only after the drain, and requests would be queued
        // until then.
        link->stopped.store(true);
        co_await discard_until_handles_gone(*link);
        co_return;
    }
    asio::error_code error;
    if (const auto local = socket.local_endpoint(error); !error) link->set_local_endpoint(local);

    Actor actor(socket);
    for (;;) {
        auto [receive_error, request] =
            co_await link->requests.async_receive(as_tuple(asio::use_awaitable));
        // Stop waits its turn in the queue, so requests ahead of it are still served.
        if (receive_error || std::holds_alternative<Stop>(request)) break;
        co_await actor.serve(request);
    }
    HLOG_DEBUG(kActorTarget, "register-io actor stopped: all handles dropped");
}

}  // namespace

void start_actor(const asio::any_io_executor& executor, std::shared_ptr<ActorLink> link,
                 std::string target_addr) {
    asio::co_spawn(asio::make_strand(executor), run_actor(std::move(link), std::move(target_addr)),
                   [](std::exception_ptr failure) {
                       // Null means a normal end. Otherwise rethrowing is the way to reach the
                       // exception's text, and one that is not a std::exception has none to print.
                       if (!failure) return;
                       try {
                           std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                           HLOG_ERROR(kActorTarget, "register-io actor failed: {}", e.what());
                       } catch (...) {
                           HLOG_ERROR(kActorTarget, "register-io actor failed");
                       }
                   });
}

}  // namespace halcyn::register_io::detail
