// Helpers of the preview and remap functions for planar RGBE rows (internal
// to imageio).
#pragma once
#include <array>
#include <cmath>
#include <cstdint>

namespace imageio_internal {

// Decoding table of the preview functions: entry E = 2^(E - 128), 256 times
// the value of the file readers' table, so that a mantissa times the entry is
// already on the 0..255 scale of a display byte at exposure 1.
inline std::array<float, 256> scaledRgbeTable() {
    std::array<float, 256> t{};
    for (int e = 0; e < 256; ++e) t[static_cast<size_t>(e)] = static_cast<float>(std::ldexp(1.0, e - 128));
    return t;
}

// Byte offsets of the four planes of pixel x in a row of `width` pixels.
struct RgbeRow {
    const unsigned char *r, *g, *b, *e;
    RgbeRow(const unsigned char *src, int64_t width, int64_t y)
        : r(src + y * 4 * width), g(r + width), b(r + 2 * width), e(r + 3 * width) {}
};

// Truncation to int that stays defined for NaN and values beyond the range.
inline int64_t truncClamp(double v, int64_t lo, int64_t hi) {
    if (!(v == v)) return lo;
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(v);
}

}  // namespace imageio_internal
