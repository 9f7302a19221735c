#pragma once
// A test's side of the simulator's command and register channel: a plain UDP socket on the
// loopback interface that sends requests and polls for answers.
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "tarsel_interface_contract/packet.h"

namespace halcyn::sim::testing {

class ControlClient {
  public:
    explicit ControlClient(asio::ip::udp::endpoint server) : server_(server) {
        socket_.open(asio::ip::udp::v4());
        socket_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    }

    asio::ip::udp::endpoint local_endpoint() const { return socket_.local_endpoint(); }

    void send(const std::vector<std::uint8_t>& datagram) {
        socket_.send_to(asio::buffer(datagram), server_);
    }

    // The next datagram, or none within `limit` (generous: waiting ends as soon as one comes).
    std::optional<std::vector<std::uint8_t>> receive(
        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        pollfd fd{socket_.native_handle(), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        std::vector<std::uint8_t> buffer(65536);
        asio::ip::udp::endpoint from;
        const std::size_t n = socket_.receive_from(asio::buffer(buffer), from);
        buffer.resize(n);
        return buffer;
    }

    // The next datagram parsed; none if nothing came or it does not parse.
    std::optional<contract::Packet> receive_packet(
        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto datagram = receive(limit);
        if (!datagram) return std::nullopt;
        auto packet = contract::parse(*datagram);
        if (!packet) return std::nullopt;
        return *packet;
    }

  private:
    asio::io_context context_;
    asio::ip::udp::socket socket_{context_};
    asio::ip::udp::endpoint server_;
};

}  // namespace halcyn::sim::testing
