// C face of the raw UDP sockets. Failures are reported only through the results: nothing
// is logged from here and nothing unwinds.
#include <cstring>
#include <memory>
#include <span>

#include "halcyn/udp.h"
#include "halcyn_core/c_boundary.h"
#include "udp_base/udp_receiver.h"
#include "udp_base/udp_sender.h"

// This global handle type shares its name with the class it wraps, so the code below always spells
// the inner one with its namespace.
struct UdpReceiver {
    std::unique_ptr<halcyn::udp::UdpReceiver> core;
};

struct UdpSender {
    std::unique_ptr<halcyn::udp::UdpSender> core;
};

namespace {

// Where a zero-length datagram points: not null, never written, never freed.
std::uint8_t g_empty_datagram;

// The last field separates failure from an empty datagram: it is 0 here and 1 for whatever was
// received, even with length 0.
constexpr ReceiveResult kReceiveFailed{nullptr, 0, 0};

}  // namespace

// A null or malformed address and a socket that can't be set up both give null, so the caller
// can't tell them apart.
HALCYN_C_EXPORT UdpReceiver* new_unicast_receiver_c(const char* bind_addr) {
    return halcyn::cabi::guard(__func__, [&]() -> UdpReceiver* {
        const auto bind = halcyn::cabi::utf8_arg(bind_addr);
        if (!bind) return nullptr;
        auto core = halcyn::udp::UdpReceiver::unicast(*bind);
        if (!core) return nullptr;
        return new UdpReceiver{std::move(*core)};
    });
}

HALCYN_C_EXPORT UdpReceiver* new_multicast_receiver_c(const char* bind_addr, const char* group_addr,
                                                      const char* interface_addr) {
    return halcyn::cabi::guard(__func__, [&]() -> UdpReceiver* {
        const auto bind = halcyn::cabi::utf8_arg(bind_addr);
        const auto group = halcyn::cabi::utf8_arg(group_addr);
        const auto interface = halcyn::cabi::utf8_arg(interface_addr);
        // All three strings must be valid before the core is asked for a socket.
        if (!bind || !group || !interface) return nullptr;
        auto core = halcyn::udp::UdpReceiver::multicast(*bind, *group, *interface);
        if (!core) return nullptr;
        return new UdpReceiver{std::move(*core)};
    });
}

// On success the caller owns the data and must hand it back to free_buffer with the length
// reported here.
HALCYN_C_EXPORT ReceiveResult receive_c(UdpReceiver* receiver) {
    return halcyn::cabi::guard(__func__, [&]() -> ReceiveResult {
        if (receiver == nullptr) return kReceiveFailed;
        auto datagram = receiver->core->receive();
        if (!datagram) return kReceiveFailed;
        // Gives the caller a non-null pointer without allocating. The length 0 later tells
        // free_buffer to leave this static byte alone.
        if (datagram->empty()) return ReceiveResult{&g_empty_datagram, 0, 1};
        // The caller gets its own copy because datagram is destroyed on return. It comes from
        // array new to match the delete[] in free_buffer.
        auto* data = new std::uint8_t[datagram->size()];
        std::memcpy(data, datagram->data(), datagram->size());
        return ReceiveResult{data, datagram->size(), 1};
    });
}

// The length serves only to recognise the static byte of an empty datagram. Passing 0 for a real
// buffer would skip the delete and leak it.
HALCYN_C_EXPORT void free_buffer(uint8_t* data, size_t len) {
    if (data == nullptr || len == 0) return;
    delete[] data;
}

// A null receiver is fine, since deleting null does nothing.
HALCYN_C_EXPORT void free_receiver(UdpReceiver* receiver) {
    halcyn::cabi::guard(__func__, [&] { delete receiver; });
}

HALCYN_C_EXPORT UdpSender* new_unicast_sender_c(const char* bind_addr, const char* target_addr) {
    return halcyn::cabi::guard(__func__, [&]() -> UdpSender* {
        const auto bind = halcyn::cabi::utf8_arg(bind_addr);
        const auto target = halcyn::cabi::utf8_arg(target_addr);
        if (!bind || !target) return nullptr;
        auto core = halcyn::udp::UdpSender::unicast(*bind, *target);
        if (!core) return nullptr;
        return new UdpSender{std::move(*core)};
    });
}

HALCYN_C_EXPORT UdpSender* new_multicast_sender_c(const char* bind_addr, const char* group_addr,
                                                  int ttl) {
    return halcyn::cabi::guard(__func__, [&]() -> UdpSender* {
        const auto bind = halcyn::cabi::utf8_arg(bind_addr);
        const auto group = halcyn::cabi::utf8_arg(group_addr);
        if (!bind || !group) return nullptr;
        // Only the strings are checked here; ttl goes to the core unchanged.
        auto core = halcyn::udp::UdpSender::multicast(*bind, *group, ttl);
        if (!core) return nullptr;
        return new UdpSender{std::move(*core)};
    });
}

// Takes the address of the handle variable, while receive_c takes the handle itself. Returns 1
// when the core accepts the datagram and 0 for any failure.
HALCYN_C_EXPORT uint8_t send_c(UdpSender* const* sender, const uint8_t* data, size_t len) {
    return halcyn::cabi::guard(__func__, [&]() -> uint8_t {
        if (sender == nullptr || *sender == nullptr) return 0;
        // Null data with length 0 is allowed and sends an empty span.
        if (data == nullptr && len != 0) return 0;
        return (*sender)->core->send(std::span<const std::uint8_t>(data, len)) ? 1 : 0;
    });
}

// Takes the handle by value, so the variable whose address goes to send_c keeps the old pointer
// until the caller clears it.
HALCYN_C_EXPORT void free_sender(UdpSender* sender) {
    halcyn::cabi::guard(__func__, [&] { delete sender; });
}
