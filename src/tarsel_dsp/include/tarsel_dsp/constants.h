#pragma once
// Physical constants of the point pipeline.
namespace halcyn::dsp {

inline constexpr float kRangeScaleM = 4911.7993f;       // light travel in one 16.384 us ramp
inline constexpr float kHalfWavelengthM = 7.75e-7f;     // half of 1550 nm
inline constexpr float kDopplerScalePerM = 1290322.6f;  // 2 / wavelength
inline constexpr float kDegToRad = 0.017453292f;
inline constexpr int kNeighbourhoodSize = 14;  // most neighbours a block or point has

}  // namespace halcyn::dsp
