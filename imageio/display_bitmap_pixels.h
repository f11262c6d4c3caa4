// Pixel rules shared by the display-bitmap copies (internal to imageio).
#pragma once
#include <cstdint>

namespace imageio_internal {

// Scale of the HDR exposure rule: 128 / exposure, or 1 without an exposure.
inline float hdrExposureFactor(float exposure) {
    return exposure > 0.0f ? 128.0f / exposure : 1.0f;
}

// One channel of the HDR exposure rule: mantissa * te * factor clamped to
// 0..255.
inline unsigned char hdrChannel(unsigned char mantissa, float te, float factor) {
    const float v = static_cast<float>(mantissa) * te * factor;
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : static_cast<unsigned char>(v);
}

// Pixel x of planar RGBE row `row` (width pixels) as display bytes B, G, R.
inline void hdrPixelBgr(const unsigned char *row, int64_t width, int64_t x, const float *table, float factor,
                        unsigned char *out) {
    const unsigned e = row[3 * width + x];
    if (e == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const float te = table[e];
    out[0] = hdrChannel(row[2 * width + x], te, factor);
    out[1] = hdrChannel(row[width + x], te, factor);
    out[2] = hdrChannel(row[x], te, factor);
}

}  // namespace imageio_internal
