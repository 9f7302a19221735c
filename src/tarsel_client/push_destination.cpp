/*
 * Turns the configured stream transport into four address bytes, reading the multicast group only
 * when the transport is not unicast, so a malformed group cannot fail this call for a unicast
 * client.
 */
#include "tarsel_client/push_destination.h"

#include <string>

#include <asio/ip/address_v4.hpp>

namespace halcyn::client {

Result<std::array<std::uint8_t, 4>> push_destination(const config::TarselConfig& config) {
    if (config.stream_transport == config::StreamTransport::Unicast) {
        return asio::ip::address_v4::any().to_bytes();
    }
    const auto& group = config.receiver.multicast.group_addr;
    asio::error_code ec;
    const auto address = asio::ip::make_address_v4(group, ec);
    if (ec) return failf("invalid push destination IP '{}'", group);
    return address.to_bytes();
}

}  // namespace halcyn::client
