#pragma once
// Scalar reference of the vector math kernels: what every vector path must reproduce.
namespace halcyn::simd {

struct SinCos {
    float sin;
    float cos;
};

// Sine and cosine of a float angle, each the float nearest the exact value (evaluated in
// double and rounded once). The C library's float sinf/cosf are off by one unit in the last
// place for about one angle in a hundred; products of such values can drift several units
// apart between two implementations, while correctly rounded factors leave the vector and
// scalar paths identical.
SinCos sincos_f32(float angle);

}  // namespace halcyn::simd
