// Input preparation for the tone-mapping operators.
#include "tonemap/operator_input.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "imageio/imageio.h"

namespace {

// Positions of red, green and blue in an interleaved pixel.
struct ChannelPos {
    int r, g, b;
};

// With one sample per pixel all three positions are 0, so grey images need no case of their own;
// three samples give 0, 1, 2, or 2, 1, 0 when bgr is non-zero.
ChannelPos channelPositions(int spp, int bgr) {
    ChannelPos p;
    p.g = (spp - 1) / 2;
    if (bgr == 0) {
        p.r = 0;
        p.b = spp - 1;
    } else {
        p.r = spp - 1;
        p.b = 0;
    }
    return p;
}

// Exponent bytes that mark the two kinds of pixel the first pass of
// convert_to_rgbe leaves for the second.
constexpr unsigned char kBlackMark = 0;
// Ordinary pixels are held to exponent bytes 1 to 254, so neither mark can be confused with real
// data.
constexpr unsigned char kSaturatedMark = 255;

// A row holds four planes of width bytes each, in the order r, g, b, exponent; x indexes within a
// plane.
void putPixel(unsigned char *row, int width, int x, unsigned char r, unsigned char g, unsigned char b,
              unsigned char e) {
    row[x] = r;
    row[width + x] = g;
    row[2 * static_cast<size_t>(width) + x] = b;
    row[3 * static_cast<size_t>(width) + x] = e;
}

// Mantissa byte of a product that should lie in [0, 256): truncated, and kept
// off 256, which float rounding can reach when the fraction is near 1.
unsigned char mantissaByte(float v) {
    // Written as a negated comparison so that NaN also gives 0 instead of reaching the integer
    // cast.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<unsigned char>(static_cast<int>(v));
}

// Writes a grey pixel of luminance v; a luminance that cannot be encoded
// (not positive, or not finite) gives black rather than a division by zero.
void putGrey(unsigned char *row, int width, int x, float v) {
    // NaN fails both comparisons and so ends up black here too.
    if (!(v > 0.0f) || !(v <= FLT_MAX)) {
        putPixel(row, width, x, 0, 0, 0, 0);
        return;
    }
    int e = 0;
    const double f = std::frexp(static_cast<double>(v), &e);
    // The product s * v is the frexp fraction times 256, which lies from 128 up to 256. For v = 3
    // the fraction is 0.75 and the exponent 2, giving mantissa 192 and exponent byte 130.
    const float s = static_cast<float>(f * 256.0 / v);
    const unsigned char m = mantissaByte(s * v);
    const int eb = e + 128;
    if (eb <= 0 || eb >= 255) {
        putPixel(row, width, x, 0, 0, 0, 0);
        return;
    }
    putPixel(row, width, x, m, m, m, static_cast<unsigned char>(eb));
}

// Clamps a rounded double to the int range.
int roundHalfUp(double p) {
    // NaN compares unequal to itself. It arises in the slider helpers when a negative value is
    // raised to a fractional power, and becomes 0.
    if (!(p == p)) return 0;
    // The range tests must come before the cast, since converting an out-of-range double to int is
    // undefined; an infinity is caught here as well.
    if (p >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (p <= static_cast<double>(INT_MIN)) return INT_MIN;
    const int i = static_cast<int>(p);
    // The cast truncates, so the remainder decides: 2.6 leaves 0.6 and gives 3, 2.4 gives 2.
    return (p - i > 0.5) ? i + 1 : i;
}

// Fills a tw x th 16-bit target from interleaved source rows: each target
// pixel takes the first, middle and last sample of the source pixel at
// (colOf(x), rowOf(y)).
template <class RowOf, class ColOf>
void copyPicked16(const uint16_t *s, uint16_t *d, int spp, int srcRow, int dstRow, int tw, int th, RowOf rowOf,
                  ColOf colOf) {
    // With more than three samples per pixel the remaining ones are not written, so the target
    // keeps whatever it held there.
    const int g = (spp - 1) / 2, b = spp - 1;
    for (int y = 0; y < th; ++y) {
        // Both strides count 16-bit samples, not bytes. The row and column functions must return
        // positions inside the source, as nothing is checked here.
        const uint16_t *srow = s + static_cast<size_t>(rowOf(y)) * srcRow;
        uint16_t *drow = d + static_cast<size_t>(y) * dstRow;
        for (int x = 0; x < tw; ++x) {
            const uint16_t *sp = srow + static_cast<size_t>(colOf(x)) * spp;
            uint16_t *dp = drow + static_cast<size_t>(x) * spp;
            dp[0] = sp[0];
            dp[g] = sp[g];
            dp[b] = sp[b];
        }
    }
}

}  // namespace

// Fills lut with n entries running up to about n - 1, along a 2.2 power curve or a straight line
// when linear is positive. For n = 256 the curve puts entry 128 at (128 / 255)^2.2 * 255, about
// 56. Returns n, or 1 with lut untouched when n is below 2, where the step would divide by zero or
// be negative.
int camcurve(int linear, int n, float *lut) {
    if (n < 2) return 1;
    const double exponent = linear > 0 ? 1.0 : 2.2;
    const float step = 1.0f / static_cast<float>(n - 1);
    const double top = static_cast<double>(n - 1);
    for (int i = 1; i < n; ++i) {
        const float x = static_cast<float>(i) * step;
        lut[i] = static_cast<float>(std::pow(static_cast<double>(x), exponent) * top);
    }
    // Entry 0 borrows its neighbour's value to stay above zero, because a zero has no logarithm in
    // get_log_lum and no exponent in convert_to_rgbe.
    lut[0] = lut[1];
    return n;
}

// Works in two passes over the image. The first encodes the mid-range pixels, marks the very dark
// and very bright ones and tracks the luminance extremes; the second replaces the marks, which
// needs the extremes of the whole image. The table must cover every sample value: 256 entries for
// 8 bits, 65536 for 16. The target takes 4 * width bytes per row without padding, and src and dst
// must not overlap.
int convert_to_rgbe(int bits, int width, int height, int spp, int rowSamples, int bgr, const float *lut,
                    const void *src, unsigned char *dst) {
    if (height <= 0) return 0;
    if (width <= 0 || spp < 1) return height;
    const ChannelPos pos = channelPositions(spp, bgr);
    const size_t w = static_cast<size_t>(width);
    const size_t dstRow = 4 * w;
    const size_t srcRow = static_cast<size_t>(rowSamples > 0 ? rowSamples : 0);
    const uint8_t *s8 = static_cast<const uint8_t *>(src);
    const uint16_t *s16 = static_cast<const uint16_t *>(src);

    float maxY = 0.0f;
    // Starts above the luminances expected from the table and doubles as the sign that no
    // mid-range pixel was found.
    float minY = 1e11f;
    for (int y = 0; y < height; ++y) {
        unsigned char *row = dst + static_cast<size_t>(y) * dstRow;
        for (int x = 0; x < width; ++x) {
            const size_t px = static_cast<size_t>(y) * srcRow + static_cast<size_t>(x) * spp;
            int hr, hg, hb;  // 8-bit view of the samples, for the luma test
            int ir, ig, ib;  // table indexes
            if (bits == 8) {
                ir = hr = s8[px + pos.r];
                ig = hg = s8[px + pos.g];
                ib = hb = s8[px + pos.b];
            } else if (bits == 16) {
                ir = s16[px + pos.r];
                ig = s16[px + pos.g];
                ib = s16[px + pos.b];
                // The high byte is enough for the luma test, so one pair of thresholds serves both
                // depths; the table is still indexed with the full 16 bits.
                hr = ir >> 8;
                hg = ig >> 8;
                hb = ib >> 8;
            } else {
                // Any other depth marks the whole image black, and with minY never lowered the
                // second pass leaves it so.
                putPixel(row, width, x, 0, 0, 0, kBlackMark);
                continue;
            }
            // The weights add up to 256, so the shift brings the sum back to 0 to 255: a grey of 5
            // gives 1280 >> 8 = 5 and is kept, a grey of 4 is marked black.
            const int luma = (54 * hr + 183 * hg + 19 * hb) >> 8;
            if (luma <= 4) {
                putPixel(row, width, x, 0, 0, 0, kBlackMark);
                continue;
            }
            if (luma >= 254) {
                putPixel(row, width, x, 255, 255, 255, kSaturatedMark);
                continue;
            }
            const float r = lut[ir], g = lut[ig], b = lut[ib];
            const float Y = static_cast<float>(0.3 * r + 0.6 * g + 0.1 * b);
            // The largest channel sets the shared exponent, which keeps the other two mantissas
            // from exceeding its own.
            float m = r > g ? r : g;
            if (b > m) m = b;
            int e = 0;
            const double f = std::frexp(static_cast<double>(m), &e);
            const int eb = e + 128;
            // A table entry of 0 (or one no RGBE byte can hold) has no
            // exponent: the pixel is black.
            if (!(m > 0.0f) || !(m <= FLT_MAX) || eb <= 0 || eb >= 255) {
                putPixel(row, width, x, 0, 0, 0, kBlackMark);
                continue;
            }
            // Only pixels that were really encoded count, so clipped highlights and crushed
            // shadows cannot stretch the extremes.
            if (Y > maxY) maxY = Y;
            if (Y > 0.0f && Y < minY) minY = Y;
            // For channels 100, 50 and 25 the largest is 0.78125 * 2^7, so the scale is 2, the
            // mantissas are 200, 100 and 50, and the exponent byte is 135.
            const float sc = static_cast<float>(f * 256.0 / m);
            putPixel(row, width, x, mantissaByte(r * sc), mantissaByte(g * sc), mantissaByte(b * sc),
                     static_cast<unsigned char>(eb));
        }
    }

    // Saturated pixels become grey pixels of the largest luminance found,
    // black ones grey pixels of the smallest. When no pixel lay between the
    // two thresholds there is neither: full white through the table stands
    // in for the largest, and black pixels stay black.
    float white = maxY;
    if (!(white > 0.0f) && (bits == 8 || bits == 16)) {
        const float top = lut[bits == 8 ? 255 : 65535];
        white = static_cast<float>(0.3 * top + 0.6 * top + 0.1 * top);
    }
    for (int y = 0; y < height; ++y) {
        unsigned char *row = dst + static_cast<size_t>(y) * dstRow;
        // The exponent plane alone tells the pixel kinds apart. Each entry is read before putGrey
        // overwrites it.
        const unsigned char *ex = row + 3 * w;
        for (int x = 0; x < width; ++x) {
            if (ex[x] == kSaturatedMark)
                putGrey(row, width, x, white);
            else if (ex[x] == kBlackMark && minY < 1e11f)
                putGrey(row, width, x, minY);
        }
    }
    return height;
}

// Treats image as packed pixels without row padding; rowOut is not consulted. The planes fill the
// first 3 * width * height samples, so with four samples per pixel the tail keeps old data. Fewer
// than three samples per pixel returns 0, as an empty image does, and leaves the image alone.
int rgb_interleaved2color_planes(void *scratch, void *image, dimParam d) {
    if (d.height <= 0) return 0;
    if (d.width <= 0) return d.height;
    // Three planes need three samples per pixel of room.
    if (d.spp < 3) return 0;
    // Returns before scratch is used, which lets splitIntoColourPlanes pass a null scratch for
    // other depths.
    if (d.bitsOut != 8 && d.bitsOut != 16) return d.height;
    const size_t bytes = d.bitsOut / 8;
    const size_t n = static_cast<size_t>(d.width) * static_cast<size_t>(d.height);
    const size_t spp = static_cast<size_t>(d.spp);
    // The copy is needed because writing the planes in place would overwrite pixels not yet read:
    // the first green value already lands on sample n.
    std::memcpy(scratch, image, n * spp * bytes);
    const ChannelPos pos = channelPositions(d.spp, d.bgr);
    if (bytes == 1) {
        const uint8_t *s = static_cast<const uint8_t *>(scratch);
        uint8_t *o = static_cast<uint8_t *>(image);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t *px = s + i * spp;
            // With n = 4 pixels, pixel 1 goes to samples 1, 5 and 9.
            o[i] = px[pos.r];
            o[n + i] = px[pos.g];
            o[2 * n + i] = px[pos.b];
        }
    } else {
        const uint16_t *s = static_cast<const uint16_t *>(scratch);
        uint16_t *o = static_cast<uint16_t *>(image);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t *px = s + i * spp;
            o[i] = px[pos.r];
            o[n + i] = px[pos.g];
            o[2 * n + i] = px[pos.b];
        }
    }
    return d.height;
}

