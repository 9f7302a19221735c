#pragma once
// The three-point Gaussian fit of the eight peaks of one message, evaluated for all of them at
// once (the logarithms and exponentials dominate peak decoding).
#include <array>
#include <cstdint>

#include "tarsel_interface_contract/peaks_message.h"

namespace halcyn::dsp {

inline constexpr std::size_t kFitLanes = contract::kPeakChannels;

// Per channel: delta = 0.5 (a - c) / (a - 2b + c) from the natural logarithms a, b, c of
// mag_below, mag_peak, mag_above, and the magnitude exp(b - 0.25 (a - c) delta). Either may be
// NaN or out of range; the caller judges them. The magnitude is only meaningful where
// |delta| < 0.5.
struct GaussianFits {
    std::array<double, kFitLanes> offset;
    std::array<double, kFitLanes> magnitude;
};

// The magnitudes of one message's peaks as doubles (exact: they are 32-bit integers).
struct FitInputs {
    std::array<double, kFitLanes> below;
    std::array<double, kFitLanes> peak;
    std::array<double, kFitLanes> above;
};

// On the active vector level; within a few units in the last place (of double) of
// fit_gaussians_scalar().
void fit_gaussians(const FitInputs& in, GaussianFits& out);
// The reference: the C library's log and exp, one peak at a time.
void fit_gaussians_scalar(const FitInputs& in, GaussianFits& out);

// The magnitudes of a message's eight peak records.
FitInputs fit_inputs(const contract::PeaksMessage& message);
// The fits of a message's eight peaks, read from the message itself; the same results as
// fit_gaussians(fit_inputs(message)) on every level.
void fit_gaussians(const contract::PeaksMessage& message, GaussianFits& out);

}  // namespace halcyn::dsp
