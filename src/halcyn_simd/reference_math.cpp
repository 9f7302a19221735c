/*
 * Scalar sine and cosine computed through the double-precision standard library.
 */
#include "halcyn_simd/reference_math.h"

#include <cmath>

namespace halcyn::simd {

SinCos sincos_f32(float angle) {
    // Widening is exact and selects the double overloads below.
    const double x = angle;
    return SinCos{static_cast<float>(std::sin(x)), static_cast<float>(std::cos(x))};
}

}  // namespace halcyn::simd
