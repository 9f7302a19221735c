/*
 * Turns address texts into Asio endpoints and back. Both the numeric parser and the resolver split
 * the text into host and port with the same helper, and the resolver tries the numeric form first,
 * so a name lookup happens only when that fails. Errors come back as a Result that quotes the
 * text, except when a lookup yields an empty list.
 */
#include "udp_base/socket_address.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include <asio/ip/address.hpp>

namespace halcyn::udp {
namespace {

// The host is a view into the text that was split, so it must not outlive that text.
struct HostPort {
    std::string_view host;
    std::uint16_t port;
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint16_t port = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, port);
    // The whole text must be digits that fit 16 bits: "65536" is out of range, "80x" leaves a
    // character unread, and both give nullopt. Port 0 is accepted.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return port;
}

// Splits "host:port" at the last colon, or "[host]:port" at its closing bracket.
Result<HostPort> split_host_port(std::string_view text) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        // Looking for "]:" skips the colons inside the IPv6 address: in "[::1]:80" it is found at
        // 4, so the host is the 3 characters from 1 and the port starts at 6.
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return failf("invalid socket address \"{}\"", text);
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return failf("invalid socket address \"{}\"", text);
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) return failf("invalid socket address \"{}\"", text);
    const auto number = parse_port(port);
    if (!number) return failf("invalid port value in \"{}\"", text);
    return HostPort{host, *number};
}

}  // namespace

Result<asio::ip::udp::endpoint> parse_socket_address(std::string_view text) {
    auto parts = split_host_port(text);
    if (!parts) return fail(parts.error());
    asio::error_code ec;
    asio::ip::address address;
    if (text.starts_with('[')) {
        address = asio::ip::make_address_v6(std::string(parts->host), ec);
    } else {
        address = asio::ip::make_address_v4(std::string(parts->host), ec);
    }
    if (ec) return failf("invalid socket address \"{}\"", text);
    return asio::ip::udp::endpoint(address, parts->port);
}

Result<asio::ip::address_v4> parse_ipv4(std::string_view text) {
    asio::error_code ec;
    auto address = asio::ip::make_address_v4(std::string(text), ec);
    if (ec) return failf("invalid IPv4 address \"{}\"", text);
    return address;
}

Result<std::vector<asio::ip::udp::endpoint>> resolve_socket_address(asio::io_context& context,
                                                                    std::string_view text) {
    if (auto numeric = parse_socket_address(text)) return std::vector{*numeric};
    // A failed numeric parse does not tell a host name from malformed text. Splitting again does:
    // "localhost:7000" goes on to the lookup, while "localhost" fails here for want of a port.
    auto parts = split_host_port(text);
    if (!parts) return fail(parts.error());
    asio::ip::udp::resolver resolver(context);
    asio::error_code ec;
    // This call blocks the calling thread until the lookup ends. numeric_service keeps the port
    // from being looked up as a service name.
    auto results = resolver.resolve(std::string(parts->host), std::to_string(parts->port),
                                    asio::ip::udp::resolver::numeric_service, ec);
    if (ec)
        return fail(Error(fmt::format("could not resolve \"{}\"", text)).caused_by(ec.message()));
    std::vector<asio::ip::udp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) return fail("could not resolve to any addresses");
    return endpoints;
}

std::string to_string(const asio::ip::udp::endpoint& endpoint) {
    const auto address = endpoint.address();
    // The brackets keep the address's own colons apart from the one before the port, so that the
    // parser can split the text again.
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace halcyn::udp
