// Patched trailers equal the trailer computed over every byte.
#include <random>

#include <gtest/gtest.h>

#include "sensor_sim/crc_patcher.h"
#include "tarsel_interface_contract/crc16.h"

namespace halcyn::sim {
namespace {

// Checks that a checksum patched from a few changing bytes equals one computed over the whole
// datagram. Each case builds a patcher from a covered length and the positions that vary, then
// takes a base checksum with those positions zeroed. The trials change only those positions, so
// the one base value stays valid for all 200 of them.
TEST(CrcPatcher, PatchedTrailerEqualsTheFullComputation) {
    struct Case {
        std::size_t covered;
        std::vector<std::size_t> positions;
    };
    const Case cases[] = {
        {158, {1, 2, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},  // a peaks datagram
        {291, {1, 2, 119, 120, 140, 157}},                              // a heartbeat's
        {9, {0, 8}},                                                    // first and last byte
        {20, {}},                                                       // nothing varies
    };
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const Case& c : cases) {
        const CrcPatcher patcher(c.covered, c.positions);
        std::vector<std::uint8_t> datagram(c.covered);
        for (auto& b : datagram) b = static_cast<std::uint8_t>(byte(rng));
        std::vector<std::uint8_t> constant = datagram;
        // The base checksum must see zeros here: the patcher reads the current values from the
        // datagram itself, so leftover random bytes would enter the result twice.
        for (auto p : c.positions) constant[p] = 0;
        const std::uint16_t constant_crc = contract::crc16(constant);
        for (int trial = 0; trial < 200; ++trial) {
            for (auto p : c.positions) datagram[p] = static_cast<std::uint8_t>(byte(rng));
            ASSERT_EQ(patcher.crc(constant_crc, datagram.data()), contract::crc16(datagram))
                << "covering " << c.covered << ", trial " << trial;
        }
    }
}

}  // namespace
}  // namespace halcyn::sim
