// The actor against a fake FPGA on loopback: datagrams, sequence numbers, retries,
// matching, queue limits, abandonment and the actor's life cycle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "actor_fixture.h"
#include "tarsel_interface_contract/opcodes.h"
#include "tarsel_interface_contract/request_builders.h"

namespace halcyn::register_io::testing {
namespace {

using contract::registers::kInternalSysTime;
using contract::registers::kMajorFpga;
using contract::registers::kOffset;
using log::Level;

// Shared target of the RAM tests: the first whitening filter weight block, held by reference, so
// it is the contract's own descriptor that gets compared.
const contract::RamDescriptor& kRam0 = contract::kWhiteningFilterWeights[0];

// Unwraps a datagram the test expects to build. A failure is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and the empty bytes returned instead then
// fail the caller's comparison too.
Bytes built(Result<Bytes> datagram) {
    EXPECT_TRUE(datagram.has_value());
    return datagram.value_or(Bytes{});
}

// Keeps just the raw bytes in arrival order, so that whole exchanges compare with == without the
// receive times getting in the way.
std::vector<Bytes> bytes_of(const std::vector<ReceivedDatagram>& received) {
    std::vector<Bytes> out;
    for (const auto& d : received) out.push_back(d.bytes);
    return out;
}

// Counts the datagrams that carried this sequence number. One that did not parse has no packet and
// is skipped rather than dereferenced.
std::size_t count_seq(const std::vector<ReceivedDatagram>& received, std::uint16_t seq) {
    return static_cast<std::size_t>(std::count_if(
        received.begin(), received.end(),
        [&](const ReceivedDatagram& d) { return d.packet && d.packet->seq() == seq; }));
}

using RegisterIo = ActorFixture;

// One attempt is enough here, as the fake answers at once. The bytes on the wire must equal what
// the contract builder makes for sequence number 1, the first number a new actor hands out.
TEST_F(RegisterIo, ReadAnswersWithTheResponsePayload) {
    fpga_.set_register(kMajorFpga.address, {0x07});
    auto handle = spawn();
    const auto reply = run(handle.read_register(kMajorFpga, 1));
    ASSERT_TRUE(reply.has_value()) << reply.error().full();
    EXPECT_EQ(*reply, Bytes{0x07});
    ASSERT_EQ(fpga_.received().size(), 1u);
    EXPECT_EQ(fpga_.received()[0].bytes, built(contract::build_register_read(kMajorFpga, 1)));

    const auto local = handle.local_endpoint();
    ASSERT_TRUE(local.has_value());
    EXPECT_NE(local->port(), 0);
    EXPECT_TRUE(local->address().is_loopback());  // the connected route
}

// Sends one request of each kind through a single actor. The raw datagram keeps its own 777 and
// does not use up a number, so the others run 1, 2, 3, 4, 5 around it.
TEST_F(RegisterIo, SequenceNumbersStartAtOneAndRawSendsCarryTheirOwn) {
    // The offset register is 96 bits wide, so its value must be exactly 12 bytes.
    const Bytes value(12, 0xA5);
    const Bytes raw = built(contract::build_register_write(kOffset, value, 777));
    auto handle = spawn();

    ASSERT_TRUE(run(handle.read_register(kMajorFpga, 1)).has_value());
    ASSERT_TRUE(handle.raw_send(raw).has_value());
    ASSERT_TRUE(run(handle.write_register(kOffset, value)).has_value());
    ASSERT_TRUE(run(handle.read_ram(kRam0, 10, 4, 1)).has_value());
    ASSERT_TRUE(run(handle.timed_read(kInternalSysTime, 1)).has_value());
    ASSERT_TRUE(run(handle.write_ram(kRam0, 20, Bytes{1, 2, 3})).has_value());

    // A write reports success without waiting for an answer, so the last datagram may still be on
    // its way when run returns. Wait for all six before comparing.
    ASSERT_TRUE(fpga_.wait_for_received(6));
    const std::vector<Bytes> expected{
        built(contract::build_register_read(kMajorFpga, 1)),
        raw,
        built(contract::build_register_write(kOffset, value, 2)),
        built(contract::build_ram_read(kRam0, 10, 4, 3)),
        built(contract::build_register_read(kInternalSysTime, 4)),
        built(contract::build_ram_write(kRam0, 20, Bytes{1, 2, 3}, 5)),
    };
    // Compares content and order together: a request overtaking another or a skipped number would
    // both show up here.
    EXPECT_EQ(bytes_of(fpga_.received()), expected);
    // The write put 3 bytes at offset 20, so the fake's memory now ends at 20 + 3 = 23.
    EXPECT_EQ(fpga_.ram(kRam0.target).size(), 23u);
}

// A value of the wrong length is turned down by the builder, and its message must reach the
// requester unchanged.
TEST_F(RegisterIo, BuilderErrorIsTheReplyAndNothingIsSent) {
    auto handle = spawn();
    const auto written = run(handle.write_register(kOffset, Bytes(8, 0)));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().full(),
              "build_register_write: value is 8 bytes but register is 96-bit (12 bytes)");
    // The read goes through the same queue behind the failed write. Once it is answered, a
    // datagram sent for the write would already have been received, so finding a single read
    // request proves that none was.
    ASSERT_TRUE(run(handle.read_register(kMajorFpga, 1)).has_value());
    const auto received = fpga_.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].opcode(), contract::opcode::kReadRequest);
}

