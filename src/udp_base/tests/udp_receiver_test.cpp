// The receiver in its blocking mode, on loopback.
#include "udp_base/udp_receiver.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "halcyn_core/log.h"
#include "socket_test_support.h"
#include "udp_base/udp_sender.h"

namespace halcyn::udp {
namespace {

std::string port_of(const UdpReceiver& receiver) {
    return std::to_string(receiver.local_endpoint().port());
}

// Aims at the port the kernel gave the receiver. A failure is recorded here and returned as null,
// so callers assert on the pointer.
std::unique_ptr<UdpSender> sender_to(const UdpReceiver& receiver) {
    auto sender = UdpSender::unicast("127.0.0.1:0", "127.0.0.1:" + port_of(receiver));
    EXPECT_TRUE(sender) << sender.error().full();
    return sender ? std::move(*sender) : nullptr;
}

// The bind message repeats the requested text with port 0, since it is logged before the kernel's
// choice is known; the real port is available only from local_endpoint(). Exactly these two
// records appear, in this order.
TEST(UnicastReceiver, LogsItsStartAndBindsTheGivenAddress) {
    log::Capture capture;
    auto receiver = UdpReceiver::unicast("127.0.0.1:0");
    ASSERT_TRUE(receiver) << receiver.error().full();
    EXPECT_FALSE((*receiver)->is_async());
    EXPECT_EQ((*receiver)->local_endpoint().address().to_string(), "127.0.0.1");
    EXPECT_NE((*receiver)->local_endpoint().port(), 0);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Starting unicast receiver");
    EXPECT_EQ(records[1].message, "Binding to 127.0.0.1:0");
    for (const auto& record : records) {
        EXPECT_EQ(record.level, log::Level::info);
        EXPECT_EQ(record.target, kReceiverTarget);
    }
}

TEST(UnicastReceiver, ReceivesExactlyTheBytesOfEachDatagram) {
    auto receiver = UdpReceiver::unicast("127.0.0.1:0");
    ASSERT_TRUE(receiver) << receiver.error().full();
    auto sender = sender_to(**receiver);
    ASSERT_TRUE(sender);

    // The largest payload is filled with 0 to 255 repeating, as the byte counter wraps, so lost or
    // shifted bytes show up where a constant fill would hide them.
    std::vector<std::uint8_t> largest(kMaxUdpPayload);
    std::iota(largest.begin(), largest.end(), std::uint8_t{0});
    // The order is deliberate in effect: an empty datagram must come back as an empty success, and
    // 147 bytes after the largest payload must carry nothing left over from it.
    const std::vector<std::vector<std::uint8_t>> datagrams = {
        {1, 2, 3}, {}, largest, std::vector<std::uint8_t>(147, 0xAB)};
    for (const auto& datagram : datagrams) {
        ASSERT_TRUE(sender->send(datagram));
        auto received = (*receiver)->receive();
        ASSERT_TRUE(received) << received.error().full();
        EXPECT_EQ(*received, datagram);
    }
}

// localhost may resolve to IPv4 or IPv6, so only the loopback property is checked.
TEST(UnicastReceiver, HostNameIsResolved) {
    auto receiver = UdpReceiver::unicast("localhost:0");
    ASSERT_TRUE(receiver) << receiver.error().full();
    EXPECT_TRUE((*receiver)->local_endpoint().address().is_loopback());
}

TEST(UnicastReceiver, BadAddressTextsFail) {
    for (const char* text :
         {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x", "[::1]", ":0"}) {
        EXPECT_FALSE(UdpReceiver::unicast(text)) << '"' << text << '"';
    }
}

// The error text names the address, and the single cause beneath it holds the reason for the
// failed bind. The second half binds a port already in use: unicast receivers don't share a port,
// while multicast receivers do.
TEST(UnicastReceiver, BindErrorIsTheFailure) {
    // TEST-NET-1 is never an address of this machine.
    auto foreign = UdpReceiver::unicast("192.0.2.1:0");
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text(), "could not bind to 192.0.2.1:0");
    EXPECT_EQ(foreign.error().causes().size(), 1u);

    auto first = UdpReceiver::unicast("127.0.0.1:0");
    ASSERT_TRUE(first);
    const std::string taken = "127.0.0.1:" + port_of(**first);
    auto second = UdpReceiver::unicast(taken);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "could not bind to " + taken);
}

TEST(UnicastReceiver, ClosesItsSocketWhenReleased) {
    auto receiver = UdpReceiver::unicast("127.0.0.1:0");
    ASSERT_TRUE(receiver);
    // The address has to be copied out first, because reset() destroys the receiver that knows the
    // port. Binding it again succeeds only if the destructor closed the socket.
    const std::string address = "127.0.0.1:" + port_of(**receiver);
    receiver->reset();
    EXPECT_TRUE(UdpReceiver::unicast(address)) << "the port is still taken";
}

// The mirror image of BlockingReceiveIsRefused: before conversion each async operation returns the
// same error value. The two coroutines still have to be run on a context to deliver it, and they
// end at once instead of waiting for data.
TEST(UnicastReceiver, AsyncOperationsRefuseASyncReceiver) {
    auto receiver = UdpReceiver::unicast("127.0.0.1:0");
    ASSERT_TRUE(receiver);
    const std::string expected = "Socket is in sync mode. Call convert_to_async first";
    DatagramBatch batch(4, 64);
    auto many = (*receiver)->try_receive_many(batch);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().text(), expected);

    asio::io_context context;
    auto waited = testing::run_to_end(context, [&] { return (*receiver)->wait_readable(); });
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().text(), expected);
    std::array<std::uint8_t, 16> buffer{};
    auto received =
        testing::run_to_end(context, [&] { return (*receiver)->async_receive(buffer); });
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().text(), expected);
}

}  // namespace
}  // namespace halcyn::udp
