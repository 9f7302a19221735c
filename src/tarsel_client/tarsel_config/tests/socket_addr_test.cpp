#include "socket_addr.h"

#include <gtest/gtest.h>

namespace halcyn::config {
namespace {

TEST(SocketAddress, AcceptsOnlyIpAddressesWithAPort) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.1.128:1234", true},
        {"0.0.0.0:0", true},
        {"255.255.255.255:65535", true},
        {"[::1]:80", true},
        {"[fe80::1%2]:80", true},
        {"[::ffff:10.0.0.1]:9", true},
        {"192.168.1.128", false},        // no port
        {"192.168.1.128:", false},       // empty port
        {"192.168.1.128:65536", false},  // port too large
        {"192.168.1.128:-1", false},     // signed port
        {"192.168.1.128:+80", false},    // signed port
        {"192.168.1.1280:80", false},    // octet too large
        {"192.168.01.1:80", false},      // leading zero
        {"192.168.1:80", false},         // three octets
        {"localhost:80", false},         // host name
        {"sensor.local:1234", false},    // host name
        {"::1:80", false},               // IPv6 without brackets
        {"[::1]80", false},              // no colon after the bracket
        {"[::1]:", false},               // empty port
        {"[fe80::1%eth0]:80", false},    // named scope
        {"[192.168.1.1]:80", false},     // IPv4 in brackets
        {" 192.168.1.128:1234", false},  // blank
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_ip_socket_address(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace halcyn::config
