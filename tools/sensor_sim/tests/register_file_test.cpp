// The simulated register file, addressed by request headers as the register-IO builders
// address it.
#include <gtest/gtest.h>

#include "sensor_sim/register_file.h"
#include "tarsel_interface_contract/packet.h"
#include "tarsel_interface_contract/request_builders.h"

namespace halcyn::sim {
namespace {

namespace regs = contract::registers;
using Bytes = std::vector<std::uint8_t>;

// The header of a request datagram built by the contract's builders.
contract::HeaderFields header_of(const Result<Bytes>& datagram) {
    EXPECT_TRUE(datagram.has_value());
    auto packet = contract::parse(*datagram);
    EXPECT_TRUE(packet.has_value());
    return packet->header_fields();
}

// Cuts the header and trailer off by their fixed sizes, leaving the bytes the builder was given as
// the value. RegisterFile::write() takes header and payload separately, so each write test splits
// its datagram with this and header_of().
Bytes payload_of(const Result<Bytes>& datagram) {
    return Bytes(datagram->begin() + contract::kHeaderSize,
                 datagram->end() - contract::kTrailerSize);
}

// The clock is declared before the file because members are built in that order and the file is
// constructed with the clock. The 3 is the value that kMajorFpga later reads back as.
struct Fixture {
    FpgaClock clock{0};
    RegisterFile file{clock, 3};

