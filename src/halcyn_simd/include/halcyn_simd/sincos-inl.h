// Vector sine and cosine of float angles, per Highway target: include inside a file compiled
// once per target (hwy/foreach_target.h). Results round to the same floats as
// sincos_f32() except where the exact value lies within about 1e-13 of a rounding boundary.
#if defined(HALCYN_SIMD_SINCOS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef HALCYN_SIMD_SINCOS_INL_H_
#undef HALCYN_SIMD_SINCOS_INL_H_
#else
#define HALCYN_SIMD_SINCOS_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace halcyn::simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Angles beyond this go to the scalar reference: the two-part reduction below keeps the
// reduced angle accurate to ~1e-16 relative only while the quadrant count stays small.
inline constexpr double kMaxVectorAngle = 65536.0;

// True when every lane of `angle` (promoted float angles) can take the vector path; NaN lanes
// can (they stay NaN), infinite and huge ones cannot.
template <class D, class V = hn::Vec<D>>
HWY_INLINE bool VectorAngles(D d, V angle) {
    return hn::AllFalse(d, hn::Gt(hn::Abs(angle), hn::Set(d, kMaxVectorAngle)));
}

// sin and cos of |r| <= pi/4: Taylor polynomials to degree 13 and 14 (their truncation error
// on that interval is below 3e-14 relative).
template <class D, class V = hn::Vec<D>>
HWY_INLINE void SinCosReducedF64(D d, V r, V& sin_r, V& cos_r) {
    const V r2 = hn::Mul(r, r);
    V ps = hn::Set(d, 1.0 / 6227020800.0);
    ps = hn::MulAdd(ps, r2, hn::Set(d, -1.0 / 39916800.0));
    ps = hn::MulAdd(ps, r2, hn::Set(d, 1.0 / 362880.0));
    ps = hn::MulAdd(ps, r2, hn::Set(d, -1.0 / 5040.0));
    ps = hn::MulAdd(ps, r2, hn::Set(d, 1.0 / 120.0));
    ps = hn::MulAdd(ps, r2, hn::Set(d, -1.0 / 6.0));
    sin_r = hn::MulAdd(hn::Mul(ps, r2), r, r);

    V pc = hn::Set(d, 1.0 / 87178291200.0);
    pc = hn::MulAdd(pc, r2, hn::Set(d, -1.0 / 479001600.0));
    pc = hn::MulAdd(pc, r2, hn::Set(d, 1.0 / 3628800.0));
    pc = hn::MulAdd(pc, r2, hn::Set(d, -1.0 / 40320.0));
    pc = hn::MulAdd(pc, r2, hn::Set(d, 1.0 / 720.0));
    pc = hn::MulAdd(pc, r2, hn::Set(d, -1.0 / 24.0));
    pc = hn::MulAdd(pc, r2, hn::Set(d, 0.5));
    cos_r = hn::NegMulAdd(pc, r2, hn::Set(d, 1.0));
}

// sin and cos of double lanes holding float angles, accurate to ~3e-14 relative: enough that
// rounding to float matches the correctly rounded result. Reduction by pi/2 (in two parts,
// with fused multiply-adds) to |r| <= pi/4, the polynomials above, then the quadrant picks
// and signs. When every lane lies within +-pi/4 (the scan angles of the sensor's default
// field of view do) the reduction and the quadrant are skipped: the results are the same, as
// the reduction would leave r = x and pick quadrant 0.
template <class D, class V = hn::Vec<D>>
HWY_INLINE void SinCosF64(D d, V x, V& sin_out, V& cos_out) {
    V sin_r, cos_r;
    if (hn::AllTrue(d, hn::Le(hn::Abs(x), hn::Set(d, 0.78539816339744830962)))) {
        SinCosReducedF64(d, x, sin_r, cos_r);
        // sin(-0) is -0, which the polynomial (adding +0 to r) does not keep; every other
        // sine here already has the sign of its angle.
        sin_out = hn::Or(sin_r, hn::And(x, hn::Set(d, -0.0)));
        cos_out = cos_r;
        return;
    }
    const hn::RebindToUnsigned<D> du;
    // Adding 1.5 * 2^52 rounds x * 2/pi to an integer held in the low mantissa bits.
    const V shifter = hn::Set(d, 6755399441055744.0);
    const V t = hn::MulAdd(x, hn::Set(d, 0.63661977236758134308), shifter);
    const V n = hn::Sub(t, shifter);
    V r = hn::NegMulAdd(n, hn::Set(d, 1.5707963267948966192), x);
    r = hn::NegMulAdd(n, hn::Set(d, 6.123233995736766036e-17), r);
    SinCosReducedF64(d, r, sin_r, cos_r);

    // Quadrant q = n mod 4: sin is (sin r, cos r, -sin r, -cos r)[q], cos is
    // (cos r, -sin r, -cos r, sin r)[q].
    const auto q = hn::BitCast(du, t);
    const auto one = hn::Set(du, 1);
    const auto two = hn::Set(du, 2);
    const auto swap = hn::RebindMask(d, hn::Ne(hn::And(q, one), hn::Zero(du)));
    const V sin_sign = hn::BitCast(d, hn::ShiftLeft<62>(hn::And(q, two)));
    const V cos_sign = hn::BitCast(d, hn::ShiftLeft<62>(hn::And(hn::Add(q, one), two)));
    // sin(-0) is -0, which the polynomial (adding +0 to r) does not keep.
    sin_out = hn::IfThenElse(hn::Eq(x, hn::Zero(d)), x,
                             hn::Xor(hn::IfThenElse(swap, cos_r, sin_r), sin_sign));
    cos_out = hn::Xor(hn::IfThenElse(swap, sin_r, cos_r), cos_sign);
}

}  // namespace halcyn::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // HALCYN_SIMD_SINCOS_INL_H_
