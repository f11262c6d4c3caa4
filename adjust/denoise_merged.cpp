/*
 * Reduces noise in a planar RGBE image by measuring its log statistics, smoothing the chromaticity
 * of dark pixels and then, for some strengths, smoothing log luminance. The entry point denoise1
 * turns a strength into parameters, allocates one block of five float planes that both passes
 * share, and feeds the chroma result back through the caller's image buffer as input to the
 * luminance pass. Both passes decode to floats, run decompose with their own threshold rule and
 * encode the outcome. The statistics must come first, because they supply the brightness limits
 * and threshold scale used later.
 */
#include "adjust/denoise_merged.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "adjust/adjust.h"

namespace {

// Tap spacings are 1, 2, 4, 8 and 16. Raising the level count doubles the widest spacing, so
// kMinSide must stay above it for the reflection to land inside the plane.
constexpr int kLevels = 5;
constexpr int kBins = 65536;
constexpr int kMinSide = 32;  // the coarsest taps are 16 apart

// Level factor e^(2.6 (1 - sqrt(L + 1))) times 0.8002, as a float.
float levelBase(int L) {
    // The factor falls quickly with the level: 0.8002 at L = 0, and at L = 3, where the root is 2,
    // about 0.8002 x 0.0743 = 0.059.
    return static_cast<float>(std::exp(2.6 * (1.0 - std::sqrt(static_cast<double>(L + 1)))) * 0.8002);
}

// Shrinks a detail towards 0 by t, which must not be negative: with t = 0.2, 0.5 becomes 0.3 and
// -0.1 becomes 0. With t = 0 the detail passes unchanged.
inline float softThreshold(float d, float t) {
    if (d < -t) return d + t;
    if (d > t) return d - t;
    return 0.0f;
}

// Folds an index back once, which is enough while r < n. For n = 32 and r = 16, index -16 becomes
// 16 and index 47 becomes 62 - 47 = 15.
inline int reflect(int i, int r, int n) {
    if (i < 0) return -i;
    if (i > n - 1) return 2 * (n - 1) - i;
    return i;
}

// Decodes pixel x of an RGBE row; returns the exponent byte.
inline int decode(const uint8_t *row, int width, int x, const float *expTable, float rgb[3]) {
    // Exponent 0 is not zeroed by the table, whose entry there is a tiny positive number, so
    // callers must test the returned byte to recognise black.
    const int e = row[3 * width + x];
    const float f = expTable[e];
    rgb[0] = row[x] * f;
    rgb[1] = row[width + x] * f;
    rgb[2] = row[2 * width + x] * f;
    return e;
}

// Encodes one pixel into an RGBE row. Negative channels count as 0; values
// beyond the exponent range saturate, those below it are black.
void encode(float r, float g, float b, uint8_t *row, int width, int x) {
    r = std::max(r, 0.0f);
    g = std::max(g, 0.0f);
    b = std::max(b, 0.0f);
    const float m = std::max(r, std::max(g, b));
    uint8_t out[4] = {0, 0, 0, 0};
    if (m > 1e-32f) {
        int e;
        const double mant = std::frexp(static_cast<double>(m), &e);
        // frexp gives m = mant x 2^e with mant in [0.5, 1), so from 2^127 upwards the exponent no
        // longer fits a byte and the pixel becomes 255 in all four planes.
        if (e + 128 > 255) {
            out[0] = out[1] = out[2] = out[3] = 255;
        } else if (e + 128 >= 1) {
            // The scale works out as 2^(8 - e), which puts the largest channel in 128..255 and
            // truncates the others. For m = 1, mant is 0.5 and e is 1: the scale is 128, the
            // mantissa 128 and the stored exponent 129, which decodes to 128 x 2^-7 = 1.
            const float scale = static_cast<float>(mant * 256.0 / m);
            out[0] = static_cast<uint8_t>(std::min(255, static_cast<int>(r * scale)));
            out[1] = static_cast<uint8_t>(std::min(255, static_cast<int>(g * scale)));
            out[2] = static_cast<uint8_t>(std::min(255, static_cast<int>(b * scale)));
            out[3] = static_cast<uint8_t>(e + 128);
        }
    }
    row[x] = out[0];
    row[width + x] = out[1];
    row[2 * width + x] = out[2];
    row[3 * width + x] = out[3];
}

// Per-value threshold of one level: a constant, or a function of the
// level's smooth value at that position.
struct ConstantThreshold {
    float t;
    float operator()(float) const { return t; }
};
struct LuminanceThreshold {
    int adaptive;
    float t, y2, y3, y4;
    float operator()(float D) const {
        // Full threshold in the darker part. Without adaptive, brighter positions get 0, so their
        // details are kept untouched.
        if (D < y2) return t;
        if (!adaptive) return 0.0f;
        const float tenth = 0.1f * t;
        // Straight line from t at y2 to 0.1 t at y3. With t = 1, y2 = 0, y3 = 2 and D = 1 it gives
        // (0.9 - 2) / -2 = 0.55. When y2 equals y3 this branch cannot be reached, so the divisor
        // is not 0.
        if (D < y3) return ((t - tenth) * D + y2 * tenth - y3 * t) / (y2 - y3);
        // Above the 99 % point the fall would turn negative and start
        // sharpening the brightest details: it stops at 0.
        if (y3 == y4) return 0.0f;
        return std::max(0.0f, tenth * (D - y4) / (y3 - y4));
    }
};

// Decomposes plane P in place into soft-thresholded details plus the
// coarsest smooth. planeA and planeB take the smooth of alternate levels;
// tmp holds the row-smoothed plane of the level being made.
template <typename MakeThreshold>
void decompose(int w, int h, float *P, float *planeA, float *planeB, float *tmp, MakeThreshold makeThreshold) {
    const int64_t n = static_cast<int64_t>(w) * h;
    // S is the plane being split and D receives its smooth. At the first level S is P itself;
    // later S is the previous smooth, whose plane is recycled.
    float *S = P;
    float *D = planeA;
    for (int L = 0; L < kLevels; ++L) {
        D = (L & 1) ? planeB : planeA;
        const int r = 1 << L;
        // The whole plane is smoothed along rows before any column work, because the column step
        // reads rows y - r and y + r of tmp. It also lets S be overwritten below, as nothing reads
        // it again after its own row is split.
        for (int y = 0; y < h; ++y) {
            float *out = tmp + static_cast<int64_t>(y) * w;
            smooth_line(out, S + static_cast<int64_t>(y) * w, 1, w, r);
            for (int x = 0; x < w; ++x) out[x] *= 0.25f;
        }
        // Built once per level; the returned functor is then called with the smooth value at each
        // position.
        const auto thr = makeThreshold(L);
        for (int y = 0; y < h; ++y) {
            const float *a = tmp + static_cast<int64_t>(reflect(y - r, r, h)) * w;
            const float *b = tmp + static_cast<int64_t>(reflect(y + r, r, h)) * w;
            const float *c = tmp + static_cast<int64_t>(y) * w;
            float *Dr = D + static_cast<int64_t>(y) * w;
            float *Sr = S + static_cast<int64_t>(y) * w;
            float *Pr = P + static_cast<int64_t>(y) * w;
            if (L == 0) {
                for (int x = 0; x < w; ++x) {
                    const float dv = (a[x] + b[x] + 2.0f * c[x]) * 0.25f;
                    Dr[x] = dv;
                    // S and P are the same plane here, so the old sample has to be read before its
                    // thresholded detail replaces it.
                    Pr[x] = softThreshold(Sr[x] - dv, thr(dv));
                }
            } else {
                for (int x = 0; x < w; ++x) {
                    const float dv = (a[x] + b[x] + 2.0f * c[x]) * 0.25f;
                    Dr[x] = dv;
                    const float sd = softThreshold(Sr[x] - dv, thr(dv));
                    // The shrunken details overwrite the old smooth, which is no longer needed,
                    // and are added to the running sum in P. The next level then reuses this plane
                    // for its own smooth.
                    Sr[x] = sd;
                    Pr[x] += sd;
                }
            }
        }
        S = D;
    }
    // Adding the coarsest smooth closes the sum: with thresholds of 0, P would return to its input
    // apart from rounding.
    for (int64_t i = 0; i < n; ++i) P[i] += D[i];
}

bool tooSmall(int width, int height) { return width < kMinSide || height < kMinSide; }

}  // namespace

