#pragma once
// IPv4 UDP sender towards one unicast peer or one multicast group, fixed at creation.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"

namespace halcyn::udp {

class UdpSender {
  public:
    // Binds `bind_addr` (IP:port), destination `target_addr` (IP:port).
    static Result<std::unique_ptr<UdpSender>> unicast(std::string_view bind_addr,
                                                      std::string_view target_addr);
    // Destination `group_addr` (IPv4 IP:port), bound to `bind_addr`; ttl 0 means 5. Binding
    // to a local address (127.0.0.1:0) sends the group's datagrams out of that interface.
    static Result<std::unique_ptr<UdpSender>> multicast(std::string_view bind_addr,
                                                        std::string_view group_addr, int ttl);

    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    bool is_multicast() const;
    asio::ip::udp::endpoint local_endpoint() const;
    asio::ip::udp::endpoint destination() const;
    // The socket's descriptor, for socket options this class does not wrap.
    int native_handle() const;

    // The whole buffer as one datagram. "Connection refused" (an earlier ICMP
    // port-unreachable) counts as success for a unicast sender.
    Result<> send(std::span<const std::uint8_t> datagram);
    // Several datagrams in one system call where the platform allows (sendmmsg); returns how
    // many were sent. Same error rule as send().
    Result<std::size_t> send_many(std::span<const std::span<const std::uint8_t>> datagrams);

  private:
    struct Impl;
    explicit UdpSender(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace halcyn::udp
