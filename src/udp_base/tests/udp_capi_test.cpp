// The raw UDP functions exactly as a C caller reaches them.
#include "halcyn/udp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "socket_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string loopback(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Copies the bytes and then hands the buffer back with the length it came with. The result's data
// pointer is dead afterwards, so call this once per result and only after checking ok.
Bytes take(ReceiveResult result) {
    Bytes bytes(result.data, result.data + result.len);
    free_buffer(result.data, result.len);
    return bytes;
}

// The port is chosen before the receiver exists, since both sides are given it as text. The caller
// owns both handles and releases each with its own free function.
TEST(UdpCapi, UnicastRoundTrip) {
    const std::string address = loopback(halcyn::udp::testing::free_udp_port());
    UdpReceiver* receiver = new_unicast_receiver_c(address.c_str());
    ASSERT_NE(receiver, nullptr);
    UdpSender* sender = new_unicast_sender_c("127.0.0.1:0", address.c_str());
    ASSERT_NE(sender, nullptr);

    // The trailing zero byte shows that the data travels by length and is not cut like a C string.
    const Bytes datagram = {0xDE, 0xAD, 0xBE, 0xEF, 0};
    EXPECT_EQ(send_c(&sender, datagram.data(), datagram.size()), 1);
    ReceiveResult result = receive_c(receiver);
    ASSERT_EQ(result.ok, 1);
    ASSERT_EQ(result.len, datagram.size());
    EXPECT_EQ(take(result), datagram);

    free_sender(sender);
    free_receiver(receiver);
}

// An empty datagram is still a datagram: null data is accepted for sending when the length is 0,
// and the receiver reports ok with len 0. Its data pointer is non-null, unlike that of the failed
// result in NullHandlesAreHarmless.
TEST(UdpCapi, ZeroLengthDatagramIsASuccessWithNonNullData) {
    const std::string address = loopback(halcyn::udp::testing::free_udp_port());
    UdpReceiver* receiver = new_unicast_receiver_c(address.c_str());
    ASSERT_NE(receiver, nullptr);
    UdpSender* sender = new_unicast_sender_c("127.0.0.1:0", address.c_str());
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(send_c(&sender, nullptr, 0), 1);
    ReceiveResult result = receive_c(receiver);
    EXPECT_EQ(result.ok, 1);
    EXPECT_EQ(result.len, 0u);
    EXPECT_NE(result.data, nullptr);
    free_buffer(result.data, 0);
    free_sender(sender);
    free_receiver(receiver);
}

// Receiver and sender must agree on the port, but pass it differently: the receiver in its bind
// text, the sender as part of the group text.
TEST(UdpCapi, MulticastRoundTripOnLoopback) {
    const std::uint16_t port = halcyn::udp::testing::free_udp_port();
    const std::string bind = "0.0.0.0:" + std::to_string(port);
    const std::string group = "239.255.71.24:" + std::to_string(port);
    UdpReceiver* receiver = new_multicast_receiver_c(bind.c_str(), "239.255.71.24", "127.0.0.1");
    ASSERT_NE(receiver, nullptr);
    UdpSender* sender = new_multicast_sender_c("127.0.0.1:0", group.c_str(), 0);
    ASSERT_NE(sender, nullptr);
    const Bytes datagram(147, 0x5A);
    EXPECT_EQ(send_c(&sender, datagram.data(), datagram.size()), 1);
    ReceiveResult result = receive_c(receiver);
    ASSERT_EQ(result.ok, 1);
    EXPECT_EQ(take(result), datagram);
    free_sender(sender);
    free_receiver(receiver);
}

// On a connected UDP socket, Linux reports the ICMP "port unreachable" caused by one send as an
// error on a later call. A single send could therefore succeed and prove little, so it is
// repeated.
TEST(UdpCapi, SendToAPortWithoutListenerSucceeds) {
    const std::string address = loopback(halcyn::udp::testing::free_udp_port());
    UdpSender* sender = new_unicast_sender_c("127.0.0.1:0", address.c_str());
    ASSERT_NE(sender, nullptr);
    const std::uint8_t byte = 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send_c(&sender, &byte, 1), 1) << i;
    free_sender(sender);
}