void smooth_line(float *out, const float *in, int step, int n, int spacing) {
    const int r = spacing;
    const int64_t s = step;
    auto at = [&](int i) { return in[static_cast<int64_t>(i) * s]; };
    // Splits the line into two reflecting ends and a middle that needs no index checks. For n = 40
    // and r = 16 the middle is 16..23; for n = 32 it is empty, and the max keeps hi from falling
    // below lo.
    const int lo = std::min(r, n), hi = std::max(lo, n - r);
    for (int i = 0; i < lo; ++i) out[i] = at(reflect(i - r, r, n)) + at(reflect(i + r, r, n)) + 2.0f * at(i);
    if (step == 1) {
        for (int i = lo; i < hi; ++i) out[i] = in[i - r] + in[i + r] + 2.0f * in[i];
    } else {
        for (int i = lo; i < hi; ++i) out[i] = at(i - r) + at(i + r) + 2.0f * at(i);
    }
    for (int i = hi; i < n; ++i) out[i] = at(reflect(i - r, r, n)) + at(reflect(i + r, r, n)) + 2.0f * at(i);
}

int percentileD(uint64_t n, int bins, const int *histogram, float fraction) {
    return percentile(n, bins, histogram, fraction);
}

int rgb2ybr(const float rgb[3], float ybr[3]) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    // The luma weights add up to 1 and each chroma row adds up to 0, so a grey pixel keeps its
    // value as Y and gets Cb and Cr of about 0.
    ybr[0] = static_cast<float>(0.299 * r + 0.587 * g + 0.114 * b);
    ybr[1] = static_cast<float>(-0.1687 * r - 0.3313 * g + 0.5 * b);
    ybr[2] = static_cast<float>(0.5 * r - 0.4187 * g - 0.0813 * b);
    return 1;
}

