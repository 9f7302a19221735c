// Linear values to decibels, the eight of a block at once: one logarithm per point was the
// largest single cost of building points. The logarithm is taken in double and rounded once,
// which keeps every float result within 2 units in the last place of the C library's
// 10 * log10f (checked over every positive float).
#include <cmath>
#include <limits>

#include "halcyn_simd/dispatch.h"
#include "halcyn_simd/targets.h"
#include "tarsel_dsp/point_generation.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decibels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace halcyn::dsp::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void ToDecibels(DecibelLanes& values) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> f;
    const std::size_t lanes = hn::Lanes(d);
    static_assert(kDecibelLanes % 4 == 0);
    for (std::size_t i = 0; i < kDecibelLanes; i += lanes) {
        const auto linear = hn::LoadU(f, values.data() + i);
        const auto wide = hn::PromoteTo(d, linear);
        const auto db = hn::DemoteTo(f, hn::Mul(hn::Set(d, 10.0), hn::Log10(d, wide)));
        // Not above 0 (NaN included) gives -inf; +inf stays +inf, beyond the logarithm's range.
        const auto inf = hn::Set(f, std::numeric_limits<float>::infinity());
        const auto finite = hn::IfThenElse(hn::Eq(linear, inf), inf, db);
        hn::StoreU(hn::IfThenElse(hn::Gt(linear, hn::Zero(f)), finite, hn::Neg(inf)), f,
                   values.data() + i);
    }
}

}  // namespace halcyn::dsp::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halcyn::dsp {

float to_decibels_scalar(float linear) {
    return linear > 0.0f ? 10.0f * std::log10(linear) : -std::numeric_limits<float>::infinity();
}

void to_decibels(DecibelLanes& values) {
    switch (simd::active_level()) {
#if HWY_TARGETS & HWY_AVX3
        case simd::Level::Avx512:
            return N_AVX3::ToDecibels(values);
#endif
#if HWY_TARGETS & HWY_AVX2
        case simd::Level::Avx2:
            return N_AVX2::ToDecibels(values);
#endif
        default:
            for (float& value : values) value = to_decibels_scalar(value);
    }
}

}  // namespace halcyn::dsp
#endif  // HWY_ONCE