TEST(UdpCapi, MissingOrInvalidTextsMakeConstructorsReturnNull) {
    // The byte 0xFF can't occur in UTF-8, so this text fails before its port could be considered.
    const char* bad_utf8 = "127.0.0.1:\xff";
    const char* good_bind = "127.0.0.1:0";
    // The cast gives the list one element type; a bare nullptr next to const char* would not
    // compile. Each call below puts the bad text in one position and keeps the others valid.
    for (const char* text :
         {static_cast<const char*>(nullptr), bad_utf8, "", "127.0.0.1", "127.0.0.1:99999"}) {
        // Building a std::string from a null pointer is undefined, so the label for failure
        // messages needs a substitute.
        const std::string shown = text ? text : "(null)";
        EXPECT_EQ(new_unicast_receiver_c(text), nullptr) << shown;
        EXPECT_EQ(new_unicast_sender_c(text, "127.0.0.1:5678"), nullptr) << shown;
        EXPECT_EQ(new_unicast_sender_c(good_bind, text), nullptr) << shown;
        EXPECT_EQ(new_multicast_sender_c(text, "239.255.71.24:5678", 0), nullptr) << shown;
        EXPECT_EQ(new_multicast_sender_c(good_bind, text, 0), nullptr) << shown;
        EXPECT_EQ(new_multicast_receiver_c(text, "239.255.71.24", "127.0.0.1"), nullptr) << shown;
    }
    for (const char* text : {static_cast<const char*>(nullptr), "239.255.71.\xc0\xaf", "",
                             "ff02::1", "239.255.71.24:5678"}) {
        const std::string shown = text ? text : "(null)";
        EXPECT_EQ(new_multicast_receiver_c("0.0.0.0:0", text, "127.0.0.1"), nullptr) << shown;
        EXPECT_EQ(new_multicast_receiver_c("0.0.0.0:0", "239.255.71.24", text), nullptr) << shown;
    }
}

TEST(UdpCapi, NullHandlesAreHarmless) {
    const ReceiveResult result = receive_c(nullptr);
    EXPECT_EQ(result.ok, 0);
    EXPECT_EQ(result.len, 0u);
    EXPECT_EQ(result.data, nullptr);

    const std::uint8_t byte = 1;
    // send_c takes a pointer to the handle, so null can occur at two levels: a valid pointer to a
    // null handle, and no pointer at all. Both return 0.
    UdpSender* none = nullptr;
    EXPECT_EQ(send_c(&none, &byte, 1), 0);
    EXPECT_EQ(send_c(nullptr, &byte, 1), 0);

    free_receiver(nullptr);
    free_sender(nullptr);
    free_buffer(nullptr, 16);
    // A stack variable was never allocated by the library, so any attempt to release it would be
    // an error the test run could expose.
    std::uint8_t untouched = 0x77;
    free_buffer(&untouched, 0);  // len 0: not a buffer to release
    EXPECT_EQ(untouched, 0x77);
}

// Null data is acceptable only together with length 0; a length of 4 would mean reading through
// the null pointer.
TEST(UdpCapi, SendRefusesNullDataWithALength) {
    UdpSender* sender = new_unicast_sender_c("127.0.0.1:0", "127.0.0.1:5678");
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(send_c(&sender, nullptr, 4), 0);
    free_sender(sender);
}

TEST(UdpCapi, PrintsNothing) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(new_unicast_receiver_c("192.0.2.1:0"), nullptr);
    EXPECT_EQ(new_multicast_receiver_c("0.0.0.0:0", "ff02::1", "127.0.0.1"), nullptr);
    UdpReceiver* receiver = new_multicast_receiver_c("0.0.0.0:0", "239.255.71.24", "127.0.0.1");
    // EXPECT rather than ASSERT, because leaving the test here would skip the calls below that end
    // the stream capture.
    EXPECT_NE(receiver, nullptr);
    free_receiver(receiver);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
