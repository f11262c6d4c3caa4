// Automatic ghost detection: each exposure of a pixel is predicted from the
// next darker one through the exposure ratio; pixels that miss by more than
// the threshold are marked, and the marked area is smoothed, grown by one
// pixel at the coarsest level and cut again through a small pyramid.
#include "hdrmerge/ghost_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/base.h"
#include "hdrmerge/exposure.h"
#include "hdrmerge/pyramid_reduce.h"

namespace {

// 1/2.2 rounded to single precision.
constexpr double kInvGamma = 0.4545454680919647;

// The limit uses the luma scale of detectRows, 256 times a 0..255 level, and runs from 40 (10240)
// for dark sources down to 10 (2560) for bright ones. In between it falls linearly: a key whose
// high part is 100 gives 50 * 7680 / 110 + 2560, cut to 6050. It stays above zero, which
// detectRows needs because it divides by it.
int lowerLimit(int key) {
    const int md = key >> 8;
    if (md <= 40) return 10240;
    if (md <= 150) return static_cast<int>(static_cast<double>((150 - md) * 7680) * 0.00909090909090909 + 2560);
    return 2560;
}

// Works on the same scale as lowerLimit: 240 (61440) up to a high part of 199, then a linear fall
// to 220 (56320) from 250 on. A high part of 249 gives 61440 - 5017.6, cut to 56422.
int upperLimit(int key) {
    const int md = key >> 8;
    if (md <= 199) return 61440;
    if (md <= 249) return static_cast<int>(61440 - static_cast<double>(5 * (md - 200) * 1024) * 0.02);
    return 56320;
}

// Enlarges the prediction made from a dark reference; c is the reference luma on the 0..255 scale.
// The pieces meet at 10, 20 and 40 (3.0, 2.0 and 1.5), while past 60 the factor steps from 1.2 to
// 1.0.
float darkFactor(int c) {
    if (c <= 10) return 3.0f;
    if (c <= 20) return static_cast<float>(4.0 - 0.1 * c);
    if (c <= 40) return static_cast<float>(2.5 - 0.025 * c);
    if (c <= 60) return static_cast<float>(2.1 - 0.015 * c);
    return 1.0f;
}

// The row workers share one context and its pointers are borrowed, so detect must keep its work
// arrays until the bands have finished. low and high are indexed by source number but ratio by
// position in order; swapping the two indexings pairs a limit with the wrong exposure.
struct DetectContext {
    int n, width, spp, bps, T;
    int64_t imageSamples;  // samples per source
    int redCh, greenCh, blueCh;
    const void *bracket;
    const int *order;       // ascending exposure
    const int *low, *high;  // per source
    const float *ratio;     // per position pair
};

// The three 0..255 channel values of one pixel of source s.
inline void readPixel(const DetectContext &cx, int s, int64_t pix, int rgb[3]) {
    const int64_t base = s * cx.imageSamples + pix * cx.spp;
    if (cx.bps == 8) {
        const unsigned char *p = static_cast<const unsigned char *>(cx.bracket) + base;
        rgb[0] = p[cx.redCh];
        rgb[1] = p[cx.greenCh];
        rgb[2] = p[cx.blueCh];
    } else {
        const uint16_t *p = static_cast<const uint16_t *>(cx.bracket) + base;
        rgb[0] = p[cx.redCh] >> 8;
        rgb[1] = p[cx.greenCh] >> 8;
        rgb[2] = p[cx.blueCh] >> 8;
    }
}

// Step 4 for the rows [y0, y1): 255 where the predictions miss by more than T.
void detectRows(const DetectContext &cx, unsigned char *det, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < cx.width; ++x) {
            const int64_t pix = static_cast<int64_t>(y) * cx.width + x;
            float sums[3] = {0, 0, 0};
            float weightSum = 0;
            int pairs = 0;
            int prev[3];
            readPixel(cx, cx.order[0], pix, prev);
            // The weights add up to 256, so a luma lies in 0..65280 and a right shift by 8 brings
            // it back to 0..255.
            int prevY = 54 * prev[0] + 183 * prev[1] + 19 * prev[2];
            for (int M = 1; M < cx.n; ++M) {
                const int P = cx.order[M - 1], Q = cx.order[M];
                int cur[3];
                readPixel(cx, Q, pix, cur);
                const int curY = 54 * cur[0] + 183 * cur[1] + 19 * cur[2];
                const int lowP = cx.low[P], lowQ = cx.low[Q];
                int p[3] = {prev[0], prev[1], prev[2]};
                int q[3] = {cur[0], cur[1], cur[2]};
                int b = 0;
                bool compare = false;
                // A pair has three outcomes: with one side under its lower limit the grey lumas
                // are compared, with both sides at or above it the colours are compared unless
                // both exceed their upper limits, and with both sides under it the pair is
                // skipped.
                if ((prevY >= lowP) != (curY >= lowQ)) {
                    // Only one side is usable: compare the lumas.
                    const int yq = std::max(curY, 512), yp = std::max(prevY, 512);
                    q[0] = q[1] = q[2] = yq >> 8;
                    p[0] = p[1] = p[2] = yp >> 8;
                    b = yp;
                    compare = true;
                } else if (prevY >= lowP) {
                    if (prevY <= cx.high[P] || curY <= cx.high[Q]) {
                        b = prevY;
                        compare = true;
                    }
                }
                if (compare) {
                    const int c = b >> 8;
                    // The exposure ratio already carries the gamma, so it multiplies encoded
                    // values directly. A reference of 50 with an exposure ratio of 4 gives 50 *
                    // 1.878 * 1.35, a prediction of about 126.8.
                    const float f = cx.ratio[M - 1] * darkFactor(c);
                    // Replacing a nearly black reference by 5 keeps the prediction away from zero:
                    // with a dark factor of 3 and a ratio of at least 1 it is 15 or more.
                    if (c <= 4) p[0] = p[1] = p[2] = 5;
                    // The weight is 1 when the reference reaches its lower limit and shrinks below
                    // it: a luma of 2560 against a limit of 10240 counts a quarter.
                    const float t = std::min(static_cast<float>(b) / static_cast<float>(lowP), 1.0f);
                    for (int k = 0; k < 3; ++k) {
                        const float predicted = std::min(static_cast<float>(p[k]) * f, 255.0f);
                        sums[k] += std::fabs(static_cast<float>(q[k]) - predicted) * t;
                    }
                    weightSum += t;
                    ++pairs;
                }
                // The reference advances even after a skipped pair, so each comparison is between
                // direct neighbours in exposure order.
                prev[0] = cur[0];
                prev[1] = cur[1];
                prev[2] = cur[2];
                prevY = curY;
            }
            int d = 0;
            // Too little evidence leaves the pixel unmarked: the mean weight must exceed 0.25,
            // which also keeps the division below away from zero. A single source forms no pair
            // and therefore marks nothing.
            if (pairs > 0 && weightSum / static_cast<float>(pairs) > 0.25f) {
                // The misses of the three channels are added, not averaged, and then halved. A
                // miss of 40 in each channel at full weight gives 120 and then 60, which is marked
                // for T = 50.
                d = static_cast<int>((sums[0] + sums[1] + sums[2]) / weightSum);
                d /= 2;
            }
            det[pix] = d > cx.T ? 255 : 0;
        }
    }
}

