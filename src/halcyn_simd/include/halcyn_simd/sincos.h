#pragma once
// Sine and cosine of many float angles at once, on the active vector level; each result
// within one unit in the last place of sincos_f32() (equal to it but for rare ties).
#include <cstddef>
#include <span>

namespace halcyn::simd {

// `sin_out` and `cos_out` hold at least angles.size() floats.
void sincos(std::span<const float> angles, float* sin_out, float* cos_out);

}  // namespace halcyn::simd
