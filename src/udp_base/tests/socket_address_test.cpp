/*
 * Checks the conversion of "address:port" text into endpoints, first the strict numeric parser and
 * then the resolver that also accepts host names. Both report bad text as an error value, with one
 * message for an invalid port and another for text that has no usable shape. The numeric cases
 * need no network, while the host name case relies on the system resolving localhost.
 */
#include "udp_base/socket_address.h"

#include <gtest/gtest.h>

#include <string>

namespace halcyn::udp {
namespace {

struct Good {
    const char* text;
    const char* address;
    unsigned short port;
};

TEST(ParseSocketAddress, ReadsNumericForms) {
    for (const Good& c :
         {Good{"127.0.0.1:5678", "127.0.0.1", 5678}, Good{"0.0.0.0:0", "0.0.0.0", 0},
          Good{"239.255.48.84:65535", "239.255.48.84", 65535}, Good{"[::1]:80", "::1", 80}}) {
        auto endpoint = parse_socket_address(c.text);
        ASSERT_TRUE(endpoint) << c.text << ": " << endpoint.error().full();
        EXPECT_EQ(endpoint->address().to_string(), c.address) << c.text;
        EXPECT_EQ(endpoint->port(), c.port) << c.text;
        // Formatting the endpoint has to give back the input exactly, including the brackets
        // around an IPv6 address.
        EXPECT_EQ(to_string(*endpoint), c.text);
    }
}

// Whitespace, signs and trailing characters are refused rather than skipped, and brackets are
// reserved for IPv6. "::1:5" fails since an unbracketed IPv6 address leaves unclear where the port
// starts.
TEST(ParseSocketAddress, RejectsMalformedText) {
    for (const char* text :
         {"", "127.0.0.1", "127.0.0.1:", ":5678", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:5x",
          "127.0.0.1: 5", "127.0.0:5", "256.0.0.1:5", "localhost:5", "::1:5", "[::1]",
          "[127.0.0.1]:5", "[::1]:", " 127.0.0.1:5"}) {
        EXPECT_FALSE(parse_socket_address(text)) << '"' << text << '"';
    }
    // A colon after a valid address makes the port the culprit; without any colon the whole text
    // is blamed.
    EXPECT_EQ(parse_socket_address("127.0.0.1:x").error().text(),
              "invalid port value in \"127.0.0.1:x\"");
    EXPECT_EQ(parse_socket_address("nonsense").error().text(),
              "invalid socket address \"nonsense\"");
}

TEST(ParseIpv4, AcceptsOnlyDottedQuads) {
    EXPECT_EQ(parse_ipv4("239.255.48.84").value().to_string(), "239.255.48.84");
    EXPECT_EQ(parse_ipv4("0.0.0.0").value().to_string(), "0.0.0.0");
    for (const char* text : {"", "::1", "ff02::1", "1.2.3", "1.2.3.4:5", "1.2.3.256", "host"}) {
        EXPECT_FALSE(parse_ipv4(text)) << '"' << text << '"';
    }
    EXPECT_EQ(parse_ipv4("ff02::1").error().text(), "invalid IPv4 address \"ff02::1\"");
}

// Exactly one endpoint comes back, and the context is never run by the test.
TEST(ResolveSocketAddress, NumericTextNeedsNoLookup) {
    asio::io_context context;
    auto endpoints = resolve_socket_address(context, "127.0.0.1:9");
    ASSERT_TRUE(endpoints);
    ASSERT_EQ(endpoints->size(), 1u);
    EXPECT_EQ(to_string(endpoints->front()), "127.0.0.1:9");
}

TEST(ResolveSocketAddress, HostNameResolvesToLoopback) {
    asio::io_context context;
    auto endpoints = resolve_socket_address(context, "localhost:4321");
    ASSERT_TRUE(endpoints) << endpoints.error().full();
    ASSERT_FALSE(endpoints->empty());
    for (const auto& endpoint : *endpoints) {
        EXPECT_TRUE(endpoint.address().is_loopback()) << to_string(endpoint);
        EXPECT_EQ(endpoint.port(), 4321);
    }
}

// Service names such as "http" are not looked up, even when the host part is a name.
TEST(ResolveSocketAddress, HostNameStillNeedsANumericPort) {
    asio::io_context context;
    EXPECT_EQ(resolve_socket_address(context, "localhost:http").error().text(),
              "invalid port value in \"localhost:http\"");
    EXPECT_EQ(resolve_socket_address(context, "localhost").error().text(),
              "invalid socket address \"localhost\"");
}

}  // namespace
}  // namespace halcyn::udp
