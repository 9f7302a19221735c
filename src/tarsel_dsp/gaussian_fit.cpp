// Batch Gaussian peak fit, compiled once per Highway target and dispatched on the active
// vector level; Highway's double-precision log and exp keep the fit within a few units of the
// C library's in double, far below what the float results can show.
#include <bit>
#include <cmath>
#include <cstdint>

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

// The fit of the peaks in lanes i.. from their magnitudes below, at and above the peak bin.
template <class D, class V = hn::Vec<D>>
HWY_INLINE void FitLanes(D d, V below, V peak, V above, std::size_t i, GaussianFits& out) {
    const auto a = LogOrMinusInfinity(d, below);
    const auto b = LogOrMinusInfinity(d, peak);
    const auto c = LogOrMinusInfinity(d, above);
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

void FitGaussians(const FitInputs& in, GaussianFits& out) {
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes(d);
    static_assert(kFitLanes % 2 == 0);
    for (std::size_t i = 0; i < kFitLanes; i += lanes) {
        FitLanes(d, hn::LoadU(d, in.below.data() + i), hn::LoadU(d, in.peak.data() + i),
                 hn::LoadU(d, in.above.data() + i), i, out);
    }
}

// The magnitudes straight from the message's peak records (16 bytes each: noise and bin, then
// the three 32-bit magnitudes, little-endian), de-interleaved by the loads: gathered into
// FitInputs first, the freshly stored values would be reloaded as a whole vector before the
// stores have landed, which stalls every message.
void FitGaussiansOfMessage(const contract::PeaksMessage& message, GaussianFits& out) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<std::uint32_t, decltype(d)> du32;
    const hn::Rebind<std::uint64_t, decltype(d)> du64;
    const hn::Rebind<std::int64_t, decltype(d)> di64;
    const std::size_t lanes = hn::Lanes(d);
    static_assert(contract::kPeakRecordSize == 4 * sizeof(std::uint32_t));
    const auto to_double = [&](hn::Vec<decltype(du32)> v) {
        return hn::ConvertTo(d, hn::BitCast(di64, hn::PromoteTo(du64, v)));
    };
    const std::uint8_t* records = message.raw.data() + contract::peaks_offset::kPeaks;
    for (std::size_t i = 0; i < kFitLanes; i += lanes) {
        hn::Vec<decltype(du32)> noise_and_bin, below, peak, above;
        hn::LoadInterleaved4(
            du32, reinterpret_cast<const std::uint32_t*>(records + contract::kPeakRecordSize * i),
            noise_and_bin, below, peak, above);
        FitLanes(d, to_double(below), to_double(peak), to_double(above), i, out);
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

FitInputs fit_inputs(const contract::PeaksMessage& message) {
    FitInputs in;
    for (std::size_t channel = 0; channel < kFitLanes; ++channel) {
        const contract::PeakRecord record = message.peak(channel);
        in.below[channel] = record.mag_below;
        in.peak[channel] = record.mag_peak;
        in.above[channel] = record.mag_above;
    }
    return in;
}

void fit_gaussians(const contract::PeaksMessage& message, GaussianFits& out) {
    static_assert(std::endian::native == std::endian::little, "the records are little-endian");
    switch (simd::active_level()) {
#if HWY_TARGETS & HWY_AVX3
        case simd::Level::Avx512:
            return N_AVX3::FitGaussiansOfMessage(message, out);
#endif
#if HWY_TARGETS & HWY_AVX2
        case simd::Level::Avx2:
            return N_AVX2::FitGaussiansOfMessage(message, out);
#endif
        default:
            return fit_gaussians_scalar(fit_inputs(message), out);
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
