// Levels, exposure and raw enhancement. Each step keeps its own single or
// double precision: the tables built here feed thresholds elsewhere, and a
// change of precision moves results by a level.
#include "adjust/levels.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/hsl_hsv.h"

namespace {

// A sample of either depth fits a float exactly, since 65535 is well under 2^24, so callers can
// cast the result back to int and index a table with it. A bps other than 16 reads bytes.
inline float sampleAt(const void *img, int bps, int64_t index) {
    if (bps == 16) return static_cast<const uint16_t *>(img)[index];
    return static_cast<const uint8_t *>(img)[index];
}

// Narrows with a plain cast and does not clamp: 256 stored at 8 bits becomes 0. Callers have to
// bring the value into range first.
inline void storeAt(void *img, int bps, int64_t index, int value) {
    if (bps == 16)
        static_cast<uint16_t *>(img)[index] = static_cast<uint16_t>(value);
    else
        static_cast<uint8_t *>(img)[index] = static_cast<uint8_t>(value);
}

// Pushes the excess of a channel above m into the other two, red first.
void spillOverflow(float &r, float &g, float &b, float m) {
    // The order matters: green is tested after it has taken red's share, and blue after both. With
    // m = 255, (275, 100, 50) gives half = 10 and ends as (255, 110, 60).
    if (r > m) {
        float half = (r - m) * 0.5f;
        g += half;
        b += half;
        r = m;
    } else if (r < 0.0f) {
        r = 0.0f;
    }
    if (g > m) {
        float half = (g - m) * 0.5f;
        // Red has had its test already, so its share is capped here; blue may pass m for a moment
        // because its own test follows.
        r = std::min(r + half, m);
        b += half;
        g = m;
    } else if (g < 0.0f) {
        g = 0.0f;
    }
    if (b > m) {
        float half = (b - m) * 0.5f;
        r = std::min(r + half, m);
        g = std::min(g + half, m);
        b = m;
    } else if (b < 0.0f) {
        b = 0.0f;
    }
}

// Above the threshold this is close to a cube root. The straight line below it meets the curve at
// about 0.2069, gives 16 / 116 at t = 0 so that black gets L = 0, and keeps slightly negative t
// away from pow, which would return NaN.
inline double labF(double t) {
    return t > 0.008856 ? std::pow(t, 0.33333) : (903.3 * t + 16.0) / 116.0;
}

}  // namespace

void rgb2hsl(int max, const float rgb[3], float hsl[3]) {
    const float inv = 1.0f / static_cast<float>(max);
    const float n[3] = {rgb[0] * inv, rgb[1] * inv, rgb[2] * inv};
    rgb2hsl_norm(n, hsl);
}

// The HSL values are copied to locals before the first write, so hsl and rgb may be the same
// array.
void hsl2rgb(int max, const float hsl[3], float rgb[3]) {
    const float H = hsl[0], S = hsl[1], L = hsl[2];
    const float m = static_cast<float>(max);
    if (S == 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = L * m;
        return;
    }
    // p and q are the lowest and highest channel levels. L = 0.75, S = 0.5 gives q = 0.875 and p =
    // 0.625. The hue arguments below can leave 0..1: for H = 0, blue is asked for at -1/3.
    const float q = L <= 0.5f ? L * (1.0f + S) : L + S - L * S;
    const float p = 2.0f * L - q;
    rgb[0] = hue2rgb(p, q, static_cast<float>(H + 1.0 / 3.0)) * m;
    rgb[1] = hue2rgb(p, q, H) * m;
    rgb[2] = hue2rgb(p, q, static_cast<float>(H - 1.0 / 3.0)) * m;
}