// Grows every non-zero pixel of a w x h plane by one pixel, horizontally then
// vertically: a pixel takes its right (lower) neighbour's value when that is
// non-zero, else its left (upper) neighbour's when non-zero, else its own.
void growOnePixel(int w, int h, unsigned char *plane, unsigned char *copy) {
    // Results go to the copy so that a value grown in this pass is not grown again by its
    // neighbour. The second pass reads the copy and writes back to the plane, turning a lone
    // marked pixel into a 3 x 3 square.
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = plane + static_cast<int64_t>(y) * w;
        unsigned char *out = copy + static_cast<int64_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            unsigned char v = row[x];
            if (x > 0 && row[x - 1]) v = row[x - 1];
            if (x + 1 < w && row[x + 1]) v = row[x + 1];
            out[x] = v;
        }
    }
    for (int y = 0; y < h; ++y) {
        const unsigned char *up = y > 0 ? copy + static_cast<int64_t>(y - 1) * w : nullptr;
        const unsigned char *mid = copy + static_cast<int64_t>(y) * w;
        const unsigned char *dn = y + 1 < h ? copy + static_cast<int64_t>(y + 1) * w : nullptr;
        unsigned char *out = plane + static_cast<int64_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            unsigned char v = mid[x];
            if (up && up[x]) v = up[x];
            if (dn && dn[x]) v = dn[x];
            out[x] = v;
        }
    }
}