int splitIntoColourPlanes(void *image, dimParam d) {
    std::unique_ptr<uint8_t[]> scratch;
    if (d.bitsOut == 8 || d.bitsOut == 16) {
        const size_t outBytes = d.bitsOut / 8;
        const size_t n =
                static_cast<size_t>(d.width > 0 ? d.width : 0) * static_cast<size_t>(d.height > 0 ? d.height : 0);
        const size_t spp = static_cast<size_t>(d.spp > 0 ? d.spp : 0);
        // Dividing the limit avoids the overflow that multiplying the three factors first could
        // cause.
        if (spp != 0 && n > SIZE_MAX / spp / outBytes) return -4;
        // The extra byte keeps the request above zero for an empty image.
        scratch.reset(new (std::nothrow) uint8_t[n * spp * outBytes + 1]);
        if (!scratch) return -4;
    }
    return rgb_interleaved2color_planes(scratch.get(), image, d);
}

// Writes the natural log of each pixel's luminance to out, packed at width floats per row, and
// three summary values to stats. Kind 0 reads floats directly, kind 1 looks up 16-bit samples in
// lut and kind 2 8-bit ones. Returns the number of pixels with positive luminance; 0 means bad
// arguments or no such pixel, and stats is then left unwritten.
int get_log_lum(int kind, int width, int height, int spp, int rowSamples, float *stats, const float *lut,
                const void *src, float *out) {
    if (width <= 0 || height <= 0 || spp < 1 || kind < 0 || kind > 2) return 0;
    const int ri = 0, gi = (spp - 1) / 2, bi = spp - 1;
    const size_t srcRow = static_cast<size_t>(rowSamples > 0 ? rowSamples : 0);
    const size_t w = static_cast<size_t>(width);
    const float *sf = static_cast<const float *>(src);
    const uint16_t *s16 = static_cast<const uint16_t *>(src);
    const uint8_t *s8 = static_cast<const uint8_t *>(src);

    // Far below the log of any positive float, which stays above about -104, so a placeholder
    // cannot be mistaken for a result.
    constexpr float kEmpty = -1e9f;
    // The extremes start beyond every possible log, so that an image darker
    // than luminance 1 still gets its own maximum.
    float mn = FLT_MAX, mx = -FLT_MAX;
    // Summed in double because a float total would lose small terms over millions of pixels.
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < height; ++y) {
        float *o = out + static_cast<size_t>(y) * w;
        for (int x = 0; x < width; ++x) {
            const size_t px = static_cast<size_t>(y) * srcRow + static_cast<size_t>(x) * spp;
            float R, G, B;
            if (kind == 0) {
                R = sf[px + ri];
                G = sf[px + gi];
                B = sf[px + bi];
            } else if (kind == 1) {
                R = lut[s16[px + ri]];
                G = lut[s16[px + gi]];
                B = lut[s16[px + bi]];
            } else {
                R = lut[s8[px + ri]];
                G = lut[s8[px + gi]];
                B = lut[s8[px + bi]];
            }
            const float Y = 0.2126f * R + 0.7152f * G + 0.0722f * B;
            // NaN fails this test too and is kept out of the sum and the extremes.
            if (Y > 0.0f) {
                const float lv = std::log(Y);
                o[x] = lv;
                sum += lv;
                if (lv < mn) mn = lv;
                if (lv > mx) mx = lv;
                ++count;
            } else {
                o[x] = kEmpty;
            }
        }
    }
    // Stops before the division by count; out then holds only placeholders.
    if (count == 0) return 0;
    // Gaps take the smallest log found, which is known only once the whole image has been read.
    for (size_t i = 0; i < w * static_cast<size_t>(height); ++i)
        if (out[i] < -99999999.0f) out[i] = mn;
    // The exponential of the mean log is the geometric mean. Luminances 1 and 100 give stats[0] =
    // 10, then stats[1] = 100 / 10 = 10 as the ratio of maximum to mean, and stats[2] = 1 as the
    // minimum.
    stats[0] = static_cast<float>(std::exp(sum / count));
    if (stats[0] > 0.0f) stats[1] = static_cast<float>(std::exp(static_cast<double>(mx)) / stats[0]);
    stats[2] = static_cast<float>(std::exp(static_cast<double>(mn)));
    return count;
}

