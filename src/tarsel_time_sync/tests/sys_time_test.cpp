// The system_time register layouts and the measurement of one timed read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tarsel_time_sync/sys_time.h"

namespace halcyn::time_sync {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 2023-11-14 22:13:20.123456789 UTC.
constexpr std::uint64_t kHostNs = 1'700'000'000'123'456'789ull;

// The value goes out lowest byte first. -1 and 0 look the same in either byte order, so 0x0102,
// stored as 02 01, is the case that pins the order.
TEST(SysTime, OffsetIsWrittenAsTwelveBytesOfTwosComplement) {
    EXPECT_EQ(offset_bytes(-1), Bytes(12, 0xFF));
    EXPECT_EQ(offset_bytes(0), Bytes(12, 0x00));
    EXPECT_EQ(offset_bytes(0x0102), (Bytes{0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // 2000000 is 0x1E8480, so its negative ends in 0xE17B80: the low bytes are 80 7B E1 and sign
    // extension fills the other nine with FF.
    EXPECT_EQ(offset_bytes(-2'000'000),
              (Bytes{0x80, 0x7B, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Beyond 96 bits the value is truncated to its low twelve bytes.
    EXPECT_EQ(offset_bytes((i128{1} << 96) + 5), (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SysTime, SetSysTimeHoldsNanosecondsLowAndSecondsHigh) {
    const Bytes bytes = set_sys_time_bytes(kHostNs);
    ASSERT_EQ(bytes.size(), 12u);
    // 123456789 = 0x075BCD15; 1700000000 = 0x6553F100.
    EXPECT_EQ(bytes, (Bytes{0x15, 0xCD, 0x5B, 0x07, 0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0}));
    // Seconds sit above bit 32 and nanoseconds below it. The nanosecond part carries at 10^9, not
    // at 2^32: 999999999 is still a plain low word, and one more makes it second 1 with zero
    // nanoseconds.
    EXPECT_EQ(sys_time_value(kHostNs), (u128{1'700'000'000} << 32) + 123'456'789);
    EXPECT_EQ(sys_time_value(999'999'999), u128{999'999'999});
    EXPECT_EQ(sys_time_value(1'000'000'000), u128{1} << 32);
}

TEST(SysTime, TheFpgaTimeOfAReplyReadsTheSameLayout) {
    // Encoding and decoding must agree, since the host writes this layout and reads the sensor's
    // time back in it.
    EXPECT_EQ(fpga_time_ns(set_sys_time_bytes(kHostNs)), u128{kHostNs});
    // Bytes beyond the twelve of the register are not part of the time.
    Bytes longer = set_sys_time_bytes(kHostNs);
    longer.insert(longer.end(), {0xAA, 0xBB, 0xCC, 0xDD});
    EXPECT_EQ(fpga_time_ns(longer), u128{kHostNs});
    // The largest seconds count still has room in 128 bits.
    const Bytes top{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Seconds of 2^64 - 1 times 10^9 need about 94 bits, so the product must be formed in 128
    // bits. The nanosecond word 0xFFFFFFFF is above 999999999 and is added as it stands, not
    // rejected.
    EXPECT_EQ(fpga_time_ns(top), u128{0xFFFF'FFFF'FFFF'FFFFull} * 1'000'000'000u + 0xFFFF'FFFFu);
}

// Builds a timed read as measure() takes it: the sensor's time as register bytes, then the host
// times of send and receipt in nanoseconds.
register_io::TimedPayload reply(std::uint64_t fpga_ns, std::uint64_t sent, std::uint64_t received) {
    return register_io::TimedPayload{set_sys_time_bytes(fpga_ns), sent, received};
}

// The name becomes the suffix of the generated test, so it must be unique and made of letters and
// digits.
struct MeasureCase {
    std::string name;
    std::uint64_t fpga_ns, sent, received;
    std::int64_t offset_ns;
    std::uint64_t round_trip_ns;
};

class Measure : public ::testing::TestWithParam<MeasureCase> {};

// The expected offset is (sent + received) / 2 - fpga, which takes the sensor to have read its
// clock halfway through the exchange. It is positive when the sensor is behind the host.
TEST_P(Measure, OffsetIsTheHostMidpointMinusTheFpgaTime) {
    const auto& c = GetParam();
    auto measured = measure(reply(c.fpga_ns, c.sent, c.received));
    ASSERT_TRUE(measured.has_value()) << measured.error().full();
    EXPECT_EQ(measured->offset_ns, i128{c.offset_ns});
    EXPECT_EQ(measured->round_trip_ns, u128{c.round_trip_ns});
}

// FpgaAhead: the midpoint is 25000 past kHostNs and the sensor 2000000 past it, which gives
// -1975000. OddSumRoundsDown: the midpoint of 0 and 3 is 1.5, and the integer division keeps 1.
INSTANTIATE_TEST_SUITE_P(
    Reads, Measure,
    ::testing::Values(MeasureCase{"FpgaBehind", kHostNs, kHostNs + 10'000, kHostNs + 30'000, 20'000,
                                  20'000},
                      MeasureCase{"FpgaAhead", kHostNs + 2'000'000, kHostNs, kHostNs + 50'000,
                                  -1'975'000, 50'000},
                      MeasureCase{"OddSumRoundsDown", kHostNs, kHostNs, kHostNs + 3, 1, 3},
                      MeasureCase{"ZeroRoundTrip", kHostNs, kHostNs + 7, kHostNs + 7, 7, 0}),
    [](const auto& info) { return info.param.name; });

// A host time of 0 means the clock gave none. The pair {kHostNs, 0} also has its receipt before
// its send, so the missing-time check must come before the order check for this message to appear.
TEST(Measure, FailsWhenAHostTimeIsMissing) {
    for (const auto& [sent, received] :
         {std::pair<std::uint64_t, std::uint64_t>{0, kHostNs}, {kHostNs, 0}, {0, 0}}) {
        auto measured = measure(reply(kHostNs, sent, received));
        ASSERT_FALSE(measured.has_value());
        EXPECT_EQ(measured.error().full(), "host clock unavailable during timed read (pre-epoch)");
    }
}

// The difference has to be taken as signed for the message to show -5; in unsigned arithmetic it
// would wrap to a huge round trip.
TEST(Measure, FailsWhenTheReceiptPrecedesTheSend) {
    auto measured = measure(reply(kHostNs, kHostNs + 5, kHostNs));
    ASSERT_FALSE(measured.has_value());
    EXPECT_EQ(measured.error().full(),
              "non-monotonic host clock during timed read (round-trip -5 ns)");
}

}  // namespace
}  // namespace halcyn::time_sync
