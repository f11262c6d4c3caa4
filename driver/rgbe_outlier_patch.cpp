// Each strip of a strip-mode merge marks its own saturated and black pixels;
// once the whole file exists they are given the image's overall extremes.
#include "driver/rgbe_outlier_patch.h"

#include <cmath>
#include <cstddef>

#include "imageio/imageio.h"

namespace {

struct GreyPixel {
    unsigned char mantissa;
    unsigned char exponent;
};

// Grey RGBE pixel of a value: frexp in double, mantissa byte from the float
// product m * (256 / value) * value, exponent byte e + 128 kept to 8 bits.
// Zero, negative and NaN values (no valid extreme) give black.
GreyPixel encodeGrey(float value) {
    if (!(value > 0.0f)) return {0, 0};
    if (std::isinf(value)) return {255, 255};
    int e = 0;
    const double m = std::frexp(static_cast<double>(value), &e);
    const float product = static_cast<float>(m) * (256.0f / value) * value;
    int mant = static_cast<int>(product);
    if (mant > 255) mant = 255;
    if (mant < 0) mant = 0;
    return {static_cast<unsigned char>(mant), static_cast<unsigned char>((e + 128) & 255)};
}

}  // namespace

int replaceOutliersWithMinMax(int n, const float *mins, const float *maxs, const char *path, int width, int height,
                              unsigned char *out) {
    const int rc = bm_io_read_rgbe(width, height, path, out);
    if (rc < 0) return rc;
    if (height <= 0 || width <= 0 || n < 1) return rc;

    float lo = mins[0], hi = maxs[0];
    for (int i = 1; i < n; ++i) {
        if (mins[i] < lo) lo = mins[i];
        if (maxs[i] > hi) hi = maxs[i];
    }
    const GreyPixel low = encodeGrey(lo);
    const GreyPixel high = encodeGrey(hi);

    const size_t w = static_cast<size_t>(width);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        unsigned char *row = out + y * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            const unsigned char e = row[3 * w + x];
            if (e != 0 && e != 255) continue;
            const GreyPixel &g = e == 255 ? high : low;
            row[x] = row[w + x] = row[2 * w + x] = g.mantissa;
            row[3 * w + x] = g.exponent;
        }
    }
    return height;
}
