// The simulator's command and register channel, driven from a plain UDP socket as a client's
// register-IO actor drives it: register and RAM requests, SDL commands answered in the
// heartbeats, the per-test policies, the push destination and the FPGA clock.
#include <chrono>
#include <functional>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "halcyn_core/bytes.h"
#include "sensor_sim/net_simulator.h"
#include "tarsel_interface_contract/request_builders.h"
#include "tests/control_client.h"
#include "tests/loopback_listener.h"
#include "tests/stream_watch.h"

namespace halcyn::sim {
namespace {

using namespace std::chrono_literals;
using contract::SdlCommand;
using testing::Bytes;
using testing::ControlClient;
using testing::eventually;
using testing::in_state;
using testing::LoopbackListener;
using testing::readback;
using testing::Seen;
using testing::StreamWatch;
namespace regs = contract::registers;

// Raw codes as the heartbeats carry them: the first pair is compared with device_state_raw(), the
// second with sdl_status_raw(). in_state takes one of each, so in_state(kPointCloud, kProcessing)
// asks for a heartbeat still in the old state while a command is pending.
constexpr std::uint8_t kIdle = 6, kPointCloud = 7;
constexpr std::uint8_t kProcessing = 1, kApplied = 3;
// A fixed start time for small_stream, in nanoseconds, so that a test can work out the timestamp a
// frame is due to carry instead of asking the host clock.
constexpr std::uint64_t kStartNs = 1'800'000'000'000'000'000ull;

// 20 fps (2720 ramps, 50 ms apart) at half the sensor's pace: the fastest frame rate a
// command may ask for, slow enough for a test listener to keep up with.
NetSimOptions controlled_stream(std::string destination) {
    NetSimOptions o;
    o.destination = std::move(destination);
    // The raw frame rate counts half frames per second: 40 is 20 fps, 32 is 16 fps, 20 is 10 fps.
    // At rate 0.5 the 50 ms between two heartbeats take about 100 ms of real time.
    o.source.settings.frame_rate_raw = 40;
    o.source.scene = box_before_wall({}, 12.0f, 0.0f);
    o.pool_frames = 2;
    o.rate = 0.5;
    // Port 0 lets the system pick a free port, so simulators can run side by side. Tests learn the
    // real one from control_endpoint().
    o.control_bind = "127.0.0.1:0";
    return o;
}

// A failed create is recorded with its error text but does not end the test, as EXPECT works in a
// helper that returns a value. The caller gets null and must ASSERT on the pointer before using
// it.
std::unique_ptr<NetworkSimulator> make(NetSimOptions options) {
    auto simulator = NetworkSimulator::create(std::move(options));
    EXPECT_TRUE(simulator.has_value()) << (simulator ? "" : simulator.error().full());
    return simulator ? std::move(*simulator) : nullptr;
}

// Tests vary the state, the frame rate and the field of view; the other codes stay fixed. hfov is
// in tenths of a degree, so 450 is 45 degrees. The default frame rate matches controlled_stream,
// so command(kIdle) leaves the ramps per frame as they were.
SdlCommand command(std::uint8_t state, std::uint8_t frame_rate = 40, std::uint16_t hfov = 450) {
    return SdlCommand::from_codes(state, frame_rate, hfov, 0, 60, 2, 1);
}

// The part of a command that a heartbeat's readback is compared with. The command's raw bytes must
// number at least eight, since copy_n does not check.
std::array<std::uint8_t, 8> first_eight(const SdlCommand& c) {
    std::array<std::uint8_t, 8> out{};
    std::copy_n(c.raw().begin(), 8, out.begin());
    return out;
}

TEST(ControlChannel, RegisterReadsEchoTheSequenceNumberAndCarryTheValue) {
    // The stream is not started in this test, so the destination is a mere placeholder; the
    // control channel answers from creation on.
    auto simulator = make(controlled_stream("127.0.0.1:9"));
    ASSERT_TRUE(simulator);
    ASSERT_TRUE(simulator->control_endpoint().has_value());
    EXPECT_NE(simulator->control_endpoint()->port(), 0);
    ControlClient client(*simulator->control_endpoint());

    // A write is stored and not answered: the first answer is the read's.
    client.send(*contract::build_register_write(regs::kPushDestIp, Bytes{10, 1, 2, 3}, 7));
    // Kept in a variable because its header bytes are compared with the answer's below.
    const auto read = *contract::build_register_read(regs::kPushDestIp, 0x1234);
    client.send(read);
    auto response = client.receive();
    ASSERT_TRUE(response.has_value());
    // Opcode 3, the request's header bytes (seq 0x1234 among them), the value, a trailer.
    Bytes expected_header(read.begin() + 1, read.begin() + contract::kHeaderSize);
    EXPECT_EQ((*response)[0], contract::opcode::kResponseMessage);
    // The comparison starts at byte 1 because byte 0 is the opcode, the one header byte in which a
    // request and its answer differ.
    EXPECT_EQ(Bytes(response->begin() + 1, response->begin() + contract::kHeaderSize),
              expected_header);
    auto parsed = contract::parse(*response);
    ASSERT_TRUE(parsed.has_value());
    std::optional<contract::Packet> packet = *parsed;
    EXPECT_EQ(packet->seq(), 0x1234);
    EXPECT_EQ(std::get<contract::ResponseMessage>(packet->payload).payload, (Bytes{10, 1, 2, 3}));
    // The checksum covers the whole datagram except its last two bytes, which hold the checksum
    // itself.
    EXPECT_EQ(packet->crc, contract::crc16(std::span(*response).first(response->size() - 2)));

    // 0xFFFF is the largest 16-bit sequence number, so a counter kept in fewer bits or treated as
    // signed would show here.
    client.send(*contract::build_register_read(regs::kMajorFpga, 0xFFFF));
    packet = client.receive_packet();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->seq(), 0xFFFF);
    EXPECT_EQ(std::get<contract::ResponseMessage>(packet->payload).payload, Bytes{1});

