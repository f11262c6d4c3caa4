// Output sharpening (unsharp mask of the lightness), saturation by hue and
// the contrast curve, split into row bands that blur their own buffer with
// enough context rows to give the same bytes as a single band.
#include "adjust/post_adjust.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/gaussian_blur.h"
#include "base/base.h"

namespace {

// Blur radius of the unsharp mask: int(2 x radius), 0 for none.
int blurRadius(float radius) {
    const double r2 = 2.0 * static_cast<double>(radius);
    // Written as a negation so that a NaN radius also gives 0. A radius of 0.4 gives 0 and one of
    // 1.3 gives 2.
    if (!(r2 >= 1.0)) return 0;
    // The ceiling leaves headroom for integer sums on the radius, such as the radius + 1 in
    // post_adj.
    if (r2 >= static_cast<double>(INT_MAX / 4)) return INT_MAX / 4;
    return static_cast<int>(r2);
}

// Converting a NaN or an out-of-range float to int is undefined in C++, so those cases are decided
// first. 2147483520 is the largest float below 2^31.
int truncToInt(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483520.0f) return INT_MAX;
    if (v <= -2147483520.0f) return INT_MIN;
    return static_cast<int>(v);
}

struct Positions {
    int r, g, b;
};
// Three samples a pixel give 0, 1, 2 or, with bgrFlag set, 2, 1, 0. With one sample all three
// positions are 0, so grey is read as equal red, green and blue.
Positions channelPositions(int spp, int bgrFlag) {
    if (bgrFlag == 0) return {0, (spp - 1) / 2, spp - 1};
    return {spp - 1, (spp - 1) / 2, 0};
}

}  // namespace

float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// rowStride counts samples, not bytes: it is added to an index into the typed pointer. The output
// is packed at three bytes a pixel for both bit depths, and the return value is the number of rows
// converted, or 0 for an unsupported depth.
int get_hsl_orig(int width, int rows, int spp, int bgrFlag, int rowStride, int bps, const void *image, uint8_t *hsl) {
    if ((bps != 8 && bps != 16) || rows <= 0) return 0;
    const Positions pos = channelPositions(spp, bgrFlag);
    const float inv = bps == 8 ? 1.0f / 255.0f : 1.5259022e-05f;
    for (int y = 0; y < rows; ++y) {
        const size_t rowOff = static_cast<size_t>(y) * static_cast<size_t>(rowStride);
        uint8_t *out = hsl + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const size_t px = rowOff + static_cast<size_t>(x) * spp;
            float rgb[3];
            if (bps == 8) {
                const uint8_t *p = static_cast<const uint8_t *>(image) + px;
                rgb[0] = p[pos.r] * inv;
                rgb[1] = p[pos.g] * inv;
                rgb[2] = p[pos.b] * inv;
            } else {
                const uint16_t *p = static_cast<const uint16_t *>(image) + px;
                rgb[0] = p[pos.r] * inv;
                rgb[1] = p[pos.g] * inv;
                rgb[2] = p[pos.b] * inv;
            }
            float v[3];
            rgb2hsl_norm(rgb, v);
            // Truncates, so a component of 0.5 is stored as 127.
            for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<uint8_t>(static_cast<int>(255.0f * v[c]));
        }
    }
    return rows;
}

// The row count goes into the record because the thread body returns nothing; get_hsl reads it
// there once the bands have run.
void get_hsl_threaded(getHslBand *b) {
    b->result = get_hsl_orig(b->width, b->rows, b->spp, b->bgrFlag, b->rowStride, b->bps, b->image, b->hsl);
}

// The single run returns height, but the threaded run returns only the row count of the last band.
// Callers can therefore rely on the sign, as post_adj does, not on the number.
int get_hsl(int workers, int width, int height, int spp, int bgrFlag, int rowStride, int bps, const void *image,
            uint8_t *hsl) {
    if (workers < 2) return get_hsl_orig(width, height, spp, bgrFlag, rowStride, bps, image, hsl);
    if (workers > row_bands::kMaxBands) workers = row_bands::kMaxBands;
    // The last band takes the remainder: 10 rows on 4 workers give bands of 2, 2, 2 and 4 rows.
    // With fewer rows than workers, q is 0 and the last band does everything.
    const int q = height / workers;
    // The stride is in samples, so it needs the sample size to move the untyped image pointer to
    // the band's first row.
    const size_t rowBytes = static_cast<size_t>(rowStride) * (bps / 8);
    getHslBand bands[row_bands::kMaxBands];
    for (int b = 0; b < workers; ++b) {
        const int start = b * q;
        const int end = (b == workers - 1) ? height : start + q;
        bands[b] = getHslBand{width,
                              end - start,
                              spp,
                              bgrFlag,
                              rowStride,
                              bps,
                              static_cast<const uint8_t *>(image) + static_cast<size_t>(start) * rowBytes,
                              hsl + static_cast<size_t>(start) * width * 3,
                              b,
                              workers,
                              0};
    }
    if (!row_bands::runBandThreads(workers, [&](int i) { get_hsl_threaded(&bands[i]); })) return -2;
    return bands[workers - 1].result;
}

