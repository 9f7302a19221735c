#pragma once
// Address texts as callers write them: "IP:port" socket addresses ("[v6]:port" for IPv6),
// bare IPv4 addresses, and host names that still need resolving.
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"

namespace halcyn::udp {

// A numeric socket address: "a.b.c.d:port" or "[v6]:port". No name lookup.
Result<asio::ip::udp::endpoint> parse_socket_address(std::string_view text);

// A bare dotted-quad IPv4 address.
Result<asio::ip::address_v4> parse_ipv4(std::string_view text);

// Every socket address `text` stands for: the address itself when it is numeric, otherwise
// the addresses its host name resolves to (the port must still be numeric). Fails with
// "could not resolve to any addresses" when a lookup yields nothing.
Result<std::vector<asio::ip::udp::endpoint>> resolve_socket_address(asio::io_context& context,
                                                                    std::string_view text);

// "a.b.c.d:port" or "[v6]:port", the form parse_socket_address reads.
std::string to_string(const asio::ip::udp::endpoint& endpoint);

}  // namespace halcyn::udp
