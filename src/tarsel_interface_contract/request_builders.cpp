/*
 * Assembles read and write requests for registers and RAMs as complete datagrams. The builders
 * take the target and bit width from a descriptor, encode them with request_header and pass header
 * and payload to build_datagram. A register goes out under its own address with a count of 1,
 * while a RAM uses the caller's word offset as the address and a count of words. Only the write
 * builders have checks that can fail.
 */
#include "tarsel_interface_contract/request_builders.h"

#include <limits>

#include "tarsel_interface_contract/datagram_header.h"
#include "tarsel_interface_contract/opcodes.h"

namespace halcyn::contract {

namespace {

// word_width is in bits, not bytes: a write to a 96-bit register carries 96 here, a count of 1 and
// a 12-byte payload.
HeaderBytes request_header(std::uint16_t seq, std::uint16_t word_width, std::uint8_t target,
                           std::uint16_t address, std::uint16_t count) {
    HeaderFields fields;
    fields.seq = seq;
    fields.reserved = 0;
    fields.word_width = word_width;
    fields.target = target;
    fields.address = address;
    fields.count = count;
    return fields.encode();
}

}  // namespace

Result<std::vector<std::uint8_t>> build_register_read(const RegisterDescriptor& reg,
                                                      std::uint16_t seq) {
    return build_datagram(opcode::kReadRequest,
                          request_header(seq, reg.width, reg.target, reg.address, 1), {});
}

Result<std::vector<std::uint8_t>> build_register_write(const RegisterDescriptor& reg,
                                                       std::span<const std::uint8_t> value,
                                                       std::uint16_t seq) {
    const std::size_t bytes = reg.value_bytes();
    if (value.size() != bytes)
        return failf("build_register_write: value is {} bytes but register is {}-bit ({} bytes)",
                     value.size(), reg.width, bytes);
    // A copy is needed because the mask below may change the last byte. For a 12-bit register
    // spare is 4 and the mask 0x0F, so a last byte of 0xAB goes out as 0x0B; widths that are
    // multiples of 8 pass unchanged.
    std::vector<std::uint8_t> payload(value.begin(), value.end());
    // The FPGA must never see bits above the register's width.
    if (const unsigned spare = reg.width % 8u; spare != 0 && !payload.empty())
        payload.back() &= static_cast<std::uint8_t>((1u << spare) - 1u);
    return build_datagram(opcode::kWriteRequest,
                          request_header(seq, reg.width, reg.target, reg.address, 1), payload);
}

Result<std::vector<std::uint8_t>> build_ram_read(const RamDescriptor& ram,
                                                 std::uint16_t word_offset,
                                                 std::uint16_t word_count, std::uint16_t seq) {
    return build_datagram(opcode::kReadRequest,
                          request_header(seq, ram.width, ram.target, word_offset, word_count), {});
}

Result<std::vector<std::uint8_t>> build_ram_write(const RamDescriptor& ram,
                                                  std::uint16_t word_offset,
                                                  std::span<const std::uint8_t> data,
                                                  std::uint16_t seq) {
    const std::size_t word_bytes = ram.word_bytes();
    // Stays 0 for a zero-width RAM, so the header then says 0 words even when data follows.
    std::size_t words = 0;
    // A zero-width RAM has no word size to divide by; its data travels as given.
    if (word_bytes != 0) {
        // Only whole words are accepted: a 12-bit word takes 2 bytes, so 5 bytes fail. Empty data
        // passes and gives a count of 0.
        if (data.size() % word_bytes != 0)
            return failf("build_ram_write: words length {} is not a multiple of word_bytes {}",
                         data.size(), word_bytes);
        words = data.size() / word_bytes;
        // The header's count has 16 bits. Without this test the cast below would turn 65536 words
        // into 0.
        if (words > std::numeric_limits<std::uint16_t>::max())
            return failf("build_ram_write: word count {} overflows u16", words);
    }
    return build_datagram(
        opcode::kWriteRequest,
        request_header(seq, ram.width, ram.target, word_offset, static_cast<std::uint16_t>(words)),
        data);
}

}  // namespace halcyn::contract