TEST_F(RegisterIo, LostFirstResponseIsRetriedAndTheLastSendTimeReported) {
    const Bytes time{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    fpga_.set_register(kInternalSysTime.address, time);
    // Counts read requests inside the responder. It is atomic because the responder need not run
    // on the test's thread.
    std::atomic<int> reads{0};
    fpga_.set_responder([&](const contract::Packet& request) {
        // fetch_add returns the count before adding, so the first read sees 0 and gets no answer,
        // while later ones are served from the register set above.
        if (request.opcode == contract::opcode::kReadRequest && reads.fetch_add(1) == 0)
            return std::vector<Bytes>{};
        return fpga_.serve(request);
    });
    auto handle = spawn();
    const auto reply = run(handle.timed_read(kInternalSysTime, kTimedReadAttempts));
    ASSERT_TRUE(reply.has_value()) << reply.error().full();
    EXPECT_EQ(reply->payload, time);

    const auto received = fpga_.received();
    // Two datagrams: the unanswered first attempt and its repeat. The reply ends the exchange, so
    // the remaining attempts are not used.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].bytes, received[1].bytes);  // same datagram, same seq
    // The reported send is the second one: after the first reached the fake, no later
    // than the second reached it.
    EXPECT_GT(reply->sent_unix_ns, received[0].kernel_unix_ns);
    // The send time is taken just before the socket call, so it cannot be later than the kernel's
    // receive stamp for the same datagram. Both come from the same host's clock.
    EXPECT_LE(reply->sent_unix_ns, received[1].kernel_unix_ns);
    EXPECT_GE(reply->received_unix_ns, reply->sent_unix_ns);
}

TEST_F(RegisterIo, OnlyAResponseWithTheRequestsSeqIsTaken) {
    // Answers one request with six datagrams in a fixed order. The first four must each be passed
    // over, the fifth taken, and the sixth left unread in the socket.
    fpga_.set_responder([&](const contract::Packet& request) {
        const std::uint16_t seq = request.seq();
        return std::vector<Bytes>{
            response_with_seq(static_cast<std::uint16_t>(seq - 1), {0xEE}),  // an earlier one
            Bytes{1, 2, 3, 4, 5},                                            // too small
            Bytes{14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                   // bad opcode
            built(contract::build_register_read(kMajorFpga, seq)),  // right seq, wrong kind
            response_to(request, {0x42}),
            response_to(request, {0x43}),
        };
    });
    auto handle = spawn();
    // With a single attempt, the read succeeds only if skipping a datagram goes on waiting within
    // the same attempt instead of ending it.
    const auto reply = run(handle.read_register(kMajorFpga, 1));
    ASSERT_TRUE(reply.has_value()) << reply.error().full();
    EXPECT_EQ(*reply, Bytes{0x42});
    // The two malformed datagrams each leave exactly one debug line with the parser's reason. The
    // 13-byte one passes the size check and fails on its opcode, 14 or 0x0e.
    EXPECT_EQ(capture_.count(Level::debug, kTransactionTarget,
                             "transact: skipping unparsable packet: Packet too small: expected at "
                             "least 13 bytes, got 5"),
              1u);
    EXPECT_EQ(capture_.count(Level::debug, kTransactionTarget,
                             "transact: skipping unparsable packet: Invalid opcode: 0x0e"),
              1u);

    // The surplus answer of the first read arrives during the second and is passed over.
    fpga_.set_responder([&](const contract::Packet& request) {
        return std::vector<Bytes>{response_to(request, {0x99})};
    });
    // This read has sequence number 2, so the leftover 0x43, which carries 1, does not match and
    // 0x99 is returned.
    const auto second = run(handle.read_register(kMajorFpga, 1));
    ASSERT_TRUE(second.has_value()) << second.error().full();
    EXPECT_EQ(*second, Bytes{0x99});
}

// With a mute sensor, the number of datagrams sent must equal the number of attempts, and the
// error must name that number.
TEST_F(RegisterIo, SilenceFailsAfterTheLastAttempt) {
    fpga_.set_responder([](const contract::Packet&) { return std::vector<Bytes>{}; });
    struct Case {
        unsigned attempts;
        unsigned sent;
        const char* error;
    };
    const Case cases[] = {
        {1, 1, "no ResponseMessage for seq 1 after 1 attempt"},
        {2, 2, "no ResponseMessage for seq 1 after 2 attempts"},
        {0, 1, "no ResponseMessage for seq 1 after 1 attempt"},  // at least one
    };
    // The fake lives through all the cases and keeps what it received, so the expected totals add
    // up: 1, then 3, then 4.
    std::size_t sent_so_far = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attempts);
        // Each case gets a new actor, whose numbering starts over. That is why every expected
        // error names seq 1.
        auto handle = spawn();
        const auto reply = run(handle.read_register(kMajorFpga, c.attempts));
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().full(), c.error);
        sent_so_far += c.sent;
        // No extra wait is needed: the read fails only after the last attempt's deadline, which
        // leaves a loopback datagram ample time to arrive.
        EXPECT_EQ(fpga_.received().size(), sent_so_far);
    }
}

