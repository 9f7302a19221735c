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

// Float lanes beyond this take the double-precision functions: the float reduction below
// keeps the reduced angle exact to float-float precision only for a quadrant count of a few.
inline constexpr float kMaxFloatAngle = 4.0f;

// True when every lane of `angle` (float angles) can take the float functions; NaN lanes
// cannot.
template <class D, class V = hn::Vec<D>>
HWY_INLINE bool FloatAngles(D d, V angle) {
    return hn::AllTrue(d, hn::Le(hn::Abs(angle), hn::Set(d, kMaxFloatAngle)));
}

// sin and cos of float lanes with |x| <= kMaxFloatAngle, each faithfully rounded: one of the
// two floats around the exact value, so within one unit in the last place of the correctly
// rounded result (which it equals about nine times in ten). The reduction by pi/2 keeps the
// reduced angle as rh + rl (the first step of a three-part pi/2 is exact under a fused
// multiply-add, the second is split exactly), and cos evaluates 1 - r^2/2 with its rounding
// error carried, so the only error beyond the final rounding is that of the small
// polynomial tails (their coefficients minimise the error on |r| <= pi/4).
template <class D, class V = hn::Vec<D>>
HWY_INLINE void SinCosF32(D d, V x, V& sin_out, V& cos_out) {
    const V one = hn::Set(d, 1.0f);
    const auto polynomials = [&](V rh, V rl, V& s, V& c) {
        const V z = hn::Mul(rh, rh);
        V ps = hn::MulAdd(hn::Set(d, -1.9515295891e-4f), z, hn::Set(d, 8.3321608736e-3f));
        ps = hn::MulAdd(ps, z, hn::Set(d, -1.6666654611e-1f));
        s = hn::Add(rh, hn::MulAdd(hn::Mul(ps, z), rh, rl));
        V pc = hn::MulAdd(hn::Set(d, 2.443315711809948e-5f), z, hn::Set(d, -1.388731625493765e-3f));
        pc = hn::MulAdd(pc, z, hn::Set(d, 4.166664568298827e-2f));
        const V half_z = hn::Mul(z, hn::Set(d, 0.5f));
        const V w = hn::Sub(one, half_z);
        const V w_error = hn::Sub(hn::Sub(one, w), half_z);
        c = hn::Add(w, hn::Add(w_error, hn::NegMulAdd(rh, rl, hn::Mul(hn::Mul(pc, z), z))));
    };
    const V pi_4 = hn::Set(d, 0.785398185253143310546875f);  // above pi/4: r = x stays exact
    if (hn::AllTrue(d, hn::Lt(hn::Abs(x), pi_4))) {
        V s;
        polynomials(x, hn::Zero(d), s, cos_out);
        // sin(-0) is -0; every other sine here already has the sign of its angle.
        sin_out = hn::Or(s, hn::And(x, hn::Set(d, -0.0f)));
        return;
    }
    const hn::RebindToSigned<D> di;
    // Adding 1.5 * 2^23 rounds x * 2/pi to an integer held in the low mantissa bits.
    const V shifter = hn::Set(d, 12582912.0f);
    const V t = hn::MulAdd(x, hn::Set(d, 0.636619772367581343f), shifter);
    const V n = hn::Sub(t, shifter);
    const V r1 = hn::NegMulAdd(n, hn::Set(d, 1.57079637050628662109375f), x);
    const V pi_2_mid = hn::Set(d, -4.37113900018624283e-8f);
    const V p2 = hn::Mul(n, pi_2_mid);
    const V p2_error = hn::MulSub(n, pi_2_mid, p2);
    const V rh = hn::Sub(r1, p2);
    const V rl = hn::Sub(hn::Sub(hn::Sub(r1, rh), p2),
                         hn::MulAdd(n, hn::Set(d, -1.7151245100059311e-15f), p2_error));
    V s, c;
    polynomials(rh, rl, s, c);
    const auto q = hn::BitCast(di, t);
    const auto i1 = hn::Set(di, 1);
    const auto i2 = hn::Set(di, 2);
    const auto swap = hn::RebindMask(d, hn::Ne(hn::And(q, i1), hn::Zero(di)));
    const V sin_sign = hn::BitCast(d, hn::ShiftLeft<30>(hn::And(q, i2)));
    const V cos_sign = hn::BitCast(d, hn::ShiftLeft<30>(hn::And(hn::Add(q, i1), i2)));
    // A zero lane among larger ones loses its sign in the reduction; sin(-0) is -0.
    sin_out =
        hn::IfThenElse(hn::Eq(x, hn::Zero(d)), x, hn::Xor(hn::IfThenElse(swap, c, s), sin_sign));
    cos_out = hn::Xor(hn::IfThenElse(swap, s, c), cos_sign);
}

}  // namespace halcyn::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // HALCYN_SIMD_SINCOS_INL_H_