    // Goes through a complete request datagram rather than a hand-made header, so the target,
    // address and count that the file sees are those a client would send.
    Result<WriteEffect> write(const contract::RegisterDescriptor& reg, const Bytes& value) {
        const auto datagram = contract::build_register_write(reg, value, 1);
        return file.write(header_of(datagram), payload_of(datagram));
    }
    Result<Bytes> read(const contract::RegisterDescriptor& reg) const {
        return file.read(header_of(contract::build_register_read(reg, 2)));
    }
};

TEST(RegisterFile, RegistersReadBackWhatTheyHold) {
    Fixture f;
    EXPECT_EQ(f.read(regs::kMajorFpga), Bytes{3});
    // Before any write the push destination reads as four zero bytes, not as an error.
    EXPECT_EQ(f.read(regs::kPushDestIp), (Bytes{0, 0, 0, 0}));

    auto effect = f.write(regs::kPushDestIp, {192, 168, 1, 10});
    ASSERT_TRUE(effect.has_value()) << effect.error().full();
    ASSERT_TRUE(effect->push_destination.has_value());
    EXPECT_EQ(effect->push_destination->to_string(), "192.168.1.10");
    EXPECT_EQ(f.file.push_dest_ip().to_string(), "192.168.1.10");
    EXPECT_EQ(f.read(regs::kPushDestIp), (Bytes{192, 168, 1, 10}));

    // A twelve-byte little-endian two's complement number: the low bytes 18 FC FF FF are
    // 0xFFFFFC18, which is -1000, and the remaining FF bytes extend the sign. The clock's
    // deviation must therefore become -1000 ns.
    const Bytes offset{0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    effect = f.write(regs::kOffset, offset);
    ASSERT_TRUE(effect.has_value());
    // This write succeeds too, but its effect carries no push destination, so a caller can tell
    // that the stream's target has not changed.
    EXPECT_FALSE(effect->push_destination.has_value());
    EXPECT_EQ(f.read(regs::kOffset), offset);
    EXPECT_EQ(f.clock.deviation_ns(), -1000);
}

TEST(RegisterFile, SetSysTimeSetsTheClockThatInternalSysTimeReads) {
    Fixture f;
    const std::uint64_t set_to = 1'000'000'000'000'000'000ull;  // long before now
    const SysTimeBytes value = FpgaClock::encode_time(set_to);
    // Taken before the write, and after_read after the read, so the difference between them is at
    // least as long as the FPGA clock can have run in between.
    const std::uint64_t before = FpgaClock::host_now_ns();
    ASSERT_TRUE(f.write(regs::kSetSysTime, Bytes(value.begin(), value.end())).has_value());
    // The set register gives back the bytes written, unchanged by the time that has passed; only
    // kInternalSysTime runs on.
    EXPECT_EQ(f.read(regs::kSetSysTime), Bytes(value.begin(), value.end()));

    const auto now = f.read(regs::kInternalSysTime);
    const std::uint64_t after_read = FpgaClock::host_now_ns();
    ASSERT_TRUE(now.has_value());
    // Must be fatal: the copy below fills a fixed-size array and checks no bounds itself.
    ASSERT_EQ(now->size(), 12u);
    SysTimeBytes raw{};
    std::copy(now->begin(), now->end(), raw.begin());
    // It ran on with the host from the value written, for no longer than since the write
    // began.
    const std::uint64_t fpga = FpgaClock::decode_time(raw);
    EXPECT_GE(fpga, set_to);
    EXPECT_LE(fpga, set_to + (after_read - before));
}

TEST(RegisterFile, RamsHoldTheWordsWrittenAtTheirOffsets) {
    Fixture f;
    Bytes words(200);
    // Multiplying by 7 and keeping the low byte gives 200 different values, so a shifted or
    // swapped word would show. The last one is 199 * 7 = 1393, stored as 113, which differs from
    // the 0 expected of an untouched RAM.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i * 7);
    const auto& ram = contract::kWhiteningFilterWeights[5];
    // 3896 + 200 is 4096, the full depth, so the write ends exactly on the last word, index 4095,
    // and must still be accepted.
    const auto write = contract::build_ram_write(ram, 3896, words, 4);
    ASSERT_TRUE(f.file.write(header_of(write), payload_of(write)).has_value());

    const auto back = f.file.read(header_of(contract::build_ram_read(ram, 3896, 200, 5)));
    ASSERT_TRUE(back.has_value()) << back.error().full();
    EXPECT_EQ(*back, words);
    EXPECT_EQ(f.file.whitening_ram(5)[3896 + 199], words[199]);
    // Other RAMs are untouched.
    EXPECT_EQ(f.file.whitening_ram(4)[3896 + 199], 0);
    const auto other = f.file.read(
        header_of(contract::build_ram_read(contract::kWhiteningFilterWeights[4], 3896, 2, 6)));
    EXPECT_EQ(other, (Bytes{0, 0}));
}

TEST(RegisterFile, RefusesWhatTheFpgaHasNot) {
    struct Case {
        const char* what;
        Result<Bytes> datagram;
        const char* error;
    };
    // The descriptor is made up, so the builder accepts it but the file has nothing at that
    // address. The expected errors give target and address in numbers, not the name used here.
    const contract::RegisterDescriptor nowhere{"nowhere", "test", true, true, 0x0777, 32, 1};
    const contract::RamDescriptor unknown_ram{"ram_9", "test", 16, 8, 9, true, true};
    const auto& ram0 = contract::kWhiteningFilterWeights[0];
    // Parentheses make 97 bytes of value 1; braces would make the two bytes 97 and 1. At offset
    // 4000 the last word would have index 4096, one past the end, while 96 words would still fit.
    Bytes too_many(97, 1);
    const Case reads[] = {
        {"unknown register", contract::build_register_read(nowhere, 1),
         "nothing to read at target 1 address 0x0777"},
        {"unknown RAM", contract::build_ram_read(unknown_ram, 0, 1, 1),
         "nothing to read at target 9 address 0x0000"},
        {"beyond the depth", contract::build_ram_read(ram0, 4000, 97, 1),
         "97 words at offset 4000 lie beyond the 4096 words of RAM whitening_filter_weights_0"},
    };
    Fixture f;
    for (const Case& c : reads) {
        auto result = f.file.read(header_of(c.datagram));
        // Stops the test on an unexpected success, since error() may only be asked of a failed
        // result.
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().full(), c.error) << c.what;
    }
    const Case writes[] = {
        {"read-only register", contract::build_register_write(regs::kMajorFpga, Bytes{9}, 1),
         "register yaml_version.major_fpga is read-only"},
        {"unknown register", contract::build_register_write(nowhere, Bytes(4), 1),
         "nothing to write at target 1 address 0x0777"},
        {"beyond the depth", contract::build_ram_write(ram0, 4000, too_many, 1),
         "97 words at offset 4000 lie beyond the 4096 words of RAM whitening_filter_weights_0"},
    };
    for (const Case& c : writes) {
        auto result = f.file.write(header_of(c.datagram), payload_of(c.datagram));
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().full(), c.error) << c.what;
    }
    // A header that promises more words than the write carries.
    auto header = header_of(contract::build_ram_write(ram0, 0, Bytes(8), 1));
    // The count is changed after the header was built for 8 bytes, so header and payload disagree
    // by one word. The offset and the RAM stay valid, which leaves the length as the only reason
    // to refuse.
    header.count = 9;
    auto short_write = f.file.write(header, Bytes(8));
    ASSERT_FALSE(short_write.has_value());
    EXPECT_EQ(short_write.error().full(),
              "9 words of RAM whitening_filter_weights_0 take 9 bytes, the write carries 8");
    EXPECT_EQ(f.read(regs::kMajorFpga), Bytes{3});  // the refused write changed nothing
}

}  // namespace
}  // namespace halcyn::sim