void expandRows(int width, int height, int srcWidth, int srcHeight, bool wrap, const unsigned char *src,
                unsigned char *dst, int y0, int y1) {
    auto col = [&](int c) {
        if (c < 0) return wrap ? srcWidth - 1 : 0;
        if (c >= srcWidth) return wrap ? 0 : srcWidth - 1;
        return c;
    };
    // Bands write separate rows of dst and just read src, so they may run in parallel as long as
    // src and dst do not overlap.
    for (int i = y0; i < y1; ++i) {
        const int sr = std::min(i / 2, srcHeight - 1);
        const unsigned char *C = src + static_cast<int64_t>(sr) * srcWidth;
        const unsigned char *U = src + static_cast<int64_t>(std::max(sr - 1, 0)) * srcWidth;
        const unsigned char *D = src + static_cast<int64_t>(std::min(sr + 1, srcHeight - 1)) * srcWidth;
        unsigned char *o = dst + static_cast<int64_t>(i) * width;
        for (int j = 0; j < width; ++j) {
            const int sc = std::min(j / 2, srcWidth - 1);
            const int l = col(sc - 1), r = col(sc + 1);
            int v;
            // In each of the four cases the weights add up to 256, so a flat area keeps its value
            // and the result fits a byte without clamping. Even positions sit on a source pixel,
            // odd ones halfway to the next.
            if (!(i & 1) && !(j & 1))
                v = 144 * C[sc] + 24 * (U[sc] + D[sc] + C[l] + C[r]) + 4 * (U[l] + U[r] + D[l] + D[r]);
            else if ((i & 1) && (j & 1))
                v = 64 * (C[sc] + C[r] + D[sc] + D[r]);
            else if (i & 1)
                v = 16 * (6 * C[sc] + 6 * D[sc] + C[l] + C[r] + D[l] + D[r]);
            else
                v = 16 * (6 * C[sc] + 6 * C[r] + U[sc] + D[sc] + U[r] + D[r]);
            o[j] = static_cast<unsigned char>(v >> 8);
        }
    }
}

// The number of halvings follows the longer side: 4000 pixels take 5 steps and end at 125, and 999
// take 2 and end at 250.
int reduceSteps(int width, int height) {
    const int L = std::max(width, height);
    if (L <= 999) return 2;
    if (L <= 1999) return 3;
    if (L <= 3999) return 4;
    if (L <= 7999) return 5;
    return 6;
}

// Sets the output bit of every pixel of the 8-bit plane above U.
void thresholdToBits(const unsigned char *plane, int64_t n, int U, unsigned char *mask, int threads) {
    const int64_t bytes = (n + 7) / 8;
    // Work is split in blocks of 4096 output bytes, not image rows: the bits run on across row
    // ends, so two image rows can share a byte that two workers must not both update.
    const int64_t rows = (bytes + 4095) / 4096;
    row_bands::run(threads, 0, static_cast<int>(rows), [&](int b, int e) {
        for (int64_t k = static_cast<int64_t>(b) * 4096; k < std::min<int64_t>(bytes, int64_t(e) * 4096); ++k) {
            unsigned char bits = 0;
            for (int i = 0; i < 8; ++i) {
                const int64_t p = k * 8 + i;
                // The first pixel goes to the highest bit. With 10 pixels the second byte receives
                // pixels 8 and 9 in its top two bits, and the test on p keeps the remaining six
                // from reading past the plane.
                if (p<n &&static_cast<int>(plane[p])> U) bits |= static_cast<unsigned char>(0x80 >> i);
            }
            // Bits already set by the caller stay set, so a fresh mask has to be cleared before
            // the call.
            mask[k] |= bits;
        }
    });
}

int defaultThreads() {
    return row_bands::hardwareThreads();
}

}  // namespace

