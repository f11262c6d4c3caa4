// Logarithms and powers of whole arrays, several values at a time.
//
// The per-pixel mapping spends most of its time in powers of floats: the
// single-precision ones here are written as plain arithmetic on the float's
// bits (a polynomial of the mantissa for the logarithm, one of the fraction
// for the exponential) that the compiler turns into vector code; they are
// accurate to a few units in the last place. The attenuation factors need
// their power in double precision and take it from the C library's vector
// routines (libmvec, the x86-64 vector function ABI), two at a time.
#pragma once
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" {
__m128d _ZGVbN2vv_pow(__m128d x, __m128d y);
}

namespace vecmath {

inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float floatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// log2 x for a positive, normal x: exponent plus the log of the mantissa
// taken in [sqrt(1/2), sqrt(2)).
inline float log2Positive(float x) {
    const uint32_t u = bitsOf(x);
    // The mantissa's bits as a float in [1, 2); above sqrt(2) it is halved
    // by lowering its exponent bits. Integer selections only, so that no
    // float operation depends on a comparison and the loop stays free of
    // branches.
    const uint32_t mb = (u & 0x007fffffu) | 0x3f800000u;
    const uint32_t big = mb > 0x3fb504f3u ? 1u : 0u;  // sqrt(2)
    const float m = floatOf(mb - (big << 23));
    const int e = static_cast<int>((u >> 23) & 0xff) - 127 + static_cast<int>(big);
    const float f = m - 1.0f;
    const float z = f * f;
    float p = 7.0376836292e-2f;
    p = p * f - 1.1514610310e-1f;
    p = p * f + 1.1676998740e-1f;
    p = p * f - 1.2420140846e-1f;
    p = p * f + 1.4249322787e-1f;
    p = p * f - 1.6668057665e-1f;
    p = p * f + 2.0000714765e-1f;
    p = p * f - 2.4999993993e-1f;
    p = p * f + 3.3333331174e-1f;
    const float ln = f * z * p - 0.5f * z + f;
    return ln * 1.44269504088896341f + static_cast<float>(e);
}

// 2^t, t clamped to the normal range.
inline float exp2Clamped(float t) {
    t = t < -126.0f ? -126.0f : t;
    t = t > 127.0f ? 127.0f : t;
    // Round to nearest through the magic constant 1.5 x 2^23.
    const float r = (t + 12582912.0f) - 12582912.0f;
    const float f = t - r;
    float p = 1.535336188319500e-4f;
    p = p * f + 1.339887440266574e-3f;
    p = p * f + 9.618437357674640e-3f;
    p = p * f + 5.550332471162809e-2f;
    p = p * f + 2.402264791363012e-1f;
    p = p * f + 6.931472028550421e-1f;
    const float two = p * f + 1.0f;
    const int n = static_cast<int>(r);
    return floatOf(bitsOf(two) + (static_cast<uint32_t>(n) << 23));
}

// out[i] = ln x[i] for positive x.
inline void logArray(const float *x, float *out, int n) {
    for (int i = 0; i < n; ++i) out[i] = log2Positive(x[i]) * 0.693147180559945f;
}

// out[i] = x[i] ^ y[i] for x >= 0; 0 for x = 0 (1 when y is 0 as well), as
// the C library.
inline void powArray(const float *x, const float *y, float *out, int n) {
    for (int i = 0; i < n; ++i) {
        const float xi = x[i], yi = y[i];
        const bool normal = xi > 1.17549435e-38f;
        const float v = exp2Clamped(yi * log2Positive(normal ? xi : 1.0f));
        const float atZero = yi == 0.0f ? 1.0f : 0.0f;
        out[i] = normal ? v : atZero;
    }
}

// out[i] = x[i] ^ y for x >= 0.
inline void powArray(const float *x, float y, float *out, int n) {
    const float atZero = y == 0.0f ? 1.0f : 0.0f;
    for (int i = 0; i < n; ++i) {
        const float xi = x[i];
        const bool normal = xi > 1.17549435e-38f;
        const float v = exp2Clamped(y * log2Positive(normal ? xi : 1.0f));
        out[i] = normal ? v : atZero;
    }
}

// out[i] = x[i] ^ y in double precision.
inline void powArray(const double *x, double y, double *out, int n) {
    const __m128d e = _mm_set1_pd(y);
    int i = 0;
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, _ZGVbN2vv_pow(_mm_loadu_pd(x + i), e));
    for (; i < n; ++i) out[i] = std::pow(x[i], y);
}

}  // namespace vecmath
