#pragma once
// The simulated FPGA's register file and whitening RAMs, addressed as the register-IO
// requests address them (target, address, word width, count). Holds the push destination,
// the three system_time registers over the FPGA clock, the FPGA's major version and the
// eight whitening-filter RAMs. Used from the control side only, except the clock and the
// whitening RAMs.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/ip/address_v4.hpp>

#include "halcyn_core/error.h"
#include "sensor_sim/fpga_clock.h"
#include "tarsel_interface_contract/datagram_header.h"
#include "tarsel_interface_contract/registers.h"

namespace halcyn::sim {

// What a write changed that the rest of the sensor reacts to.
struct WriteEffect {
    // network.push_dest_ip was written with this address (0.0.0.0: the writer's address).
    std::optional<asio::ip::address_v4> push_destination;
};

class RegisterFile {
  public:
    RegisterFile(FpgaClock& clock, std::uint8_t major_fpga);

    // The data a read request asks for: a register's value (its ceil(width / 8) bytes,
    // little-endian) or `count` RAM words. Registers the host may only write read back what
    // was last written (zero before), which a real FPGA need not do but tests find handy.
    // Fails for an address that holds nothing or a RAM range beyond the RAM's depth.
    Result<std::vector<std::uint8_t>> read(const contract::HeaderFields& request) const;
    // Stores the data of a write request. Fails, storing nothing, for an address that holds
    // nothing, a read-only register, a RAM range beyond the depth, or data of another length
    // than the request's words.
    Result<WriteEffect> write(const contract::HeaderFields& request,
                              std::span<const std::uint8_t> data);

    // The last value written to network.push_dest_ip (0.0.0.0 before any write).
    asio::ip::address_v4 push_dest_ip() const { return push_dest_ip_; }
    // Whitening RAM of receive channel `channel` (0..7), copied. The RAMs may be read from
    // any thread: the stream whitens its background with them.
    std::vector<std::uint8_t> whitening_ram(std::size_t channel) const;
    std::array<std::vector<std::uint8_t>, contract::kWhiteningChannels> whitening_rams() const;
    // Counts the writes to the whitening RAMs, so that a reader knows when to copy them again.
    std::uint64_t whitening_version() const {
        return whitening_version_.load(std::memory_order_acquire);
    }

  private:
    FpgaClock& clock_;
    std::uint8_t major_fpga_;
    asio::ip::address_v4 push_dest_ip_;
    SysTimeBytes set_sys_time_{};
    SysTimeBytes offset_{};
    mutable std::mutex whitening_mutex_;
    std::array<std::vector<std::uint8_t>, contract::kWhiteningChannels> whitening_;
    std::atomic<std::uint64_t> whitening_version_{0};
};

}  // namespace halcyn::sim