namespace {

int detect(int nbThreads, const float *settings, int n, int width, int height, int spp, int bps, float evSpacing,
           int bgr, float *e, const void *bracket, unsigned char *mask) {
    const int64_t N = static_cast<int64_t>(width) * height;
    if (width < 1 || height < 1 || N < 1) return 0;
    // The return value is the pixel count rounded up to whole mask bytes, 16 for 10 pixels.
    // Unusable arguments return it as well, with the mask left untouched.
    const int64_t processed = (N + 7) / 8 * 8;
    if (n < 1 || spp < 1 || !settings || !e || !bracket || !mask) return static_cast<int>(processed);
    const int threads = std::max(1, nbThreads);

    // 1. Threshold of the detection and final cut.
    const int T = static_cast<int>(settings[0]);
    // The final cut applies to smoothed values and follows T: 69 gives 14 and 45 gives 0. T has to
    // be at least 44 for U not to turn negative, since a negative U lets all pixels through.
    const int U = T > 69 ? 15 : static_cast<int>(T * 0.6 - 27);

    // 2. Brightness keys, exposures, ascending order.
    int *keys = static_cast<int *>(std::calloc(static_cast<size_t>(n), sizeof(int)));
    int *order = static_cast<int *>(std::calloc(static_cast<size_t>(n), sizeof(int)));
    int *low = static_cast<int *>(std::calloc(static_cast<size_t>(n), sizeof(int)));
    int *high = static_cast<int *>(std::calloc(static_cast<size_t>(n), sizeof(int)));
    float *ratio = static_cast<float *>(std::calloc(static_cast<size_t>(n), sizeof(float)));
    auto freeWork = [&]() {
        std::free(keys);
        std::free(order);
        std::free(low);
        std::free(high);
        std::free(ratio);
    };
    if (!keys || !order || !low || !high || !ratio) {
        freeWork();
        return -4;
    }
    mediane_images(n, width, height, width * spp, spp, bps, bracket, keys);
    // Above -0.5 the spacing and the keys are handed to guess_ev together with e; otherwise the
    // caller's exposures are used as they stand. Either way e must be settled before the sources
    // are ordered and the ratios taken.
    if (evSpacing > -0.5f) guess_ev(0, n, keys, e, evSpacing);
    fClassementCroissant(n, e, order);

    // 3. Luma limits and exposure ratios.
    for (int s = 0; s < n; ++s) {
        low[s] = lowerLimit(keys[s]);
        high[s] = upperLimit(keys[s]);
    }
    for (int j = 0; j + 1 < n; ++j)
        ratio[j] = static_cast<float>(std::pow(static_cast<double>(e[order[j + 1]] / e[order[j]]), kInvGamma));

    // Room for the detection mask followed by its pyramid.
    const int g = reduceSteps(width, height);
    std::vector<int> lw(static_cast<size_t>(g) + 1), lh(static_cast<size_t>(g) + 1);
    std::vector<int64_t> lo(static_cast<size_t>(g) + 1);
    int64_t total = 0;
    {
        int w = width, h = height;
        // Level 0 is the detection mask itself and each further level follows directly. For 5 x 3
        // and two steps the levels are 5 x 3 at 0, 3 x 2 at 15 and 2 x 1 at 21, 23 bytes in all.
        for (int k = 0; k <= g; ++k) {
            lw[k] = w;
            lh[k] = h;
            lo[k] = total;
            total += static_cast<int64_t>(w) * h;
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        }
    }
    bool smooth = true;
    unsigned char *pyr = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(total), 1));
    if (!pyr) {
        // Without room for the whole pyramid the detection still runs on a single plane. Its
        // values are 0 or 255, and the final cut is then applied to them unsmoothed.
        smooth = false;
        pyr = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(N), 1));
        if (!pyr) {
            freeWork();
            return -4;
        }
    }

    // 4. Per-pixel detection.
    DetectContext cx;
    cx.n = n;
    cx.width = width;
    cx.spp = spp;
    cx.bps = bps;
    cx.T = T;
    cx.imageSamples = N * spp;
    cx.redCh = bgr ? spp - 1 : 0;
    cx.greenCh = (spp - 1) / 2;
    cx.blueCh = bgr ? 0 : spp - 1;
    cx.bracket = bracket;
    cx.order = order;
    cx.low = low;
    cx.high = high;
    cx.ratio = ratio;
    row_bands::run(threads, 0, height, [&](int y0, int y1) { detectRows(cx, pyr, y0, y1); });
    // The context points into these arrays, so they can be released only now that the detection
    // bands have returned.
    freeWork();

    if (smooth) {
        // 5. Smoothing pyramid.
        for (int k = 0; k < g; ++k)
            reduce_detail::reduceLevel(threads, lw[k], lh[k], 1, REDUCE_TYPE_U8, 0, lo[k], lo[k + 1], pyr);
        // 6. Growing of the smallest level.
        const int64_t smallest = static_cast<int64_t>(lw[g]) * lh[g];
        unsigned char *copy = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(smallest)));
        // A failed allocation here just leaves out the growing; the rest of the smoothing goes on.
        if (copy) {
            growOnePixel(lw[g], lh[g], pyr + lo[g], copy);
            std::free(copy);
        }
        // 7. Back to full size.
        for (int k = g; k > 0; --k) {
            const int W = lw[k - 1], H = lh[k - 1], sw = lw[k], sh = lh[k];
            const unsigned char *src = pyr + lo[k];
            unsigned char *dst = pyr + lo[k - 1];
            const int t = row_bands::workersFor(threads, static_cast<int64_t>(W) * H);
            row_bands::run(t, 0, H, [&](int y0, int y1) { expandRows(W, H, sw, sh, false, src, dst, y0, y1); });
        }
    }
    // 8. Final cut.
    thresholdToBits(pyr, N, U, mask, threads);
    std::free(pyr);
    return static_cast<int>(processed);
}

}  // namespace