// rows is the size of the buffer, while only firstRow up to endRow is written; the other rows
// serve as context for the blur. With hsl null, the HSL data is computed from image before any
// pixel changes. The result is endRow counted from the start of this buffer, 0 for an unsupported
// depth, or a negative code.
int post_adj_orig(int width, int rows, int firstRow, int endRow, int spp, int bgrFlag, int rowStride, int bps,
                  const uint16_t *table, const float *hueTable, const float *sharpen, uint8_t *hsl, void *image) {
    if (bps != 8 && bps != 16) return 0;
    if (firstRow < 0) firstRow = 0;
    if (endRow > rows) endRow = rows;
    if (firstRow >= endRow || width <= 0) return firstRow >= endRow ? firstRow : endRow;

    // sharpen holds amount, radius and threshold in this order; a null pointer turns sharpening
    // off.
    const float amount = sharpen ? sharpen[0] : 0.0f;
    const int r = sharpen ? blurRadius(sharpen[1]) : 0;
    const int threshold = sharpen ? truncToInt(sharpen[2]) : 0;
    // A blur radius of 0 leaves nothing to sharpen against: no sharpening.
    const bool sharpenOn = amount > 0.0f && r > 0;
    const float tmax = bps == 8 ? 255.0f : 65535.0f;
    const size_t pixels = static_cast<size_t>(rows) * static_cast<size_t>(width);

    std::vector<uint8_t> ownHsl, blurred;
    try {
        if (!hsl) {
            ownHsl.resize(pixels * 3);
            // Every row of the buffer, context rows included, so that the blur
            // sees the same lightness as a single-band run.
            get_hsl_orig(width, rows, spp, bgrFlag, rowStride, bps, image, ownHsl.data());
            hsl = ownHsl.data();
        }
        if (sharpenOn) {
            std::vector<uint8_t> light(pixels);
            blurred.resize(pixels);
            // Picks the third HSL byte, the lightness, into a packed plane for the blur.
            for (size_t i = 0; i < pixels; ++i) light[i] = hsl[3 * i + 2];
            const int br = bm_downtower(r, width, rows, 1, 8, 0, light.data(), blurred.data());
            // Leaves with the blur's error code before the image has been touched.
            if (br < 0) return br;
        }
    } catch (const std::bad_alloc &) {
        return -4;
    }

    float hueX[256];
    for (int k = 0; k < 256; ++k) {
        // Maps hue bytes 0 to 255 onto table entries 0 to 359, so hueTable needs 360 values: byte
        // 128 reads entry 180. Doing it once here spares the conversion for each pixel.
        int idx = static_cast<int>(static_cast<float>(k) * 1.4078432f + 0.5f);
        if (idx > 359) idx = 359;
        hueX[k] = hueTable ? hueTable[idx] : 0.0f;
    }
    uint8_t tab8[256];
    // Samples the 16-bit curve at every 256th entry and keeps the high byte, so 8-bit images need
    // the same 65536-entry table. Byte 255 reads entry 65280; without a table the mapping is the
    // identity.
    for (int k = 0; k < 256; ++k) tab8[k] = table ? static_cast<uint8_t>(table[256 * k] >> 8) : static_cast<uint8_t>(k);

    const Positions pos = channelPositions(spp, bgrFlag);
    const int posArr[3] = {pos.r, pos.g, pos.b};
    const float inv255 = 0.003921569f;
    for (int y = firstRow; y < endRow; ++y) {
        const size_t rowOff = static_cast<size_t>(y) * static_cast<size_t>(rowStride);
        const uint8_t *hrow = hsl + static_cast<size_t>(y) * width * 3;
        const uint8_t *brow = sharpenOn ? blurred.data() + static_cast<size_t>(y) * width : nullptr;
        for (int x = 0; x < width; ++x) {
            const size_t px = rowOff + static_cast<size_t>(x) * spp;
            const int hb = hrow[3 * x], sb = hrow[3 * x + 1], lb = hrow[3 * x + 2];
            float H = hb * inv255, S = sb * inv255, L = lb * inv255;
            // Stays false when neither step applies. The pixel then keeps its own samples instead
            // of a round trip through 8-bit HSL, which would lose precision, above all in 16-bit
            // images.
            bool changed = false;
            const float t = hueX[hb];
            if (t != 0.0f) {
                // The table value is a relative change: -1 removes all saturation, and 0.5
                // multiplies it by 1.5 up to the limit of 1.
                S = (1.0f + t) * S;
                S = S < 0.0f ? 0.0f : (S > 1.0f ? 1.0f : S);
                changed = true;
            }
            if (sharpenOn) {
                const int b = brow[x];
                const int d = lb - b;
                if (std::abs(d) > threshold) {
                    // Moves away from the blurred value in proportion to the difference. Lightness
                    // 120 over a blur of 100 with amount 1.5 gives 130; amount 1 gives back 120,
                    // and smaller amounts pull towards the blur.
                    float v = static_cast<float>(b) + amount * static_cast<float>(d);
                    v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
                    L = v / 255.0f;
                    changed = true;
                }
            }
            int out[3];
            if (changed) {
                const float hslv[3] = {H, S, L};
                float rgb[3];
                hsl2rgb_norm(hslv, rgb);
                for (int c = 0; c < 3; ++c) {
                    float v = rgb[c] * tmax;
                    // Limits the value to the sample range before the cast, because out is used as
                    // an index into tab8 or table.
                    v = v > tmax ? tmax : (v < 0.0f ? 0.0f : v);
                    out[c] = static_cast<int>(v);
                }
            }
            // All three samples are read before any is written: with fewer
            // than three samples per pixel they share positions, and each
            // must pass through the table once.
            if (bps == 8) {
                uint8_t *p = static_cast<uint8_t *>(image) + px;
                if (!changed)
                    for (int c = 0; c < 3; ++c) out[c] = p[posArr[c]];
                for (int c = 0; c < 3; ++c) p[posArr[c]] = tab8[out[c]];
            } else {
                uint16_t *p = static_cast<uint16_t *>(image) + px;
                if (!changed)
                    for (int c = 0; c < 3; ++c) out[c] = p[posArr[c]];
                for (int c = 0; c < 3; ++c) p[posArr[c]] = table ? table[out[c]] : static_cast<uint16_t>(out[c]);
            }
        }
    }
    return endRow;
}

