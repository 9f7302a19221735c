#pragma once
// Which send errors a sender swallows.
#include <asio/error.hpp>

namespace halcyn::udp {

// "Connection refused" only reports that an earlier datagram met a closed port (an ICMP
// port-unreachable); the peer of a unicast sender may simply not listen yet, so that is no
// failure of this send. A multicast sender never expects one, so there it is a failure.
inline bool send_error_is_success(const asio::error_code& ec, bool multicast) {
    return !multicast && ec == asio::error::connection_refused;
}

}  // namespace halcyn::udp
