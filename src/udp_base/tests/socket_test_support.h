#pragma once
// Helpers for the socket tests: loopback ports, waiting by polling, and running a
// coroutine to its end on a private io_context.
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace halcyn::udp::testing {

inline constexpr auto kPatience = std::chrono::seconds(10);

// A loopback UDP port that was free a moment ago (for the C functions, which cannot report
// the port the system chose).
inline std::uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Polls `done` until it holds or `limit` has passed.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// True when `fd` has a datagram (or an error) waiting, within `limit`.
inline bool poll_for(int fd, short events, std::chrono::milliseconds limit = kPatience) {
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
}

// Kernel memory held by the datagrams queued on `fd` (identical datagrams cost the same).
inline std::uint32_t queued_memory(int fd) {
    std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
    socklen_t length = sizeof info;
    ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info.data(), &length);
    return info[SK_MEMINFO_RMEM_ALLOC];
}

// Runs the coroutine `make()` on `context` until it ends and returns its value; throws
// (failing the test) if it has not ended in time.
template <class Make>
auto run_to_end(asio::io_context& context, Make&& make) {
    auto future = asio::co_spawn(context, std::forward<Make>(make)(), asio::use_future);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the coroutine did not end in time");
        context.restart();
        context.run_for(std::chrono::milliseconds(50));
    }
    return future.get();
}

}  // namespace halcyn::udp::testing