int bm_ghost_detect_threads(int nbThreads, const float *settings, int n, int width, int height, int spp, int bps,
                            float evSpacing, int bgr, float *e, const void *bracket, unsigned char *mask) {
    if (bps != 8 && bps != 16) return -2;
    try {
        return detect(nbThreads, settings, n, width, height, spp, bps, evSpacing, bgr, e, bracket, mask);
    } catch (...) {  // the level-size tables could not be allocated
        return -4;
    }
}

int bm_ghost_detect(const float *settings, int n, int width, int height, int spp, int bps, float evSpacing, int bgr,
                    float *e, const void *bracket, unsigned char *mask) {
    return bm_ghost_detect_threads(defaultThreads(), settings, n, width, height, spp, bps, evSpacing, bgr, e, bracket,
                                   mask);
}

// Maps a strength, clamped to 0..100, to a falling threshold: 0 gives 160, 25 gives 100, 50 gives
// 70 and 100 gives 45. The pieces join at 25 and 50.
int ghost_threshold_from_strength(int strength) {
    const int s = std::min(100, std::max(0, strength));
    if (s >= 50) return static_cast<int>(95 - 0.5 * s);
    if (s >= 25) return static_cast<int>(130 - 1.2 * s);
    return static_cast<int>(160 - 2.4 * s);
}

int deghost22b(int width, int height, int srcWidth, int srcHeight, int wrap, const unsigned char *src,
               unsigned char *dst) {
    if (width < 1 || height < 1 || srcWidth < 1 || srcHeight < 1 || !src || !dst) return height;
    expandRows(width, height, srcWidth, srcHeight, wrap != 0, src, dst, 0, height);
    return height;
}

void pix32to96(const unsigned char *row, const float *expTable, int64_t gOffset, int64_t bOffset, int64_t eOffset,
               int64_t x, float *rgb) {
    const unsigned char E = row[x + eOffset];
    if (E == 0) {
        rgb[0] = rgb[1] = rgb[2] = 0.0f;
        return;
    }
    const float f = expTable[E];
    rgb[0] = row[x] * f;
    rgb[1] = row[x + gOffset] * f;
    rgb[2] = row[x + bOffset] * f;
}

int pix96to32(const float *rgb, int gOffset, int bOffset, int eOffset, int x, unsigned char *row) {
    float m = rgb[0];
    if (rgb[1] > m) m = rgb[1];
    if (rgb[2] > m) m = rgb[2];
    const double md = m;
    unsigned char *r = row + x, *g = row + x + gOffset, *b = row + x + bOffset, *ex = row + x + eOffset;
    if (md <= 1e-32) {
        *r = *g = *b = *ex = 0;
        return 0;
    }
    // The exponent bytes 0 and 255 mark black and over-range pixels. Finite values between the two
    // limits get exponents of about 14 to 150, so a reader such as deghost33Threads can tell the
    // markers apart.
    if (md >= 999999999.0) {
        *r = *g = *b = *ex = 255;
        return 0;
    }
    int xp = 0;
    // Dividing by 256 first puts the largest channel's mantissa in 128..255. For a maximum of 100,
    // 100 / 256 is 0.78125 * 2^-1, so the scale is 2, the mantissa 200 and the exponent byte 127;
    // decoding gives 200 * 2^-1 = 100.
    const double f = std::frexp(md * 0.00390625, &xp);
    const float s = static_cast<float>(f * 256.0 / md);
    auto mant = [&](float c) {
        const int v = static_cast<int>(c * s);
        return static_cast<unsigned char>(std::min(255, std::max(0, v)));
    };
    *r = mant(rgb[0]);
    *g = mant(rgb[1]);
    *b = mant(rgb[2]);
    const int E = std::min(255, std::max(0, xp + 128));
    *ex = static_cast<unsigned char>(E);
    return E;
}
