/*
 * Captured records are reduced to one level per bin: the strongest magnitude, scaled down and
 * raised to at least the noise floor. The lowest level is the reference, and whitening_gain turns
 * its ratio to each bin's level into a gain by table lookup and shift. Each old weight is scaled
 * by gain / 256, and the smallest gain decides convergence.
 */
#include "tarsel_calibration/refine_mask.h"

#include <algorithm>
#include <array>
#include <bit>

namespace halcyn::calibration {
namespace {

constexpr std::uint64_t kMaxGain = 255;
// Gains above this mean the channel needs no further step.
constexpr std::uint64_t kConvergedGain = 128;
// Magnitudes and the noise field are compared on the scales the FPGA uses for them.
constexpr unsigned kMagnitudeShift = 4;
constexpr unsigned kNoiseShift = 10;

// 65280 / (256 + f): the reciprocal table of the FPGA's divider, indexed by the 8 bits
// below a level's leading one.
constexpr std::array<std::uint64_t, 256> kReciprocal = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::uint64_t f = 0; f < table.size(); ++f) table[f] = 65280 / (256 + f);
    return table;
}();
static_assert(kReciprocal[0] == 255 && kReciprocal[128] == 170 && kReciprocal[255] == 127);

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? ~std::uint64_t{0} : product;
}

}  // namespace

std::uint64_t whitening_gain(std::uint64_t level, std::uint64_t quietest) {
    if (level == 0) return 0;
    const unsigned e = static_cast<unsigned>(std::bit_width(level)) - 1;
    // Moves the leading one to bit 8 and removes it. Level 1000 has e = 9, so f = 500 - 256 = 244;
    // level 5 has e = 2, so f = 320 - 256 = 64.
    const std::uint64_t f = e < 8 ? (level << (8 - e)) - 256 : (level >> (e - 8)) - 256;
    // For level 5 and quietest 3, the table gives 204 and the gain is 612 >> 2 = 153.
    return std::min(saturating_mul(quietest, kReciprocal[f]) >> e, kMaxGain);
}

RefinedMask refine_channel_mask(std::span<const std::uint8_t> mask,
                                std::span<const std::uint16_t> bins,
                                std::span<const std::uint32_t> magnitudes,
                                std::uint32_t max_noise) {
    std::array<std::uint64_t, kBinsPerChannel> level{};
    const std::size_t pairs = std::min(bins.size(), magnitudes.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        if (bins[i] >= kBinsPerChannel) continue;
        level[bins[i]] = std::max<std::uint64_t>(level[bins[i]], magnitudes[i]);
    }
    const std::uint64_t noise_floor = max_noise >> kNoiseShift;
    // A bin without records ends up at the noise floor. If that is 0, the quietest level is 0 too
    // and every gain becomes 0.
    for (auto& l : level) l = std::max(l >> kMagnitudeShift, noise_floor);
    const std::uint64_t quietest = *std::min_element(level.begin(), level.end());

    RefinedMask out;
    std::uint64_t smallest_gain = kMaxGain;
    for (std::size_t k = 0; k < kBinsPerChannel; ++k) {
        const std::uint64_t gain = whitening_gain(level[k], quietest);
        smallest_gain = std::min(smallest_gain, gain);
        const std::uint64_t weight = k < mask.size() ? mask[k] : 0;
        // The product is at most 255 * 255, so the shifted value fits a byte. Even the full gain
        // turns 255 into 254.
        out.mask[k] = static_cast<std::uint8_t>((gain * weight) >> 8);
    }
    out.converged = smallest_gain > kConvergedGain;
    return out;
}

}  // namespace halcyn::calibration
