// Cartesian rows for many points at once: the hand-over of xyz(), xyzv(), points(cartesian)
// and halcyn_points_xyz. Compiled once per Highway target; the scalar reference
// (to_cartesian) runs below AVX2, for the last few points and for angles too large for the
// vector reduction.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "halcyn_simd/dispatch.h"
#include "halcyn_simd/targets.h"
#include "halcyn_types/frame.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "point_xyz.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "halcyn_simd/sincos-inl.h"

// Shared by every target's pass through this file.
#ifndef HALCYN_TYPES_POINT_XYZ_SHARED
#define HALCYN_TYPES_POINT_XYZ_SHARED
namespace halcyn::types {
namespace {

constexpr std::size_t kFloatsPerPoint = sizeof(HalcynPoint) / sizeof(float);
static_assert(sizeof(HalcynPoint) == 36 && kFloatsPerPoint == 9);
static_assert(offsetof(HalcynPoint, range_m) == 0 && offsetof(HalcynPoint, azimuth_rad) == 4 &&
              offsetof(HalcynPoint, elevation_rad) == 8 &&
              offsetof(HalcynPoint, doppler_mps) == 12);

void write_row(const HalcynPoint& p, bool with_doppler, float* row) {
    const Xyz xyz = to_cartesian(p);
    row[0] = xyz.x;
    row[1] = xyz.y;
    row[2] = xyz.z;
    if (with_doppler) row[3] = p.doppler_mps;
}

}  // namespace
}  // namespace halcyn::types
#endif  // HALCYN_TYPES_POINT_XYZ_SHARED

HWY_BEFORE_NAMESPACE();
namespace halcyn::types::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace simd = halcyn::simd::HWY_NAMESPACE;

// One vector of rows in double lanes: the points at float offsets `offsets` from `first`.
// Trigonometry in double lanes (rounded to float it equals the reference's correctly rounded
// factors), the products in float as the reference does them. Lanes with angles beyond the
// vector reduction are redone by the reference, so every point gets the same result wherever
// it falls in the batch.
template <bool kDoppler, class D, class VI>
HWY_INLINE void XyzVectorF64(D d, const float* first, VI offsets, float* out) {
    const hn::Rebind<float, D> df;
    const auto range = hn::GatherIndex(df, first, offsets);
    const auto azimuth = hn::PromoteTo(d, hn::GatherIndex(df, first + 1, offsets));
    const auto elevation = hn::PromoteTo(d, hn::GatherIndex(df, first + 2, offsets));
    hn::Vec<D> sin_az, cos_az, sin_el, cos_el;
    simd::SinCosF64(d, azimuth, sin_az, cos_az);
    simd::SinCosF64(d, elevation, sin_el, cos_el);
    const auto horizontal = hn::Mul(range, hn::DemoteTo(df, cos_el));
    const auto x = hn::Mul(horizontal, hn::DemoteTo(df, cos_az));
    const auto y = hn::Mul(horizontal, hn::DemoteTo(df, sin_az));
    const auto z = hn::Mul(range, hn::DemoteTo(df, sin_el));
    constexpr std::size_t kColumns = kDoppler ? 4 : 3;
    if constexpr (kDoppler) {
        hn::StoreInterleaved4(x, y, z, hn::GatherIndex(df, first + 3, offsets), df, out);
    } else {
        hn::StoreInterleaved3(x, y, z, df, out);
    }
    if (simd::VectorAngles(d, azimuth) && simd::VectorAngles(d, elevation)) return;
    HWY_ALIGN std::int32_t lane_offsets[hn::MaxLanes(d)];
    hn::Store(offsets, hn::Rebind<std::int32_t, D>(), lane_offsets);
    for (std::size_t k = 0; k < hn::Lanes(d); ++k) {
        const auto* p = reinterpret_cast<const HalcynPoint*>(first + lane_offsets[k]);
        if (std::fabs(p->azimuth_rad) > simd::kMaxVectorAngle ||
            std::fabs(p->elevation_rad) > simd::kMaxVectorAngle)
            write_row(*p, kDoppler, out + k * kColumns);
    }
}

