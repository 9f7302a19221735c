// Batch sine/cosine, compiled once per Highway target and dispatched on the active level.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "halcyn_simd/dispatch.h"
#include "halcyn_simd/reference_math.h"
#include "halcyn_simd/sincos.h"
#include "halcyn_simd/targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sincos.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "halcyn_simd/sincos-inl.h"

HWY_BEFORE_NAMESPACE();
namespace halcyn::simd::HWY_NAMESPACE {

// One vector of angles; lanes beyond the vector reduction are redone by the reference, so
// an angle gets the same result wherever it falls in the batch.
template <class D>
HWY_INLINE void SinCosVector(D d, const float* angles, float* sin_out, float* cos_out) {
    const hn::Rebind<float, D> df;
    const auto x = hn::PromoteTo(d, hn::LoadU(df, angles));
    hn::Vec<D> s, c;
    SinCosF64(d, x, s, c);
    hn::StoreU(hn::DemoteTo(df, s), df, sin_out);
    hn::StoreU(hn::DemoteTo(df, c), df, cos_out);
    if (VectorAngles(d, x)) return;
    for (std::size_t k = 0; k < hn::Lanes(d); ++k) {
        if (!(std::fabs(angles[k]) > kMaxVectorAngle)) continue;
        const SinCos sc = sincos_f32(angles[k]);
        sin_out[k] = sc.sin;
        cos_out[k] = sc.cos;
    }
}

void SinCosArray(const float* angles, std::size_t count, float* sin_out, float* cos_out) {
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) SinCosVector(d, angles + i, sin_out + i, cos_out + i);
    if (i == count) return;
    float tail[hn::MaxLanes(d)] = {};
    float s[hn::MaxLanes(d)];
    float c[hn::MaxLanes(d)];
    std::copy_n(angles + i, count - i, tail);
    SinCosVector(d, tail, s, c);
    std::copy_n(s, count - i, sin_out + i);
    std::copy_n(c, count - i, cos_out + i);
}

}  // namespace halcyn::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halcyn::simd {

void sincos(std::span<const float> angles, float* sin_out, float* cos_out) {
    switch (active_level()) {
#if HWY_TARGETS & HWY_AVX3
        case Level::Avx512:
            return N_AVX3::SinCosArray(angles.data(), angles.size(), sin_out, cos_out);
#endif
#if HWY_TARGETS & HWY_AVX2
        case Level::Avx2:
            return N_AVX2::SinCosArray(angles.data(), angles.size(), sin_out, cos_out);
#endif
        default:
            break;
    }
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const SinCos sc = sincos_f32(angles[i]);
        sin_out[i] = sc.sin;
        cos_out[i] = sc.cos;
    }
}

}  // namespace halcyn::simd
#endif  // HWY_ONCE
