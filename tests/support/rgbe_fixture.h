// Small planar RGBE images for the tone-mapping tests.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vztest {

// Four bytes of one colour in planar RGBE form (mantissas and exponent,
// channel = mantissa * 2^(E - 136)); zeros for a colour without light.
void rgbeEncode(float r, float g, float b, uint8_t out[4]);

// Planar RGBE rows of width x height pixels, all set from a colour function.
template <typename F>
std::vector<uint8_t> makeRgbe(int width, int height, F colour) {
    std::vector<uint8_t> img(4 * static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = img.data() + 4 * static_cast<size_t>(width) * y;
        for (int x = 0; x < width; ++x) {
            float c[3];
            colour(x, y, c);
            uint8_t px[4];
            rgbeEncode(c[0], c[1], c[2], px);
            for (int k = 0; k < 4; ++k) row[k * width + x] = px[k];
        }
    }
    return img;
}

// Grey logarithmic ramp along x: luminance 2^lo at column 0 up to 2^hi at the
// last column, the same in every row.
std::vector<uint8_t> greyLogRamp(int width, int height, float lo, float hi);

// Planar RGBE pixels of a real HDR file (Radiance or OpenEXR, by its
// extension); false when it cannot be read.
bool loadHdrFile(const std::string &path, int &width, int &height, std::vector<uint8_t> &pixels);

// Linear value of one channel: mantissa * 2^(E - 136), black for E = 0.
inline double rgbeValue(uint8_t mantissa, uint8_t e) {
    return e == 0 ? 0.0 : static_cast<double>(mantissa) * std::ldexp(1.0, e - 136);
}

// When the environment variable VZ_PREVIEW_DIR names a folder, writes the
// 8-bit three-byte pixels (B, G, R when bgr is set) there as <name>.ppm, so
// that renderings of real files can be looked at; otherwise does nothing.
void writePreviewPpm(const std::string &name, int width, int height, int rowBytes, const unsigned char *pixels,
                     bool bgr);

}  // namespace vztest