// Builds a resized preview by picking one source pixel per target pixel, without averaging. Kind 1
// is interleaved 16-bit data using the given strides; kind 0 is planar four-byte rows as
// convert_to_rgbe writes them, where spp and both strides are ignored. Returns -1 when a side is
// below 5, otherwise th, even for a kind that writes nothing.
int extract_qv(int kind, int sw, int sh, int spp, int srcRow, int dstRow, int tw, int th, const void *src, void *dst) {
    if (sw < 5 || sh < 5 || tw < 5 || th < 5) return -1;
    const float sx = static_cast<float>(sw) / tw;
    const float sy = static_cast<float>(sh) / th;
    if (kind == 1) {
        if (spp < 1) return th;
        copyPicked16(
                static_cast<const uint16_t *>(src), static_cast<uint16_t *>(dst), spp, srcRow, dstRow, tw, th,
                [&](int y) {
                    // Truncates to the source row at or before the scaled position: with 1000 rows
                    // reduced to 250, target row 3 reads row 12. The limit below guards against
                    // float rounding reaching sh.
                    const int ys = static_cast<int>(sy * y);
                    return ys > sh - 1 ? sh - 1 : ys;
                },
                [&](int x) {
                    const int xs = static_cast<int>(x * sx);
                    return xs > sw - 1 ? sw - 1 : xs;
                });
    } else if (kind == 0) {
        const uint8_t *s = static_cast<const uint8_t *>(src);
        uint8_t *d = static_cast<uint8_t *>(dst);
        for (int y = 0; y < th; ++y) {
            int ys = static_cast<int>(sy * y);
            if (ys > sh - 1) ys = sh - 1;
            const uint8_t *srow = s + static_cast<size_t>(ys) * 4 * sw;
            uint8_t *drow = d + static_cast<size_t>(y) * 4 * tw;
            for (int x = 0; x < tw; ++x) {
                int xs = static_cast<int>(x * sx);
                if (xs > sw - 1) xs = sw - 1;
                // Source planes are sw bytes apart and target planes tw, so each plane needs its
                // own offset.
                for (int c = 0; c < 4; ++c)
                    drow[static_cast<size_t>(c) * tw + x] = srow[static_cast<size_t>(c) * sw + xs];
            }
        }
    }
    return th;
}