void post_adj_threaded(postAdjBand *b) {
    b->result = post_adj_orig(b->width, b->rows, b->firstRow, b->endRow, b->spp, b->bgrFlag, b->rowStride, b->bps,
                              b->table, b->hueTable, b->sharpen, b->hsl, b->image);
}

// Gives each band a view of the image and HSL buffer that starts some context rows early, while
// the rows written by different bands never overlap. The threaded result is the last band's
// endRow, counted from its own buffer start, so only a single-band run returns height.
int post_adj(int workers, int width, int height, int spp, int bgrFlag, int rowStride, int bps, const uint16_t *table,
             const float *hueTable, const float *sharpen, uint8_t *hsl, void *image) {
    if (workers > row_bands::kMaxBands) workers = row_bands::kMaxBands;
    // With fewer than three rows a band, the whole image is handled in one call.
    if (workers < 2 || height / workers < 3)
        return post_adj_orig(width, height, 0, height, spp, bgrFlag, rowStride, bps, table, hueTable, sharpen, hsl,
                             image);
    // Must come before get_hsl, which reports an unsupported depth as 0, a value the hr < 0 test
    // below lets through.
    if (bps != 8 && bps != 16) return 0;

    // Bands read context rows of their neighbours; those must come from an
    // HSL buffer that nobody writes, never from image rows being adjusted.
    std::vector<uint8_t> ownHsl;
    if (!hsl) {
        try {
            ownHsl.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        } catch (const std::bad_alloc &) {
            // Falls back to one band, which needs no shared buffer: it derives its own HSL data
            // before it writes, and returns -4 if that allocation fails too.
            return post_adj_orig(width, height, 0, height, spp, bgrFlag, rowStride, bps, table, hueTable, sharpen,
                                 nullptr, image);
        }
        // The bands start only after the HSL data of the whole image is complete, so no band
        // derives it from rows another has already adjusted.
        const int hr = get_hsl(workers, width, height, spp, bgrFlag, rowStride, bps, image, ownHsl.data());
        if (hr < 0) return hr;
        hsl = ownHsl.data();
    }

    const int q = height / workers;
    const int radius = sharpen ? blurRadius(sharpen[1]) : 0;
    // Context on each side is one row more than the blur radius. A radius of at least the image
    // height takes all rows instead.
    const int k = radius >= height ? height : radius + 1;
    const size_t rowBytes = static_cast<size_t>(rowStride) * (bps / 8);
    postAdjBand bands[row_bands::kMaxBands];
    for (int b = 0; b < workers; ++b) {
        const bool last = b == workers - 1;
        // Example with 100 rows, 4 workers and k = 3: band 1 writes rows 25 to 49 and its buffer
        // covers rows 22 to 52, so it gets rows = 31, firstRow = 3 and endRow = 28. The first and
        // last buffers are cut at the image edges.
        const int outStart = b * q;
        const int outEnd = last ? height : outStart + q;
        const int bufStart = outStart - k > 0 ? outStart - k : 0;
        const int bufEnd = last ? height : (outEnd + k < height ? outEnd + k : height);
        bands[b] = postAdjBand{width,
                               bufEnd - bufStart,
                               outStart - bufStart,
                               outEnd - bufStart,
                               spp,
                               bgrFlag,
                               rowStride,
                               bps,
                               table,
                               hueTable,
                               sharpen,
                               hsl + static_cast<size_t>(bufStart) * width * 3,
                               static_cast<uint8_t *>(image) + static_cast<size_t>(bufStart) * rowBytes,
                               b,
                               workers,
                               0};
    }
    if (!row_bands::runBandThreads(workers, [&](int i) { post_adj_threaded(&bands[i]); })) return -2;
    return bands[workers - 1].result;
}

