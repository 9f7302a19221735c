/*
 * Compares the register and RAM request builders with complete expected datagrams, checksum
 * included. Each table row holds a lambda that calls one builder; the test runs it and checks
 * either the returned bytes or the error text. A datagram is opcode 1 for reads or 2 for writes,
 * sequence number, a zero byte, width in bits, target, address, count, then the data of a write
 * and the checksum, with multi-byte fields low byte first. The last test checks the descriptor
 * tables that the builders take their input from.
 */
#include "tarsel_interface_contract/request_builders.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halcyn::contract {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes counting(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

struct BuildCase {
    std::string name;
    std::function<Result<Bytes>()> build;
    Bytes expected;
};

// These descriptors reach widths with special handling: one that is not a whole number of bytes,
// words wider than one byte, and a width of zero.
constexpr RegisterDescriptor kTwelveBitRegister{"twelve", "test", true, true, 0x0010, 12, 1};
constexpr RamDescriptor kWideRam{"wide", "test", 16, 16, 30, true, true};
constexpr RamDescriptor kZeroWidthRam{"zero", "test", 16, 0, 40, true, true};

TEST(RequestBuilders, BuildTheExactDatagrams) {
    const Bytes offset_value = counting(13);  // 0x00..0x0C; the builder gets 0x01..0x0C
    // Addresses are not compared with the RAM depth: 200 bytes at offset 4000 end at 4200, past
    // the 4096 entries of that table, and the request still builds.
    const BuildCase cases[] = {
        {"register read of internal_sys_time",
         [] { return build_register_read(registers::kInternalSysTime, 0x0102); },
         {0x01, 0x02, 0x01, 0x00, 0x60, 0x00, 0x01, 0x00, 0x11, 0x01, 0x00, 0xC9, 0xB3}},
        {"register read of major_fpga",
         [] { return build_register_read(registers::kMajorFpga, 0); },
         {0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x84, 0xD2}},
        {"register write of the 96-bit offset",
         [&] {
             // subspan(1) drops the leading zero, leaving the 12 bytes a 96-bit register needs.
             // The capture by reference holds because the rows run before offset_value goes out of
             // scope.
             return build_register_write(registers::kOffset, std::span(offset_value).subspan(1), 7);
         },
         {0x02, 0x07, 0x00, 0x00, 0x60, 0x00, 0x01, 0x00, 0x12, 0x01, 0x00, 0x01, 0x02,
          0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0xF0, 0x96}},
        {"register write of push_dest_ip",
         [] {
             const Bytes ip{0xC0, 0xA8, 0x01, 0x0A};
             return build_register_write(registers::kPushDestIp, ip, 0xFFFF);
         },
         {0x02, 0xFF, 0xFF, 0x00, 0x20, 0x00, 0x01, 0xE0, 0x24, 0x01, 0x00, 0xC0, 0xA8, 0x01, 0x0A,
          0xA1, 0x0A}},
        {"register write clears the bits above a 12-bit width",
         [] {
             // Twelve bits take two bytes, low byte first; the top four bits of the second byte
             // are cleared, so FF FF is sent as FF 0F.
             const Bytes value{0xFF, 0xFF};
             return build_register_write(kTwelveBitRegister, value, 3);
         },
         {0x02, 0x03, 0x00, 0x00, 0x0C, 0x00, 0x01, 0x10, 0x00, 0x01, 0x00, 0xFF, 0x0F, 0x08,
          0x1C}},
        {"RAM read of whitening channel 3 (no depth check)",
         [] { return build_ram_read(kWhiteningFilterWeights[3], 4000, 96, 5); },
         {0x01, 0x05, 0x00, 0x00, 0x08, 0x00, 0x12, 0xA0, 0x0F, 0x60, 0x00, 0x20, 0x04}},
        {"RAM write of 200 bytes at offset 4000",
         [] { return build_ram_write(kWhiteningFilterWeights[0], 4000, counting(200), 9); },
         concat(concat({0x02, 0x09, 0x00, 0x00, 0x08, 0x00, 0x0F, 0xA0, 0x0F, 0xC8, 0x00},
                       counting(200)),
                {0x8A, 0xAF})},
        {"RAM write of 16-bit words",
         [] {
             const Bytes data{0xAA, 0xBB, 0xCC, 0xDD};
             // Four bytes at two per word give a count field of 2, not 4.
             return build_ram_write(kWideRam, 2, data, 0x0A0B);
         },
         {0x02, 0x0B, 0x0A, 0x00, 0x10, 0x00, 0x1E, 0x02, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD,
          0xE5, 0x1E}},
        {"RAM write to a zero-width RAM counts no words",
         [] {
             const Bytes data{0x11, 0x22, 0x33};
             // With a width of 0 there is no word size to divide by, so the count is 0, yet the
             // three data bytes are still sent.
             return build_ram_write(kZeroWidthRam, 1, data, 2);
         },
         {0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x28, 0x01, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x30,
          0xB3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = c.build();
        ASSERT_TRUE(built.has_value()) << built.error().full();
        EXPECT_EQ(*built, c.expected);
    }
}

struct BuildErrorCase {
    std::string name;
    std::function<Result<Bytes>()> build;
    std::string error;
};

TEST(RequestBuilders, RejectWrongSizes) {
    // Register widths are rounded up to whole bytes, so 96 bits need 12 and 12 bits need 2, and
    // the value must match exactly: both 8 and 13 bytes are refused. For RAM, 3 bytes leave a
    // remainder at 2 per word, and 65536 is one more than the 16-bit count can hold.
    const BuildErrorCase cases[] = {
        {"8 bytes for the 96-bit offset",
         [] { return build_register_write(registers::kOffset, counting(8), 1); },
         "build_register_write: value is 8 bytes but register is 96-bit (12 bytes)"},
        {"13 bytes for the 96-bit offset",
         [] { return build_register_write(registers::kOffset, counting(13), 1); },
         "build_register_write: value is 13 bytes but register is 96-bit (12 bytes)"},
        {"empty value for a 12-bit register",
         [] { return build_register_write(kTwelveBitRegister, {}, 1); },
         "build_register_write: value is 0 bytes but register is 12-bit (2 bytes)"},
        {"odd length for 16-bit words", [] { return build_ram_write(kWideRam, 0, counting(3), 1); },
         "build_ram_write: words length 3 is not a multiple of word_bytes 2"},
        {"more than 65535 words",
         [] { return build_ram_write(kWhiteningFilterWeights[0], 0, Bytes(65536), 1); },
         "build_ram_write: word count 65536 overflows u16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto built = c.build();
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().full(), c.error);
    }
}

TEST(RequestBuilders, AcceptExactly65535Words) {
    const auto built = build_ram_write(kWhiteningFilterWeights[0], 0, Bytes(65535), 1);
    ASSERT_TRUE(built.has_value());
    // Bytes 9 and 10 are the count field, here at its maximum 0xFFFF.
    EXPECT_EQ((*built)[9], 0xFF);
    EXPECT_EQ((*built)[10], 0xFF);
}

TEST(Registers, TableHoldsTheEntriesTheLibraryAddresses) {
    const auto* push = find_register("network", "push_dest_ip");
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->address, 0x24E0);
    EXPECT_EQ(push->width, 32);
    EXPECT_TRUE(push->writable);
    EXPECT_FALSE(push->readable);

    const auto* internal = find_register("system_time", "internal_sys_time");
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->address, 0x1100);
    EXPECT_EQ(internal->width, 96);
    EXPECT_TRUE(internal->readable);

    EXPECT_EQ(find_register("system_time", "set_sys_time")->address, 0x1000);
    EXPECT_EQ(find_register("system_time", "offset")->address, 0x1200);
    EXPECT_EQ(find_register("yaml_version", "major_fpga")->width, 8);
    // The group is part of the key: offset exists under system_time, so the same name under
    // network finds nothing.
    EXPECT_EQ(find_register("network", "offset"), nullptr);

    for (std::size_t j = 0; j < kWhiteningChannels; ++j) {
        const RamDescriptor& ram = kWhiteningFilterWeights[j];
        // Each channel has its own target, so channel 3 uses 15 + 3 = 18, the 0x12 in the read
        // datagram above.
        EXPECT_EQ(ram.target, 15 + j);
        EXPECT_EQ(ram.depth, 4096u);
        EXPECT_EQ(ram.width, 8);
        EXPECT_EQ(ram.name, "whitening_filter_weights_" + std::to_string(j));
        // Compares addresses, so the lookup must return the table's own entry and not a copy.
        EXPECT_EQ(find_ram("dsp", ram.name), &ram);
    }
}

}  // namespace
}  // namespace halcyn::contract
