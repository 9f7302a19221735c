#pragma once
// One refinement step of a channel's whitening mask from a capture of the background: the
// bins where the background stands out above the channel's quietest level get their
// weights lowered in proportion, so that the whitened background flattens. Pure integer
// arithmetic, as the FPGA-side tooling does it, so results are exact and repeatable.
#include <cstdint>
#include <span>

#include "tarsel_calibration/default_weights.h"

namespace halcyn::calibration {

struct RefinedMask {
    ChannelMask mask{};
    // Every gain of the step was above 128: the background was already flat to within a
    // factor of about two.
    bool converged = false;
};

// `bins` and `magnitudes` are the captured records of the channel, paired by position up
// to the shorter list; `max_noise` is the largest raw noise field seen. A mask shorter
// than 4096 weights counts as zero-padded; the result always has 4096.
RefinedMask refine_channel_mask(std::span<const std::uint8_t> mask,
                                std::span<const std::uint16_t> bins,
                                std::span<const std::uint32_t> magnitudes, std::uint32_t max_noise);

// The gain (0..255, about 255 x quietest / level) a bin of `level` gets when the quietest
// bin's level is `quietest`.
std::uint64_t whitening_gain(std::uint64_t level, std::uint64_t quietest);

}  // namespace halcyn::calibration