int ybr2rgb(const float ybr[3], float rgb[3]) {
    const double y = ybr[0], cb = ybr[1], cr = ybr[2];
    // Changing Y while keeping Cb and Cr can push a channel below 0, which encode could not store,
    // hence the lower limit.
    rgb[0] = std::max(0.0f, static_cast<float>(y + 1.402 * cr));
    rgb[1] = std::max(0.0f, static_cast<float>(y - 0.34414 * cb - 0.71414 * cr));
    rgb[2] = std::max(0.0f, static_cast<float>(y + 1.772 * cb));
    return 1;
}

int hdr_stats(int flag, int width, int height, int rowLength, int samplesPerPixel, int bits, float k,
              const uint8_t *image, float stats[6]) {
    (void)flag;
    (void)rowLength;
    (void)samplesPerPixel;
    (void)bits;
    float expTable[256];
    // A bias of -8 makes the entry for e equal 2^(e - 136), matching mantissas stored as whole
    // bytes; encode uses the same convention.
    exp_lut(expTable, -8);
    const int64_t rowBytes = 4 * static_cast<int64_t>(width);
    // Black pixels carry no noise to measure; counting them would also pull
    // the range towards the log of 1.
    float min1 = 1e9f, max1 = -1e9f, min2 = 1e9f, max2 = -1e9f;
    // First pass finds the two log ranges, which the histogram scale depends on, so the pixels
    // have to be visited twice.
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + y * rowBytes;
        for (int x = 0; x < width; ++x) {
            float c[3], ybr[3];
            if (decode(row, width, x, expTable, c) == 0) continue;
            const float sum = c[0] + c[1] + c[2];
            if (sum > 0.0f) {
                const float ls = std::log(sum);
                min1 = std::min(min1, ls);
                max1 = std::max(max1, ls);
            }
            rgb2ybr(c, ybr);
            if (ybr[0] > 0.0f) {
                const float ly = std::log(ybr[0]);
                min2 = std::min(min2, ly);
                max2 = std::max(max2, ly);
            }
        }
    }
    // Catches both an image without usable pixels, where the start values are still crossed over,
    // and one with a single brightness, where the bin scale would divide by 0.
    if (min2 >= max2 || min1 >= max1) return -3;
    std::unique_ptr<int[]> h1(new (std::nothrow) int[kBins]());
    std::unique_ptr<int[]> h2(new (std::nothrow) int[kBins]());
    if (!h1 || !h2) return -4;
    const float s1 = 65535.0f / (max1 - min1), s2 = 65535.0f / (max2 - min2);
    auto bin = [](float v, float lo, float scale) {
        // Rounding can carry the largest value slightly past the last bin, so the index is limited
        // at both ends; a NaN also falls into bin 0.
        const float b = (v - lo) * scale;
        if (!(b > 0.0f)) return 0;
        return b >= 65535.0f ? 65535 : static_cast<int>(b);
    };
    uint64_t n1 = 0, n2 = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + y * rowBytes;
        for (int x = 0; x < width; ++x) {
            float c[3], ybr[3];
            if (decode(row, width, x, expTable, c) == 0) continue;
            const float sum = c[0] + c[1] + c[2];
            if (sum > 0.0f) {
                ++h1[bin(std::log(sum), min1, s1)];
                ++n1;
            }
            rgb2ybr(c, ybr);
            if (ybr[0] > 0.0f) {
                ++h2[bin(std::log(ybr[0]), min2, s2)];
                ++n2;
            }
        }
    }
    const float step1 = (max1 - min1) * (1.0f / 65536.0f), step2 = (max2 - min2) * (1.0f / 65536.0f);
    // Turns a bin number back into a log value. If percentile returns kBins because the fraction
    // was not reached, the result is the top of the range.
    auto point = [](uint64_t n, const int *h, float fraction, float step, float lo) {
        return static_cast<float>(percentileD(n, kBins, h, fraction)) * step + lo;
    };
    const float a1 = point(n1, h1.get(), 0.01f, step1, min1), b1 = point(n1, h1.get(), 0.5f, step1, min1),
                c1 = point(n1, h1.get(), 0.99f, step1, min1);
    const float a2 = point(n2, h2.get(), 0.01f, step2, min2), b2 = point(n2, h2.get(), 0.5f, step2, min2),
                c2 = point(n2, h2.get(), 0.99f, step2, min2);
    // With a 1 % point of -4, a median of 0 and a 99 % point of 2, the two chroma limits become -1
    // and 1, still as logarithms.
    stats[0] = static_cast<float>(b1 + (static_cast<double>(a1) - b1) * 0.25);
    stats[1] = static_cast<float>(b1 + (static_cast<double>(c1) - b1) * 0.5);
    stats[2] = static_cast<float>((static_cast<double>(a2) + b2) * 0.5);
    stats[3] = b2;
    stats[4] = c2;
    // The scale grows with both the highlight spread and the full range: a spread of 3, a range of
    // 10 and k = 0.00133 give 3 x 0.00267 x 10 = 0.08.
    stats[5] = (c2 - b2) * static_cast<float>(2.0f * k * (max2 - min2));
    return 1;
}