// Computes one tangent per knot for cubic_interpolate, using the Fritsch-Carlson limits that keep
// the curve from overshooting between knots. x must be strictly increasing, since its differences
// are divisors. With fewer than two knots or no memory, m stays as the caller set it, which is why
// get_contrast_lut starts it at zero.
void monotone_cubic_spline(const float *x, const float *y, float *m, int n) {
    if (n < 2) return;
    std::vector<float> delta, alpha, beta;
    try {
        delta.resize(n - 1);
        alpha.resize(n - 1);
        beta.resize(n - 1);
    } catch (const std::bad_alloc &) {
        return;
    }
    for (int k = 0; k < n - 1; ++k) delta[k] = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
    // The end knots have a segment on one side only and take its slope; inner knots start from the
    // average of both neighbours.
    m[0] = delta[0];
    m[n - 1] = delta[n - 2];
    for (int k = 1; k < n - 1; ++k) m[k] = (delta[k - 1] + delta[k]) / 2.0f;
    // A flat segment needs level tangents at both ends, or the curve would bulge out of it.
    for (int k = 0; k < n - 1; ++k)
        if (delta[k] == 0.0f) m[k] = m[k + 1] = 0.0f;
    for (int k = 0; k < n - 1; ++k) {
        alpha[k] = delta[k] != 0.0f ? m[k] / delta[k] : 0.0f;
        beta[k] = delta[k] != 0.0f ? m[k + 1] / delta[k] : 0.0f;
    }
    for (int k = 0; k < n - 1; ++k) {
        if (delta[k] == 0.0f) continue;
        // Tangents are expressed as multiples of the segment's slope, and the pair must lie within
        // a circle of radius 3. For alpha 4 and beta 3 the sum is 25, tau is 0.6 and the pair
        // shrinks to 2.4 and 1.8.
        const float s = alpha[k] * alpha[k] + beta[k] * beta[k];
        if (s > 9.0f) {
            const float tau = 3.0f / std::sqrt(s);
            m[k] = tau * alpha[k] * delta[k];
            m[k + 1] = tau * beta[k] * delta[k];
        }
    }
}

// Evaluates the cubic Hermite segment that contains t, with m as tangents. One knot gives a
// constant and none gives 0.
float cubic_interpolate(float t, const float *x, const float *y, const float *m, int n) {
    if (n < 2) return n == 1 ? y[0] : 0.0f;
    int k = 0;
    // Ends on the last knot not above t, so x must be ascending. Stopping at n - 2 keeps k + 1
    // valid; a t outside the knots continues the first or last segment.
    for (int i = 0; i <= n - 2; ++i)
        if (x[i] <= t) k = i;
    const float h = x[k + 1] - x[k];
    const float u = (t - x[k]) / h;
    // At u = 0 the weights leave only y[k], at u = 1 only y[k + 1]. The tangents are slopes in x
    // and need the factor h because u runs from 0 to 1 across the segment.
    const float u2 = u * u, u3 = u2 * u;
    return (2 * u3 - 3 * u2 + 1) * y[k] + (u3 - 2 * u2 + u) * h * m[k] + (-2 * u3 + 3 * u2) * y[k + 1] +
           (u3 - u2) * h * m[k + 1];
}