#if HWY_TARGET == HWY_SCALAR
// Highway's portable baseline (compiled, never dispatched to) has no halves of a vector and
// keeps to the double lanes.
template <bool kDoppler, class D, class VI>
HWY_INLINE void XyzVector(D, const float* first, VI offsets, float* out) {
    XyzVectorF64<kDoppler>(hn::Rebind<double, D>(), first, offsets, out);
}
#else
// One vector of rows in float lanes. Only cos(elevation) takes double lanes: it is the one
// factor whose error the reference's chained product r * cos(el) * cos(az) can double, so it
// must round as the reference's does. The three others are faithfully rounded floats, each
// within one unit in the last place of the reference's factor, and a single product with
// such a factor stays within two units of the reference's product. Vectors with angles too
// large for the float reduction (or NaN) go through the double lanes whole.
template <bool kDoppler, class D, class VI>
HWY_INLINE void XyzVector(D df, const float* first, VI offsets, float* out) {
    const hn::Half<D> dh;
    const hn::Repartition<double, D> dd;  // half as many lanes as `df`
    constexpr std::size_t kColumns = kDoppler ? 4 : 3;
    const auto range = hn::GatherIndex(df, first, offsets);
    const auto azimuth = hn::GatherIndex(df, first + 1, offsets);
    const auto elevation = hn::GatherIndex(df, first + 2, offsets);
    if (!simd::FloatAngles(df, azimuth) || !simd::FloatAngles(df, elevation)) {
        const hn::Rebind<std::int32_t, decltype(dd)> dhi;
        XyzVectorF64<kDoppler>(dd, first, hn::LowerHalf(dhi, offsets), out);
        XyzVectorF64<kDoppler>(dd, first, hn::UpperHalf(dhi, offsets),
                               out + hn::Lanes(dd) * kColumns);
        return;
    }
    hn::Vec<D> sin_az, cos_az, sin_el, cos_el_float;
    simd::SinCosF32(df, azimuth, sin_az, cos_az);
    simd::SinCosF32(df, elevation, sin_el, cos_el_float);
    hn::Vec<decltype(dd)> sin_low, cos_low, sin_high, cos_high;
    simd::SinCosF64(dd, hn::PromoteTo(dd, hn::LowerHalf(dh, elevation)), sin_low, cos_low);
    simd::SinCosF64(dd, hn::PromoteTo(dd, hn::UpperHalf(dh, elevation)), sin_high, cos_high);
    const auto cos_el = hn::Combine(df, hn::DemoteTo(dh, cos_high), hn::DemoteTo(dh, cos_low));
    const auto horizontal = hn::Mul(range, cos_el);
    const auto x = hn::Mul(horizontal, cos_az);
    const auto y = hn::Mul(horizontal, sin_az);
    const auto z = hn::Mul(range, sin_el);
    if constexpr (kDoppler) {
        hn::StoreInterleaved4(x, y, z, hn::GatherIndex(df, first + 3, offsets), df, out);
    } else {
        hn::StoreInterleaved3(x, y, z, df, out);
    }
}
#endif

// Rows for the points base[pick[i]] (base[i] without `pick`), i < count.
template <bool kDoppler>
void XyzLoop(const HalcynPoint* base, const std::int32_t* pick, std::size_t count, float* out) {
    const hn::ScalableTag<float> d;
    const hn::RebindToSigned<decltype(d)> di;
    const std::size_t lanes = hn::Lanes(d);
    constexpr std::size_t kColumns = kDoppler ? 4 : 3;
    const auto* floats = reinterpret_cast<const float*>(base);
    const auto stride = hn::Set(di, static_cast<std::int32_t>(kFloatsPerPoint));
    const auto consecutive = hn::Mul(hn::Iota(di, 0), stride);

    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes, out += lanes * kColumns) {
        if (pick)
            XyzVector<kDoppler>(d, floats, hn::Mul(hn::LoadU(di, pick + i), stride), out);
        else
            XyzVector<kDoppler>(d, floats + i * kFloatsPerPoint, consecutive, out);
    }
    if (i == count) return;
    // The last few points go through the same vector code from a padded copy.
    HalcynPoint tail[hn::MaxLanes(d)] = {};
    float rows[hn::MaxLanes(d) * kColumns];
    const std::size_t rest = count - i;
    for (std::size_t k = 0; k < rest; ++k) tail[k] = base[pick ? pick[i + k] : i + k];
    XyzVector<kDoppler>(d, reinterpret_cast<const float*>(tail), consecutive, rows);
    std::copy_n(rows, rest * kColumns, out);
}

void XyzKernel(const HalcynPoint* base, const std::int32_t* pick, std::size_t count,
               bool with_doppler, float* out) {
    if (with_doppler)
        XyzLoop<true>(base, pick, count, out);
    else
        XyzLoop<false>(base, pick, count, out);
}

}  // namespace halcyn::types::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace halcyn::types {
namespace {

using Kernel = void (*)(const HalcynPoint*, const std::int32_t*, std::size_t, bool, float*);

void scalar_kernel(const HalcynPoint* base, const std::int32_t* pick, std::size_t count,
                   bool with_doppler, float* out) {
    const std::size_t columns = with_doppler ? 4 : 3;
    for (std::size_t i = 0; i < count; ++i, out += columns)
        write_row(base[pick ? pick[i] : static_cast<std::int32_t>(i)], with_doppler, out);
}

Kernel active_kernel() {
    switch (simd::active_level()) {
#if HWY_TARGETS & HWY_AVX3
        case simd::Level::Avx512:
            return &N_AVX3::XyzKernel;
#endif
#if HWY_TARGETS & HWY_AVX2
        case simd::Level::Avx2:
            return &N_AVX2::XyzKernel;
#endif
        default:
            return &scalar_kernel;
    }
}

// Valid points are picked by index within windows of this many points, so the picks fit on
// the stack and in 32-bit gather offsets.
constexpr std::size_t kWindow = 2048;

}  // namespace

std::size_t write_xyz(std::span<const HalcynPoint> points, float* out, XyzRows rows) {
    const Kernel kernel = active_kernel();
    const std::size_t columns = rows.with_doppler ? 4 : 3;
    if (!rows.valid_only) {
        kernel(points.data(), nullptr, points.size(), rows.with_doppler, out);
        return points.size();
    }
    std::size_t written = 0;
    std::array<std::int32_t, kWindow> pick;
    for (std::size_t start = 0; start < points.size(); start += kWindow) {
        const std::size_t end = std::min(points.size(), start + kWindow);
        std::size_t picked = 0;
        for (std::size_t i = start; i < end; ++i) {
            pick[picked] = static_cast<std::int32_t>(i - start);
            picked += is_valid(points[i]) ? 1 : 0;
        }
        kernel(points.data() + start, pick.data(), picked, rows.with_doppler,
               out + written * columns);
        written += picked;
    }
    return written;
}

}  // namespace halcyn::types
#endif  // HWY_ONCE