int denoise_chroma(int blend, int width, int height, int rowLength, int samplesPerPixel, int bits, float g,
                   float lo, float hi, float *work, const uint8_t *image, uint8_t *result) {
    (void)rowLength;
    (void)samplesPerPixel;
    if (bits != 32 || tooSmall(width, height)) return 0;
    float expTable[256];
    exp_lut(expTable, -8);
    const int64_t n = static_cast<int64_t>(width) * height;
    const int64_t rowBytes = 4 * static_cast<int64_t>(width);
    // Planes 0 and 1 of work hold the alternating smooths; the three chromaticity planes follow
    // them.
    float *chroma[3] = {work + 2 * n, work + 3 * n, work + 4 * n};
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + y * rowBytes;
        for (int x = 0; x < width; ++x) {
            const int64_t i = static_cast<int64_t>(y) * width + x;
            float c[3];
            const int e = decode(row, width, x, expTable, c);
            const float s = c[0] + c[1] + c[2];
            // Dividing by the sum removes brightness, so the three values add up to about 1. Black
            // pixels get 0 instead of a division by 0.
            if (e != 0 && s > 0.0f) {
                const float inv = 1.0f / s;
                for (int k = 0; k < 3; ++k) chroma[k][i] = inv * c[k];
            } else {
                for (int k = 0; k < 3; ++k) chroma[k][i] = 0.0f;
            }
        }
    }
    // The result buffer is the row-smoothing scratch until it is written.
    float *tmp = reinterpret_cast<float *>(result);
    // One float takes the same four bytes as one RGBE pixel, so result fits a full plane, but it
    // must be aligned for floats. It must also be separate from image, which is decoded again
    // afterwards.
    for (int k = 0; k < 3; ++k)
        decompose(width, height, chroma[k], work, work + n, tmp,
                  [g](int L) { return ConstantThreshold{levelBase(L) * g}; });

    // If lo equals hi this is infinite but unused, since no sum can then be at least lo and below
    // hi.
    const float span = 1.0f / (hi - lo);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + y * rowBytes;
        uint8_t *out = result + y * rowBytes;
        for (int x = 0; x < width; ++x) {
            const int64_t i = static_cast<int64_t>(y) * width + x;
            float c[3];
            const int e = decode(row, width, x, expTable, c);
            const float s = c[0] + c[1] + c[2];
            if (e == 0 || !(s > 0.0f)) {
                encode(0.0f, 0.0f, 0.0f, out, width, x);
                continue;
            }
            // The smoothed chromaticity is multiplied by the pixel's own sum, so the original
            // brightness level is carried over.
            if (s < lo) {
                for (int k = 0; k < 3; ++k) c[k] = chroma[k][i] * s;
            } else if (blend && s < hi) {
                // The weight runs from 1 at lo to 0 at hi, which avoids a visible step at either
                // limit. With lo = 1, hi = 3 and s = 2, both versions count half.
                const float a = (hi - s) * span;
                for (int k = 0; k < 3; ++k)
                    c[k] = static_cast<float>(static_cast<double>(c[k] * (1.0f - a)) +
                                              static_cast<double>(chroma[k][i] * s * a));
            }
            encode(c[0], c[1], c[2], out, width, x);
        }
    }
    return height;
}