TEST_F(RegisterIo, RequesterThatGivesUpIsAbandoned) {
    // Only the first request meets silence. The one after it is served, which shows that the actor
    // has moved on.
    fpga_.set_responder([&](const contract::Packet& request) {
        if (request.seq() == 1) return std::vector<Bytes>{};
        return fpga_.serve(request);
    });
    auto handle = spawn();
    using namespace asio::experimental::awaitable_operators;
    // The requester loses patience once its first attempt is on the wire.
    auto first_attempt_sent = [&]() -> asio::awaitable<void> {
        // The timer runs on the requester's own executor, and polling every millisecond leaves the
        // thread free to run the actor in between.
        asio::steady_timer poll(co_await asio::this_coro::executor);
        while (fpga_.received().empty()) {
            poll.expires_after(std::chrono::milliseconds(1));
            co_await poll.async_wait(asio::use_awaitable);
        }
    };
    const bool gave_up = run([&]() -> asio::awaitable<bool> {
        // The || operator finishes with the first side to complete and cancels the other. Index 1
        // is the polling side, so it means that the read was cancelled while still unanswered.
        const auto outcome =
            co_await (handle.read_register(kMajorFpga, kTimedReadAttempts) || first_attempt_sent());
        co_return outcome.index() == 1;
    }());
    EXPECT_TRUE(gave_up);

    const auto next = run(handle.read_register(kMajorFpga, 1));
    ASSERT_TRUE(next.has_value()) << next.error().full();
    const auto received = fpga_.received();
    // Without abandonment all ten attempts of seq 1 would have gone out before seq 2.
    EXPECT_GE(count_seq(received, 1), 1u);
    // At least one attempt of seq 1 went out, but fewer than the full number, so the actor stopped
    // repeating a request nobody waits for.
    EXPECT_LT(count_seq(received, 1), kTimedReadAttempts);
    ASSERT_FALSE(received.empty());
    // The last datagram is the second request's, so no late repeat of seq 1 followed it.
    EXPECT_EQ(received.back().packet->seq(), 2);
    EXPECT_EQ(count_seq(received, 2), 1u);
}

// Both copies of the handle go at the end of the inner block, right after the raw send was queued.
// The actor must still send that datagram before it stops.
TEST_F(RegisterIo, DroppingTheLastHandleEndsTheActorAfterItsQueue) {
    const Bytes raw = built(contract::build_register_read(kMajorFpga, 4242));
    {
        auto handle = spawn();
        auto copy = handle;
        ASSERT_TRUE(copy.raw_send(raw).has_value());
    }
    ASSERT_TRUE(wait_for_log("register-io actor stopped: all handles dropped"));
    // The line appears once although two handles were dropped: the end belongs to the actor, not
    // to each handle.
    EXPECT_EQ(capture_.count(Level::debug, kActorTarget,
                             "register-io actor stopped: all handles dropped"),
              1u);
    ASSERT_TRUE(fpga_.wait_for_received(1));
    EXPECT_EQ(fpga_.received()[0].bytes, raw);
}

