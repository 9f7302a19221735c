#pragma once
// A test listener on the loopback interface: a plain UDP socket read on a thread of its own
// into memory, with a large receive buffer so that a short burst is not lost in the kernel.
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>

namespace halcyn::sim::testing {

using Bytes = std::vector<std::uint8_t>;

class LoopbackListener {
  public:
    // Bound to 127.0.0.1 on a port the system picks.
    static std::unique_ptr<LoopbackListener> unicast() {
        auto l = std::unique_ptr<LoopbackListener>(new LoopbackListener);
        l->socket_.open(asio::ip::udp::v4());
        l->enlarge_buffer();
        l->socket_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
        l->start();
        return l;
    }

    // Member of `group` on the loopback interface, bound to `port` (0: the system picks)
    // with address reuse, so that several listeners can share one port.
    static std::unique_ptr<LoopbackListener> multicast(const std::string& group,
                                                       std::uint16_t port) {
        auto l = std::unique_ptr<LoopbackListener>(new LoopbackListener);
        l->socket_.open(asio::ip::udp::v4());
        l->socket_.set_option(asio::socket_base::reuse_address(true));
        l->enlarge_buffer();
        l->socket_.bind({asio::ip::address_v4::any(), port});
        l->socket_.set_option(asio::ip::multicast::join_group(
            asio::ip::make_address_v4(group), asio::ip::make_address_v4("127.0.0.1")));
        l->start();
        return l;
    }

    ~LoopbackListener() {
        reader_.request_stop();
        reader_.join();
    }

    std::uint16_t port() const { return socket_.local_endpoint().port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return received_.size();
    }
    std::vector<Bytes> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // The datagrams from the `first`-th on (0-based), for readers that keep up as they go.
    std::vector<Bytes> received_since(std::size_t first) const {
        std::lock_guard lock(mutex_);
        if (first >= received_.size()) return {};
        return std::vector<Bytes>(received_.begin() + static_cast<std::ptrdiff_t>(first),
                                  received_.end());
    }
    // Polls until at least `count` datagrams have arrived or `limit` has passed; returns all
    // received so far.
    std::vector<Bytes> wait_for(std::size_t count,
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (this->count() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return received();
    }

  private:
    LoopbackListener() = default;

    void enlarge_buffer() {
        asio::error_code ignored;
        socket_.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
    }

    void start() {
        socket_.non_blocking(true);
        reader_ = std::jthread([this](std::stop_token stop) {
            std::vector<std::uint8_t> buffer(65536);
            while (!stop.stop_requested()) {
                pollfd fd{socket_.native_handle(), POLLIN, 0};
                if (::poll(&fd, 1, 20) <= 0) continue;
                for (;;) {
                    asio::error_code ec;
                    const std::size_t n = socket_.receive(asio::buffer(buffer), 0, ec);
                    if (ec) break;
                    std::lock_guard lock(mutex_);
                    received_.emplace_back(buffer.begin(), buffer.begin() + n);
                }
            }
        });
    }

    asio::io_context context_;
    asio::ip::udp::socket socket_{context_};
    mutable std::mutex mutex_;
    std::vector<Bytes> received_;
    std::jthread reader_;
};

}  // namespace halcyn::sim::testing
