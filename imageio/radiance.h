// Radiance RGBE files and the in-memory form of every 32-bit HDR image
// (planar RGBE rows, see imageio/imageio.h): the header test of the readers
// and the pixel encoding shared with the OpenEXR reader.
#pragma once
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "imageio/imageio.h"

// 1 when the header line (a buffer of bufLen bytes) ends a Radiance header:
// an empty line, or one that starts with a space or tab and holds nothing but
// blanks and line feeds.
int rgbe_end_of_header(const char *line, int bufLen);

// Encodes one colour as the four bytes of an RGBE pixel: with M the largest
// channel, M <= 1e-32 gives zeros; else frexp(M) = f * 2^e, each mantissa is
// truncate(channel * f * 256 / M) and the exponent byte e + 128. Negative or
// NaN channels give mantissa 0, infinities count as the largest float, and
// the bytes saturate at 255 rather than wrap.
inline void rgbe_encode(float r, float g, float b, unsigned char *mr, unsigned char *mg, unsigned char *mb,
                        unsigned char *me) {
    auto tame = [](float v) -> double {
        if (!(v == v)) return 0.0;  // NaN
        if (v > FLT_MAX) return FLT_MAX;
        return v;
    };
    const double cr = tame(r), cg = tame(g), cb = tame(b);
    const double m = std::max(cr, std::max(cg, cb));
    if (m <= 1e-32) {
        *mr = *mg = *mb = *me = 0;
        return;
    }
    int e = 0;
    const double f = std::frexp(m, &e);
    // Left to right, so that the largest channel gets exactly f * 256.
    auto mant = [f, m](double c) -> unsigned char {
        const double v = c * f * 256.0 / m;
        if (!(v > 0.0)) return 0;
        if (v >= 255.0) return 255;
        return static_cast<unsigned char>(static_cast<int>(v));
    };
    *mr = mant(cr);
    *mg = mant(cg);
    *mb = mant(cb);
    *me = static_cast<unsigned char>(std::min(e + 128, 255));
}