TEST_F(RegisterIo, ActorThatCannotOpenItsSocketRefusesEverything) {
    // Two targets that cannot be opened: the first has no port, the second is an IPv6 address
    // while the local end is the IPv4 wildcard 0.0.0.0.
    const std::string targets[] = {"127.0.0.1", "[::1]:9"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        // Drops the previous target's records, so the search below looks at this actor's lines
        // alone.
        capture_.clear();
        auto handle = spawn(target);
        // Likely queued before the actor has given up: answered all the same.
        const auto early = run(handle.read_register(kMajorFpga, 1));
        ASSERT_FALSE(early.has_value());
        EXPECT_EQ(early.error().full(), "register-io actor is not running");

        // The log line ends with the cause of the failure, whose wording is not fixed here. The
        // test therefore matches the text before it and then checks that something follows.
        const std::string line =
            "register-IO actor disabled: cannot open socket 0.0.0.0:0 -> " + target + ": ";
        ASSERT_TRUE(wait_for_log(line));
        const auto records = capture_.records();
        const auto logged = std::find_if(records.begin(), records.end(), [&](const auto& r) {
            return r.message.starts_with(line);
        });
        ASSERT_NE(logged, records.end());
        EXPECT_EQ(logged->level, Level::error);
        EXPECT_EQ(logged->target, kActorTarget);
        EXPECT_GT(logged->message.size(), line.size());  // the cause follows

        // After the actor has given up, each kind of call must return the same error instead of
        // waiting for an answer that cannot come.
        const auto written = run(handle.write_register(kOffset, Bytes(12, 0)));
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().full(), "register-io actor is not running");
        const auto raw = handle.raw_send(Bytes(13, 0));
        ASSERT_FALSE(raw.has_value());
        EXPECT_EQ(raw.error().full(), "register-io actor is not running");
        EXPECT_FALSE(handle.local_endpoint().has_value());
    }
    EXPECT_TRUE(fpga_.received().empty());
}

// A sensor whose port is closed answers with ICMP port unreachable, which a connected
// socket reports on its next send or receive. That is silence, not a socket failure.
TEST_F(RegisterIo, UnreachablePortIsSilenceNotAnError) {
    // Finds a port with no listener: binding to port 0 makes the kernel choose a free one,
    // getsockname reads it back, and closing the socket leaves it unused.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    auto handle = spawn("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

    // The refusal caused by one write can surface on the next send. Several writes in a row
    // therefore check that each succeeds despite the one before it.
    for (int i = 0; i < 3; ++i) {
        const auto written = run(handle.write_register(kOffset, Bytes(12, 0)));
        EXPECT_TRUE(written.has_value()) << written.error().full();
    }
    // The three writes took numbers 1 to 3, so this read is seq 4. It must end as an ordinary
    // timeout rather than with a connection error.
    const auto read = run(handle.read_register(kMajorFpga, 1));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().full(), "no ResponseMessage for seq 4 after 1 attempt");
    // The unanswered read may have left a refusal behind as well, which must not fail this write.
    const auto after = run(handle.write_register(kOffset, Bytes(12, 0)));
    EXPECT_TRUE(after.has_value()) << after.error().full();
    EXPECT_EQ(capture_.count_containing("raw send failed"), 0u);
}

