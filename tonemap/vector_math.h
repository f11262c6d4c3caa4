// Logarithms and powers of whole arrays, four floats (or two doubles) at a
// time, through the C library's vector math routines (libmvec, the x86-64
// vector function ABI). The per-pixel mapping and the attenuation factors
// spend most of their time in these functions; the scalar library calls
// cannot be vectorised by the compiler without giving up strict IEEE
// arithmetic everywhere else.
#pragma once
#include <emmintrin.h>

#include <cmath>

extern "C" {
__m128 _ZGVbN4v_logf(__m128 x);
__m128 _ZGVbN4vv_powf(__m128 x, __m128 y);
__m128d _ZGVbN2vv_pow(__m128d x, __m128d y);
}

namespace vecmath {

// out[i] = ln x[i] for i < n.
inline void logArray(const float *x, float *out, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _ZGVbN4v_logf(_mm_loadu_ps(x + i)));
    for (; i < n; ++i) out[i] = std::log(x[i]);
}

// out[i] = x[i] ^ y[i].
inline void powArray(const float *x, const float *y, float *out, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _ZGVbN4vv_powf(_mm_loadu_ps(x + i), _mm_loadu_ps(y + i)));
    for (; i < n; ++i) out[i] = std::pow(x[i], y[i]);
}

// out[i] = x[i] ^ y.
inline void powArray(const float *x, float y, float *out, int n) {
    const __m128 e = _mm_set1_ps(y);
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _ZGVbN4vv_powf(_mm_loadu_ps(x + i), e));
    for (; i < n; ++i) out[i] = std::pow(x[i], y);
}

// out[i] = x[i] ^ y in double precision.
inline void powArray(const double *x, double y, double *out, int n) {
    const __m128d e = _mm_set1_pd(y);
    int i = 0;
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, _ZGVbN2vv_pow(_mm_loadu_pd(x + i), e));
    for (; i < n; ++i) out[i] = std::pow(x[i], y);
}

}  // namespace vecmath
