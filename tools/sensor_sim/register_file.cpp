/*
 * Serves the sensor's register and whitening RAM requests. read() and write() first look the
 * request up as a register, then as a RAM, and fail if neither handles it. Time registers act on
 * the shared FpgaClock, and a new push destination is reported back to the caller through
 * WriteEffect. The whitening bytes have their own mutex, and a version number rises with each
 * accepted RAM write.
 */
#include "sensor_sim/register_file.h"

#include <algorithm>

namespace halcyn::sim {
namespace {

namespace regs = contract::registers;

// Null for a foreign target or an unknown address, which sends read() and write() on to the RAM
// table.
const contract::RegisterDescriptor* register_at(const contract::HeaderFields& request) {
    if (request.target != contract::kRegisterFileTarget) return nullptr;
    for (const auto& reg : contract::kRegisterTable)
        if (reg.address == request.address) return &reg;
    return nullptr;
}

const contract::RamDescriptor* ram_at(const contract::HeaderFields& request) {
    for (const auto& ram : contract::kWhiteningFilterWeights)
        if (ram.target == request.target) return &ram;
    return nullptr;
}

Result<> check_ram_range(const contract::RamDescriptor& ram, const contract::HeaderFields& r) {
    // The address is widened before the sum so that a narrow header field cannot wrap round. With
    // a depth of 1000, offset 990 passes with 10 words and fails with 11.
    if (std::uint32_t{r.address} + r.count > ram.depth)
        return failf("{} words at offset {} lie beyond the {} words of RAM {}", r.count, r.address,
                     ram.depth, ram.name);
    return {};
}

bool same_register(const contract::RegisterDescriptor& a, const contract::RegisterDescriptor& b) {
    return a.target == b.target && a.address == b.address;
}

}  // namespace

RegisterFile::RegisterFile(FpgaClock& clock, std::uint8_t major_fpga)
    : clock_(clock), major_fpga_(major_fpga) {
    // Weights read as zero until they are written.
    for (auto& ram : whitening_) ram.assign(contract::kWhiteningRamDepth, 0);
}

Result<std::vector<std::uint8_t>> RegisterFile::read(const contract::HeaderFields& request) const {
    if (const auto* reg = register_at(request)) {
        if (same_register(*reg, regs::kPushDestIp)) {
            const auto octets = push_dest_ip_.to_bytes();
            return std::vector<std::uint8_t>(octets.begin(), octets.end());
        }
        if (same_register(*reg, regs::kInternalSysTime)) {
            // Worked out from the host clock at each read, so two reads in a row can differ.
            const SysTimeBytes now = clock_.read_time(FpgaClock::host_now_ns());
            return std::vector<std::uint8_t>(now.begin(), now.end());
        }
        if (same_register(*reg, regs::kSetSysTime))
            return std::vector<std::uint8_t>(set_sys_time_.begin(), set_sys_time_.end());
        if (same_register(*reg, regs::kOffset))
            return std::vector<std::uint8_t>(offset_.begin(), offset_.end());
        if (same_register(*reg, regs::kMajorFpga)) return std::vector<std::uint8_t>{major_fpga_};
    }
    if (const auto* ram = ram_at(request)) {
        if (auto ok = check_ram_range(*ram, request); !ok) return fail(ok.error());
        std::lock_guard lock(whitening_mutex_);
        // RAM targets are numbered consecutively, so the distance from the first target is the
        // channel index.
        const auto& words = whitening_[ram->target - contract::kWhiteningRamFirstTarget];
        const auto first = words.begin() + request.address;
        return std::vector<std::uint8_t>(first, first + request.count);
    }
    return failf("nothing to read at target {} address {:#06x}", request.target, request.address);
}

Result<WriteEffect> RegisterFile::write(const contract::HeaderFields& request,
                                        std::span<const std::uint8_t> data) {
    if (const auto* reg = register_at(request)) {
        if (!reg->writable) return failf("register {}.{} is read-only", reg->block, reg->name);
        // The copies below take their length from data, not from the array they fill, so the size
        // has to match first.
        if (data.size() != reg->value_bytes())
            return failf("register {}.{} takes {} bytes, the write carries {}", reg->block,
                         reg->name, reg->value_bytes(), data.size());
        // Stays empty unless the push destination is written. A writable register without a branch
        // below is accepted with no effect.
        WriteEffect effect;
        if (same_register(*reg, regs::kPushDestIp)) {
            asio::ip::address_v4::bytes_type octets{};
            std::copy(data.begin(), data.end(), octets.begin());
            push_dest_ip_ = asio::ip::address_v4(octets);
            effect.push_destination = push_dest_ip_;
        } else if (same_register(*reg, regs::kSetSysTime)) {
            std::copy(data.begin(), data.end(), set_sys_time_.begin());
            // The clock gets the host time along with the written value; set_sys_time_ keeps the
            // raw bytes for reading back.
            clock_.set_time(set_sys_time_, FpgaClock::host_now_ns());
        } else if (same_register(*reg, regs::kOffset)) {
            std::copy(data.begin(), data.end(), offset_.begin());
            clock_.set_offset(offset_);
        }
        return effect;
    }
    if (const auto* ram = ram_at(request)) {
        if (auto ok = check_ram_range(*ram, request); !ok) return fail(ok.error());
        if (data.size() != std::size_t{request.count} * ram->word_bytes())
            return failf("{} words of RAM {} take {} bytes, the write carries {}", request.count,
                         ram->name, std::size_t{request.count} * ram->word_bytes(), data.size());
        {
            std::lock_guard lock(whitening_mutex_);
            auto& words = whitening_[ram->target - contract::kWhiteningRamFirstTarget];
            std::copy(data.begin(), data.end(), words.begin() + request.address);
        }
        // Raised after the bytes are in place, so code that sees the new number and then copies
        // the RAMs gets this write too.
        whitening_version_.fetch_add(1, std::memory_order_acq_rel);
        return WriteEffect{};
    }
    return failf("nothing to write at target {} address {:#06x}", request.target, request.address);
}

// Returns a copy because the lock ends with the call; channel must be a valid index.
std::vector<std::uint8_t> RegisterFile::whitening_ram(std::size_t channel) const {
    std::lock_guard lock(whitening_mutex_);
    return whitening_[channel];
}

std::array<std::vector<std::uint8_t>, contract::kWhiteningChannels> RegisterFile::whitening_rams()
    const {
    // One lock over all channels keeps a write from landing halfway through the copy.
    std::lock_guard lock(whitening_mutex_);
    return whitening_;
}

}  // namespace halcyn::sim
