#pragma once
// Builders of the register-IO request datagrams (trailer included). `seq` is the caller's.
#include <cstdint>
#include <span>
#include <vector>

#include "halcyn_core/error.h"
#include "tarsel_interface_contract/registers.h"

namespace halcyn::contract {

// Opcode 1, count 1, empty payload.
Result<std::vector<std::uint8_t>> build_register_read(const RegisterDescriptor& reg,
                                                      std::uint16_t seq);
// Opcode 2, count 1; `value` must be exactly ceil(width / 8) bytes. Bits of the last byte
// above the register width are cleared.
Result<std::vector<std::uint8_t>> build_register_write(const RegisterDescriptor& reg,
                                                       std::span<const std::uint8_t> value,
                                                       std::uint16_t seq);
// Opcode 1, address = word offset, count = word count, empty payload. The RAM depth is
// not checked.
Result<std::vector<std::uint8_t>> build_ram_read(const RamDescriptor& ram,
                                                 std::uint16_t word_offset,
                                                 std::uint16_t word_count, std::uint16_t seq);
// Opcode 2, address = word offset, count = data length / word bytes, payload the data.
Result<std::vector<std::uint8_t>> build_ram_write(const RamDescriptor& ram,
                                                  std::uint16_t word_offset,
                                                  std::span<const std::uint8_t> data,
                                                  std::uint16_t seq);

}  // namespace halcyn::contract
