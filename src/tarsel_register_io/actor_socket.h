#pragma once
// Opening the actor's socket: bound to any interface and an ephemeral port, connected to
// the FPGA's address.
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"

namespace halcyn::register_io::detail {

inline constexpr const char* kLocalAddress = "0.0.0.0:0";

// Splits "host:port", "1.2.3.4:port" or "[v6]:port" into host and port texts.
Result<std::pair<std::string, std::string>> split_socket_address(std::string_view text);

// Binds `socket` to the first address of kLocalAddress that binds, then connects it to
// the first address of `target_addr` that accepts.
asio::awaitable<Result<>> open_connected_socket(asio::ip::udp::socket& socket,
                                                std::string_view target_addr);

}  // namespace halcyn::register_io::detail
