/*
 * Checks the whitened background from three sides: the bin sequence on its own, the records and
 * checksum of a rewritten peaks datagram, and the command-line switch that turns the background
 * on. The datagram test needs its weights set before the rewrite, because peak magnitudes are
 * scaled by them.
 */
#include "sensor_sim/whitened_background.h"

#include <set>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "halcyn_core/bytes.h"
#include "sensor_sim/frame_pool.h"
#include "sensor_sim/sim_command_line.h"
#include "tarsel_interface_contract/crc16.h"
#include "tarsel_interface_contract/packet.h"

namespace halcyn::sim {
namespace {

// A run of 4096 ramps yielding 4096 distinct bins means none repeats. The start, 70'001, is not a
// multiple of 4096, so the property is not tied to a run that begins at bin zero.
TEST(WhitenedBackground, AnyRunOf4096RampsVisitsEveryBinOnEveryChannel) {
    for (std::size_t channel : {0u, 5u}) {
        std::set<std::uint16_t> bins;
        for (std::uint64_t ramp = 70'001; ramp < 70'001 + 4096; ++ramp)
            bins.insert(WhitenedBackground::bin_of(ramp, channel));
        EXPECT_EQ(bins.size(), 4096u) << channel;
    }
}

// Each channel has one constant weight, 16 * c, so the expected magnitude does not depend on the
// bin. Channel 3 gives 1000 * 48 / 256 = 187 after truncation, and channel 0 gives zero. Silent
// channel 2 loses only its noise value; its peak is still 125.
TEST(WhitenedBackground, RecordsCarryTheWhitenedLevelAndDatagramsStayValid) {
    WhitenedBackground background(BackgroundModel{.raw_level = 1000, .silent_channels = 1u << 2});
    WhiteningRams rams;
    for (std::size_t c = 0; c < rams.size(); ++c)
        rams[c].assign(contract::kWhiteningRamDepth, static_cast<std::uint8_t>(16 * c));
    background.set_weights(rams);

    std::vector<std::uint8_t> datagram(kPeaksDatagramSize);
    datagram[0] = 4;  // PeaksMessage
    background.rewrite_peaks_datagram(datagram, 12);
    auto packet = contract::parse(datagram);
    ASSERT_TRUE(packet.has_value()) << packet.error().full();
    const std::size_t covered = datagram.size() - contract::kTrailerSize;
    EXPECT_EQ(le::load<std::uint16_t>(datagram.data() + covered),
              contract::crc16(std::span(datagram).first(covered)));

    const auto peaks = contract::PeaksMessage::from_bytes(datagram.data() + contract::kHeaderSize);
    for (std::size_t c = 0; c < contract::kPeakChannels; ++c) {
        const auto record = peaks.peak(c);
        EXPECT_EQ(record.bin, WhitenedBackground::bin_of(12, c));
        EXPECT_EQ(record.mag_peak, 1000u * 16 * c / 256) << c;
        EXPECT_EQ(record.noise, c == 2 ? 0 : BackgroundModel{}.noise_raw) << c;
    }
}

TEST(WhitenedBackground, CommandLineSelectsTheBoxAndTheBackground) {
    const std::vector<std::string_view> args{"--target", "127.0.0.1:9", "--tarsel30", "5",
                                             "--whitened-background"};
    auto command = parse_sim_command(args);
    ASSERT_TRUE(command.has_value()) << command.error().full();
    EXPECT_EQ(command->options.source.settings.product_id, 4);
    EXPECT_EQ(command->options.source.settings.serial_number, 5u);
    EXPECT_TRUE(command->options.whitened_background.has_value());
}

}  // namespace
}  // namespace halcyn::sim
