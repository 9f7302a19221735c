/*
 * Sends UDP datagrams from one blocking socket to a destination that is fixed when the sender is
 * created. The unicast and multicast factories bind the socket and store the destination and mode
 * in Impl; after that nothing here changes them. Both send paths pass their errors through the
 * same rule, which needs the mode to decide whether a refusal counts as sent. send hands over one
 * datagram, while send_many groups them to save system calls and reports how far it got.
 */
#include "udp_base/udp_sender.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>

#include "send_error_rule.h"
#include "udp_base/socket_address.h"

namespace halcyn::udp {
namespace {

// Datagrams handed to one sendmmsg call; the headers live on the stack.
constexpr std::size_t kSendChunk = 64;
// Used when the caller passes a TTL of 0, so 0 means "default" here and cannot be set as a real
// TTL.
constexpr int kDefaultMulticastTtl = 5;

Error os_error(std::string what, const std::error_code& ec) {
    return Error(std::move(what)).caused_by(ec.message());
}

}  // namespace

// The context is declared before the socket so that it is destroyed after it.
struct UdpSender::Impl {
    // Owns the blocking socket; never run, since blocking calls need no reactor.
    asio::io_context context;
    asio::ip::udp::socket socket{context};
    asio::ip::udp::endpoint destination;
    bool multicast = false;
};

UdpSender::UdpSender(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

UdpSender::~UdpSender() = default;

Result<std::unique_ptr<UdpSender>> UdpSender::unicast(std::string_view bind_addr,
                                                      std::string_view target_addr) {
    auto impl = std::make_unique<Impl>();
    auto endpoints = resolve_socket_address(impl->context, bind_addr);
    if (!endpoints) return fail(endpoints.error());
    Error last_error;
    bool bound = false;
    // Endpoints are tried in order and the first that binds is kept.
    for (const auto& endpoint : *endpoints) {
        asio::error_code ec;
        impl->socket.open(endpoint.protocol(), ec);
        if (!ec) impl->socket.bind(endpoint, ec);
        if (!ec) {
            bound = true;
            break;
        }
        impl->socket.close(ec);
        last_error = os_error(fmt::format("could not bind to {}", to_string(endpoint)), ec);
    }
    if (!bound) return fail(std::move(last_error));
    // The target is parsed only after the bind has succeeded, so when both texts are bad the
    // caller sees the bind error. Unlike the bind text it is not resolved, and a host name fails.
    auto target = parse_socket_address(target_addr);
    if (!target) return fail(target.error());
    impl->destination = *target;
    return std::unique_ptr<UdpSender>(new UdpSender(std::move(impl)));
}

Result<std::unique_ptr<UdpSender>> UdpSender::multicast(std::string_view bind_addr,
                                                        std::string_view group_addr, int ttl) {
    auto group = parse_socket_address(group_addr);
    if (!group) return fail(group.error());
    if (!group->address().is_v4()) return fail("Multicast requires IPv4 address");
    // Checked here so that a bad value becomes an error result before any socket exists.
    if (ttl < 0 || ttl > 255) return failf("multicast TTL must be 0 to 255, got {}", ttl);

    auto impl = std::make_unique<Impl>();
    asio::error_code ec;
    impl->socket.open(asio::ip::udp::v4(), ec);
    if (ec) return fail(os_error("could not create the multicast socket", ec));
    auto endpoint = parse_socket_address(bind_addr);
    if (!endpoint) return fail(endpoint.error());
    impl->socket.bind(*endpoint, ec);
    if (ec) return fail(os_error(fmt::format("could not bind to {}", to_string(*endpoint)), ec));
    impl->socket.set_option(asio::ip::multicast::hops(ttl == 0 ? kDefaultMulticastTtl : ttl), ec);
    if (ec) return fail(os_error("could not set the multicast TTL", ec));
    impl->destination = *group;
    impl->multicast = true;
    return std::unique_ptr<UdpSender>(new UdpSender(std::move(impl)));
}

bool UdpSender::is_multicast() const {
    return impl_->multicast;
}

asio::ip::udp::endpoint UdpSender::local_endpoint() const {
    asio::error_code ec;
    auto endpoint = impl_->socket.local_endpoint(ec);
    return ec ? asio::ip::udp::endpoint() : endpoint;
}

asio::ip::udp::endpoint UdpSender::destination() const {
    return impl_->destination;
}

int UdpSender::native_handle() const {
    return impl_->socket.native_handle();
}

Result<> UdpSender::send(std::span<const std::uint8_t> datagram) {
    // The error may stem from an earlier datagram, since the kernel reports an ICMP refusal on a
    // later call. That is why a refusal need not mean that this payload was rejected.
    asio::error_code ec;
    impl_->socket.send_to(asio::buffer(datagram.data(), datagram.size()), impl_->destination, 0,
                          ec);
    if (ec && !send_error_is_success(ec, impl_->multicast))
        return fail(os_error("send failed", ec));
    return {};
}

// Returns how many datagrams from the front were sent or counted as sent. An error is returned
// only if none were; otherwise the count comes back, and a caller that resumes from there meets
// the error if it persists.
Result<std::size_t> UdpSender::send_many(std::span<const std::span<const std::uint8_t>> datagrams) {
    std::array<iovec, kSendChunk> slots{};
    std::array<mmsghdr, kSendChunk> headers{};
    const int fd = impl_->socket.native_handle();
    std::size_t sent = 0;
    while (sent < datagrams.size()) {
        // Each round starts again at the first unsent datagram. With 100 datagrams the first chunk
        // is 64; if the kernel takes only 40 of them, the next chunk is min(64, 60) = 60, starting
        // at index 40.
        const std::size_t chunk = std::min(kSendChunk, datagrams.size() - sent);
        for (std::size_t i = 0; i < chunk; ++i) {
            const auto& datagram = datagrams[sent + i];
            // iovec has no const form. The cast is sound because sending only reads the bytes.
            slots[i].iov_base = const_cast<std::uint8_t*>(datagram.data());
            slots[i].iov_len = datagram.size();
            // Reset each round, because sendmmsg writes the sent length into the header.
            headers[i] = mmsghdr{};
            headers[i].msg_hdr.msg_name = impl_->destination.data();
            headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(impl_->destination.size());
            headers[i].msg_hdr.msg_iov = &slots[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int result = ::sendmmsg(fd, headers.data(), static_cast<unsigned int>(chunk), 0);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
            continue;
        }
        // sendmmsg fails only when the first datagram of the chunk fails, so this error belongs to
        // datagrams[sent]. A result of 0 sets no errno and is mapped to EIO, which keeps the loop
        // from spinning without progress.
        const asio::error_code ec(result == 0 ? EIO : errno, asio::error::get_system_category());
        // A signal arrived before anything was sent, so the same chunk is tried again.
        if (ec == asio::error::interrupted) continue;
        // A refused datagram counts as sent, exactly as send() reports it.
        if (send_error_is_success(ec, impl_->multicast)) {
            ++sent;
            continue;
        }
        if (sent > 0) return sent;
        return fail(os_error("send failed", ec));
    }
    return sent;
}

}  // namespace halcyn::udp
