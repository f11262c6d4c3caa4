// 8-bit views of planar RGBE rows.
#include "hdrmerge/hdrmerge_library.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace {

// Every output byte depends only on the exponent and the mantissa, so the
// curve is tabulated once per call (65536 entries) rather than evaluated per
// channel.
void renderView(int width, int height, int64_t dstStride, const float *table, const unsigned char *rgbe,
                unsigned char *out, float k, float g) {
    if (width <= 0 || height <= 0) return;
    std::array<unsigned char, 65536> curve{};
    for (int e = 1; e < 256; ++e) {
        for (int m = 0; m < 256; ++m) {
            const float v = 256.0f * std::pow(k * table[e] * static_cast<float>(m), g);
            curve[static_cast<size_t>(e * 256 + m)] =
                    !(v > 0.0f) ? 0 : (v >= 255.0f ? 255 : static_cast<unsigned char>(static_cast<int>(v)));
        }
    }
    const int64_t w = width;
    for (int64_t y = 0; y < height; ++y) {
        const unsigned char *row = rgbe + y * 4 * w;
        unsigned char *d = out + y * dstStride;
        for (int64_t x = 0; x < w; ++x, d += 3) {
            const unsigned char *c = curve.data() + row[3 * w + x] * 256;
            d[0] = c[row[2 * w + x]];
            d[1] = c[row[w + x]];
            d[2] = c[row[x]];
        }
    }
}

}  // namespace

int applyGammaToHDR(int width, int height, const float *table, int rowPad, const unsigned char *rgbe,
                    unsigned char *out) {
    renderView(width, height, 3 * int64_t(width) + (rowPad > 0 ? rowPad : 0), table, rgbe, out, 0.6004653f, 0.45f);
    return height;
}

int getTonemappedRep(int width, int height, const float *table, const unsigned char *rgbe, unsigned char *out,
                     float exposure) {
    renderView(width, height, 3 * int64_t(width), table, rgbe, out, exposure, 0.45454544f);
    return height;
}

int generateOriginalFromHDR(int width, int height, int dstStride, int, const float *table, const unsigned char *rgbe,
                            float exponent, float, float scale, unsigned char *out) {
    // Rows closer than one row of pixels would overwrite each other.
    if (width > 0 && height > 0 && int64_t(dstStride) < 3 * int64_t(width)) return -1;
    renderView(width, height, dstStride, table, rgbe, out, scale, exponent);
    return height;
}