    // The clock: set in 2020, read back as running on from there.
    const std::uint64_t set_to = 1'600'000'000'000'000'000ull;
    const SysTimeBytes set = FpgaClock::encode_time(set_to);
    // Taken before the write is sent, while `after` is taken once the answer is in, so the two
    // enclose the whole time the clock can have run. If they lie 3 ms apart, the value read back
    // may be at most 3 ms past set_to.
    const std::uint64_t before = FpgaClock::host_now_ns();
    client.send(
        *contract::build_register_write(regs::kSetSysTime, Bytes(set.begin(), set.end()), 8));
    client.send(*contract::build_register_read(regs::kInternalSysTime, 9));
    packet = client.receive_packet();
    const std::uint64_t after = FpgaClock::host_now_ns();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->seq(), 9);
    const Bytes& now = std::get<contract::ResponseMessage>(packet->payload).payload;
    // This has to end the test on a mismatch: the copy below writes as many bytes as arrived into
    // a fixed-size array.
    ASSERT_EQ(now.size(), 12u);
    SysTimeBytes raw{};
    std::copy(now.begin(), now.end(), raw.begin());
    EXPECT_GE(FpgaClock::decode_time(raw), set_to);
    EXPECT_LE(FpgaClock::decode_time(raw), set_to + (after - before));

    // Writes get no answer to wait for, so their counter is polled. The two are the push
    // destination and the clock; the three reads are the push destination, the FPGA version and
    // the clock.
    EXPECT_TRUE(eventually([&] { return simulator->stats().control.writes == 2; }));
    const ControlStats stats = simulator->stats().control;
    EXPECT_EQ(stats.reads, 3u);
    EXPECT_EQ(stats.refused, 0u);
}

