// Datagrams a running client loses while the simulated sensor streams at 1x, 2x and 4x its
// real-time rate over loopback, and the same streams into a bare recvmmsg loop: the floor
// the client is held to.
//
// The sensor runs as halcyn-sim in a process of its own, as a real sensor shares nothing
// with the client's process; it reports exactly what it sent (--stats-json). The client is a
// ClientHandle with the default configuration but for its bind address (127.0.0.1, a port the
// system picks), and the benchmark's thread plays the application, polling frames every
// millisecond so that they flow.
//
// Figures, per rate (and again with a "_cap100" suffix for a client whose receiver channel
// holds 100 batches instead of the default 10):
//   receiver_loss_pct_<r>x        datagrams sent that the receiver never counted, % of sent
//   receiver_backpressure_pct_<r>x messages that arrived but were discarded because the
//                                 pipeline's channel was full, % of messages sent (a
//                                 heartbeat datagram is two messages: itself and its ramp)
//   raw_recv_loss_pct_<r>x        datagrams sent that the bare loop never read, % of sent
// Diagnostics (printed, not collected): the kernel's drop count of the receiving socket,
// the receiver's gap count, frames sent and polled, datagrams per recvmmsg call of the bare
// loop.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "tarsel_client/client_handle.h"

namespace {

using namespace std::chrono_literals;
using halcyn::bench::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr double kStreamSeconds = 30.0;
// The receiver's counts have settled when they stay unchanged this long after the stream.
constexpr auto kSettleTime = 300ms;
constexpr auto kSettleLimit = 10s;
constexpr auto kPollStep = 1ms;

// What the simulator reports having sent.
struct SentStats {
    std::uint64_t peaks = 0;
    std::uint64_t heartbeats = 0;
    std::uint64_t datagrams = 0;
    std::uint64_t frames = 0;
    double elapsed_s = 0.0;
};

std::string rate_suffix(std::int64_t rate) {
    return "_" + std::to_string(rate) + "x";
}

std::string stats_path(const char* what, std::int64_t rate) {
    return (std::filesystem::temp_directory_path() /
            ("halcyn_" + std::string(what) + "_" + std::to_string(::getpid()) + "_" +
             std::to_string(rate) + ".json"))
        .string();
}

// Starts halcyn-sim streaming the default scene to 127.0.0.1:`port`.
std::optional<ChildProcess> start_sensor(std::uint16_t port, std::int64_t rate,
                                         const std::string& stats_file, std::string& error) {
    return ChildProcess::spawn(
        {HALCYN_SIM_PATH, "--target", "127.0.0.1:" + std::to_string(port), "--rate",
         std::to_string(rate), "--duration",
         std::to_string(halcyn::bench::stream_seconds(kStreamSeconds)), "--stats-json", stats_file},
        error);
}

std::optional<SentStats> read_sent(ChildProcess& sensor, const std::string& stats_file,
                                   std::string& error) {
    const int code = sensor.wait();
    const std::string text = halcyn::bench::read_file(stats_file);
    std::filesystem::remove(stats_file);
    if (code != 0 || text.empty()) {
        error = "halcyn-sim ended with code " + std::to_string(code);
        return std::nullopt;
    }
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json["error"].is_null()) {
        error = "halcyn-sim: " + (json.is_discarded() ? text : json["error"].dump());
        return std::nullopt;
    }
    return SentStats{json["peaks"]["sent"], json["heartbeats"]["sent"], json["datagrams"],
                     json["frames"], json["elapsed_s"]};
}

// Calls `step` every millisecond until `counts()` has stayed the same for kSettleTime.
template <class Counts, class Step>
void settle(Counts counts, Step step) {
    const auto limit = Clock::now() + kSettleLimit;
    auto last = counts();
    auto since = Clock::now();
    while (Clock::now() - since < kSettleTime && Clock::now() < limit) {
        step();
        std::this_thread::sleep_for(kPollStep);
        if (auto now = counts(); now != last) {
            last = now;
            since = Clock::now();
        }
    }
}

