/*
 * Overwrites the peak records inside finished datagrams with a synthetic background whose strength
 * follows per-channel whitening weights. The ramp index and channel select a bin, the weight
 * stored for that bin scales the configured raw level, and the result is written as one record per
 * channel. Peaks and heartbeat datagrams share this path and differ only in where the records
 * start. The checksum is renewed last, since it covers the records.
 */
#include "sensor_sim/whitened_background.h"

#include "halcyn_core/bytes.h"
#include "tarsel_interface_contract/crc16.h"
#include "tarsel_interface_contract/datagram_header.h"
#include "tarsel_interface_contract/heartbeat_message.h"
#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::sim {
namespace {

constexpr std::uint64_t kBins = contract::kWhiteningRamDepth;
// Odd, so that consecutive ramps walk through every bin before one repeats.
constexpr std::uint64_t kBinStride = 1031;
constexpr std::uint64_t kChannelOffset = kBins / 8;
// An odd stride shares no factor with a power-of-two bin count, which is what makes the walk visit
// each bin once; a depth that is not a power of two would need a different check.
static_assert(kBinStride % 2 == 1);

// The checksum covers everything before the trailer and is stored at the trailer's start. The
// datagram must be at least as long as the trailer, or the unsigned subtraction wraps.
void renew_crc(std::span<std::uint8_t> datagram) {
    const std::size_t covered = datagram.size() - contract::kTrailerSize;
    le::store<std::uint16_t>(datagram.data() + covered, contract::crc16(datagram.first(covered)));
}

}  // namespace

// With 4096 bins, ramp 12 on channel 0 gives 12372 % 4096 = 84, and channel 1, offset by 512,
// gives 596.
std::uint16_t WhitenedBackground::bin_of(std::uint64_t ramp_index, std::size_t channel) {
    return static_cast<std::uint16_t>((ramp_index * kBinStride + kChannelOffset * channel) % kBins);
}

// The weight acts as a fraction of 256, and a bin beyond the stored weights counts as zero.
// Multiplying in 64 bits keeps a large raw level from overflowing before the shift.
std::uint32_t WhitenedBackground::magnitude(std::size_t channel, std::uint16_t bin) const {
    const auto& ram = weights_[channel];
    const std::uint32_t weight = bin < ram.size() ? ram[bin] : 0;
    return static_cast<std::uint32_t>((std::uint64_t{model_.raw_level} * weight) >> 8);
}

void WhitenedBackground::write_records(std::uint8_t* payload, std::uint64_t ramp_index) const {
    for (std::size_t c = 0; c < contract::kPeakChannels; ++c) {
        std::uint8_t* record =
            payload + contract::peaks_offset::kPeaks + contract::kPeakRecordSize * c;
        const std::uint16_t bin = bin_of(ramp_index, c);
        const std::uint32_t peak = magnitude(c, bin);
        const bool silent = (model_.silent_channels >> c) & 1u;
        le::store<std::uint16_t>(record, silent ? std::uint16_t{0} : model_.noise_raw);
        le::store<std::uint16_t>(record + 2, bin);
        // A background peak is broad: its neighbours are nearly as strong.
        le::store<std::uint32_t>(record + 4, peak / 4 * 3);
        // Dividing before multiplying keeps the neighbour values from overflowing, at the price of
        // rounding: a peak of 187 gets neighbours of 46 * 3 = 138.
        le::store<std::uint32_t>(record + 8, peak);
        le::store<std::uint32_t>(record + 12, peak / 4 * 3);
    }
}

void WhitenedBackground::rewrite_peaks_datagram(std::span<std::uint8_t> datagram,
                                                std::uint64_t ramp_index) const {
    write_records(datagram.data() + contract::kHeaderSize, ramp_index);
    renew_crc(datagram);
}

void WhitenedBackground::rewrite_heartbeat_datagram(std::span<std::uint8_t> datagram,
                                                    std::uint64_t ramp_index) const {
    write_records(
        datagram.data() + contract::kHeaderSize + contract::heartbeat_offset::kEmbeddedRamp,
        ramp_index);
    renew_crc(datagram);
}

}  // namespace halcyn::sim
