// Multicast on the loopback interface: the receiver joins a group on 127.0.0.1 and a sender
// bound to 127.0.0.1 sends the group's datagrams out of that interface.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halcyn_core/log.h"
#include "receive_buffer.h"
#include "socket_test_support.h"
#include "udp_base/udp_receiver.h"
#include "udp_base/udp_sender.h"

namespace halcyn::udp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// No port here: the receiver takes the group alone and its port from the bind text, while a sender
// needs "group:port" and has the port appended.
constexpr const char* kGroup = "239.255.71.23";

// Reads SO_RCVBUF from a fresh socket that nothing has tuned. That is the starting size the
// receiver's log line is expected to report as its "before" value.
int default_receive_buffer() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
    ::close(fd);
    return size;
}

// A failed read records a non-fatal failure and yields -1, which none of the option values
// compared here can match by accident.
int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

// Port 0 lets the kernel pick a free port, which callers read back through local_endpoint().
// ASSERT macros work only in functions returning void, so a failure is recorded with EXPECT and
// turned into a null pointer; each caller has to assert on the pointer before using it.
std::unique_ptr<UdpReceiver> join_on_loopback() {
    auto receiver = UdpReceiver::multicast("0.0.0.0:0", kGroup, "127.0.0.1");
    EXPECT_TRUE(receiver) << receiver.error().full();
    return receiver ? std::move(*receiver) : nullptr;
}

// Needs a bound receiver, since the destination port is whatever the kernel gave that one. As in
// join_on_loopback, null means the failure is already recorded.
std::unique_ptr<UdpSender> group_sender(const UdpReceiver& receiver, int ttl) {
    auto sender = UdpSender::multicast(
        "127.0.0.1:0", std::string(kGroup) + ":" + std::to_string(receiver.local_endpoint().port()),
        ttl);
    EXPECT_TRUE(sender) << sender.error().full();
    return sender ? std::move(*sender) : nullptr;
}

TEST(MulticastReceiver, ReceivesTheGroupOnLoopback) {
    auto receiver = join_on_loopback();
    ASSERT_TRUE(receiver);
    EXPECT_FALSE(receiver->is_async());
    auto sender = group_sender(*receiver, 0);
    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender->is_multicast());
    // Parentheses matter in the second element: Bytes(147, 0x3C) is 147 equal bytes, while
    // Bytes{147, 0x3C} would be two. Each datagram is sent before the blocking receive, so that
    // call has something to return.
    for (const Bytes& datagram : {Bytes{0xA5, 1, 2}, Bytes(147, 0x3C)}) {
        ASSERT_TRUE(sender->send(datagram));
        auto received = receiver->receive();
        ASSERT_TRUE(received) << received.error().full();
        EXPECT_EQ(*received, datagram);
    }
}

TEST(MulticastReceiver, ReceivesTheGroupInAsyncMode) {
    // The context outlives the receiver: its socket leaves the group when it is destroyed.
    asio::io_context context;
    auto receiver = join_on_loopback();
    ASSERT_TRUE(receiver);
    auto sender = group_sender(*receiver, 0);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(receiver->convert_to_async(context.get_executor()));
    DatagramBatch batch(8, 256);
    // A completed wait is only a hint that data may be there. When the batch comes back with 0
    // datagrams the coroutine waits again, and only an error or a non-empty batch ends the loop.
    auto taken = testing::run_to_end(context, [&]() -> asio::awaitable<Result<Bytes>> {
        if (auto sent = sender->send(Bytes{9, 8, 7}); !sent) co_return fail(sent.error());
        for (;;) {
            auto ready = co_await receiver->wait_readable();
            if (!ready) co_return fail(ready.error());
            auto count = receiver->try_receive_many(batch);
            if (!count) co_return fail(count.error());
            if (*count > 0) co_return Bytes(batch[0].begin(), batch[0].end());
        }
    });
    ASSERT_TRUE(taken) << taken.error().full();
    EXPECT_EQ(*taken, (Bytes{9, 8, 7}));
}