TEST(ControlChannel, RamWrittenInChunksReadsBack) {
    auto simulator = make(controlled_stream("127.0.0.1:9"));
    ASSERT_TRUE(simulator);
    ControlClient client(*simulator->control_endpoint());
    const auto& ram = contract::kWhiteningFilterWeights[3];
    Bytes mask(4096);
    // The pattern repeats after 256 bytes (7, 38, 69 and so on, modulo 256). A chunk of 1459 is
    // not a multiple of that, so a chunk stored at the wrong chunk offset would not match.
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(i * 31 + 7);
    // As a bulk write sends it: 1459, 1459 and 1178 words.
    std::uint16_t seq = 100;
    for (std::size_t offset = 0; offset < mask.size(); offset += 1459) {
        // The last chunk takes what is left: 4096 - 2918 = 1178. A word of this RAM is one byte,
        // so the same number serves as word count and as length of the span.
        const std::size_t words = std::min<std::size_t>(1459, mask.size() - offset);
        client.send(*contract::build_ram_write(ram, static_cast<std::uint16_t>(offset),
                                               std::span(mask).subspan(offset, words), seq++));
    }
    Bytes back;
    for (std::size_t offset = 0; offset < mask.size(); offset += 1459) {
        const auto words = static_cast<std::uint16_t>(std::min<std::size_t>(1459, 4096 - offset));
        // Each read waits for its answer before the next goes out. The sequence numbers run on
        // from the writes, 103 to 105, and seq moves on only after the answer has been compared
        // with it.
        client.send(*contract::build_ram_read(ram, static_cast<std::uint16_t>(offset), words, seq));
        auto packet = client.receive_packet();
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->seq(), seq++);
        const Bytes& data = std::get<contract::ResponseMessage>(packet->payload).payload;
        EXPECT_EQ(data.size(), words);
        back.insert(back.end(), data.begin(), data.end());
    }
    EXPECT_EQ(back, mask);
    // The neighbouring RAM is untouched.
    client.send(*contract::build_ram_read(contract::kWhiteningFilterWeights[4], 0, 4, 1));
    auto other = client.receive_packet();
    ASSERT_TRUE(other.has_value());
    // With parentheses this is four bytes of value 0; braces would make it the two bytes 4 and 0.
    EXPECT_EQ(std::get<contract::ResponseMessage>(other->payload).payload, Bytes(4, 0));
}

TEST(ControlChannel, RequestsForNothingGetNoAnswer) {
    auto simulator = make(controlled_stream("127.0.0.1:9"));
    ASSERT_TRUE(simulator);
    ControlClient client(*simulator->control_endpoint());
    // A made-up descriptor, marked readable and writable, so that the request can be built and it
    // is the simulator that has to turn it down.
    const contract::RegisterDescriptor nowhere{"nowhere", "test", true, true, 0x0777, 32, 1};
    client.send(*contract::build_register_read(nowhere, 5));
    // Two words from offset 4095 end one word past a RAM of 4096 words, so the request is refused
    // as a whole and not answered with the one word that exists.
    client.send(*contract::build_ram_read(contract::kWhiteningFilterWeights[0], 4095, 2, 6));
    client.send(Bytes{0x0e, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});  // no opcode
    client.send(*contract::build_register_read(regs::kMajorFpga, 7));
    // Answers come in request order: had the others been answered, they would come first.
    auto packet = client.receive_packet();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->seq(), 7);
    // No polling is needed: the answer to the last request has arrived, and requests are handled
    // in order, so the three before it have been counted.
    EXPECT_EQ(simulator->stats().control.refused, 3u);
}

TEST(ControlChannel, DroppedResponsesLeaveTheRetryToSucceed) {
    NetSimOptions options = controlled_stream("127.0.0.1:9");
    options.response_drops.first = 2;
    // make takes its options by value, so this passes a copy and `options` can be changed and used
    // again below.
    auto simulator = make(options);
    ASSERT_TRUE(simulator);
    ControlClient client(*simulator->control_endpoint());
    // A client's read of seq 1 loses its first two answers; the third attempt gets one.
    const auto read = *contract::build_register_read(regs::kMajorFpga, 1);
    // All three attempts are sent at once instead of after timeouts. They are the same datagram,
    // so the single answer that gets through carries seq 1 whichever attempt it belongs to.
    for (int attempt = 0; attempt < 3; ++attempt) client.send(read);
    auto packet = client.receive_packet();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->seq(), 1);
    // A read counts even when its answer is dropped: three reads, two answers lost, one delivered.
    EXPECT_EQ(simulator->stats().control.reads, 3u);
    EXPECT_EQ(simulator->stats().control.responses_dropped, 2u);

    // With probability 1 every answer is lost.
    options.response_drops = {0, 1.0, 1};
    auto lossy = make(options);
    ASSERT_TRUE(lossy);
    ControlClient lossy_client(*lossy->control_endpoint());
    for (std::uint16_t seq = 0; seq < 4; ++seq)
        lossy_client.send(*contract::build_register_read(regs::kMajorFpga, seq));
    // No answer will come, so the test watches the counter; receive() would sit out its ten-second
    // limit.
    EXPECT_TRUE(eventually([&] { return lossy->stats().control.reads == 4; }));
    EXPECT_EQ(lossy->stats().control.responses_dropped, 4u);
}

