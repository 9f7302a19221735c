#pragma once
// Where a primary client asks the sensor to push its stream: 0.0.0.0 (back to the last
// sender, i.e. to this client) for unicast, the multicast group otherwise.
#include <array>
#include <cstdint>

#include "halcyn_core/error.h"
#include "tarsel_config/config.h"

namespace halcyn::client {

// The address in network byte order, as the sensor's push_dest_ip register takes it. Fails
// with "invalid push destination IP '{}'" for a group that is not an IPv4 address.
Result<std::array<std::uint8_t, 4>> push_destination(const config::TarselConfig& config);

}  // namespace halcyn::client
