/*
 * Encodes linear colours as RGBE, builds a grey ramp from them, loads real HDR files into a buffer
 * of four bytes per pixel, and dumps renderings for viewing. greyLogRamp goes through makeRgbe,
 * which calls rgbeEncode for each pixel and spreads the four bytes over the planes of its row.
 */
#include "rgbe_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "imageio/imageio.h"

namespace vztest {

void rgbeEncode(float r, float g, float b, uint8_t out[4]) {
    const float m = std::max(r, std::max(g, b));
    // Written as a negation so that a NaN maximum also ends up as black.
    if (!(m > 1e-32f)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int e = 0;
    // f lies in [0.5, 1), so the largest mantissa is 128 to 255. The colour (1, 0.25, 0) has f =
    // 0.5 and e = 1 and becomes 128, 32, 0 with exponent byte 129.
    const double f = std::frexp(static_cast<double>(m), &e);
    const double s = f * 256.0 / m;
    auto mant = [s](float c) -> uint8_t {
        const double v = c * s;
        return v <= 0.0 ? 0 : static_cast<uint8_t>(std::min(255.0, v));
    };
    out[0] = mant(r);
    out[1] = mant(g);
    out[2] = mant(b);
    // Fits a byte as long as the largest channel is below 2^127.
    out[3] = static_cast<uint8_t>(e + 128);
}

std::vector<uint8_t> greyLogRamp(int width, int height, float lo, float hi) {
    return makeRgbe(width, height, [&](int x, int, float *c) {
        // Steps are even in the exponent: width 5 from -2 to 2 gives 0.25, 0.5, 1, 2, 4. A single
        // column takes lo.
        const float t = width > 1 ? static_cast<float>(x) / (width - 1) : 0.0f;
        const float v = std::exp2(lo + (hi - lo) * t);
        c[0] = c[1] = c[2] = v;
    });
}

bool loadHdrFile(const std::string &path, int &width, int &height, std::vector<uint8_t> &pixels) {
    // The comparison is case-sensitive; other endings are read as Radiance.
    const bool exr = path.size() > 4 && path.compare(path.size() - 4, 4, ".exr") == 0;
    int info[72] = {0};
    if (exr) {
        if (bmexr_dim(path.c_str(), info) != 32) return false;
    } else {
        float primaries[8] = {0};
        if (rgbe_dim(path.c_str(), primaries, info) < 0) return false;
    }
    width = info[0];
    height = info[1];
    // Checked before the product sizes the buffer. width and height keep the file's values even
    // when false is returned.
    if (width <= 0 || height <= 0) return false;
    pixels.assign(4 * static_cast<size_t>(width) * height, 0);
    if (exr) {
        float stats[3];
        return bmexr_read(path.c_str(), stats, pixels.data()) == 1;
    }
    return bm_io_read_rgbe(width, height, path.c_str(), pixels.data()) == height;
}

void writePreviewPpm(const std::string &name, int width, int height, int rowBytes, const unsigned char *pixels,
                     bool bgr) {
    const char *dir = std::getenv("VZ_PREVIEW_DIR");
    if (!dir || !*dir || width <= 0 || height <= 0) return;
    FILE *f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (int y = 0; y < height; ++y) {
        // Starting from rowBytes skips any padding at the end of a row.
        const unsigned char *p = pixels + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < width; ++x, p += 3) {
            const unsigned char rgb[3] = {bgr ? p[2] : p[0], p[1], bgr ? p[0] : p[2]};
            std::fwrite(rgb, 1, 3, f);
        }
    }
    std::fclose(f);
}

}  // namespace vztest