TEST_F(RegisterIo, ConcurrentRequestersEachGetTheirOwnReply) {
    // The fake answers every read with the request's own sequence number.
    fpga_.set_responder([](const contract::Packet& request) {
        const std::uint16_t seq = request.seq();
        // Splits the number into low byte and high byte, so seq 40 becomes 0x28, 0x00. The loop
        // below joins them again in the same order.
        return std::vector<Bytes>{response_to(
            request, {static_cast<std::uint8_t>(seq & 0xFF), static_cast<std::uint8_t>(seq >> 8)})};
    });
    auto handle = spawn();
    // Another thread runs the fixture's context, so requesters and actor may be resumed from
    // different threads.
    std::thread second_runner([this] { context_.run(); });
    constexpr int kRequesters = 40;
    std::vector<std::future<Result<Bytes>>> replies;
    for (int i = 0; i < kRequesters; ++i)
        replies.push_back(
            asio::co_spawn(context_, handle.read_register(kMajorFpga, 3), asio::use_future));
    std::vector<int> seqs;
    for (auto& reply : replies) {
        // The time limit turns a lost reply into a test failure instead of a hang.
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto payload = reply.get();
        ASSERT_TRUE(payload.has_value()) << payload.error().full();
        ASSERT_EQ(payload->size(), 2u);
        seqs.push_back((*payload)[0] | ((*payload)[1] << 8));
    }
    // Requests may enter the queue in an order other than the one they were spawned in, so the
    // numbers are sorted first. Equality with 1 to 40 then shows that no reply was lost, repeated
    // or given to two requesters.
    std::sort(seqs.begin(), seqs.end());
    std::vector<int> expected(kRequesters);
    for (int i = 0; i < kRequesters; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
    EXPECT_EQ(seqs, expected);
    // The context must be stopped before the join, as otherwise run() on the second thread might
    // not return.
    work_.reset();
    context_.stop();
    second_runner.join();
}

// The owner's order at shutdown: stop the runtime, then drop the handles, then the runtime.
TEST(RegisterIoLifetime, HandleDroppedAfterTheRuntimeStoppedEndsCleanly) {
    FakeFpga fpga;
    // The context is owned through a pointer because the test destroys it at a chosen point,
    // before the other locals go.
    auto context = std::make_unique<asio::io_context>();
    // The work guard keeps run() from returning while no operation is pending.
    std::optional work{asio::make_work_guard(*context)};
    std::thread runner([&] { context->run(); });
    std::optional<RegisterIoHandle> handle =
        RegisterIoHandle::spawn(context->get_executor(), fpga.address());
    auto read = asio::co_spawn(*context, handle->read_register(kMajorFpga, 1), asio::use_future);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(read.get().has_value());
    // A request still waiting when the runtime stops is destroyed with it.
    fpga.set_responder([](const contract::Packet&) { return std::vector<Bytes>{}; });
    // A hundred attempts of 50 ms last about five seconds, so this read is still waiting when the
    // runtime stops.
    auto pending =
        asio::co_spawn(*context, handle->read_register(kMajorFpga, 100), asio::use_future);
    // The first datagram was the answered read, the second is the pending read's first attempt.
    // Seeing it means that the actor is in the middle of an exchange.
    ASSERT_TRUE(fpga.wait_for_received(2));
    context->stop();
    runner.join();
    // Nothing runs the context any more, so dropping the last handle must not depend on the actor
    // reacting to it.
    handle.reset();
    work.reset();
    context.reset();
    // Destroying the context destroys the suspended coroutines and with them the promise behind
    // this future. It becomes ready with a broken promise, not a reply, so the test does not call
    // get().
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

// The actor has not started yet (its context is not running): the queue fills up.
TEST(RegisterIoQueue, RawSendOnAFullQueueFailsAtOnceAndQueuedOnesGoOutInOrder) {
    log::Capture capture;
    FakeFpga fpga;
    asio::io_context context;
    auto handle = RegisterIoHandle::spawn(context.get_executor(), fpga.address());

    std::vector<Bytes> queued;
    // Fills every slot. The numbers counting up from 1000 make each datagram distinct, so the
    // later comparison can detect a change of order.
    for (std::size_t i = 0; i < kRequestQueueCapacity; ++i) {
        queued.push_back(
            built(contract::build_register_read(kMajorFpga, static_cast<std::uint16_t>(1000 + i))));
        ASSERT_TRUE(handle.raw_send(queued.back()).has_value()) << i;
    }
    // One more than the capacity is refused immediately, with an error for the caller and a single
    // warning in the log.
    const auto refused = handle.raw_send(Bytes(13, 0));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().full(), "register-io request queue full");
    EXPECT_EQ(capture.count(Level::warn, kActorTarget,
                            "register-io: request queue full, dropping raw send (SDL will retry)"),
              1u);

    // The actor starts only now. No work guard is needed, because the actor's own pending
    // operations keep run() from returning.
    std::thread runner([&] { context.run(); });
    ASSERT_TRUE(fpga.wait_for_received(kRequestQueueCapacity));
    EXPECT_EQ(bytes_of(fpga.received()), queued);
    EXPECT_TRUE(handle.raw_send(Bytes(13, 0)).has_value());  // room again
    ASSERT_TRUE(fpga.wait_for_received(kRequestQueueCapacity + 1));

    // The new actor is spawned before the assignment releases the old handle, so the context does
    // not run out of work between the two.
    handle = RegisterIoHandle::spawn(context.get_executor(), fpga.address());  // old one ends
    { auto gone = std::move(handle); }
    runner.join();  // both actors have ended: nothing keeps the context busy
    EXPECT_EQ(
        capture.count(Level::debug, kActorTarget, "register-io actor stopped: all handles dropped"),
        2u);
}

}  // namespace
}  // namespace halcyn::register_io::testing
