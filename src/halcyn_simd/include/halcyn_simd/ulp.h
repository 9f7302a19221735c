#pragma once
// Distance in units in the last place between two floats, for comparing a vector path with
// the scalar reference: 0 for equal values (+0 and -0 alike) and for two NaNs, and the
// largest value when only one is NaN.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace halcyn::simd {

inline std::int64_t ordered_bits(float value) {
    const auto bits = std::bit_cast<std::int32_t>(value);
    return bits < 0 ? -static_cast<std::int64_t>(bits & 0x7FFFFFFF) : bits;
}

inline std::int64_t ulp_distance(float a, float b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) ? 0 : std::numeric_limits<std::int64_t>::max();
    const std::int64_t d = ordered_bits(a) - ordered_bits(b);
    return d < 0 ? -d : d;
}

inline std::int64_t ulp_distance(double a, double b) {
    return ulp_distance(static_cast<float>(a), static_cast<float>(b));
}

}  // namespace halcyn::simd