// Places five knots, the ends fixed at 0 and 1, and samples the monotone curve through them.
// contrast[2] and contrast[3] move the dark knot, contrast[0] and contrast[1] the bright one.
// table needs 65536 entries, and each value written lies within 0 to 65535.
int get_contrast_lut(const float *contrast, int32_t *table) {
    const float h = contrast[0], l = contrast[1], s = contrast[2], d = contrast[3];
    float x[5], y[5], m[5] = {0, 0, 0, 0, 0};
    x[0] = 0.0f;
    y[0] = 0.0f;
    x[1] = 0.16f * s + 0.2f * d;
    // Blends from the diagonal towards a target near black and reaches it once s + d is 0.25. For
    // s = 0.5 and d = 0, input 0.08 maps to 0.01; for s = 0.1 the blend is only 0.4, and 0.016
    // maps to 0.0104.
    y[1] = lerp(x[1], 0.02f * (s + d), std::fmin(1.0f, 4.0f * (s + d)));
    // Shifts the input that yields mid-grey: d = 1 with l = 0 moves it to 0.625, which darkens the
    // middle, and l alone moves it the other way.
    x[2] = 0.5f + (d - l) * 0.125f;
    y[2] = 0.5f;
    x[3] = 1.0f - (0.16f * h + 0.2f * l);
    // Mirrors the dark knot at the bright end, with full effect from h + l = 1/3: h = 0.5 and l =
    // 0 map 0.92 to 0.99.
    y[3] = lerp(x[3], 1.0f - 0.02f * (h + l), std::fmin(1.0f, 3.0f * (h + l)));
    x[4] = 1.0f;
    y[4] = 1.0f;
    const bool noShadows = s == 0.0f && d == 0.0f;
    const bool noLights = h == 0.0f && l == 0.0f;
    // With both dark settings at 0, knot 1 would fall on knot 0 and the spline would divide by a
    // zero width. It moves to 0.25 on the diagonal instead, and knot 3 likewise to 0.75. With all
    // four settings at 0, every knot is on the diagonal and the curve is the identity.
    if (noShadows) {
        x[1] = y[1] = 0.25f;
        if (noLights) {
            x[2] = y[2] = 0.5f;
            x[3] = y[3] = 0.75f;
        }
    } else if (noLights) {
        x[3] = y[3] = 0.75f;
    }
    monotone_cubic_spline(x, y, m, 5);
    float t = 0.0f;
    for (int i = 0; i < 65536; ++i) {
        const float v = 65535.0f * cubic_interpolate(t, x, y, m, 5);
        // Values outside the 16-bit range (possible for settings above 1)
        // saturate instead of wrapping round.
        int32_t e;
        // The negated test also sends a NaN to 0.
        if (!(v > 0.0f))
            e = 0;
        else if (v >= 65535.0f)
            e = 65535;
        else
            e = static_cast<int32_t>(v);
        table[i] = e;
        // Steps by 1/65535 through repeated float addition. Computing t from i instead could round
        // differently and change table entries.
        t += 1.5259022e-05f;
    }
    return 0;
}

// Adds to the counters without clearing them, so the caller zeroes the 1024 entries first. They
// are four blocks of 256: luma, red, green, blue. rowStride is in bytes here.
int histo4preview(int width, int height, int spp, int bgrFlag, int rowStride, const uint8_t *image, int32_t *histo) {
    const Positions pos = channelPositions(spp, bgrFlag);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + static_cast<size_t>(y) * rowStride;
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = row + static_cast<size_t>(x) * spp;
            const int R = p[pos.r], G = p[pos.g], B = p[pos.b];
            // The weights add up to 256, so the shift by 8 keeps the index within 0 to 255: white
            // gives 255 and pure red 53.
            ++histo[(54 * R + 183 * G + 19 * B) >> 8];
            ++histo[256 + R];
            ++histo[512 + G];
            ++histo[768 + B];
        }
    }
    return height;
}