// The default size is read first and the capture starts before the receiver is built, because the
// tuning is logged during construction. With a default of 212992 the request is 2097152; a
// reported grant of 425984 then leads to the warning, one of 4194304 to the info line.
TEST(MulticastReceiver, AsksForTwoMebibytesAndLogsTheOutcome) {
    const int before = default_receive_buffer();
    const int requested = receive_buffer_request(before);
    log::Capture capture;
    auto receiver = join_on_loopback();
    ASSERT_TRUE(receiver);
    const int fd = receiver->native_handle();
    const int granted = int_option(fd, SOL_SOCKET, SO_RCVBUF);
    EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_REUSEADDR), 1);

    const std::string info =
        fmt::format("Kernel receive buffer size increased from {} -> {} (requested {})", before,
                    granted, requested);
    const std::string warning = fmt::format(
        "OS capped the UDP receive buffer: granted {} bytes for a {} byte request. A small "
        "buffer makes burst packet loss more likely under scheduling hiccups; raise "
        "net.core.rmem_max on Linux (kern.ipc.maxsockbuf on macOS) to allow the full request.",
        granted, requested);
    // Which line appears depends on this machine's limit; exactly one of them must.
    if (receive_buffer_capped(granted, requested)) {
        EXPECT_EQ(capture.count(log::Level::warn, kReceiverTarget, warning), 1u);
    } else {
        EXPECT_EQ(capture.count(log::Level::info, kReceiverTarget, info), 1u);
        EXPECT_GE(granted, requested);
    }
    // Counts every captured record, so multicast construction may log nothing besides the buffer
    // line. A unicast receiver logs its start and its bind address instead.
    EXPECT_EQ(capture.records().size(), 1u);
}

// Each case spoils a single argument and leaves the other two valid, so a case that unexpectedly
// succeeds points at the check that let it through.
TEST(MulticastReceiver, RejectsBadAddresses) {
    struct Case {
        const char* bind;
        const char* group;
        const char* interface;
    };
    for (const Case& c : {
             Case{"0.0.0.0:0", "ff02::1", "127.0.0.1"},          // IPv6 group
             Case{"0.0.0.0:0", kGroup, "::1"},                   // IPv6 interface
             Case{"0.0.0.0:0", "239.255.71.23:5", "127.0.0.1"},  // group with a port
             Case{"0.0.0.0", kGroup, "127.0.0.1"},               // bind without a port
             Case{"[::]:0", kGroup, "127.0.0.1"},                // IPv6 bind on an IPv4 socket
             Case{"0.0.0.0:0", "127.0.0.1", "127.0.0.1"},        // not a multicast group
             Case{"0.0.0.0:0", kGroup, "192.0.2.1"},             // not an interface of this host
             Case{"localhost:0", kGroup, "127.0.0.1"},           // no name lookup here
         }) {
        EXPECT_FALSE(UdpReceiver::multicast(c.bind, c.group, c.interface))
            << c.bind << " " << c.group << " " << c.interface;
    }
}

// Two sockets bind the same port and join the same group. The kernel queues a copy of a multicast
// datagram on each of them, so one send satisfies both receives, in either order. Without address
// reuse on both sockets the second bind would fail.
TEST(MulticastReceiver, SharesItsPortThroughAddressReuse) {
    auto first = join_on_loopback();
    ASSERT_TRUE(first);
    const std::string bind = "0.0.0.0:" + std::to_string(first->local_endpoint().port());
    auto second = UdpReceiver::multicast(bind, kGroup, "127.0.0.1");
    ASSERT_TRUE(second) << second.error().full();
    auto sender = group_sender(*first, 0);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->send(Bytes{42}));
    EXPECT_EQ((*second)->receive().value(), Bytes{42});
    EXPECT_EQ(first->receive().value(), Bytes{42});
}

// A requested 0 is replaced by 5, while 1, 17 and 255 pass through unchanged. The value is read
// back from the socket, so the test sees what the kernel will put in the packets and not just what
// was stored.
TEST(MulticastSender, TtlZeroMeansFive) {
    struct Case {
        int requested;
        int applied;
    };
    for (const Case& c : {Case{0, 5}, Case{1, 1}, Case{17, 17}, Case{255, 255}}) {
        auto sender = UdpSender::multicast("127.0.0.1:0", "239.255.71.23:5678", c.requested);
        ASSERT_TRUE(sender) << sender.error().full();
        EXPECT_EQ(int_option((*sender)->native_handle(), IPPROTO_IP, IP_MULTICAST_TTL), c.applied)
            << c.requested;
    }
}

// The IPv6 group is well-formed with a valid port, so it gets past parsing and fails on its
// address family, which the message shows. The TTL values 256 and -1 lie just outside what the
// one-byte IP header field can hold.
TEST(MulticastSender, RejectsBadArguments) {
    auto v6 = UdpSender::multicast("127.0.0.1:0", "[ff02::1]:5678", 0);
    ASSERT_FALSE(v6);
    EXPECT_EQ(v6.error().text(), "Multicast requires IPv4 address");
    EXPECT_FALSE(UdpSender::multicast("127.0.0.1:0", "239.255.71.23", 0));
    EXPECT_FALSE(UdpSender::multicast("127.0.0.1", "239.255.71.23:5678", 0));
    EXPECT_FALSE(UdpSender::multicast("192.0.2.1:0", "239.255.71.23:5678", 0));
    EXPECT_FALSE(UdpSender::multicast("127.0.0.1:0", "239.255.71.23:5678", 256));
    EXPECT_FALSE(UdpSender::multicast("127.0.0.1:0", "239.255.71.23:5678", -1));
}

}  // namespace
}  // namespace halcyn::udp