int denoise_lumin(int adaptive, int width, int height, int rowLength, int samplesPerPixel, int bits, float y2,
                  float y3, float y4, float scale, float *work, const uint8_t *image, uint8_t *result) {
    (void)rowLength;
    (void)samplesPerPixel;
    if (bits != 32) return -2;
    if (tooSmall(width, height)) return 0;
    float expTable[256];
    exp_lut(expTable, -8);
    const int64_t n = static_cast<int64_t>(width) * height;
    const int64_t rowBytes = 4 * static_cast<int64_t>(width);
    float *P = work;
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + y * rowBytes;
        for (int x = 0; x < width; ++x) {
            float c[3], ybr[3];
            const int e = decode(row, width, x, expTable, c);
            rgb2ybr(c, ybr);
            // The log of 0 would be minus infinity and would spread through the smooths, so 0
            // stands in. The output loop does not read it back for these pixels.
            P[static_cast<int64_t>(y) * width + x] = (e == 0 || !(ybr[0] > 0.0f)) ? 0.0f : std::log(ybr[0]);
        }
    }
    // Plane 0 holds the log luminance, 1 and 2 the alternating smooths and 3 the row scratch, so
    // the block from the chroma pass is large enough.
    decompose(width, height, P, work + n, work + 2 * n, work + 3 * n, [=](int L) {
        return LuminanceThreshold{adaptive, levelBase(L) * scale, y2, y3, y4};
    });
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + y * rowBytes;
        uint8_t *out = result + y * rowBytes;
        for (int x = 0; x < width; ++x) {
            float c[3], ybr[3];
            if (decode(row, width, x, expTable, c) == 0) {
                encode(0.0f, 0.0f, 0.0f, out, width, x);  // black stays black
                continue;
            }
            rgb2ybr(c, ybr);
            if (!(ybr[0] > 0.0f)) {
                encode(0.0f, 0.0f, 0.0f, out, width, x);
                continue;
            }
            // Only Y is replaced; Cb and Cr keep their absolute values from the input.
            ybr[0] = std::exp(P[static_cast<int64_t>(y) * width + x]);
            ybr2rgb(ybr, c);
            encode(c[0], c[1], c[2], out, width, x);
        }
    }
    return height;
}