// Writes a packed overlay of four bytes a pixel: opaque blue below shadowLevel, opaque red above
// highlightLevel, otherwise transparent. Both limits are exclusive, so a shadowLevel of 3 marks 0
// to 2 and a highlightLevel of 252 marks 253 to 255.
int markShadowsAndHighlightsClipping(int width, int height, int spp, int rowStride, int bgrFlag, int shadowLevel,
                                     int highlightLevel, int channel, const uint8_t *image, uint8_t *overlay) {
    const Positions pos = channelPositions(spp, bgrFlag);
    // Byte offsets of red, green, blue and alpha in an overlay pixel.
    const int oR = bgrFlag ? 2 : 1, oG = bgrFlag ? 1 : 2, oB = bgrFlag ? 0 : 3, oA = bgrFlag ? 3 : 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + static_cast<size_t>(y) * rowStride;
        uint8_t *orow = overlay + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = row + static_cast<size_t>(x) * spp;
            uint8_t *o = orow + 4 * x;
            const int R = p[pos.r], G = p[pos.g], B = p[pos.b];
            int v;
            switch (channel) {
                case 1:
                    v = R;
                    break;
                case 2:
                    v = G;
                    break;
                case 3:
                    v = B;
                    break;
                default:
                    v = (54 * R + 183 * G + 19 * B) >> 8;
                    break;
            }
            if (v < shadowLevel) {
                o[oR] = 0;
                o[oG] = 0;
                o[oB] = 255;
                o[oA] = 255;
            } else {
                // Only alpha is cleared; the colour bytes of an unmarked pixel keep what the
                // overlay held before.
                o[oA] = 0;
            }
            // Runs after the shadow test, so red wins where the two limits overlap.
            if (v > highlightLevel && highlightLevel <= 254) {
                o[oR] = 255;
                o[oG] = 0;
                o[oB] = 0;
                o[oA] = 255;
            }
        }
    }
    return height;
}

// Copies one image of the bracket to dst and tints the masked pixels towards full value in the
// third sample. The result is 0 whether or not anything was drawn.
int brush_selection_preview(int bitMask, int imageIndex, int width, int height, int srcRowStride, int dstRowStride,
                            int spp, const uint8_t *bracket, const uint8_t *mask, uint8_t *dst) {
    // imageIndex counts from 1, and the tint needs three samples a pixel.
    if (height <= 0 || width <= 0 || imageIndex < 1 || spp < 3) return 0;
    const size_t imageBytes = static_cast<size_t>(height) * width * spp;
    // Images are expected back to back at height * width * spp bytes each; srcRowStride only steps
    // through the rows within an image.
    const uint8_t *src = bracket + static_cast<size_t>(imageIndex - 1) * imageBytes;
    for (int y = 0; y < height; ++y) {
        const uint8_t *s = src + static_cast<size_t>(y) * srcRowStride;
        uint8_t *d = dst + static_cast<size_t>(y) * dstRowStride;
        for (int x = 0; x < width; ++x) {
            const uint8_t *sp = s + static_cast<size_t>(x) * spp;
            uint8_t *dp = d + static_cast<size_t>(x) * spp;
            for (int c = 0; c < spp; ++c) dp[c] = sp[c];
            // The mask has no row padding, so a bit mask runs on across row ends in the middle of
            // a byte.
            const size_t pix = static_cast<size_t>(y) * width + x;
            if (bitMask) {
                // The highest bit comes first: pixel 10 is tested in byte 1 with 0x20.
                if (mask[pix >> 3] & (0x80 >> (pix & 7))) {
                    // Mixes in a quarter of the tint, and 63.75 is a quarter of 255. A pixel of
                    // 200, 200, 200 becomes 150, 150, 213.
                    dp[0] = static_cast<uint8_t>(static_cast<int>(0.75f * sp[0]));
                    dp[1] = static_cast<uint8_t>(static_cast<int>(0.75f * sp[1]));
                    dp[2] = static_cast<uint8_t>(static_cast<int>(0.75f * sp[2] + 63.75f));
                }
            } else if (mask[pix]) {
                // The factor is 0.25 / 255, so a mask value of 255 gives about the same quarter
                // tint as a set bit, and 128 gives about half of it.
                const float v = mask[pix] * 0.0009803922f;
                dp[0] = static_cast<uint8_t>(static_cast<int>((1.0f - v) * sp[0]));
                dp[1] = static_cast<uint8_t>(static_cast<int>((1.0f - v) * sp[1]));
                dp[2] = static_cast<uint8_t>(static_cast<int>((1.0f - v) * sp[2] + 255.0f * v));
            }
        }
    }
    return 0;
}
