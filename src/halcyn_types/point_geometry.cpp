// Spherical <-> Cartesian geometry of a point, in 32-bit floats as the point record stores.
#include <algorithm>
#include <cmath>

#include "halcyn_simd/reference_math.h"
#include "halcyn_types/frame.h"

namespace halcyn::types {

Xyz to_cartesian(const HalcynPoint& p) {
    const simd::SinCos elevation = simd::sincos_f32(p.elevation_rad);
    const simd::SinCos azimuth = simd::sincos_f32(p.azimuth_rad);
    const float horizontal = p.range_m * elevation.cos;
    return Xyz{horizontal * azimuth.cos, horizontal * azimuth.sin, p.range_m * elevation.sin};
}

void set_cartesian(HalcynPoint& p, float x, float y, float z) {
    const float r = std::sqrt(x * x + y * y + z * z);
    // All-zero rows and rows carrying NaN or infinity name no position.
    if (!std::isfinite(r) || r < kMinCartesianRange) {
        p.range_m = 0.0f;
        p.azimuth_rad = 0.0f;
        p.elevation_rad = 0.0f;
        return;
    }
    p.range_m = r;
    p.azimuth_rad = std::atan2(y, x);
    // Rounding can leave |z| a hair above r; asin must not turn that into NaN.
    p.elevation_rad = std::asin(std::clamp(z / r, -1.0f, 1.0f));
}

}  // namespace halcyn::types
