#pragma once
// A stand-in for the sensor's FPGA on loopback: a plain UDP socket on 127.0.0.1 with a
// thread of its own that records every datagram it gets (with the kernel's receive time)
// and answers through a replaceable responder. Its default responder keeps a register
// file and RAMs: writes land in them, reads are answered from them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarsel_interface_contract/packet.h"

namespace halcyn::register_io::testing {

using Bytes = std::vector<std::uint8_t>;

struct ReceivedDatagram {
    Bytes bytes;
    std::optional<contract::Packet> packet;  // empty when it did not parse
    std::uint64_t kernel_unix_ns = 0;        // when the kernel queued it at the fake

    std::uint8_t opcode() const { return bytes.empty() ? 0 : bytes[0]; }
    contract::HeaderFields header() const { return packet->header_fields(); }
};

// The ResponseMessage answering `request`: its header bytes with opcode 3 and `payload`.
Bytes response_to(const contract::Packet& request, const Bytes& payload);
// A ResponseMessage with an arbitrary sequence number.
Bytes response_with_seq(std::uint16_t seq, const Bytes& payload);

class FakeFpga {
  public:
    // Given a parsed request, returns the datagrams to send back (in order).
    using Responder = std::function<std::vector<Bytes>(const contract::Packet& request)>;

    FakeFpga();
    ~FakeFpga();
    FakeFpga(const FakeFpga&) = delete;
    FakeFpga& operator=(const FakeFpga&) = delete;

    // "127.0.0.1:<port>"
    std::string address() const;
    std::uint16_t port() const { return port_; }

    void set_responder(Responder responder);
    // The model's own answer: applies a WriteRequest, answers a ReadRequest, ignores the rest.
    std::vector<Bytes> serve(const contract::Packet& request);

    std::vector<ReceivedDatagram> received() const;
    // Polls until at least `count` datagrams have arrived; false after `limit`.
    bool wait_for_received(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // The model's memories. A RAM target holds `depth` bytes of word data (zero at first).
    void set_register(std::uint16_t address, Bytes value);
    Bytes ram(std::uint8_t target) const;
    // Applied to every RAM write before it is stored (for simulating writes that do not
    // land as sent).
    void set_ram_write_filter(std::function<void(std::uint16_t address, Bytes& data)> filter);

  private:
    void run();

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    Responder responder_;
    std::vector<ReceivedDatagram> received_;
    std::map<std::uint16_t, Bytes> registers_;
    std::map<std::uint8_t, Bytes> rams_;
    std::function<void(std::uint16_t, Bytes&)> ram_write_filter_;

    std::thread thread_;
};

}  // namespace halcyn::register_io::testing