// With mode != 0 the linear values come from rgb, and table and codes may be null. With mode 0
// they are looked up by code and rgb is not read.
void rgb2Lab(int mode, const float rgb[3], const float table[], const int codes[3], float lab[3]) {
    double r, g, b;
    if (mode != 0) {
        r = rgb[0];
        g = rgb[1];
        b = rgb[2];
    } else {
        r = table[codes[0]];
        g = table[codes[1]];
        b = table[codes[2]];
    }
    // The trailing factors of X and Z divide by the white point (1 / 0.95047 and 1 / 1.08883), so
    // r = g = b = 1 gives X, Y and Z of about 1, hence L near 100 and a, b near 0.
    const double X = (0.5767309 * r + 0.185554 * g + 0.1881852 * b) * 1.0521111;
    const double Y = 0.2973769 * r + 0.6273491 * g + 0.0752741 * b;
    const double Z = (0.0270343 * r + 0.0706872 * g + 0.9911085 * b) * 0.91841704;
    const double fx = labF(X), fy = labF(Y), fz = labF(Z);
    lab[0] = static_cast<float>(116.0 * fy - 16.0);
    lab[1] = static_cast<float>(500.0 * (fx - fy));
    lab[2] = static_cast<float>(200.0 * (fy - fz));
}

// Inverse of rgb2Lab. With mode != 0 the linear result goes to rgb, and table and codes may be
// null; with mode 0 only codes is written and table needs maxIndex + 1 entries.
void Lab2rgb(int mode, const float lab[3], float rgb[3], int maxIndex, const int32_t table[], int32_t codes[3]) {
    const double L = lab[0];
    const double fy = (L + 16.0) * 0.00862069;
    const double fx = fy + 0.002 * lab[1];
    const double fz = fy - 0.005 * lab[2];
    const double fx3 = fx * fx * fx, fz3 = fz * fz * fz;
    const double xr = fx3 > 0.008856 ? fx3 : (116.0 * fx - 16.0) * 0.001107052;
    // Y picks its branch from L itself, because 7.999625 is 903.3 * 0.008856, the same switch
    // point that labF uses. L = 50 gives fy = 0.569 and Y = 0.184.
    const double yr = L > 7.999625 ? fy * fy * fy : L * 0.001107052;
    const double zr = fz3 > 0.008856 ? fz3 : (116.0 * fz - 16.0) * 0.001107052;
    const double X = 0.95047 * xr, Y = yr, Z = 1.08883 * zr;
    const float v[3] = {static_cast<float>(2.041369 * X - 0.5649464 * Y - 0.3446944 * Z),
                        static_cast<float>(-0.969266 * X + 1.8760108 * Y + 0.041556 * Z),
                        static_cast<float>(0.0134474 * X - 0.1183897 * Y + 1.0154096 * Z)};
    // Values leave here unclamped: a colour outside the RGB gamut comes back negative or above 1,
    // and the caller has to limit it.
    if (mode != 0) {
        rgb[0] = v[0];
        rgb[1] = v[1];
        rgb[2] = v[2];
        return;
    }
    for (int c = 0; c < 3; ++c) {
        // Non-finite or huge values fall to the nearest end of the table.
        double k = std::trunc(static_cast<double>(v[c]) * maxIndex + 0.5);
        int idx = !(k > 0.0) ? 0 : (k >= maxIndex ? maxIndex : static_cast<int>(k));
        codes[c] = table[idx];
    }
}

namespace {
// 8 to 16 bits is refused because the table holds values on the input scale and the band can only
// shift them down.
bool levelsDepthsSupported(int bpsIn, int bpsOut) {
    return bpsIn >= bpsOut && (bpsIn == 8 || bpsIn == 16) && (bpsOut == 8 || bpsOut == 16);
}
}  // namespace