int denoise1(int strength, int width, int height, int rowLength, int samplesPerPixel, int bits, uint8_t *image,
             uint8_t *result) {
    if (bits != 32) return -2;
    if (tooSmall(width, height)) return 0;
    // Strengths outside the two bands below, 100 included, use these values: both passes run,
    // without blending or the adaptive fade.
    float g = 0.4f, k = 0.0013333333f;
    int flag = 0;
    bool lumin = true;
    if (strength >= 101 && strength <= 150) {
        // 101 gives g = 0.412 and 150 gives 1.0; k is g / 300. The flag turns on blending in the
        // chroma pass and the fade in the luminance pass.
        g = static_cast<float>((strength - 100) * 0.012 + 0.4);
        k = static_cast<float>(g * 0.0033333333333333335);
        flag = 1;
    } else if (strength >= 50 && strength <= 99) {
        // 50 gives g = 0.2 and 99 gives 0.396. This band stops after the chroma pass.
        g = static_cast<float>((strength - 100) * 0.004 + 0.4);
        k = static_cast<float>(g * 0.0033333333333333335);
        lumin = false;
    }
    const int64_t n = static_cast<int64_t>(width) * height;
    float *work = static_cast<float *>(std::malloc(static_cast<size_t>(5 * n) * sizeof(float)));
    if (work == nullptr) return -4;
    float stats[6];
    int status = hdr_stats(flag, width, height, rowLength, samplesPerPixel, bits, k, image, stats);
    if (status >= 0) {
        // The chroma pass compares plain channel sums, so its limits leave the log domain here.
        // The luminance limits stay logarithms because that pass compares log values.
        const float lo = std::exp(stats[0]), hi = std::exp(stats[1]);
        status = denoise_chroma(flag, width, height, rowLength, samplesPerPixel, bits, g, lo, hi, work, image,
                                result);
        if (status >= 0 && lumin) {
            // The luminance pass must start from the chroma result, so the caller's image is
            // overwritten with it. Callers that still need the original have to keep their own
            // copy.
            std::memcpy(image, result, static_cast<size_t>(4 * n));
            std::memset(result, 0, static_cast<size_t>(4 * n));
            status = denoise_lumin(flag, width, height, rowLength, samplesPerPixel, bits, stats[2], stats[3],
                                   stats[4], stats[5], work, image, result);
        }
    }
    std::free(work);
    return status;
}
