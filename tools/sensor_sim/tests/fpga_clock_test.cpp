// The simulated FPGA clock: the 96-bit register layouts, and a clock that the host sets and
// corrects as its time-sync task does.
#include <gtest/gtest.h>

#include "sensor_sim/fpga_clock.h"

namespace halcyn::sim {
namespace {

SysTimeBytes bytes(std::initializer_list<std::uint8_t> list) {
    SysTimeBytes out{};
    std::copy(list.begin(), list.end(), out.begin());
    return out;
}

TEST(FpgaClock, TimeLayoutIsNanosecondsThenSeconds) {
    // 0x0102030405060708 s and 999,999,999 ns (0x3B9AC9FF).
    const SysTimeBytes t =
        bytes({0xFF, 0xC9, 0x9A, 0x3B, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
    EXPECT_EQ(FpgaClock::encode_time(1'767'225'600'123'456'789ull),
              bytes({0x15, 0xCD, 0x5B, 0x07, 0x00, 0xB9, 0x55, 0x69, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(FpgaClock::decode_time(FpgaClock::encode_time(1'767'225'600'123'456'789ull)),
              1'767'225'600'123'456'789ull);
    // Beyond 2^64 - 1 ns the decoded time saturates.
    EXPECT_EQ(FpgaClock::decode_time(t), ~std::uint64_t{0});
}

TEST(FpgaClock, OffsetIsSigned96BitTwosComplement) {
    struct Case {
        SysTimeBytes raw;
        std::int64_t ns;
    };
    const Case cases[] = {
        {bytes({}), 0},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1},
        {bytes({0xE8, 0x03}), 1000},
        {bytes({0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1000},
        // Beyond the 64-bit range either way: saturated.
        {bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x01}), std::numeric_limits<std::int64_t>::max()},
        {bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}),
         std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) EXPECT_EQ(FpgaClock::decode_offset(c.raw), c.ns);
}

TEST(FpgaClock, RunsWithTheHostFromWhereItWasSetPlusTheOffset) {
    constexpr std::uint64_t kHost = 1'800'000'000'000'000'000ull;
    FpgaClock clock(-2'500'000'000);  // starts 2.5 s behind the host
    EXPECT_EQ(clock.deviation_ns(), -2'500'000'000);
    EXPECT_EQ(clock.at(kHost), kHost - 2'500'000'000);

    // Set to 100 s after the host's time, at host time kHost: it runs on from there.
    clock.set_time(FpgaClock::encode_time(kHost + 100'000'000'000), kHost);
    EXPECT_EQ(clock.at(kHost + 7), kHost + 100'000'000'007);
    EXPECT_EQ(FpgaClock::decode_time(clock.read_time(kHost + 7)), kHost + 100'000'000'007);

    // The offset adds to the set time, and a new offset replaces the old one.
    clock.set_offset(bytes(
        {0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));  // -1000 ns
    EXPECT_EQ(clock.at(kHost), kHost + 100'000'000'000 - 1000);
    clock.set_offset(bytes({0xE8, 0x03}));
    EXPECT_EQ(clock.deviation_ns(), 100'000'000'000 + 1000);

    // A clock set before the epoch reads 0, not a wrapped time.
    clock.set_time(FpgaClock::encode_time(0), kHost);
    clock.set_offset(
        bytes({0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(clock.at(kHost), 0u);
}

// The round of the client's time sync: offset 0, set to the host's time, read, write the
// measured difference into the offset: the clock then reads the host's time.
TEST(FpgaClock, ATimeSyncRoundAlignsItWithTheHost) {
    FpgaClock clock(-3'000'000'000);
    clock.set_offset(SysTimeBytes{});
    const std::uint64_t set_at = FpgaClock::host_now_ns();
    clock.set_time(FpgaClock::encode_time(set_at), set_at);
    const std::uint64_t before = FpgaClock::host_now_ns();
    const std::uint64_t fpga = FpgaClock::decode_time(clock.read_time(FpgaClock::host_now_ns()));
    const std::uint64_t after = FpgaClock::host_now_ns();
    EXPECT_GE(fpga, before);
    EXPECT_LE(fpga, after);
    // A clock 1 us behind, corrected by the measured +1000 ns.
    clock.set_time(FpgaClock::encode_time(set_at - 1000), set_at);
    clock.set_offset(bytes({0xE8, 0x03}));
    EXPECT_EQ(clock.deviation_ns(), 0);
}

// A drifting clock gains (or loses) drift_ppm ns per ms of host time from its start, and
// from every set, where the error starts again from the value set; the offset adds on top.
TEST(FpgaClock, DriftAccumulatesFromTheStartAndFromEverySet) {
    constexpr std::uint64_t kHost = 1'800'000'000'000'000'000ull;
    constexpr std::uint64_t kSecond = 1'000'000'000;
    FpgaClock fast(2'000'000, 50.0, kHost);  // 2 ms ahead, 50 ppm fast
    EXPECT_EQ(fast.deviation_at(kHost), 2'000'000);
    EXPECT_EQ(fast.deviation_at(kHost + kSecond), 2'050'000);
    EXPECT_EQ(fast.deviation_at(kHost + 60 * kSecond), 2'000'000 + 3'000'000);

    fast.set_time(FpgaClock::encode_time(kHost + 10 * kSecond), kHost + 10 * kSecond);
    EXPECT_EQ(fast.deviation_at(kHost + 10 * kSecond), 0);
    EXPECT_EQ(fast.deviation_at(kHost + 10 * kSecond + 100'000'000), 5'000);  // 100 ms later
    fast.set_offset(bytes(
        {0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));  // -1000 ns
    EXPECT_EQ(fast.deviation_at(kHost + 10 * kSecond + 100'000'000), 4'000);
    EXPECT_EQ(fast.at(kHost + 11 * kSecond), kHost + 11 * kSecond + 50'000 - 1'000);

    FpgaClock slow(0, -20.0, kHost);
    EXPECT_EQ(slow.deviation_at(kHost + 2 * kSecond), -40'000);
    EXPECT_EQ(slow.drift_ppm(), -20.0);
}

}  // namespace
}  // namespace halcyn::sim