// Each pixel is read in full before it is written and depends on no other pixel, so src and dst
// may be one buffer when depths and strides agree.
void *adjustImageLevels_tile_threaded(void *record) {
    const levelsBand *b = static_cast<const levelsBand *>(record);
    const int bpsIn = b->bpsIn, bpsOut = b->bpsOut;
    // A depth pair the band cannot convert leaves its rows untouched; the
    // entry point refuses it before any band runs.
    if (!levelsDepthsSupported(bpsIn, bpsOut)) return nullptr;
    const int max = bpsIn == 16 ? 65535 : 255;
    const float fmax = static_cast<float>(max);
    const int sr = b->srcBgrFlag ? 2 : 0, sb = 2 - sr;
    const int dr = b->dstBgrFlag ? 2 : 0, db = 2 - dr;
    // At exactly 100 percent the trip through HSL is skipped, so the table values reach the output
    // without its rounding.
    const bool saturate = b->saturationPercent != 100.0f;
    for (int y = b->range.first; y < b->range.end; ++y) {
        const int64_t srow = static_cast<int64_t>(y) * b->srcRowStride;
        const int64_t drow = static_cast<int64_t>(y) * b->dstRowStride;
        for (int x = 0; x < b->width; ++x) {
            const int64_t s = srow + static_cast<int64_t>(x) * 3;
            const int64_t d = drow + static_cast<int64_t>(x) * 3;
            float rgb[3] = {b->table[static_cast<int>(sampleAt(b->src, bpsIn, s + sr))],
                            b->table[static_cast<int>(sampleAt(b->src, bpsIn, s + 1))],
                            b->table[static_cast<int>(sampleAt(b->src, bpsIn, s + sb))]};
            if (saturate) {
                float hsl[3];
                rgb2hsl(max, rgb, hsl);
                // Above 100 percent S can pass 1 and push channels out of range: L = 0.5 and S =
                // 1.2 give levels of 1.1 and -0.1. The clamp below is needed because storeAt would
                // wrap them.
                hsl[1] = static_cast<float>(hsl[1] * 0.01 * b->saturationPercent);
                hsl2rgb(max, hsl, rgb);
                for (float &v : rgb) v = v < 0.0f ? 0.0f : (v > fmax ? fmax : v);
            }
            const int pos[3] = {dr, 1, db};
            for (int c = 0; c < 3; ++c) {
                // Rounding happens on the input scale, then 16-bit values drop their low byte:
                // 65535 becomes 255 and 33023 becomes 128.
                int v = static_cast<int>(rgb[c] + 0.5f);
                if (bpsOut == 8 && bpsIn == 16) v >>= 8;
                storeAt(b->dst, bpsOut, d + pos[c], v);
            }
        }
    }
    return nullptr;
}

