/*
 * Turns calls on a handle into requests on the actor's queue. The awaitable operations share one
 * path: link_of takes the link out of the handle's shared state, then submit builds the request
 * around a fresh reply slot, waits for queue space and then for the reply. raw_send stays off that
 * path, since it neither waits nor gets a reply. Handles share ownership of one Shared, and when
 * the last owner lets go its destructor tells the actor to finish.
 */
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "actor.h"
#include "halcyn_core/log.h"
#include "request.h"
#include "tarsel_register_io/register_io.h"

namespace halcyn::register_io {

namespace {

using asio::experimental::as_tuple;
using detail::Bytes;

// Marks the reply slot abandoned when the requester stops waiting for any reason,
// including the destruction of its coroutine frame.
template <class T>
struct AbandonOnExit {
    std::shared_ptr<detail::ReplySlot<T>> slot;
    // Also runs after a normal reply, where it changes nothing because the reply has already been
    // taken out of the slot.
    ~AbandonOnExit() { slot->abandoned.store(true); }
};

Error cancelled_error() {
    return Error("register-io request cancelled by its requester");
}

// Queues the request that `make_request` builds around a reply slot (waiting for queue
// space) and waits for the actor's reply.
template <class T, class MakeRequest>
asio::awaitable<Result<T>> submit(std::shared_ptr<detail::ActorLink> link,
                                  MakeRequest make_request) {
    // A handle without shared state gives a null link, and it fails the same way as a stopped
    // actor.
    if (!link || link->stopped.load()) co_return std::unexpected(detail::not_running_error());
    const auto executor = co_await asio::this_coro::executor;
    auto slot = std::make_shared<detail::ReplySlot<T>>(executor);
    // Must exist before the first wait below, so that a cancellation while still waiting for queue
    // space also marks the slot. The actor can then see that a request it dequeues later has no
    // requester.
    const AbandonOnExit<T> abandon_on_exit{slot};

    detail::Request request{make_request(detail::Replier<T>(slot))};
    auto [send_error] = co_await link->requests.async_send(asio::error_code{}, std::move(request),
                                                           as_tuple(asio::use_awaitable));
    // A closed queue means the actor takes no more requests; other send errors mean that this wait
    // was ended from the requester's side.
    if (send_error == asio::experimental::error::channel_closed)
        co_return std::unexpected(detail::not_running_error());
    if (send_error) co_return std::unexpected(cancelled_error());

    auto [receive_error, reply] =
        co_await slot->channel.async_receive(as_tuple(asio::use_awaitable));
    // An actor that drops the request still answers through the Replier, with a not-running error
    // inside the reply. A receive error therefore means that the wait itself was cut short.
    if (receive_error) co_return std::unexpected(cancelled_error());
    co_return std::move(reply);
}

}  // namespace

struct RegisterIoHandle::Shared {
    explicit Shared(std::shared_ptr<detail::ActorLink> l) : link(std::move(l)) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    // Running operations own the link but not this object, so they do not hold back the stop.
    // Copying is disabled because each extra copy would send a stop of its own.
    ~Shared() { link->handles_gone(); }

    std::shared_ptr<detail::ActorLink> link;
};

RegisterIoHandle RegisterIoHandle::spawn(const asio::any_io_executor& executor,
                                         std::string_view target_addr) {
    auto link = std::make_shared<detail::ActorLink>(executor);
    // Returns no error: if the socket cannot be opened, later calls on the handle report that the
    // actor is not running.
    detail::start_actor(executor, link, std::string(target_addr));
    return RegisterIoHandle(std::make_shared<Shared>(std::move(link)));
}

// Every operation holds the link while it runs. (The link is taken into a named local
// first: g++ 12 destroys a temporary from a conditional expression inside a co_await
// expression twice.)
template <class SharedState>
std::shared_ptr<detail::ActorLink> link_of(const std::shared_ptr<SharedState>& shared) {
    if (!shared) return nullptr;
    return shared->link;
}

// The body starts only when the awaitable is awaited, so both the handle and the descriptor behind
// the reference must still exist then. The lambda may capture by reference because this frame
// stays suspended until submit ends.
asio::awaitable<Result<std::vector<std::uint8_t>>> RegisterIoHandle::read_register(
    const contract::RegisterDescriptor& reg, unsigned attempts) {
    const auto link = link_of(shared_);
    co_return co_await submit<Bytes>(link, [&](auto reply) {
        return detail::ReadRegister{reg, attempts, std::move(reply)};
    });
}

asio::awaitable<Result<TimedPayload>> RegisterIoHandle::timed_read(
    const contract::RegisterDescriptor& reg, unsigned attempts) {
    const auto link = link_of(shared_);
    co_return co_await submit<TimedPayload>(link, [&](auto reply) {
        return detail::TimedRead{reg, attempts, std::move(reply)};
    });
}

asio::awaitable<Result<>> RegisterIoHandle::write_register(const contract::RegisterDescriptor& reg,
                                                           std::vector<std::uint8_t> value) {
    const auto link = link_of(shared_);
    co_return co_await submit<void>(link, [&](auto reply) {
        return detail::WriteRegister{reg, std::move(value), std::move(reply)};
    });
}

asio::awaitable<Result<std::vector<std::uint8_t>>> RegisterIoHandle::read_ram(
    const contract::RamDescriptor& ram, std::uint16_t word_offset, std::uint16_t word_count,
    unsigned attempts) {
    const auto link = link_of(shared_);
    co_return co_await submit<Bytes>(link, [&](auto reply) {
        return detail::ReadRam{ram, word_offset, word_count, attempts, std::move(reply)};
    });
}

asio::awaitable<Result<>> RegisterIoHandle::write_ram(const contract::RamDescriptor& ram,
                                                      std::uint16_t word_offset,
                                                      std::vector<std::uint8_t> data) {
    const auto link = link_of(shared_);
    co_return co_await submit<void>(link, [&](auto reply) {
        return detail::WriteRam{ram, word_offset, std::move(data), std::move(reply)};
    });
}

// An ordinary function that returns at once: success means queued, not sent. On failure the
// datagram is gone, as it was moved in.
Result<> RegisterIoHandle::raw_send(std::vector<std::uint8_t> datagram) {
    if (!shared_) return std::unexpected(detail::not_running_error());
    detail::ActorLink& link = *shared_->link;
    if (link.stopped.load()) return std::unexpected(detail::not_running_error());
    if (link.requests.try_send(asio::error_code{},
                               detail::Request{detail::RawSend{std::move(datagram)}}))
        return {};
    // try_send returns false for a full queue and for a closed one, so the open check tells the
    // two apart.
    if (!link.requests.is_open()) return std::unexpected(detail::not_running_error());
    HLOG_WARN(kActorTarget, "register-io: request queue full, dropping raw send (SDL will retry)");
    return fail("register-io request queue full");
}

// Empty for a handle without shared state, and until an endpoint has been stored in the link.
std::optional<asio::ip::udp::endpoint> RegisterIoHandle::local_endpoint() const {
    if (!shared_) return std::nullopt;
    return shared_->link->local_endpoint();
}

}  // namespace halcyn::register_io
