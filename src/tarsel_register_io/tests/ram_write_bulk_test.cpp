// Chunking, read-back verification and validation of bulk RAM writes, against the fake
// FPGA's RAM.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "actor_fixture.h"
#include "tarsel_interface_contract/opcodes.h"

namespace halcyn::register_io::testing {
namespace {

using log::Level;

// Has 8-bit words, so in tests that keep its width a word count is also a byte count.
const contract::RamDescriptor kRam0 = contract::kWhiteningFilterWeights[0];

// Gives 11, 48, 85 and so on, repeating only after 256 bytes. Chunks start 1459 bytes apart, which
// is no multiple of 256, so a chunk stored in the wrong chunk's place would show.
Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return out;
}

// (opcode, address, count) of every datagram the fake got.
std::vector<std::tuple<std::uint8_t, std::uint16_t, std::uint16_t>> requests_seen(
    const FakeFpga& fpga) {
    std::vector<std::tuple<std::uint8_t, std::uint16_t, std::uint16_t>> out;
    // Reads the parsed header, so every recorded datagram must have parsed.
    for (const auto& d : fpga.received())
        out.emplace_back(d.opcode(), d.header().address, d.header().count);
    return out;
}

constexpr std::uint8_t kW = contract::opcode::kWriteRequest;
constexpr std::uint8_t kR = contract::opcode::kReadRequest;

using RamWriteBulk = ActorFixture;

// 4096 words split into 1459 + 1459 + 1178, starting at 0, 1459 and 2918. Each chunk is read back
// before the next one is written.
TEST_F(RamWriteBulk, FourThousandByteWordsGoOutInThreeVerifiedChunks) {
    const Bytes data = pattern(4096);
    auto handle = spawn();
    const auto result = run(handle.ram_write_bulk(kRam0, 0, data, true));
    ASSERT_TRUE(result.has_value()) << result.error().full();

    const std::vector<std::tuple<std::uint8_t, std::uint16_t, std::uint16_t>> expected{
        {kW, 0, 1459},    {kR, 0, 1459},    {kW, 1459, 1459},
        {kR, 1459, 1459}, {kW, 2918, 1178}, {kR, 2918, 1178},
    };
    // Needs no wait: the last request is a read, and its reply leaves the fake only after the
    // request was recorded.
    EXPECT_EQ(requests_seen(fpga_), expected);
    EXPECT_EQ(fpga_.ram(kRam0.target), data);
    for (const auto& d : fpga_.received()) {
        EXPECT_EQ(d.header().target, kRam0.target);
        EXPECT_EQ(d.header().word_width, 8);
    }
}

TEST_F(RamWriteBulk, RamThatCannotBeReadIsWrittenWithoutVerification) {
    contract::RamDescriptor write_only = kRam0;
    write_only.readable = false;
    const Bytes data = pattern(4096);
    auto handle = spawn();
    const auto result = run(handle.ram_write_bulk(write_only, 0, data, true));
    ASSERT_TRUE(result.has_value()) << result.error().full();

    // Writes get no reply, so the operation can finish before the fake has received them all.
    ASSERT_TRUE(fpga_.wait_for_received(3));
    const std::vector<std::tuple<std::uint8_t, std::uint16_t, std::uint16_t>> expected{
        {kW, 0, 1459}, {kW, 1459, 1459}, {kW, 2918, 1178}};
    EXPECT_EQ(requests_seen(fpga_), expected);
    EXPECT_EQ(fpga_.ram(kRam0.target), data);
    // Expected once for the whole operation, not once per chunk.
    EXPECT_EQ(capture_.count(Level::debug, kActorTarget,
                             "ram_write_bulk: read-back verify requested but RAM "
                             "whitening_filter_weights_0 is not host-readable; skipping "
                             "verification"),
              1u);
}

TEST_F(RamWriteBulk, WriteThatDidNotLandStopsTheBulkWrite) {
    fpga_.set_ram_write_filter([](std::uint16_t address, Bytes& data) {
        // Flips one bit in the second chunk only, so the first still passes its check.
        if (address == 1459) data[5] ^= 0x01;
    });
    auto handle = spawn();
    const auto result = run(handle.ram_write_bulk(kRam0, 0, pattern(4096), true));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full(),
              "ram_write_bulk: read-back mismatch on RAM whitening_filter_weights_0 at word "
              "offset 1459 (1459 words): the write did not land as sent");
    // The third chunk, at 2918, must be missing: the failed check ends the operation before it.
    const std::vector<std::tuple<std::uint8_t, std::uint16_t, std::uint16_t>> expected{
        {kW, 0, 1459}, {kR, 0, 1459}, {kW, 1459, 1459}, {kR, 1459, 1459}};
    EXPECT_EQ(requests_seen(fpga_), expected);
}

