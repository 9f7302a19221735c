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
// Those host times are then read on the simulated FPGA clock, which the host may set and
// correct through the system_time registers (and which starts `fpga_clock_offset_ns` off
// the host clock); untouched, it is the host clock itself.
//
// Control: the heartbeats report the SDL state machine's message status and read-back, and
// ramps flow only while it is in PointCloud. It starts in the state that
// `source.settings.device_state` names (PointCloud by default: streaming at once; Idle:
// heartbeats only until commanded). With a control socket the simulator serves the client's
// register-IO requests (register and whitening-RAM reads and writes, SDL commands) as the
// sensor's FPGA does. New scan settings get a frame pool of their own, generated in the
// background; a PointCloud command with them stays in processing until it is ready.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"
#include "sensor_sim/control_server.h"
#include "sensor_sim/fpga_clock.h"
#include "sensor_sim/frame_plan.h"
#include "sensor_sim/frame_pool.h"
#include "sensor_sim/register_file.h"
#include "sensor_sim/sdl_state_machine.h"
#include "sensor_sim/sim_stats.h"
#include "sensor_sim/whitened_background.h"

namespace halcyn::udp {
class UdpSender;
}

namespace halcyn::sim {

inline constexpr const char* kNetSimulatorTarget = "sensor_sim::net_simulator";

// When a frame's last datagram left: the end of the system call that handed it to the kernel.
// Over loopback the receiver's socket holds the datagram by then, so this is where a
// receiver's frame latency starts.
struct FrameSent {
    std::uint64_t frame = 0;          // stream frame number, 0 = the first frame sent
    std::uint64_t frame_counter = 0;  // the frame counter of its heartbeat
    std::uint64_t datagrams = 0;      // datagrams sent so far, this frame's included
    std::chrono::steady_clock::time_point last_sent{};
    // The FPGA clock's true error when the frame's heartbeat left: its time minus the host
    // wall clock at that instant. None when the heartbeat was lost.
    std::optional<std::int64_t> heartbeat_clock_error_ns;
};

struct NetSimOptions {
    // "IP:PORT": the receiver (unicast) or the multicast group. May be empty when following
    // the push destination: nothing is sent before its first write.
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
    // At the frame or duration limit, one more frame of its heartbeat alone, free of every
    // fault, so that a receiver hands on everything it still holds (a heartbeat flushes its
    // batch) and a client's counts can be compared with the simulator's to the last message.
    bool closing_heartbeat = false;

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

    // Called on the sending thread after each frame whose datagrams have all been sent or
    // lost, and of which at least one was sent; not for a frame cut short by a stop. It holds
    // up the stream while it runs, so it should only note the record.
    std::function<void(const FrameSent&)> on_frame_sent;

    // The command and register channel: "IP:PORT" to serve on (port 0: the system picks, see
    // control_endpoint()); empty: no control socket.
    std::string control_bind;
    // Follow network.push_dest_ip: once it is written, stream to the writer's address (value
    // 0.0.0.0, "stream back to the last sender") or to the group written (a multicast
    // address), at this port. Needs a control socket. Unset: always stream to `destination`.
    std::optional<std::uint16_t> follow_push_dest_port;
    // FPGA clock minus host clock until the host sets the FPGA clock.
    std::int64_t fpga_clock_offset_ns = 0;
    // How much faster the FPGA clock runs than the host's, in parts per million (negative:
    // slower); the error grows by this many ns per ms from the start and from every set.
    double fpga_clock_drift_ppm = 0.0;
    std::uint8_t major_fpga = 1;  // yaml_version.major_fpga
    SdlPolicy sdl_policy;
    ResponseDrops response_drops;
    // After this many frames the heartbeat frame counter (and the ramp and cycle counters)
    // start again from the first frame's, once, as when the sensor restarts its stream.
    std::optional<std::uint64_t> counter_reset_after_frames;
    // The sensor looks into its covered calibration window: every peak record reports its
    // background after whitening with the whitening RAMs as they stand at the frame start
    // (see whitened_background.h), whatever the scene.
    std::optional<BackgroundModel> whitened_background;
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
    // The stream's local address (unspecified while there is nowhere to stream to).
    asio::ip::udp::endpoint local_endpoint() const;
    // Where the stream goes (unspecified while nowhere).
    asio::ip::udp::endpoint destination() const;
    // The control socket's address; none without one.
    std::optional<asio::ip::udp::endpoint> control_endpoint() const;
    // The pool in use: swapped for another when the scan settings change while running.
    const FramePool& pool() const { return pool_; }
    const NetSimOptions& options() const { return options_; }
    const FpgaClock& fpga_clock() const { return clock_; }
    // The SDL block the next heartbeat reports, as far as decided.
    SdlEcho sdl_echo() const { return sdl_.echo(); }
    // The whitening RAM of receive channel `channel` as the host last wrote it.
    std::vector<std::uint8_t> whitening_ram(std::size_t channel) const {
        return registers_.whitening_ram(channel);
    }

  private:
    NetworkSimulator(NetSimOptions options, std::unique_ptr<udp::UdpSender> sender, FramePool pool);
    Result<> open_control();
    void publish(const SimStats& stats);
    void on_push_dest(asio::ip::address_v4 value, const asio::ip::udp::endpoint& writer);
    // On the stream thread: moves the stream to a newly written push destination.
    void follow_destination();
    std::uint64_t render_index(std::uint64_t frame) const;

    NetSimOptions options_;
    mutable std::mutex sender_mutex_;  // for readers on other threads; the stream thread writes
    std::unique_ptr<udp::UdpSender> sender_;
    FramePool pool_;
    ScanSettings pool_settings_;
    bool ran_ = false;

    FpgaClock clock_;
    RegisterFile registers_;                        // the control thread's
    std::optional<WhitenedBackground> background_;  // the stream thread's
    SdlStateMachine sdl_;
    std::mutex push_mutex_;
    std::optional<asio::ip::udp::endpoint> pushed_destination_;
    std::atomic<bool> push_pending_{false};

    mutable std::mutex stats_mutex_;
    SimStats stats_;

    // Serves until the simulator goes; it calls back into the members above.
    std::unique_ptr<ControlServer> control_;
    std::jthread thread_;
    std::optional<Result<SimStats>> result_;
};

}  // namespace halcyn::sim
