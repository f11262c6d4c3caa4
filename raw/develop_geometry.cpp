// Geometry of the developed image: the 45-degree turn of diagonally laid
// out sensors and the stretch of non-square pixels. Both resample
// bilinearly and never read outside the source image.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "raw/develop_stages.h"

namespace vzraw {

// Walks over the upright output and looks up each pixel in the diagonal source, so the output has
// no holes. Replaces s.image and its dimensions on success.
void fuji_rotate() {
    RawState &s = state;
    if (!s.fuji_width) return;
    if (s.verbose) std::fprintf(stderr, "Rotating image 45 degrees...\n");
    // Brings the width to the scale of the image: 2000 becomes 1999 at shrink 0 and 1000 at shrink
    // 1.
    s.fuji_width = uint16_t((s.fuji_width - 1 + s.shrink) >> s.shrink);
    if (!s.image || s.height <= s.fuji_width) return;
    const double root2 = std::sqrt(2.0);
    const float step = std::sqrt(0.5f);
    const unsigned wide = unsigned(s.fuji_width * root2);
    const unsigned high = unsigned(uint16_t((s.height - s.fuji_width) * root2));
    if (wide == 0 || high == 0 || wide > 65535) return;
    // Zeroed memory makes the output pixels that map outside the source black.
    uint16_t(*img)[4] = static_cast<uint16_t(*)[4]>(std::calloc(size_t(high) * wide, sizeof *img));
    if (!img) return;
    const int w = s.width;
    for (unsigned row = 0; row < high; row++)
        for (unsigned col = 0; col < wide; col++) {
            // The output origin maps to source row fuji_width, column 0. One output column moves
            // up and right by 0.707 each: with a width of 1000, column 100 of row 0 reads row
            // 929.3, column 70.7.
            const float r = s.fuji_width + (float(row) - float(col)) * step;
            const float c = (float(row) + float(col)) * step;
            // Negative positions must be dropped before the conversion to unsigned.
            if (r < 0 || c < 0) continue;
            const unsigned ur = unsigned(r), uc = unsigned(c);
            // Interpolation also reads the next row and column, so both must exist.
            if (ur + 2 > s.height || uc + 2 > s.width) continue;
            const float fr = r - ur, fc = c - uc;
            const uint16_t(*pix)[4] = s.image + size_t(ur) * w + uc;
            for (int i = 0; i < s.colors && i < 4; i++)
                img[size_t(row) * wide + col][i] = uint16_t((pix[0][i] * (1 - fc) + pix[1][i] * fc) * (1 - fr) +
                                                            (pix[w][i] * (1 - fc) + pix[w + 1][i] * fc) * fr);
        }
    std::free(s.image);
    s.image = img;
    s.width = uint16_t(wide);
    s.height = uint16_t(high);
    // A zero width marks the image as upright, so another call returns at once.
    s.fuji_width = 0;
}

// Enlarges one axis and keeps the other: the height for an aspect below 1, the width for one
// above.
void stretch() {
    RawState &s = state;
    if (s.pixel_aspect == 1) return;
    if (s.verbose) std::fprintf(stderr, "Stretching the image...\n");
    if (!s.image || !s.width || !s.height || !(s.pixel_aspect > 0)) return;
    const int nc = s.colors < 1 ? 1 : s.colors > 4 ? 4 : s.colors;
    const int w = s.width, h = s.height;
    if (s.pixel_aspect < 1) {
        // The half rounds to the nearest size, and the cap keeps it within the 16-bit dimension:
        // 1000 rows at an aspect of 0.8 become 1250.
        const double d = h / s.pixel_aspect + 0.5;
        const unsigned newdim = d >= 65535 ? 65535 : unsigned(uint16_t(d));
        uint16_t(*img)[4] = static_cast<uint16_t(*)[4]>(std::calloc(size_t(newdim) * w, sizeof *img));
        if (!img) return;
        double rc = 0;
        // rc is the source row of the output row. At an aspect of 0.8, output row 3 lies at 2.4
        // and takes 0.6 of row 2 and 0.4 of row 3.
        for (unsigned row = 0; row < newdim; row++, rc += s.pixel_aspect) {
            int k = int(rc);
            const float frac = float(rc - k);
            if (k > h - 1) k = h - 1;
            const uint16_t(*p0)[4] = s.image + size_t(k) * w;
            // The last row has no successor and is blended with itself.
            const uint16_t(*p1)[4] = k + 1 < h ? p0 + w : p0;
            for (int col = 0; col < w; col++)
                for (int c = 0; c < nc; c++)
                    img[size_t(row) * w + col][c] = uint16_t(p0[col][c] * (1 - frac) + p1[col][c] * frac + 0.5f);
        }
        std::free(s.image);
        s.image = img;
        s.height = uint16_t(newdim);
    } else {
        const double d = w * s.pixel_aspect + 0.5;
        const unsigned newdim = d >= 65535 ? 65535 : unsigned(uint16_t(d));
        uint16_t(*img)[4] = static_cast<uint16_t(*)[4]>(std::calloc(size_t(newdim) * h, sizeof *img));
        if (!img) return;
        double rc = 0;
        for (unsigned col = 0; col < newdim; col++, rc += 1 / s.pixel_aspect) {
            int k = int(rc);
            const float frac = float(rc - k);
            if (k > w - 1) k = w - 1;
            // The last column likewise serves as its own neighbour.
            const int k1 = k + 1 < w ? k + 1 : k;
            for (int row = 0; row < h; row++) {
                const uint16_t *p0 = s.image[size_t(row) * w + k];
                const uint16_t *p1 = s.image[size_t(row) * w + k1];
                for (int c = 0; c < nc; c++)
                    img[size_t(row) * newdim + col][c] = uint16_t(p0[c] * (1 - frac) + p1[c] * frac + 0.5f);
            }
        }
        std::free(s.image);
        s.image = img;
        s.width = uint16_t(newdim);
    }
}

}  // namespace vzraw
