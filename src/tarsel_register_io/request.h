#pragma once
// What travels through the actor's request queue: the requests, the one-shot reply slots
// their requesters wait on, and the link the handles and the actor share.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"
#include "tarsel_interface_contract/registers.h"
#include "tarsel_register_io/register_io.h"

namespace halcyn::register_io::detail {

inline Error not_running_error() {
    return Error("register-io actor is not running");
}

// One reply travels from the actor to one requester. The requester marks the slot
// abandoned when it stops waiting (cancelled, or its frame destroyed), so that the actor
// can give up a transaction nobody waits for.
template <class T>
struct ReplySlot {
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Result<T>)>;

    explicit ReplySlot(const asio::any_io_executor& executor) : channel(executor, 1) {}

    Channel channel;
    std::atomic<bool> abandoned{false};
};

// The actor's end of a reply slot. Replies at most once; a Replier that is dropped without
// having replied (a request discarded by a stopped actor, or still queued when the queue
// goes away) tells its requester that the actor is not running.
template <class T>
class Replier {
  public:
    Replier() = default;
    explicit Replier(std::shared_ptr<ReplySlot<T>> slot) : slot_(std::move(slot)) {}
    Replier(Replier&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Replier& operator=(Replier&& other) noexcept {
        if (this != &other) {
            give_up();
            slot_ = std::exchange(other.slot_, nullptr);
        }
        return *this;
    }
    Replier(const Replier&) = delete;
    Replier& operator=(const Replier&) = delete;
    ~Replier() { give_up(); }

    bool abandoned() const { return !slot_ || slot_->abandoned.load(); }
    // Valid until reply() is called.
    const std::atomic<bool>& abandoned_flag() const { return slot_->abandoned; }

    // A requester that has gone never reads the slot; the reply then dies with it. Nothing
    // is sent to a requester that has gone: while a runtime shuts down, its waiting
    // operation may already be destroyed, and completing it would touch freed memory.
    void reply(Result<T> result) {
        auto slot = std::exchange(slot_, nullptr);
        if (slot && !slot->abandoned.load())
            slot->channel.try_send(asio::error_code{}, std::move(result));
    }

  private:
    void give_up() {
        if (slot_) reply(std::unexpected(not_running_error()));
    }
    std::shared_ptr<ReplySlot<T>> slot_;
};

using Bytes = std::vector<std::uint8_t>;

struct ReadRegister {
    contract::RegisterDescriptor reg;
    unsigned attempts;
    Replier<Bytes> reply;
};
struct TimedRead {
    contract::RegisterDescriptor reg;
    unsigned attempts;
    Replier<TimedPayload> reply;
};
struct WriteRegister {
    contract::RegisterDescriptor reg;
    Bytes value;
    Replier<void> reply;
};
struct RawSend {
    Bytes datagram;
};
struct ReadRam {
    contract::RamDescriptor ram;
    std::uint16_t word_offset;
    std::uint16_t word_count;
    unsigned attempts;
    Replier<Bytes> reply;
};
struct WriteRam {
    contract::RamDescriptor ram;
    std::uint16_t word_offset;
    Bytes data;
    Replier<void> reply;
};
// Queued by the last handle as it goes, behind everything queued before it.
struct Stop {};

// std::monostate first: the queue default-constructs a request to go with an error.
using Request = std::variant<std::monostate, ReadRegister, TimedRead, WriteRegister, RawSend,
                             ReadRam, WriteRam, Stop>;
using RequestQueue = asio::experimental::concurrent_channel<void(asio::error_code, Request)>;

// Shared by the handles (through the handles' own shared state) and the actor.
struct ActorLink {
    explicit ActorLink(const asio::any_io_executor& executor)
        : requests(executor, kRequestQueueCapacity) {}

    RequestQueue requests;
    // Set once the actor no longer serves requests (its socket could not be opened, or
    // it has ended): new requests fail at once instead of being queued.
    std::atomic<bool> stopped{false};

    void set_local_endpoint(const asio::ip::udp::endpoint& endpoint) {
        std::lock_guard lock(mutex_);
        local_ = endpoint;
    }
    std::optional<asio::ip::udp::endpoint> local_endpoint() const {
        std::lock_guard lock(mutex_);
        return local_;
    }

    // The last handle is gone: let the actor finish what is queued, then end. A queue
    // too full to take the stop is closed instead (what it still holds is then lost).
    void handles_gone() {
        if (!requests.try_send(asio::error_code{}, Request{Stop{}})) requests.close();
    }

  private:
    mutable std::mutex mutex_;
    std::optional<asio::ip::udp::endpoint> local_;
};

}  // namespace halcyn::register_io::detail
