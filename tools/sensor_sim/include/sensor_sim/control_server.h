#pragma once
// The simulated sensor's command and register channel: a UDP socket that serves the
// client's register-IO requests as the FPGA does. A register or RAM read is answered with a
// ResponseMessage carrying the request's header (and so its sequence number) and the data;
// a write is stored without an answer; an SdlCommand goes to the SDL state machine. Runs on
// a thread of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "halcyn_core/error.h"
#include "sensor_sim/register_file.h"
#include "sensor_sim/sdl_state_machine.h"
#include "sensor_sim/sim_stats.h"
#include "tarsel_interface_contract/packet.h"

namespace halcyn::sim {

inline constexpr const char* kControlTarget = "sensor_sim::control";

// Read responses lost on purpose, as on a lossy link: those to the first `first` read
// requests, then each with `probability`.
struct ResponseDrops {
    std::uint64_t first = 0;
    double probability = 0.0;
    std::uint64_t seed = 1;
};

class ControlServer {
  public:
    // Called on the control thread when network.push_dest_ip is written: the value and the
    // address the write came from.
    using PushDestHandler =
        std::function<void(asio::ip::address_v4 value, const asio::ip::udp::endpoint& writer)>;

    // Binds `bind_address` ("IPv4:PORT", port 0: the system picks) and starts serving.
    static Result<std::unique_ptr<ControlServer>> start(std::string_view bind_address,
                                                        RegisterFile& registers,
                                                        SdlStateMachine& sdl, ResponseDrops drops,
                                                        PushDestHandler on_push_dest);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    asio::ip::udp::endpoint local_endpoint() const { return local_; }
    ControlStats stats() const;

  private:
    ControlServer(RegisterFile& registers, SdlStateMachine& sdl, ResponseDrops drops,
                  PushDestHandler on_push_dest);
    void receive_next();
    void serve(std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& sender);
    void serve_read(const contract::Packet& request, const asio::ip::udp::endpoint& sender);
    void serve_write(const contract::Packet& request, std::span<const std::uint8_t> data,
                     const asio::ip::udp::endpoint& sender);
    bool drop_response();

    RegisterFile& registers_;
    SdlStateMachine& sdl_;
    ResponseDrops drops_;
    std::mt19937_64 drop_rng_;
    std::bernoulli_distribution drop_;
    PushDestHandler on_push_dest_;

    asio::io_context io_;
    asio::ip::udp::socket socket_{io_};
    asio::ip::udp::endpoint local_;
    asio::ip::udp::endpoint sender_;
    std::vector<std::uint8_t> buffer_;

    mutable std::mutex stats_mutex_;
    ControlStats stats_;

    std::thread thread_;
};

}  // namespace halcyn::sim
