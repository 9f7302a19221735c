#pragma once
// Recognises an IP socket address the way the configuration accepts it: "a.b.c.d:port" or
// "[ipv6]:port" (optionally "[ipv6%scope]:port"). Host names are not socket addresses.
#include <string_view>

namespace halcyn::config {

bool is_ip_socket_address(std::string_view text);

}  // namespace halcyn::config