TEST(ControlChannel, IdleStopsTheRampsAndPointCloudResumesThem) {
    // The listener comes first because its address, with the port it was given, goes into the
    // simulator's options.
    auto listener = LoopbackListener::unicast();
    auto simulator = make(controlled_stream(listener->address()));
    ASSERT_TRUE(simulator);
    ControlClient client(*simulator->control_endpoint());
    ASSERT_TRUE(simulator->start().has_value());
    StreamWatch watch(*listener);

    // Streaming in PointCloud from the start.
    const auto first = watch.heartbeat(0, in_state(kPointCloud, kApplied));
    ASSERT_TRUE(first.has_value());
    // Positions index watch.seen() and a search includes its starting position, hence the + 1 to
    // get past the heartbeat already found.
    const auto second = watch.any_heartbeat(*first + 1);
    ASSERT_TRUE(second.has_value());
    // The heartbeat takes the place of the frame's first ramp, so a frame of 2720 ramps leaves
    // 2719 between two heartbeats. A lost datagram would lower the count.
    EXPECT_EQ(watch.ramps_between(*first, *second).size(), 2719u);

    client.send(command(kIdle).to_datagram(1));
    // The stream began in PointCloud, so a heartbeat in Idle can only come from the command just
    // sent.
    const auto idle = watch.heartbeat(*second, in_state(kIdle, kApplied));
    ASSERT_TRUE(idle.has_value());
    EXPECT_EQ(readback(watch.seen()[*idle].message), first_eight(command(kIdle)));
    // Two more heartbeats are awaited so that the check for ramps spans two whole frame periods in
    // Idle.
    const auto idle_next = watch.any_heartbeat(*idle + 1);
    ASSERT_TRUE(idle_next.has_value());
    const auto idle_later = watch.any_heartbeat(*idle_next + 1);
    ASSERT_TRUE(idle_later.has_value());
    EXPECT_TRUE(watch.ramps_between(*idle, *idle_later).empty());  // heartbeats only
    EXPECT_EQ(watch.seen()[*idle_later].message.device_state_raw(), kIdle);

    client.send(command(kPointCloud).to_datagram(2));
    const auto scanning = watch.heartbeat(*idle_later, in_state(kPointCloud, kApplied));
    ASSERT_TRUE(scanning.has_value());
    EXPECT_EQ(readback(watch.seen()[*scanning].message), first_eight(command(kPointCloud)));
    const auto after = watch.any_heartbeat(*scanning + 1);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(watch.ramps_between(*scanning, *after).size(), 2719u);

    simulator->stop();
    const auto stats = simulator->wait();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();
    // Two commands were sent and both were seen applied above; the remaining counters must stay at
    // zero.
    EXPECT_EQ(stats->control.sdl, (SdlCounters{2, 2, 0, 0}));
}