// Cuts a tw x th window out at full scale with its top left corner at (x0, y0), for the same two
// layouts as extract_qv. The window ends are added in 64 bits so that a huge offset cannot wrap
// around and pass the bounds test.
int extract_zoom(int kind, int sw, int sh, int spp, int srcRow, int dstRow, int tw, int th, int x0, int y0,
                 const void *src, void *dst) {
    if (sw < 5 || sh < 5 || tw < 5 || th < 5) return -1;
    // A window reaching outside the source would read past its end.
    if (x0 < 0 || y0 < 0 || static_cast<int64_t>(x0) + tw > sw || static_cast<int64_t>(y0) + th > sh) return -1;
    if (kind == 1) {
        if (spp < 1) return th;
        copyPicked16(
                static_cast<const uint16_t *>(src), static_cast<uint16_t *>(dst), spp, srcRow, dstRow, tw, th,
                [&](int y) { return y0 + y; }, [&](int x) { return x0 + x; });
    } else if (kind == 0) {
        const uint8_t *s = static_cast<const uint8_t *>(src);
        uint8_t *d = static_cast<uint8_t *>(dst);
        for (int y = 0; y < th; ++y) {
            const uint8_t *srow = s + static_cast<size_t>(y0 + y) * 4 * sw;
            uint8_t *drow = d + static_cast<size_t>(y) * 4 * tw;
            // The window is contiguous only within a plane, so each row takes four copies.
            for (int c = 0; c < 4; ++c)
                std::memcpy(drow + static_cast<size_t>(c) * tw, srow + static_cast<size_t>(c) * sw + x0,
                            static_cast<size_t>(tw));
        }
    }
    return th;
}

// A length of zero or less copies nothing and still returns 1. The two buffers must not overlap.
int copie_mem(const void *src, int length, void *dst) {
    if (length > 0) std::memcpy(dst, src, static_cast<size_t>(length));
    return 1;
}

// Maps 0 to 200000 onto slider positions 0 to 100. It undoes slider2param when given the
// reciprocal exponent: 50000 with 0.5 gives sqrt(0.25) * 100 = 50.
int param2slider(float value, double exponent) {
    return roundHalfUp(std::pow(value * 5e-6, exponent) * 100.0);
}

// Position 50 with exponent 2 gives 0.25 * 200000 = 50000. Positions outside 0 to 100 are not
// clamped, only the result is held to the int range.
int slider2param(int position, double exponent) {
    return roundHalfUp(std::pow(position * 0.01, exponent) * 200000.0);
}
