// Splitting the target address text into host and port.
#include "actor_socket.h"

#include <string>

#include <gtest/gtest.h>

namespace halcyn::register_io::detail {
namespace {

TEST(SplitSocketAddress, HostAndPort) {
    struct Case {
        const char* text;
        const char* host;
        const char* port;
    };
    // The brackets around an IPv6 host are not part of the result, and a host name comes back as
    // text just like a numeric address.
    const Case cases[] = {
        {"192.168.1.10:7000", "192.168.1.10", "7000"},
        {"sensor.local:7000", "sensor.local", "7000"},
        {"[fe80::1]:7000", "fe80::1", "7000"},
        {"0.0.0.0:0", "0.0.0.0", "0"},
    };
    for (const Case& c : cases) {
        const auto split = split_socket_address(c.text);
        ASSERT_TRUE(split.has_value()) << c.text;
        EXPECT_EQ(split->first, c.host);
        EXPECT_EQ(split->second, c.port);
    }
}

TEST(SplitSocketAddress, TextWithoutHostOrPortIsRefused) {
    // In order: no colon, no host, no port, a bracketed host without a port, and empty text. The
    // bracketed one does contain colons, so splitting at the last colon alone would take "1]" for
    // its port.
    for (const char* text : {"192.168.1.10", ":7000", "sensor:", "[fe80::1]", ""}) {
        const auto split = split_socket_address(text);
        ASSERT_FALSE(split.has_value()) << text;
        EXPECT_EQ(split.error().full(), "invalid socket address");
    }
}

}  // namespace
}  // namespace halcyn::register_io::detail