TEST(ControlChannel, StartedIdleTheDefaultSettingsStreamWholeFramesOnceCommanded) {
    auto listener = LoopbackListener::unicast();
    NetSimOptions options = controlled_stream(listener->address());
    // This replaces the whole settings object, the frame rate from controlled_stream included, so
    // device_state has to be set after it.
    options.source.settings = SensorSettings{};  // 10 fps, 45 deg, centre 0, 6 GHz
    options.source.settings.device_state = kIdle;
    auto simulator = make(options);
    ASSERT_TRUE(simulator);
    ControlClient client(*simulator->control_endpoint());
    ASSERT_TRUE(simulator->start().has_value());
    StreamWatch watch(*listener);

    const auto idle = watch.heartbeat(0, in_state(kIdle, kApplied));
    ASSERT_TRUE(idle.has_value());
    const auto idle_next = watch.any_heartbeat(*idle + 1);
    ASSERT_TRUE(idle_next.has_value());
    EXPECT_TRUE(watch.ramps_between(*idle, *idle_next).empty());

    // As a client does it: the settings in Idle, then PointCloud.
    client.send(command(kIdle, 20).to_datagram(1));
    ASSERT_TRUE(watch.heartbeat(*idle_next, [](const auto& h) {
        return h.device_state_raw() == kIdle && h.frame_rate_raw() == 20 && h.sdl_status_raw() == 3;
    }));
    client.send(command(kPointCloud, 20).to_datagram(2));
    const auto scanning = watch.heartbeat(*idle_next, in_state(kPointCloud, kApplied));
    ASSERT_TRUE(scanning.has_value());
    const auto next = watch.any_heartbeat(*scanning + 1);
    ASSERT_TRUE(next.has_value());
    const auto ramps = watch.ramps_between(*scanning, *next);
    ASSERT_FALSE(ramps.empty());
    EXPECT_EQ(ramps.back(), 5791);  // 5792 ramps per frame at 10 fps, the heartbeat's first
    // Together with the last index this shows a complete frame: ramps 1 to 5791 are exactly 5791
    // values.
    EXPECT_EQ(ramps.size(), 5791u);
    simulator->stop();
    EXPECT_TRUE(simulator->wait().has_value());
}

TEST(ControlChannel, NewScanSettingsGetFramesOfTheirOwn) {
    auto listener = LoopbackListener::unicast();
    auto simulator = make(controlled_stream(listener->address()));
    ASSERT_TRUE(simulator);
    ControlClient client(*simulator->control_endpoint());
    ASSERT_TRUE(simulator->start().has_value());
    StreamWatch watch(*listener);

    // 16 fps, 30 deg: 3488 ramps per frame instead of 2720.
    client.send(command(kIdle, 32, 300).to_datagram(1));
    const auto idle = watch.heartbeat(0, in_state(kIdle, kApplied));
    ASSERT_TRUE(idle.has_value());
    EXPECT_EQ(readback(watch.seen()[*idle].message), first_eight(command(kIdle, 32, 300)));
    client.send(command(kPointCloud, 32, 300).to_datagram(2));
    const auto scanning = watch.heartbeat(*idle, in_state(kPointCloud, kApplied));
    ASSERT_TRUE(scanning.has_value());
    const auto& heartbeat = watch.seen()[*scanning].message;
    EXPECT_EQ(heartbeat.frame_rate_raw(), 32);
    EXPECT_EQ(heartbeat.hfov_raw(), 300);
    const auto next = watch.any_heartbeat(*scanning + 1);
    ASSERT_TRUE(next.has_value());
    const auto ramps = watch.ramps_between(*scanning, *next);
    // 3488 less the heartbeat's own. A frame still built for the old settings would give 2719
    // here.
    EXPECT_EQ(ramps.size(), 3487u);
    ASSERT_FALSE(ramps.empty());
    EXPECT_EQ(ramps.back(), 3487);
    simulator->stop();
    EXPECT_TRUE(simulator->wait().has_value());
}