// Datagrams of one kind the receiver took in: it counts every one but the first.
std::uint64_t taken_in(std::uint64_t received, std::uint64_t duplicates, std::uint64_t dropped) {
    const bool any = received + duplicates + dropped > 0;
    return received + duplicates + (any ? 1 : 0);
}

// The default channel between receiver and pipeline holds 10 batches (~5 ms of stream at
// 1x); the figures with "_cap100" show a client configured with 100.
constexpr std::int64_t kDefaultChannelCapacity = 10;

void BM_ClientReceiverLoss(benchmark::State& state) {
    const std::int64_t rate = state.range(0);
    const std::int64_t capacity = state.range(1);
    for (auto _ : state) {
        halcyn::config::TarselConfig config;
        config.receiver.multicast.bind_addr = "127.0.0.1:0";
        config.receiver.channel_capacity = static_cast<std::uint64_t>(capacity);
        auto client = halcyn::client::ClientHandle::create(config);
        if (!client) return state.SkipWithError(client.error().full().c_str());
        if (auto started = (*client)->start(); !started)
            return state.SkipWithError(started.error().full().c_str());
        const std::uint16_t port = (*client)->core().receiver_endpoint()->port();

        std::uint64_t frames_polled = 0;
        auto poll_frames = [&] {
            while ((*client)->try_receive_frame()) ++frames_polled;
        };
        poll_frames();  // subscribes before the first frame

        std::string error;
        const std::string stats_file = stats_path("loss", rate);
        auto sensor = start_sensor(port, rate, stats_file, error);
        if (!sensor) return state.SkipWithError(error.c_str());
        while (!sensor->exited()) {
            poll_frames();
            std::this_thread::sleep_for(kPollStep);
        }
        auto counts = [&] {
            const auto s = (*client)->core().receiver_stats().value();
            return s.dsp_received + s.dsp_duplicates + s.dsp_dropped + s.heartbeats_received +
                   s.backpressure_dropped;
        };
        settle(counts, poll_frames);
        const std::uint64_t kernel_drops = halcyn::bench::socket_drops(port).value_or(0);
        (*client)->stop();
        const auto rx = (*client)->core().receiver_stats().value();

        const auto sent = read_sent(*sensor, stats_file, error);
        if (!sent) return state.SkipWithError(error.c_str());
        const std::uint64_t dsp_in = taken_in(rx.dsp_received, rx.dsp_duplicates, rx.dsp_dropped);
        const std::uint64_t heartbeats_in =
            taken_in(rx.heartbeats_received, rx.heartbeat_duplicates, rx.heartbeats_dropped);
        const double lost = static_cast<double>(sent->peaks - dsp_in) +
                            static_cast<double>(sent->heartbeats - heartbeats_in);
        const double messages = static_cast<double>(sent->peaks + 2 * sent->heartbeats);

        const std::string r =
            rate_suffix(rate) +
            (capacity == kDefaultChannelCapacity ? "" : "_cap" + std::to_string(capacity));
        state.counters["receiver_loss_pct" + r] =
            100.0 * lost / static_cast<double>(sent->peaks + sent->heartbeats);
        state.counters["receiver_backpressure_pct" + r] =
            100.0 * static_cast<double>(rx.backpressure_dropped) / messages;
        state.counters["datagrams_sent" + r] = static_cast<double>(sent->datagrams);
        state.counters["datagrams_lost" + r] = lost;
        state.counters["kernel_socket_drops" + r] = static_cast<double>(kernel_drops);
        state.counters["receiver_gap_dropped" + r] =
            static_cast<double>(rx.dsp_dropped + rx.heartbeats_dropped);
        state.counters["backpressure_messages" + r] = static_cast<double>(rx.backpressure_dropped);
        state.counters["frames_sent" + r] = static_cast<double>(sent->frames);
        state.counters["frames_polled" + r] = static_cast<double>(frames_polled);
        state.counters["stream_rate_dgrams_per_sec" + r] =
            sent->elapsed_s > 0.0 ? static_cast<double>(sent->datagrams) / sent->elapsed_s : 0.0;
    }
}
BENCHMARK(BM_ClientReceiverLoss)
    ->ArgNames({"rate", "channel_capacity"})
    ->ArgsProduct({{1, 2, 4}, {kDefaultChannelCapacity, 100}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A plain socket with the receive buffer the client's stream socket asks for (2 MiB), drained
// by recvmmsg on a thread of its own that only counts.
class BareReceiver {
  public:
    BareReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        timeval wake{0, 100'000};  // to look at the stop request
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake) != 0)
            return;
        port_ = ntohs(address.sin_port);
        const int requested = 2 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &requested, sizeof requested);
        int size = 0;
        socklen_t size_length = sizeof size;
        ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &size_length);
        receive_buffer_ = size;
        reader_ = std::jthread([this](std::stop_token stop) { drain(stop); });
    }
    ~BareReceiver() {
        reader_ = {};
        if (fd_ >= 0) ::close(fd_);
    }

    std::uint16_t port() const { return port_; }
    int receive_buffer() const { return receive_buffer_; }
    std::uint64_t count() const { return count_.load(); }
    // recvmmsg calls that returned datagrams.
    std::uint64_t calls() const { return calls_.load(); }

  private:
    void drain(const std::stop_token& stop) {
        constexpr unsigned kBatch = 64;  // as the stream receiver takes them
        constexpr std::size_t kRoom = 2048;
        std::vector<std::uint8_t> storage(kBatch * kRoom);
        std::vector<iovec> vectors(kBatch);
        std::vector<mmsghdr> headers(kBatch);
        for (unsigned i = 0; i < kBatch; ++i) {
            vectors[i] = {storage.data() + i * kRoom, kRoom};
            headers[i].msg_hdr = {};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        while (!stop.stop_requested()) {
            const int n = ::recvmmsg(fd_, headers.data(), kBatch, MSG_WAITFORONE, nullptr);
            if (n > 0) {
                count_.fetch_add(static_cast<std::uint64_t>(n));
                calls_.fetch_add(1);
            }
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    int receive_buffer_ = 0;
    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> calls_{0};
    std::jthread reader_;
};

void BM_RawRecvmmsgLoss(benchmark::State& state) {
    const std::int64_t rate = state.range(0);
    for (auto _ : state) {
        BareReceiver receiver;
        if (receiver.port() == 0) return state.SkipWithError("cannot open the bare socket");
        std::string error;
        const std::string stats_file = stats_path("raw", rate);
        auto sensor = start_sensor(receiver.port(), rate, stats_file, error);
        if (!sensor) return state.SkipWithError(error.c_str());
        while (!sensor->exited()) std::this_thread::sleep_for(10ms);
        settle([&] { return receiver.count(); }, [] {});
        const std::uint64_t kernel_drops = halcyn::bench::socket_drops(receiver.port()).value_or(0);
        const auto sent = read_sent(*sensor, stats_file, error);
        if (!sent) return state.SkipWithError(error.c_str());
        const double lost = static_cast<double>(sent->datagrams - receiver.count());

        const std::string r = rate_suffix(rate);
        state.counters["raw_recv_loss_pct" + r] =
            100.0 * lost / static_cast<double>(sent->datagrams);
        state.counters["raw_datagrams_lost" + r] = lost;
        state.counters["raw_kernel_socket_drops" + r] = static_cast<double>(kernel_drops);
        state.counters["raw_socket_rcvbuf_bytes"] = receiver.receive_buffer();
        state.counters["raw_datagrams_per_call" + r] =
            static_cast<double>(receiver.count()) /
            static_cast<double>(std::max<std::uint64_t>(receiver.calls(), 1));
    }
}
BENCHMARK(BM_RawRecvmmsgLoss)
    ->ArgName("rate")
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