// 12-bit words in two bytes: the FPGA keeps only the low 12 bits, so the top four bits
// of each word's second byte are not compared; every other bit is.
TEST_F(RamWriteBulk, BitsAboveANarrowWidthAreNotCompared) {
    contract::RamDescriptor narrow = kRam0;
    narrow.width = 12;
    struct Case {
        const char* name;
        std::uint8_t clear_in_high_byte;
        bool lands;
    };
    // The data is all 0xFF. Clearing 0xF0 leaves 0x0F in the high byte, which still holds all of
    // bits 8 to 11; clearing 0x08 loses bit 11 of the word, which is a real one.
    const Case cases[] = {
        {"storage drops the spare bits", 0xF0, true},
        {"storage loses a real bit", 0x08, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fpga_.set_ram_write_filter([clear = c.clear_in_high_byte](std::uint16_t, Bytes& data) {
            // Words are little-endian pairs, so the odd indexes are the high bytes.
            for (std::size_t i = 1; i < data.size(); i += 2)
                data[i] &= static_cast<std::uint8_t>(~clear);
        });
        Bytes data(2000, 0xFF);
        auto handle = spawn();
        const auto result = run(handle.ram_write_bulk(narrow, 0, data, true));
        EXPECT_EQ(result.has_value(), c.lands);
        if (!c.lands) {
            EXPECT_EQ(result.error().full(),
                      "ram_write_bulk: read-back mismatch on RAM whitening_filter_weights_0 at "
                      "word offset 0 (729 words): the write did not land as sent");
        }
    }
    // 2-byte words: 729 words (1458 bytes) per chunk.
    EXPECT_EQ(std::get<2>(requests_seen(fpga_).front()), 729);
}

TEST_F(RamWriteBulk, WordLongerThanAChunkTravelsAlone) {
    contract::RamDescriptor wide = kRam0;
    // One word is 2000 bytes, more than the 1459 of a chunk. The 4000 bytes therefore go out as
    // two single-word writes, at offsets 7 and 8.
    wide.width = 8 * 2000;
    const Bytes data = pattern(4000);
    auto handle = spawn();
    const auto result = run(handle.ram_write_bulk(wide, 7, data, false));
    ASSERT_TRUE(result.has_value()) << result.error().full();
    ASSERT_TRUE(fpga_.wait_for_received(2));
    const std::vector<std::tuple<std::uint8_t, std::uint16_t, std::uint16_t>> expected{{kW, 7, 1},
                                                                                       {kW, 8, 1}};
    EXPECT_EQ(requests_seen(fpga_), expected);
}

TEST_F(RamWriteBulk, InvalidRequestsFailBeforeAnythingIsSent) {
    contract::RamDescriptor zero_width = kRam0;
    zero_width.width = 0;
    contract::RamDescriptor two_byte = kRam0;
    two_byte.width = 16;
    struct Case {
        contract::RamDescriptor ram;
        // Wider than the 16-bit address in the header, so that 65536, the first offset that does
        // not fit, can be passed at all.
        std::uint32_t start;
        std::size_t bytes;
        std::string error;
    };
    const Case cases[] = {
        {zero_width, 0, 4, "ram_write_bulk: RAM whitening_filter_weights_0 has zero-width words"},
        {two_byte, 0, 3,
         "ram_write_bulk: words length 3 is not a multiple of RAM whitening_filter_weights_0 "
         "word size 2"},
        {kRam0, 65536, 4, "ram_write_bulk: word offset 65536 (RAM whitening_filter_weights_0)"},
    };
    auto handle = spawn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto result = run(handle.ram_write_bulk(c.ram, c.start, pattern(c.bytes), true));
        ASSERT_FALSE(result.has_value());
        // Compares only the beginning, as the message may go on with further detail.
        EXPECT_TRUE(result.error().full().starts_with(c.error)) << result.error().full();
    }
    EXPECT_TRUE(fpga_.received().empty());
    // Empty data is valid: it succeeds without sending anything, even with verification requested.
    EXPECT_TRUE(run(handle.ram_write_bulk(kRam0, 0, Bytes{}, true)).has_value());
    EXPECT_TRUE(fpga_.received().empty());
}

// The first chunk starts at 65000, which fits in 16 bits, and is sent. The remaining 541 words
// would start at 65000 + 1459 = 66459, above 65535, so the error names that offset and the first
// chunk stays written.
TEST_F(RamWriteBulk, OffsetRunningPastTheHeaderFieldFailsAfterTheChunksThatFit) {
    auto handle = spawn();
    const auto result = run(handle.ram_write_bulk(kRam0, 65000, pattern(2000), false));
    ASSERT_FALSE(result.has_value());
    const std::string text = result.error().full();
    EXPECT_TRUE(
        text.starts_with("ram_write_bulk: word offset 66459 (RAM "
                         "whitening_filter_weights_0)"))
        << text;
    EXPECT_NE(text.find("16-bit"), std::string::npos) << text;
    // The operation has failed, but its first write may still be on the way to the fake.
    ASSERT_TRUE(fpga_.wait_for_received(1));
    const std::vector<std::tuple<std::uint8_t, std::uint16_t, std::uint16_t>> expected{
        {kW, 65000, 1459}};
    EXPECT_EQ(requests_seen(fpga_), expected);
}

}  // namespace
}  // namespace halcyn::register_io::testing