TEST(ControlChannel, AStaticLineStreamsItsShortFrames) {
    auto listener = LoopbackListener::unicast();
    auto simulator = make(controlled_stream(listener->address()));
    ASSERT_TRUE(simulator);
    ControlClient client(*simulator->control_endpoint());
    ASSERT_TRUE(simulator->start().has_value());
    StreamWatch watch(*listener);

    // HFOV 0 with the line-rate sentinel: 64 ramps per line at 900 lines per second.
    client.send(command(kIdle, 170, 0).to_datagram(1));
    const auto idle = watch.heartbeat(0, in_state(kIdle, kApplied));
    ASSERT_TRUE(idle.has_value());
    client.send(command(kPointCloud, 170, 0).to_datagram(2));
    const auto scanning = watch.heartbeat(*idle, in_state(kPointCloud, kApplied));
    ASSERT_TRUE(scanning.has_value());
    const auto next = watch.any_heartbeat(*scanning + 1);
    ASSERT_TRUE(next.has_value());
    // 170 is a sentinel and not a rate in half frames per second; the heartbeat has to repeat it
    // unchanged.
    EXPECT_EQ(watch.seen()[*next].message.frame_rate_raw(), 170);
    EXPECT_EQ(watch.seen()[*next].message.hfov_raw(), 0);
    const auto ramps = watch.ramps_between(*scanning, *next);
    // One line is one frame here, so 64 ramps leave 63 after the heartbeat. ASSERT ends the test
    // on an empty list before back() is called on it.
    ASSERT_EQ(ramps.size(), 63u);
    EXPECT_EQ(ramps.back(), 63);
    simulator->stop();
    EXPECT_TRUE(simulator->wait().has_value());
}

TEST(ControlChannel, PoliciesShowInTheHeartbeats) {
    {
        // Each block builds its own listener and simulator, which are gone before the next begins,
        // so no policy or counter carries over. The trace text names the block in a failure
        // message.
        SCOPED_TRACE("the first command rejected as an invalid transition, the retry applied");
        auto listener = LoopbackListener::unicast();
        NetSimOptions options = controlled_stream(listener->address());
        // This 6 is a command status and unrelated to kIdle, which has the same number in the
        // device state field. A rejected command shows as status 6 with the state still
        // PointCloud.
        options.sdl_policy.reject_status = 6;
        options.sdl_policy.reject_count = 1;
        auto simulator = make(options);
        ASSERT_TRUE(simulator);
        ControlClient client(*simulator->control_endpoint());
        ASSERT_TRUE(simulator->start().has_value());
        StreamWatch watch(*listener);
        client.send(command(kIdle).to_datagram(1));
        const auto rejected = watch.heartbeat(0, in_state(kPointCloud, 6));
        ASSERT_TRUE(rejected.has_value());
        client.send(command(kIdle).to_datagram(2));
        EXPECT_TRUE(watch.heartbeat(*rejected, in_state(kIdle, kApplied)).has_value());
    }
    {
        SCOPED_TRACE("ignored: the heartbeats go on as before");
        auto listener = LoopbackListener::unicast();
        NetSimOptions options = controlled_stream(listener->address());
        options.sdl_policy.ignore = true;
        auto simulator = make(options);
        ASSERT_TRUE(simulator);
        ControlClient client(*simulator->control_endpoint());
        ASSERT_TRUE(simulator->start().has_value());
        StreamWatch watch(*listener);
        client.send(command(kIdle).to_datagram(1));
        // An ignored command leaves no mark in the heartbeats, so the counter tells when it has
        // been handled. Only heartbeats found from this point on say something about its effect.
        ASSERT_TRUE(eventually([&] { return simulator->stats().control.sdl.ignored == 1; }));
        const std::size_t from = watch.seen().size();
        const auto a = watch.any_heartbeat(from);
        ASSERT_TRUE(a.has_value());
        const auto b = watch.any_heartbeat(*a + 1);
        ASSERT_TRUE(b.has_value());
        for (auto i : {*a, *b})
            EXPECT_TRUE(in_state(kPointCloud, kApplied)(watch.seen()[i].message));
        EXPECT_EQ(watch.ramps_between(*a, *b).size(), 2719u);
    }
    {
        SCOPED_TRACE("late: in processing before applied");
        auto listener = LoopbackListener::unicast();
        NetSimOptions options = controlled_stream(listener->address());
        // Heartbeats come about 100 ms apart, so a delay of a second leaves several that show the
        // old state together with kProcessing.
        options.sdl_policy.apply_delay = 1s;
        auto simulator = make(options);
        ASSERT_TRUE(simulator);
        ControlClient client(*simulator->control_endpoint());
        ASSERT_TRUE(simulator->start().has_value());
        StreamWatch watch(*listener);
        client.send(command(kIdle).to_datagram(1));
        const auto processing = watch.heartbeat(0, in_state(kPointCloud, kProcessing));
        ASSERT_TRUE(processing.has_value());
        EXPECT_TRUE(watch.heartbeat(*processing, in_state(kIdle, kApplied)).has_value());
    }
}

