// Float triple to one pixel of planar RGBE rows, shared by the float TIFF and
// PSD readers (internal to imageio).
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace imageio_internal {

// Largest value an RGBE pixel can hold: mantissa 255 with exponent byte 255.
constexpr double kRgbeMax = 255.0 / 256.0 * 170141183460469231731687303715884105728.0;  // 2^127

// Negative and not-a-number samples carry no light; values beyond the RGBE
// range are held at its top instead of wrapping the exponent byte.
inline float saneSample(float v) {
    if (!(v > 0.0f)) return 0.0f;
    if (static_cast<double>(v) > kRgbeMax) return static_cast<float>(kRgbeMax);
    return v;
}

// Stores (r, g, b) as pixel x of a row of `width` pixels starting at `row`:
// M = max channel; M <= 1e-32 gives four zero bytes, else frexp(M) = f * 2^e,
// mantissas truncate(c * f * 256 / M), exponent byte e + 128.
inline void packRgbe(float r, float g, float b, uint8_t *row, size_t width, size_t x) {
    r = saneSample(r);
    g = saneSample(g);
    b = saneSample(b);
    float m = r > g ? r : g;
    if (b > m) m = b;
    uint8_t R = 0, G = 0, B = 0, E = 0;
    if (m > 1e-32f) {
        int e = 0;
        const double f = std::frexp(static_cast<double>(m), &e);
        const double v = f * 256.0 / m;
        R = static_cast<uint8_t>(r * v);
        G = static_cast<uint8_t>(g * v);
        B = static_cast<uint8_t>(b * v);
        E = static_cast<uint8_t>(e + 128);
    }
    row[x] = R;
    row[width + x] = G;
    row[2 * width + x] = B;
    row[3 * width + x] = E;
}

}  // namespace imageio_internal
