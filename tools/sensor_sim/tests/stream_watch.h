#pragma once
// A test's view of the simulated stream as it arrives: datagrams classified as they come,
// with polling waits for the heartbeats a test expects.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "tarsel_interface_contract/packet.h"
#include "tests/loopback_listener.h"

namespace halcyn::sim::testing {

// Polls `done` until it holds or a generous limit passes.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What arrived on the stream, classified as it comes.
struct Seen {
    bool heartbeat = false;
    std::uint16_t ramp_count = 0;  // peaks
    contract::HeartbeatMessage message;
};

class StreamWatch {
  public:
    explicit StreamWatch(const LoopbackListener& listener) : listener_(listener) {}

    const std::vector<Seen>& seen() {
        for (const Bytes& d : listener_.received_since(seen_.size() + unparsed_)) {
            auto packet = contract::parse(d);
            if (!packet) {
                ++unparsed_;
                continue;
            }
            Seen s;
            if (const auto* h = std::get_if<contract::HeartbeatMessage>(&packet->payload)) {
                s.heartbeat = true;
                s.message = *h;
            } else if (const auto* p = std::get_if<contract::PeaksMessage>(&packet->payload)) {
                s.ramp_count = p->ramp_count();
            }
            seen_.push_back(s);
        }
        return seen_;
    }

    // The position of the first heartbeat at or after `first` that `want`s, once it arrives.
    std::optional<std::size_t> heartbeat(
        std::size_t first, const std::function<bool(const contract::HeartbeatMessage&)>& want) {
        std::optional<std::size_t> found;
        eventually([&] {
            const auto& all = seen();
            for (std::size_t i = first; i < all.size() && !found; ++i)
                if (all[i].heartbeat && want(all[i].message)) found = i;
            return found.has_value();
        });
        return found;
    }
    std::optional<std::size_t> any_heartbeat(std::size_t first) {
        return heartbeat(first, [](const auto&) { return true; });
    }
    // Peak datagrams strictly between positions `from` and `to`.
    std::vector<std::uint16_t> ramps_between(std::size_t from, std::size_t to) {
        std::vector<std::uint16_t> ramps;
        const auto& all = seen();
        for (std::size_t i = from + 1; i < to && i < all.size(); ++i)
            if (!all[i].heartbeat) ramps.push_back(all[i].ramp_count);
        return ramps;
    }

  private:
    const LoopbackListener& listener_;
    std::vector<Seen> seen_;
    std::size_t unparsed_ = 0;
};

inline auto in_state(std::uint8_t state, std::uint8_t status) {
    return [=](const contract::HeartbeatMessage& h) {
        return h.device_state_raw() == state && h.sdl_status_raw() == status;
    };
}

// The SDL read-back of a heartbeat: the first eight bytes of the command in force.
inline std::array<std::uint8_t, 8> readback(const contract::HeartbeatMessage& h) {
    std::array<std::uint8_t, 8> out{};
    std::copy_n(h.raw.begin() + contract::heartbeat_offset::kDeviceState, 8, out.begin());
    return out;
}

}  // namespace halcyn::sim::testing