int adjustImageLevels(int workers, int width, int height, int spp, int srcBgrFlag, int dstBgrFlag, float gammaIn,
                      float blackPercent, float whitePercent, float gammaOut, float saturationPercent, int srcRowStride,
                      int dstRowStride, int bpsIn, int bpsOut, const void *src, void *dst) {
    (void)spp;
    // Never abort the program over a depth pair: report it as a bad format.
    if (!levelsDepthsSupported(bpsIn, bpsOut)) return -2;
    const int count = bpsIn == 16 ? 65536 : 256;
    const int max = count - 1;
    float *table = new (std::nothrow) float[count];
    if (!table) return -4;
    const float black = static_cast<float>(blackPercent * 0.01 * max);
    const float white = static_cast<float>(whitePercent * 0.01 * max);
    const float invCount = 1.0f / static_cast<float>(count);
    float scale = 1.0f / (white - black);
    // Over the full range the scale is 1 / count, so that count * t returns D itself; 1 / max
    // would turn 128 into 128.5 at 8 bits. For equal points it replaces a division by zero, and
    // the one input level on the point maps to 0.
    if (white == black || (white >= static_cast<float>(max) && black <= 0.0f)) scale = invCount;
    for (int i = 0; i < count; ++i) {
        // Input gamma acts before the black and white points are applied: with gammaIn = 2 and 256
        // entries, i = 64 becomes 256 * sqrt(0.25) = 128.
        float D = gammaIn == 1.0f
                          ? static_cast<float>(i)
                          : static_cast<float>(count * std::pow(static_cast<double>(i * invCount), 1.0 / gammaIn));
        float v;
        // If white lies below black, one of the first two branches takes every finite D, and the
        // table becomes a hard step at black.
        if (D < black) {
            v = 0.0f;
        } else if (D > white) {
            v = static_cast<float>(max);
        } else {
            double t = static_cast<double>(scale) * (D - black);
            v = gammaOut == 1.0f ? static_cast<float>(count * t)
                                 : static_cast<float>(count * std::pow(t, 1.0 / gammaOut));
            // The factor is count, not max, so D at the white point gives t = 1 and 256 at 8 bits,
            // which is cut to 255. The negated test also turns NaN into 0.
            if (!(v >= 0.0f)) v = 0.0f;
            if (v > max) v = static_cast<float>(max);
        }
        table[i] = v;
    }
    levelsBand rec{};
    rec.width = width;
    rec.srcBgrFlag = srcBgrFlag;
    rec.dstBgrFlag = dstBgrFlag;
    rec.saturationPercent = saturationPercent;
    rec.srcRowStride = srcRowStride;
    rec.dstRowStride = dstRowStride;
    rec.bpsIn = bpsIn;
    rec.bpsOut = bpsOut;
    rec.table = table;
    rec.src = src;
    rec.dst = dst;
    // rec.range is not set here although the bands take their rows from it, so DivideWork has to
    // supply it. The table is freed right after the call, so no band may still be running when it
    // returns.
    DivideWork(0, height, workers < 1 ? 1 : workers, adjustImageLevels_tile_threaded, &rec, sizeof rec);
    delete[] table;
    return height;
}

// The table turns samples into linear values, and the result is scaled straight to the output
// depth with no transfer curve applied.
void adjustImageExposure_tile(const exposureBand *b) {
    const float omax = b->bpsOut == 16 ? 65535.0f : 255.0f;
    const int sr = b->srcBgrFlag ? 2 : 0, sb = 2 - sr;
    const int dr = b->dstBgrFlag ? 2 : 0, db = 2 - dr;
    for (int y = b->range.first; y < b->range.end; ++y) {
        const int64_t srow = static_cast<int64_t>(y) * b->srcRowStride;
        const int64_t drow = static_cast<int64_t>(y) * b->dstRowStride;
        for (int x = 0; x < b->width; ++x) {
            const int64_t s = srow + static_cast<int64_t>(x) * 3;
            const int64_t d = drow + static_cast<int64_t>(x) * 3;
            float rgb[3] = {b->table[static_cast<int>(sampleAt(b->src, b->bpsIn, s + sr))],
                            b->table[static_cast<int>(sampleAt(b->src, b->bpsIn, s + 1))],
                            b->table[static_cast<int>(sampleAt(b->src, b->bpsIn, s + sb))]};
            float lab[3];
            rgb2Lab(1, rgb, nullptr, nullptr, lab);
            // Only L changes; a and b stay, which keeps the colour offsets while the pixel
            // brightens. L = 60 with factor 2 stops at 100.
            lab[0] = static_cast<float>(std::min(100.0, lab[0] * b->factor));
            Lab2rgb(1, lab, rgb, 0, nullptr, nullptr);
            float r = rgb[0] * omax, g = rgb[1] * omax, bl = rgb[2] * omax;
            // Brightening can push a channel past omax. The spill leaves finite channels within
            // 0..omax, so the casts below need no clamp of their own; they truncate, so 254.9 is
            // stored as 254.
            spillOverflow(r, g, bl, omax);
            storeAt(b->dst, b->bpsOut, d + dr, static_cast<int>(r));
            storeAt(b->dst, b->bpsOut, d + 1, static_cast<int>(g));
            storeAt(b->dst, b->bpsOut, d + db, static_cast<int>(bl));
        }
    }
}

