// Batch Gaussian peak fit, compiled once per Highway target and dispatched on the active
// vector level; Highway's double-precision log and exp keep the fit within a few units of the
// C library's in double, far below what the float results can show.
#include <cmath>

#include "gaussian_fit.h"
#include "halcyn_simd/dispatch.h"
#include "halcyn_simd/targets.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "gaussian_fit.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace halcyn::dsp::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// ln(0) = -infinity, as the C library gives it (Highway's Log covers positive inputs only).
template <class D, class V = hn::Vec<D>>
HWY_INLINE V LogOrMinusInfinity(D d, V x) {
    return hn::IfThenElse(hn::Eq(x, hn::Zero(d)), hn::Set(d, -HUGE_VAL), hn::Log(d, x));
}

void FitGaussians(const FitInputs& in, GaussianFits& out) {
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    static_assert(kFitLanes % 2 == 0);
    for (std::size_t i = 0; i < kFitLanes; i += lanes) {
        const auto a = LogOrMinusInfinity(d, hn::LoadU(d, in.below.data() + i));
        const auto b = LogOrMinusInfinity(d, hn::LoadU(d, in.peak.data() + i));
        const auto c = LogOrMinusInfinity(d, hn::LoadU(d, in.above.data() + i));
        // The same operations in the same order as the scalar reference.
        const auto spread = hn::Sub(a, c);
        const auto curvature = hn::Add(hn::Sub(a, hn::Mul(hn::Set(d, 2.0), b)), c);
        const auto offset = hn::Div(hn::Mul(hn::Set(d, 0.5), spread), curvature);
        const auto exponent = hn::Sub(b, hn::Mul(hn::Mul(hn::Set(d, 0.25), spread), offset));
        // exp(-inf) = 0 (a missing peak with usable neighbours fits with offset 0); NaN stays.
        const auto magnitude =
            hn::IfThenZeroElse(hn::Lt(exponent, hn::Set(d, -746.0)), hn::Exp(d, exponent));
        hn::StoreU(offset, d, out.offset.data() + i);
        hn::StoreU(hn::IfThenElse(hn::IsNaN(exponent), exponent, magnitude), d,
                   out.magnitude.data() + i);
    }
}

}  // namespace halcyn::dsp::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halcyn::dsp {

void fit_gaussians_scalar(const FitInputs& in, GaussianFits& out) {
    for (std::size_t i = 0; i < kFitLanes; ++i) {
        const double below = std::log(in.below[i]);
        const double peak = std::log(in.peak[i]);
        const double above = std::log(in.above[i]);
        const double offset = 0.5 * (below - above) / (below - 2.0 * peak + above);
        out.offset[i] = offset;
        // A rejected offset makes the magnitude irrelevant: skip the exponential.
        out.magnitude[i] =
            std::fabs(offset) < 0.5 ? std::exp(peak - 0.25 * (below - above) * offset) : 0.0;
    }
}

void fit_gaussians(const FitInputs& in, GaussianFits& out) {
    switch (simd::active_level()) {
#if HWY_TARGETS & HWY_AVX3
        case simd::Level::Avx512:
            return N_AVX3::FitGaussians(in, out);
#endif
#if HWY_TARGETS & HWY_AVX2
        case simd::Level::Avx2:
            return N_AVX2::FitGaussians(in, out);
#endif
        default:
            return fit_gaussians_scalar(in, out);
    }
}

}  // namespace halcyn::dsp
#endif  // HWY_ONCE
