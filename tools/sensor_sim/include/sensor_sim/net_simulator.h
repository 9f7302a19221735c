#pragma once
// The simulated sensor on the network: streams the generator's frames over UDP, unicast or
// to a multicast group, paced like the sensor (or faster, or flat out), with faults injected
// on purpose, and counts exactly what it sent.
//
// Timestamps: the stream is stamped as by a sensor whose clock is aligned with the host's.
// Every datagram carries the host wall-clock time at which it is due by the schedule (the
// start time plus its sensor time divided by the rate), so frame timestamps increase by the
// frame period over the rate, match the host clock at any rate, and stay free of the
// sender's wake-up jitter. A flat-out stream keeps the sensor's own spacing (rate 1).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"
#include "sensor_sim/frame_plan.h"
#include "sensor_sim/frame_pool.h"
#include "sensor_sim/sim_stats.h"

namespace halcyn::udp {
class UdpSender;
}

namespace halcyn::sim {

inline constexpr const char* kNetSimulatorTarget = "sensor_sim::net_simulator";

struct NetSimOptions {
    // "IP:PORT": the receiver (unicast) or the multicast group.
    std::string destination;
    bool multicast = false;
    // Local address "IP:PORT" of the sender; empty: "127.0.0.1:0" for multicast (the group's
    // datagrams then leave through the loopback interface), "0.0.0.0:0" for unicast.
    std::string bind_address;
    int multicast_ttl = 1;

    double rate = 1.0;  // 1 = the sensor's real time, 2 = twice as fast, 0 = flat out
    // Ends after this many frames and/or once this much time has passed (checked at frame
    // starts: a paced stream sends the frames that start within the duration); neither:
    // runs until stopped.
    std::optional<std::uint64_t> frames;
    std::optional<double> duration_s;

    PoolSource source;  // scene, settings, signal, seed, first frame counter
    std::size_t pool_frames = 24;
    // Wall-clock time (ns since the Unix epoch) of the first frame's start; 0: the host's
    // wall clock when the run begins.
    std::uint64_t start_time_ns = 0;

    FaultPattern faults;
    // The generator's faults for single frames, by stream frame number (0 = the first).
    std::map<std::uint64_t, FrameFaults> frame_faults;

    std::chrono::nanoseconds chunk = std::chrono::microseconds(500);
    // Datagrams handed to the kernel in one system call at most.
    std::size_t max_batch = 256;
};

class NetworkSimulator {
  public:
    // Checks the options, opens the socket and generates the frame pool.
    static Result<std::unique_ptr<NetworkSimulator>> create(NetSimOptions options);
    ~NetworkSimulator();
    NetworkSimulator(const NetworkSimulator&) = delete;
    NetworkSimulator& operator=(const NetworkSimulator&) = delete;

    // Streams on the caller's thread until the frame or duration limit, or until `stop` is
    // requested (seen within one chunk). A simulator runs once.
    Result<SimStats> run(std::stop_token stop = {});

    // The same on a thread of its own.
    Result<> start();
    void stop();
    // Waits for the thread's end: the final statistics, or the error that ended the run.
    Result<SimStats> wait();

    // The statistics so far (updated after every system call while running).
    SimStats stats() const;
    asio::ip::udp::endpoint local_endpoint() const;
    const FramePool& pool() const { return pool_; }
    const NetSimOptions& options() const { return options_; }

  private:
    NetworkSimulator(NetSimOptions options, std::unique_ptr<udp::UdpSender> sender, FramePool pool);
    void publish(const SimStats& stats);

    NetSimOptions options_;
    std::unique_ptr<udp::UdpSender> sender_;
    FramePool pool_;
    bool ran_ = false;

    mutable std::mutex stats_mutex_;
    SimStats stats_;

    std::jthread thread_;
    std::optional<Result<SimStats>> result_;
};

}  // namespace halcyn::sim
