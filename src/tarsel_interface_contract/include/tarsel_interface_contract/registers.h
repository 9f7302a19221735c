#pragma once
// Compiled-in descriptors of the FPGA registers and RAMs the library addresses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace halcyn::contract {

// Target byte of the register file (and the SDL command block).
inline constexpr std::uint8_t kRegisterFileTarget = 1;

struct RegisterDescriptor {
    std::string_view name;
    std::string_view block;
    bool readable;
    bool writable;
    std::uint16_t address;
    std::uint16_t width;  // bits
    std::uint8_t target;

    // Bytes of one value: ceil(width / 8).
    constexpr std::size_t value_bytes() const { return (width + 7u) / 8u; }
};

struct RamDescriptor {
    std::string_view name;
    std::string_view block;
    std::uint32_t depth;  // words
    std::uint16_t width;  // bits per word
    std::uint8_t target;
    bool readable;
    bool writable;

    // Bytes of one word: ceil(width / 8).
    constexpr std::size_t word_bytes() const { return (width + 7u) / 8u; }
};

namespace registers {
inline constexpr RegisterDescriptor kPushDestIp{
    "push_dest_ip", "network", false, true, 0x24E0, 32, kRegisterFileTarget};
// The three system_time registers hold nanoseconds (u32) then seconds (u64).
inline constexpr RegisterDescriptor kSetSysTime{
    "set_sys_time", "system_time", false, true, 0x1000, 96, kRegisterFileTarget};
inline constexpr RegisterDescriptor kInternalSysTime{
    "internal_sys_time", "system_time", true, false, 0x1100, 96, kRegisterFileTarget};
inline constexpr RegisterDescriptor kOffset{"offset", "system_time",      false, true, 0x1200,
                                            96,       kRegisterFileTarget};
inline constexpr RegisterDescriptor kMajorFpga{
    "major_fpga", "yaml_version", true, false, 0x0000, 8, kRegisterFileTarget};
}  // namespace registers

inline constexpr std::array<RegisterDescriptor, 5> kRegisterTable{
    registers::kPushDestIp, registers::kSetSysTime, registers::kInternalSysTime, registers::kOffset,
    registers::kMajorFpga};

inline constexpr std::size_t kWhiteningChannels = 8;
inline constexpr std::uint32_t kWhiteningRamDepth = 4096;
inline constexpr std::uint8_t kWhiteningRamFirstTarget = 15;

// Whitening-filter weight RAM of receive channel j (target 15 + j).
inline constexpr std::array<RamDescriptor, kWhiteningChannels> kWhiteningFilterWeights{{
    {"whitening_filter_weights_0", "dsp", kWhiteningRamDepth, 8, 15, true, true},
    {"whitening_filter_weights_1", "dsp", kWhiteningRamDepth, 8, 16, true, true},
    {"whitening_filter_weights_2", "dsp", kWhiteningRamDepth, 8, 17, true, true},
    {"whitening_filter_weights_3", "dsp", kWhiteningRamDepth, 8, 18, true, true},
    {"whitening_filter_weights_4", "dsp", kWhiteningRamDepth, 8, 19, true, true},
    {"whitening_filter_weights_5", "dsp", kWhiteningRamDepth, 8, 20, true, true},
    {"whitening_filter_weights_6", "dsp", kWhiteningRamDepth, 8, 21, true, true},
    {"whitening_filter_weights_7", "dsp", kWhiteningRamDepth, 8, 22, true, true},
}};

// Lookup by block and name; null when the table has no such entry.
const RegisterDescriptor* find_register(std::string_view block, std::string_view name);
const RamDescriptor* find_ram(std::string_view block, std::string_view name);

}  // namespace halcyn::contract
