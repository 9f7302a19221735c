// The unicast sender on loopback, and which send errors it swallows.
#include "udp_base/udp_sender.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "send_error_rule.h"
#include "socket_test_support.h"
#include "udp_base/udp_receiver.h"

namespace halcyn::udp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The second argument says whether the sender is multicast. All four pairings of error and mode
// are checked, so the rule cannot widen to another error or to multicast senders without a failure
// here.
TEST(SendErrorRule, OnlyARefusedUnicastSendIsASuccess) {
    const asio::error_code refused = asio::error::connection_refused;
    const asio::error_code unreachable = asio::error::network_unreachable;
    EXPECT_TRUE(send_error_is_success(refused, false));
    EXPECT_FALSE(send_error_is_success(refused, true));
    EXPECT_FALSE(send_error_is_success(unreachable, false));
    EXPECT_FALSE(send_error_is_success(unreachable, true));
}

TEST(UnicastSender, FixesItsDestinationAtCreation) {
    // Bind port 0 lets the kernel pick a free port, which is why the local port is only checked to
    // be non-zero. Creation sends nothing, so no listener is needed on 5678.
    auto sender = UdpSender::unicast("127.0.0.1:0", "127.0.0.1:5678");
    ASSERT_TRUE(sender) << sender.error().full();
    EXPECT_FALSE((*sender)->is_multicast());
    EXPECT_EQ((*sender)->destination().address().to_string(), "127.0.0.1");
    EXPECT_EQ((*sender)->destination().port(), 5678);
    EXPECT_EQ((*sender)->local_endpoint().address().to_string(), "127.0.0.1");
    EXPECT_NE((*sender)->local_endpoint().port(), 0);
}

TEST(UnicastSender, BadAddressTextsFail) {
    struct Case {
        const char* bind;
        const char* target;
    };
    // The first four cases spoil the target: no port, empty text, a port above 65535, and a host
    // name, which the target may not be. The last two spoil the bind side: no port, and an address
    // this machine does not own, so the text parses but the bind fails.
    for (const Case& c :
         {Case{"127.0.0.1:0", "127.0.0.1"}, Case{"127.0.0.1:0", ""},
          Case{"127.0.0.1:0", "127.0.0.1:70000"}, Case{"127.0.0.1:0", "localhost:5678"},
          Case{"127.0.0.1", "127.0.0.1:5"}, Case{"192.0.2.1:0", "127.0.0.1:5"}}) {
        EXPECT_FALSE(UdpSender::unicast(c.bind, c.target)) << c.bind << " -> " << c.target;
    }
}

// Linux reports an ICMP port-unreachable to an unconnected socket only with IP_RECVERR;
// with it, the next send fails with "connection refused" unless the sender swallows it.
TEST(UnicastSender, RefusedPeerStillCountsAsSent) {
    const std::uint16_t closed_port = testing::free_udp_port();
    auto sender = UdpSender::unicast("127.0.0.1:0", "127.0.0.1:" + std::to_string(closed_port));
    ASSERT_TRUE(sender);
    const int fd = (*sender)->native_handle();
    const int on = 1;
    ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);

    ASSERT_TRUE((*sender)->send(Bytes{1}));
    // The second send must not start before the ICMP answer is queued on the socket, or it would
    // succeed without ever meeting the refusal.
    ASSERT_TRUE(testing::poll_for(fd, POLLERR)) << "no port-unreachable arrived";
    auto second = (*sender)->send(Bytes{2});
    EXPECT_TRUE(second) << second.error().full();
    // The refusal was consumed by that send, not left pending.
    int pending = -1;
    // Reading SO_ERROR also clears it, so it is read once. The -1 start value shows that the call
    // really wrote a result.
    socklen_t length = sizeof pending;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length), 0);
    EXPECT_EQ(pending, 0);
}

TEST(UnicastSender, SendManyDeliversEveryDatagramInOrder) {
    auto receiver = UdpReceiver::unicast("127.0.0.1:0");
    ASSERT_TRUE(receiver);
    auto sender = UdpSender::unicast(
        "127.0.0.1:0", "127.0.0.1:" + std::to_string((*receiver)->local_endpoint().port()));
    ASSERT_TRUE(sender);
    // More than one system call's worth.
    constexpr std::size_t kCount = 150;
    std::vector<Bytes> payloads;
    // Lengths cycle through 1 to 7 bytes and the fill byte is the index, which stays below 256, so
    // no two payloads are equal. Payload 8, for example, is two bytes of value 8.
    for (std::size_t i = 0; i < kCount; ++i)
        payloads.push_back(Bytes(1 + i % 7, static_cast<std::uint8_t>(i)));
    std::vector<std::span<const std::uint8_t>> views(payloads.begin(), payloads.end());
    auto sent = (*sender)->send_many(views);
    ASSERT_TRUE(sent) << sent.error().full();
    EXPECT_EQ(*sent, kCount);
    // Nothing is read until the whole batch is sent, so the datagrams queue in the receiver's
    // kernel buffer. A lost or swapped one shows as a mismatch at its index.
    for (std::size_t i = 0; i < kCount; ++i) {
        auto received = (*receiver)->receive();
        ASSERT_TRUE(received);
        ASSERT_EQ(*received, payloads[i]) << i;
    }
    // An empty batch is a success with count 0, not an error.
    EXPECT_EQ((*sender)->send_many({}).value(), 0u);
}

}  // namespace
}  // namespace halcyn::udp