TEST(ControlChannel, FollowsThePushDestinationToTheWriterAndToAGroup) {
    const std::string group = "239.255.41.19";
    auto listener = LoopbackListener::multicast(group, 0);  // also takes unicast to its port
    NetSimOptions options = controlled_stream("");
    // The register holds four address bytes and no port, so the port to stream to comes from this
    // option.
    options.follow_push_dest_port = listener->port();
    auto simulator = make(options);
    ASSERT_TRUE(simulator);
    ControlClient client(*simulator->control_endpoint());
    ASSERT_TRUE(simulator->start().has_value());

    // Nowhere to stream to yet: the stream runs, but nothing leaves.
    ASSERT_TRUE(eventually([&] { return simulator->stats().unaddressed > 0; }));
    // Datagrams without a destination are counted as unaddressed and not as sent, which the final
    // comparison with the listener's count relies on.
    EXPECT_EQ(simulator->stats().datagrams, 0u);

    // 0.0.0.0: "stream back to the last sender".
    client.send(*contract::build_register_write(regs::kPushDestIp, Bytes{0, 0, 0, 0}, 1));
    ASSERT_TRUE(eventually([&] { return listener->count() > 0; }));
    EXPECT_EQ(simulator->destination(),
              asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), listener->port()));

    const auto octets = asio::ip::make_address_v4(group).to_bytes();
    client.send(
        *contract::build_register_write(regs::kPushDestIp, Bytes(octets.begin(), octets.end()), 2));
    ASSERT_TRUE(eventually(
        [&] { return simulator->destination().address() == asio::ip::make_address_v4(group); }));
    // The listener takes both unicast and group datagrams, so its count alone cannot tell them
    // apart. Asking for more than 100 further ones keeps a few stragglers sent to the old address
    // from passing the check.
    const std::size_t before = listener->count();
    EXPECT_TRUE(eventually([&] { return listener->count() > before + 100; }));
    simulator->stop();
    const auto stats = simulator->wait();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();
    // Whatever was sent to either destination, first the loopback address and then the group, must
    // have reached the one listener.
    EXPECT_EQ(listener->wait_for(stats->datagrams).size(), stats->datagrams);
}

TEST(ControlChannel, WithoutFollowingThePushDestinationTheStreamStays) {
    auto listener = LoopbackListener::unicast();
    auto simulator = make(controlled_stream(listener->address()));
    ASSERT_TRUE(simulator);
    const auto destination = simulator->destination();
    ControlClient client(*simulator->control_endpoint());
    client.send(*contract::build_register_write(regs::kPushDestIp, Bytes{0, 0, 0, 0}, 1));
    // Waiting here makes sure the write was handled before the stream starts. The same write
    // redirects the stream in the test above, where follow_push_dest_port is set.
    ASSERT_TRUE(eventually([&] { return simulator->stats().control.writes == 1; }));
    ASSERT_TRUE(simulator->start().has_value());
    ASSERT_TRUE(eventually([&] { return listener->count() > 0; }));
    EXPECT_EQ(simulator->destination(), destination);
    simulator->stop();
    EXPECT_TRUE(simulator->wait().has_value());
}

// 40 fps frames (25 ms apart) at half speed, as the plain stream tests use.
NetSimOptions small_stream(std::string destination) {
    NetSimOptions o;
    o.destination = std::move(destination);
    // 80 is 40 fps in half frames. No control address is set here, so a test that needs the
    // channel sets control_bind itself.
    o.source.settings.frame_rate_raw = 80;
    o.source.scene = box_before_wall({}, 12.0f, 0.0f);
    o.pool_frames = 4;
    o.rate = 0.5;
    o.start_time_ns = kStartNs;
    return o;
}

