/*
 * Turns address texts into a UDP socket that is bound locally and connected to one peer.
 * open_connected_socket resolves first the local and then the target text, each split by
 * split_socket_address, and tries the resolved addresses in order; failures come back as results.
 */
#include "actor_socket.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace halcyn::register_io::detail {

namespace {

using asio::experimental::as_tuple;
using udp = asio::ip::udp;

asio::awaitable<Result<udp::resolver::results_type>> resolve(udp::resolver& resolver,
                                                             std::string_view text) {
    auto parts = split_socket_address(text);
    if (!parts) co_return fail(parts.error());
    auto [error, results] =
        co_await resolver.async_resolve(parts->first, parts->second, as_tuple(asio::use_awaitable));
    if (error) co_return fail(error.message());
    if (results.empty()) co_return fail("could not resolve to any address");
    co_return results;
}

}  // namespace

Result<std::pair<std::string, std::string>> split_socket_address(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return fail("invalid socket address");
        // In "[::1]:80" the "]:" is at 4, so the host is the 3 characters from 1, "::1", and the
        // port starts at 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return fail("invalid socket address");
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty() || port.empty()) return fail("invalid socket address");
    return std::pair{std::string(host), std::string(port)};
}

asio::awaitable<Result<>> open_connected_socket(udp::socket& socket, std::string_view target_addr) {
    udp::resolver resolver(socket.get_executor());

    auto locals = co_await resolve(resolver, kLocalAddress);
    if (!locals) co_return fail(locals.error());
    asio::error_code error;
    for (const auto& entry : *locals) {
        // A failed bind leaves the socket open, and opening an open socket is an error, so it is
        // closed before the next address.
        if (socket.is_open()) socket.close(error);
        socket.open(entry.endpoint().protocol(), error);
        if (!error) socket.bind(entry.endpoint(), error);
        if (!error) break;
    }
    if (error) co_return fail(error.message());

    auto targets = co_await resolve(resolver, target_addr);
    if (!targets) co_return fail(targets.error());
    for (const auto& entry : *targets) {
        // Connecting UDP sends nothing; it only fixes the peer, so success does not show that
        // anyone is there.
        socket.connect(entry.endpoint(), error);
        if (!error) co_return Result<>{};
    }
    co_return fail(error.message());
}

}  // namespace halcyn::register_io::detail