void *adjustImageExposure_tile_threaded(void *record) {
    adjustImageExposure_tile(static_cast<const exposureBand *>(record));
    return nullptr;
}

// Works in place, which is possible because a pixel depends on no neighbour.
void enhanceRawConvertedImage_tile(const enhanceRawBand *b) {
    const int n = 1 << b->bps;
    const float fn = static_cast<float>(n);
    const float top = static_cast<float>(n - 1);
    for (int y = b->range.first; y < b->range.end; ++y) {
        const int64_t row = static_cast<int64_t>(y) * b->rowStride;
        for (int x = 0; x < b->width; ++x) {
            const int64_t p = row + static_cast<int64_t>(x) * 3;
            float rgb[3];
            // Dividing by 2^bps here and multiplying by it again below cancel out, so a curve that
            // changes nothing gives the samples back up to rounding.
            for (int c = 0; c < 3; ++c) rgb[c] = b->identity[static_cast<int>(sampleAt(b->image, b->bps, p + c))] / fn;
            float lab[3];
            rgb2Lab(1, rgb, nullptr, nullptr, lab);
            // L from 0 to 100 is spread over the 65536 curve entries: L = 50 picks entry 32767.
            // The negated test sends NaN to entry 0.
            double k = std::trunc(lab[0] * 0.01 * 65535);
            int idx = !(k > 0.0) ? 0 : (k > 65535.0 ? 65535 : static_cast<int>(k));
            lab[0] = 100.0f * b->curve[idx];
            Lab2rgb(1, lab, rgb, 0, nullptr, nullptr);
            float r = rgb[0] * fn, g = rgb[1] * fn, bl = rgb[2] * fn;
            spillOverflow(r, g, bl, top);
            const float v[3] = {r, g, bl};
            for (int c = 0; c < 3; ++c) {
                float t = v[c] < 0.0f ? 0.0f : (v[c] > top ? top : v[c]);
                storeAt(b->image, b->bps, p + c, static_cast<int>(t + 0.5f));
            }
        }
    }
}

void *enhanceRawConvertedImage_tile_threaded(void *record) {
    enhanceRawConvertedImage_tile(static_cast<const enhanceRawBand *>(record));
    return nullptr;
}

// Returns rowStride on success, -1 for an unsupported depth and -4 when a table cannot be
// allocated; in both failures the image is untouched.
int enhanceRawConvertedImage(int workers, int width, int height, int rowStride, int bps, void *image, float scaling,
                             float gamma) {
    (void)scaling;
    if (bps != 8 && bps != 16) return -1;
    const int n = 1 << bps;
    float *identity = new (std::nothrow) float[n];
    float *curve = new (std::nothrow) float[65536];
    if (!identity || !curve) {
        delete[] identity;
        delete[] curve;
        return -4;
    }
    for (int i = 0; i < n; ++i) identity[i] = static_cast<float>(i);
    for (int i = 0; i < 65536; ++i) {
        const float x = static_cast<float>(i) * 1.5259022e-05f;
        // The exponent slides from 1 at black to 1 / gamma at x = 0.7 and stays there, so shadows
        // are lifted gently and the two parts join without a step. With gamma = 2, x = 0.35 gets
        // exponent 0.667 and becomes about 0.497.
        const float e = x < 0.7f ? 1.0f / (1.0f + (gamma - 1.0f) * 1.4285715f * x) : 1.0f / gamma;
        curve[i] = std::pow(x, e);
    }
    enhanceRawBand rec{};
    rec.width = width;
    rec.rowStride = rowStride;
    rec.bps = bps;
    rec.identity = identity;
    rec.curve = curve;
    rec.image = image;
    DivideWork(0, height, workers < 1 ? 1 : workers, enhanceRawConvertedImage_tile_threaded, &rec, sizeof rec);
    delete[] identity;
    delete[] curve;
    return rowStride;
}