TEST(ControlChannel, TheFrameCounterJumpsBackOnce) {
    auto listener = LoopbackListener::unicast();
    NetSimOptions options = small_stream(listener->address());
    options.frames = 6;
    options.counter_reset_after_frames = 3;
    auto simulator = make(options);
    ASSERT_TRUE(simulator);
    // The run ends by itself after six frames. The listener has been collecting since before it
    // began, so the watch can be created afterwards.
    const auto stats = simulator->run();
    ASSERT_TRUE(stats.has_value()) << stats.error().full();
    StreamWatch watch(*listener);
    ASSERT_TRUE(eventually([&] { return watch.seen().size() == stats->datagrams; }));
    std::vector<std::uint64_t> counters;
    for (const Seen& s : watch.seen())
        if (s.heartbeat) counters.push_back(s.message.total_frame_count());
    // Counting starts at 1000. After three frames it falls back to 1000, and the other three reach
    // 1002, where an unbroken count would have ended at 1005.
    EXPECT_EQ(counters, (std::vector<std::uint64_t>{1000, 1001, 1002, 1000, 1001, 1002}));
    EXPECT_EQ(stats->first_heartbeat_frame, 1000u);
    EXPECT_EQ(stats->last_heartbeat_frame, 1002u);
}

// Heartbeat and ramp timestamps are FPGA clock time: the host's when nothing was set, off by
// the configured offset, and moved by what the host writes into the offset register.
TEST(ControlChannel, StreamTimestampsFollowTheFpgaClock) {
    auto listener = LoopbackListener::unicast();
    NetSimOptions options = small_stream(listener->address());
    options.fpga_clock_offset_ns = 5'000'000'000;
    options.control_bind = "127.0.0.1:0";
    auto simulator = make(options);
    ASSERT_TRUE(simulator);
    ControlClient client(*simulator->control_endpoint());
    ASSERT_TRUE(simulator->start().has_value());
    StreamWatch watch(*listener);
    // Makes sure that a heartbeat with the configured offset alone is seen before the register is
    // written.
    ASSERT_TRUE(watch.any_heartbeat(0).has_value());

    const std::uint64_t one_second = 1'000'000'000;
    Bytes offset(12);
    // The nanoseconds go into the first eight bytes, lowest byte first: 1'000'000'000 is stored as
    // 00 CA 9A 3B and zeros. The last four bytes stay zero.
    le::store<std::uint64_t>(offset.data(), one_second);
    client.send(*contract::build_register_write(regs::kOffset, offset, 1));
    ASSERT_TRUE(eventually([&] { return simulator->stats().control.writes == 1; }));
    const std::size_t after_write = watch.seen().size();
    const auto later = watch.any_heartbeat(after_write);
    ASSERT_TRUE(later.has_value());
    simulator->stop();
    ASSERT_TRUE(simulator->wait().has_value());

    // Frame k is due 2 k periods (25 ms) after the start, at half speed.
    std::vector<std::uint64_t> deviations;
    for (const Seen& s : watch.seen()) {
        if (!s.heartbeat) continue;
        // The counter starts at 1000, so k is the frame's index from 0.
        const std::uint64_t k = s.message.total_frame_count() - 1000;
        const std::uint64_t stamped =
            s.message.timestamp_seconds() * one_second + s.message.timestamp_nanoseconds();
        // What remains is the clock's offset from host time. For k = 3 the frame is due 2 * 3 * 25
        // = 150 ms after the start; a stamp of start + 5.15 s leaves 5 s.
        deviations.push_back(stamped - (kStartNs + 2 * k * 25'000'000));
    }
    ASSERT_GE(deviations.size(), 2u);
    EXPECT_EQ(deviations.front(), 5 * one_second);
    // The register's second is added to the configured five and does not replace them.
    EXPECT_EQ(deviations.back(), 6 * one_second);
    // Checks the heartbeats in between too: the offset steps from 5 s to 6 s with no other value
    // on the way.
    for (auto d : deviations) EXPECT_TRUE(d == 5 * one_second || d == 6 * one_second) << d;
}

}  // namespace
}  // namespace halcyn::sim
