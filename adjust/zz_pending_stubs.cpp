// Temporary stand-ins for the colour and statistics helpers of the
// finishing adjustments, used until their own module is merged; delete on
// merge.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "adjust/adjust.h"

// Entry e holds 2 to the power e - 128 + bias, so with bias -8 entry 136 is 1. The table needs
// room for 256 floats, one for each value of an exponent byte, which is how logMinMaxMoy indexes
// its expTable.
int exp_lut(float *table, int bias)
{
    for (int e = 0; e < 256; ++e)
        table[e] = static_cast<float>(std::ldexp(1.0, e - 128 + bias));
    return 256;
}

// Gets the chromaticity x from a cubic in 1/T, with separate coefficients above 7000 K, then y
// from x on the CIE daylight curve, and scales the result so that Y is 1. For 6500 K, x is about
// 0.3128 and y about 0.3292, which gives roughly 0.950, 1, 1.088.
void kelvin2XYZ(int kelvin, float *xyz)
{
    const float t = static_cast<float>(kelvin);
    const float t2 = t * t;
    const float t3 = t * t2;
    const double T = t, T2 = t2, T3 = t3;
    float x;
    if (t > 7000.0f)
        x = static_cast<float>((-2.0064e9 / T3 + 1.9018e6 / T2) + (247.48 / T + 0.23704));
    else
        x = static_cast<float>((-4.607e9 / T3 + 2.9678e6 / T2) + (99.11 / T + 0.244063));
    const float x2 = x * x;
    const float y = static_cast<float>(-3.0 * x2 + (2.87 * x - 0.275));
    // Both divisions below are by y, so at zero the caller's xyz is left as it was.
    if (y == 0.0f)
        return;
    xyz[0] = x / y;
    xyz[1] = 1.0f;
    xyz[2] = (1.0f - x - y) / y;
}

namespace {

// Hue of a colour whose largest channel is v and whose range is delta > 0;
// red wins over green, green over blue when channels tie at the maximum.
float hueOf(const float *rgb, float v, float delta)
{
    float sector;
    // The exact float comparison works because v is a copy of one of the channels, not a computed
    // value.
    if (rgb[0] == v)
        sector = (rgb[1] - rgb[2]) / delta;
    else if (rgb[1] == v)
        sector = (rgb[2] - rgb[0]) / delta + 2.0f;
    else
        sector = (rgb[0] - rgb[1]) / delta + 4.0f;
    // The sector runs from -1 to 5, and a negative one wraps to the top end. For 1, 0, 0.5 it is
    // -0.5, so h is -0.083 and becomes 0.917.
    float h = static_cast<float>(sector * (1.0 / 6.0));
    if (h < 0.0f)
        h += 1.0f;
    if (h > 1.0f)
        h -= 1.0f;
    return h;
}

}  // namespace

int rgb2hsv_norm(const float *rgb, float *hsv)
{
    float v = rgb[0], m = rgb[0];
    for (int c = 1; c < 3; ++c) {
        if (rgb[c] > v) v = rgb[c];
        if (rgb[c] < m) m = rgb[c];
    }
    hsv[2] = v;
    // Greys have no hue and would divide by a zero delta. The test for v == 0 matters by itself
    // when other channels are negative, since the saturation divides by v.
    if (v == 0.0f || v == m) {
        hsv[0] = 0.0f;
        hsv[1] = 0.0f;
        return 1;
    }
    const float delta = v - m;
    hsv[1] = delta / v;
    hsv[0] = hueOf(rgb, v, delta);
    return 1;
}

// Inverse of rgb2hsv_norm for hues below 1. It returns 1 even when it writes nothing, so a caller
// cannot tell from the status and must have a usable value in rgb beforehand.
int hsv2rgb_norm(const float *hsv, float *rgb)
{
    const float H = hsv[0], S = hsv[1], V = hsv[2];
    if (S == 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = V;
        return 1;
    }
    const float h = 6.0f * H;
    // Outside the six sectors (hue 1 or more, or h at -1 or below, or NaN)
    // the output is left alone.
    if (!(h > -1.0f && h < 6.0f))
        return 1;
    const int i = static_cast<int>(h);
    // Within a sector one channel stays at V, one at the minimum p, and the third moves between
    // them: t rises with f while q falls. H 0.25 with S and V of 1 gives i = 1, f = 0.5 and q =
    // 0.5, hence 0.5, 1, 0.
    const float f = h - static_cast<float>(i);
    const float p = static_cast<float>((1.0 - S) * static_cast<double>(V));
    const float d = f * (V - p);
    const float q = V - d;
    const float t = d + p;
    switch (i) {
    case 0: rgb[0] = V; rgb[1] = t; rgb[2] = p; break;
    case 1: rgb[0] = q; rgb[1] = V; rgb[2] = p; break;
    case 2: rgb[0] = p; rgb[1] = V; rgb[2] = t; break;
    case 3: rgb[0] = p; rgb[1] = q; rgb[2] = V; break;
    case 4: rgb[0] = t; rgb[1] = p; rgb[2] = V; break;
    default: rgb[0] = V; rgb[1] = p; rgb[2] = q; break;
    }
    return 1;
}

int rgb2hsl_norm(const float *rgb, float *hsl)
{
    float M = rgb[0], m = rgb[0];
    for (int c = 1; c < 3; ++c) {
        if (rgb[c] > M) M = rgb[c];
        if (rgb[c] < m) m = rgb[c];
    }
    const float sum = m + M;
    const float L = sum * 0.5f;
    hsl[2] = L;
    const float delta = M - m;
    // Leaving here for greys also keeps black and white, where sum is 0 or 2, away from the
    // divisions below.
    if (delta == 0.0f) {
        hsl[0] = 0.0f;
        hsl[1] = 0.0f;
        return 1;
    }
    // The range is divided by the largest one possible at this lightness. For 0.8, 0.4, 0.4 the
    // sum is 1.2 and L 0.6, so the saturation is 0.4 / (2 - 1.2) = 0.5.
    if (L < 0.5f)
        hsl[1] = static_cast<float>(static_cast<double>(delta) / sum);
    else
        hsl[1] = static_cast<float>(static_cast<double>(delta) / (2.0 - sum));
    hsl[0] = hueOf(rgb, M, delta);
    return 1;
}

// One channel of hsl2rgb_norm as a function of its hue position t: it climbs from p to q over the
// first sixth, holds q up to a half, falls back to p at two thirds and stays there. A single wrap
// is enough because the callers shift a hue in 0..1 by a third at the most.
static float hue2rgb(float p, float q, float t)
{
    if (t < 0.0f)
        t += 1.0f;
    if (t > 1.0f)
        t -= 1.0f;
    if (6.0f * t < 1.0f)
        return p + (q - p) * 6.0f * t;
    if (2.0f * t < 1.0f)
        return q;
    if (3.0f * t < 2.0f)
        return static_cast<float>(p + static_cast<double>(q - p) * (4.0 - 6.0 * static_cast<double>(t)));
    return p;
}

int hsl2rgb_norm(const float *hsl, float *rgb)
{
    const float H = hsl[0], S = hsl[1], L = hsl[2];
    if (S == 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = L;
        return 1;
    }
    // q is the highest channel and p the lowest, placed evenly around L. With L 0.6 and S 0.5, q
    // is 1.1 - 0.3 = 0.8 and p is 1.2 - 0.8 = 0.4.
    float q;
    if (L <= 0.5f)
        q = static_cast<float>(static_cast<double>(S) * L + L);
    else
        q = (S + L) - S * L;
    const float p = static_cast<float>(2.0 * L - q);
    rgb[0] = hue2rgb(p, q, static_cast<float>(H + 1.0 / 3.0));
    rgb[1] = hue2rgb(p, q, H);
    rgb[2] = hue2rgb(p, q, static_cast<float>(H - 1.0 / 3.0));
    return 1;
}

// Returns the first bin at which the running count exceeds fraction * n, truncated. Counts 1, 1, 2
// with n = 4 and fraction 0.5 give target 2 and bin 2. When the counts never exceed the target, as
// in an empty histogram, the result is bins, one past the last index.
static int percentile(uint64_t n, int bins, const int *histogram, float fraction)
{
    const float tf = fraction * static_cast<float>(n);
    const uint64_t target = (tf > 0.0f) ? static_cast<uint64_t>(tf) : 0;
    if (bins <= 0)
        return 0;
    uint64_t count = static_cast<uint64_t>(static_cast<int64_t>(histogram[0]));
    if (target < count)
        return 0;
    for (int i = 1; i < bins; ++i) {
        count += static_cast<uint64_t>(static_cast<int64_t>(histogram[i]));
        if (target < count)
            return i;
    }
    return bins;
}

// Adds values to the histogram with lo falling in bin 0 and hi in the last bin. It only
// increments, so the caller must clear the counts first. An empty range, including one with a NaN
// limit, gives -1 before anything is counted.
static int log_histo(uint64_t n, int bins, const float *values, int *histogram, float lo, float hi)
{
    if (!(lo < hi))
        return -1;
    if (bins <= 0)
        return 1;
    const float scale = static_cast<float>(bins - 1) / (hi - lo);
    const float last = static_cast<float>(bins - 1);
    for (uint64_t i = 0; i < n; ++i) {
        const float k = (values[i] - lo) * scale;
        int bin;
        // The range is tested while k is still a float, because converting a float that does not
        // fit an int is undefined.
        if (k > last)
            bin = bins - 1;
        else if (k >= 0.0f)
            bin = static_cast<int>(k);
        else
            bin = 0;  // below lo, or not a number
        // For large counts bins - 1 can round up as a float, so the index is limited once more as
        // an integer.
        if (bin > bins - 1)
            bin = bins - 1;
        ++histogram[bin];
    }
    return 1;
}

// Log luminance statistics. On entry stats[0] and stats[1] select the pixel layout; on return
// stats holds minimum, maximum, mean, median, the 99.5 % point and the one third point, so it
// needs six entries. Minimum, maximum and mean use all pixels of positive luminance, the three
// points only a sample of them. A failed sample allocation returns -4 with stats untouched.
int logMinMaxMoy(int width, int height, const float *expTable, const void *pixels, float *stats)
{
    constexpr int kMaxSamples = 40000;
    constexpr int kBins = 65536;
    int layout = 0;  // 0: planar RGBE rows, 1: one float, 3: float RGB
    if (stats[0] == 32.0f && stats[1] == 1.0f)
        layout = 1;
    else if (stats[0] == 32.0f && stats[1] == 3.0f)
        layout = 3;

    const int64_t w = width > 0 ? width : 0;
    const int64_t h = height > 0 ? height : 0;
    // Rounding the step up keeps the grid within the buffer: 1000 x 1000 pixels give step 26 and
    // at most 38462 samples.
    const int64_t step = (w * h) / kMaxSamples + 1;

    std::unique_ptr<float[]> samples(new (std::nothrow) float[kMaxSamples]);
    if (!samples)
        return -4;
    int nSamples = 0;

    float mn = 1e11f;
    // The maximum starts below every log value, so that an image darker
    // than luminance 1 still reports its own maximum.
    float mx = -3.4e38f;
    double sum = 0.0;
    uint64_t n = 0;
    int64_t p = 0;

    const uint8_t *bytes = static_cast<const uint8_t *>(pixels);
    const float *floats = static_cast<const float *>(pixels);
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x, ++p) {
            float L;
            if (layout == 1) {
                const float v = floats[y * w + x];
                L = static_cast<float>(0.2125 * v + 0.7154 * v + 0.0721 * v);
            } else if (layout == 3) {
                const float *px = floats + (y * w + x) * 3;
                L = static_cast<float>(0.2125 * px[0] + 0.7154 * px[1] + 0.0721 * px[2]);
            } else {
                // A row takes 4 * w bytes: w reds, then w greens, w blues and w exponents.
                // Exponent 0 marks a black pixel in RGBE, which has no logarithm.
                const uint8_t *row = bytes + y * 4 * w;
                const uint8_t e = row[3 * w + x];
                if (e == 0)
                    continue;
                L = static_cast<float>(0.2125 * row[x] + 0.7154 * row[w + x] + 0.0721 * row[2 * w + x]);
                L = L * expTable[e];
            }
            // Written as a negation so that NaN is dropped along with zero and negative luminance.
            // Skipped pixels still advance p, so the sampling grid stays tied to the position in
            // the image.
            if (!(L > 0.0f))
                continue;
            const float lv = static_cast<float>(std::log(L));
            ++n;
            if (lv < mn) mn = lv;
            if (lv > mx) mx = lv;
            sum += lv;
            if (p % step == 0 && nSamples < kMaxSamples)
                samples[nSamples++] = lv;
        }
    }

    // Without a usable pixel the maximum and mean are reported as 0, while the minimum keeps its
    // starting value of 1e11.
    if (n == 0)
        mx = 0.0f;
    stats[0] = mn;
    stats[1] = mx;
    stats[2] = n ? static_cast<float>(sum / static_cast<float>(n)) : static_cast<float>(sum);
    // The mean and the maximum stand in for median and 99.5 % point when no histogram can be made,
    // either for lack of memory or because all values are equal. stats[5] is not written in that
    // case.
    stats[3] = stats[2];
    stats[4] = mx;

    std::unique_ptr<int[]> histo(new (std::nothrow) int[kBins]());
    if (histo && log_histo(static_cast<uint64_t>(nSamples), kBins, samples.get(), histo.get(), mn, mx) >= 0) {
        const uint64_t ns = static_cast<uint64_t>(nSamples);
        auto point = [&](float fraction) {
            const int k = percentile(ns, kBins, histo.get(), fraction);
            // Turns a bin number back into a log value: with mn = -2 and mx = 2, bin 32768 gives 4
            // * 0.5 - 2 = 0.
            const float span = static_cast<float>(k) * (mx - mn);
            return static_cast<float>(span * (1.0 / 65536.0) + mn);
        };
        stats[3] = point(0.5f);
        stats[4] = point(0.995f);
        stats[5] = point(0.33333334f);
    }
    return height > 0 ? height : 0;
}


namespace {

constexpr int kHueTableSize = 4096;
constexpr int kBands = 8;

// The settings record keeps global saturation at a different index depending on the method, as it
// does brightness in brightnessIndex. Both get_color_param and has_color_param must look it up
// here to agree on the entry.
int saturationIndex(int method)
{
    switch (method) {
    case 1: return 2;
    case 10: case 15: return 3;
    case 11: return 1;
    default: return 13;
    }
}

int brightnessIndex(int method)
{
    switch (method) {
    case 1: case 3: case 4: return 8;
    case 2: return 0;
    default: return 6;
    }
}

bool testsGlobals(int method)
{
    return (method >= 1 && method <= 4) || (method >= 10 && method <= 15);
}

// A NaN setting counts as no change.
bool isSet(float v) { return v != 0.0f && !std::isnan(v); }

bool anyNonZero(const float *v, int n)
{
    for (int i = 0; i < n; ++i)
        if (isSet(v[i]))
            return true;
    return false;
}

template <typename T> T clamp01(T v) { return v < T(0) ? T(0) : (v > T(1) ? T(1) : v); }

}  // namespace

static int get_color_param(int method, const float *record, float *saturation, float *temperature,
                    float *brightness, float *sat, float *temp, float *bright)
{
    // For method 4 the two slopes move the zero to 5/3 and keep the ends: 10 gives 12 - 2 = 10,
    // -10 gives -8 - 2 = -10, and both branches meet at -2 for 0. The factor 0.1 then makes 10 a
    // change of 1.0.
    float s = record[saturationIndex(method)];
    if (method == 4)  // its neutral setting is 5/3
        s = static_cast<float>(s > 0.0f ? 1.2 * s - 2.0 : 0.8 * s - 2.0);
    *saturation = s * 0.1f;
    *temperature = record[12];
    *brightness = record[brightnessIndex(method)];
    for (int i = 0; i < kBands; ++i) {
        sat[i] = record[21 + i];
        temp[i] = record[31 + i];
        bright[i] = record[41 + i];
    }
    return 9;
}

// Returns 1 when a global setting is changed, 2 when only band settings are, and 0 for neither.
// The globals are tested first, so 1 says nothing about the bands.
int has_color_param(int method, const float *record)
{
    if (testsGlobals(method)) {
        const float s = record[saturationIndex(method)];
        // The Doze Dozozara's neutral saturation is 5/3. A float record can
        // only hold the float nearest to it, so that is what neutral means.
        const bool satSet = (method == 4) ? s != static_cast<float>(5.0 / 3.0) : isSet(s);
        if (satSet || isSet(record[brightnessIndex(method)]) || isSet(record[12]))
            return 1;
    }
    if (anyNonZero(record + 21, 9) || anyNonZero(record + 31, 9) || anyNonZero(record + 41, 9))
        return 2;
    return 0;
}

// Turns eight band values around the hue circle into a smooth curve in which 0.5 means no change.
// It first computes up to 1000 points, positions in A and values in B, then spreads them over the
// n entries. Returns the number of points, 0 for n below 2, or -4 when memory runs out.
static int getColorAdjustmentCurve(const float *bandValues, int n, float *curve)
{
    if (n < 2)
        return 0;
    const int m = n < 1000 ? n : 1000;
    const float knots[9] = {0.0f, 1.0f / 12.0f, 1.0f / 6.0f, 1.0f / 3.0f, 0.5f,
                            2.0f / 3.0f, 0.75f, 11.0f / 12.0f, 1.0f};
    float v[9];
    // A band value of 0 becomes 0.5, 10 becomes 1 and -10 becomes 0. The ninth knot repeats the
    // first so that the curve closes at the red end.
    for (int j = 0; j < kBands; ++j)
        v[j] = static_cast<float>((bandValues[j] * 0.1 + 1.0) * 0.5);
    v[8] = v[0];

    std::vector<float> A, B;
    try {
        A.assign(static_cast<size_t>(m) + 1, 0.0f);
        B.assign(static_cast<size_t>(m) + 1, 0.0f);
    } catch (const std::bad_alloc &) {
        return -4;
    }

    const float invM = 1.0f / static_cast<float>(m);
    for (int j = 0; j < kBands; ++j) {
        const float k0 = knots[j], k1 = knots[j + 1];
        const float invSpan = 1.0f / (k1 - k0);
        const int s0 = static_cast<int>(static_cast<float>(m) * k0);
        const int s1 = static_cast<int>(static_cast<float>(m) * k1);
        // Neighbouring bands both compute the point at their common knot, and the later band's
        // result stays. The index reaches m itself, hence the extra element in A and B, which the
        // loop below reads as s + 1.
        for (int s = s0; s <= s1 && s <= m; ++s) {
            const float t = (static_cast<float>(s) * invM - k0) * invSpan;
            const float t2 = t * t;
            const float t3 = t2 * t;
            // h0 and h1 are the cubic Hermite weights: they add up to 1 and are flat at both ends,
            // so the values join without a kink. The bracket is zero at t = 0 and t = 1, so it
            // shifts positions only between knots.
            const float h1 = static_cast<float>(3.0 * t2 - 2.0 * t3);
            const float h0 = static_cast<float>(2.0 * t3 - 3.0 * t2 + 1.0);
            const float bracket = t - h1;
            const float a = static_cast<float>(bracket * 0.2 +
                                               (static_cast<double>(k0) * h0 + static_cast<double>(k1) * h1));
            A[s] = clamp01(a);
            B[s] = h1 * v[j + 1] + h0 * v[j];
        }
    }

    const float last = static_cast<float>(n - 1);
    for (int s = 0; s < m; ++s) {
        const int x0 = static_cast<int>(A[s] * last);
        const int x1 = static_cast<int>(A[s + 1] * last);
        // Several points can land on one entry when n is small, and then the last one counts.
        // Otherwise the gap is filled linearly up to but not including x1, where the following
        // point starts.
        if (x0 == x1) {
            curve[x0] = B[s];
        } else if (x0 < x1) {
            const float inv = 1.0f / static_cast<float>(x1 - x0);
            for (int x = x0; x < x1; ++x) {
                const float f = static_cast<float>(x - x0) * inv;
                const float fb = f * B[s + 1];
                curve[x] = static_cast<float>(fb + (1.0 - f) * static_cast<double>(B[s]));
            }
        }
    }
    return m;
}

// Builds one RGB colour for each of n hues, with saturation and hue shift applied, and passes the
// three global settings through. hueTable needs 3 * n floats. Returns 1 if brightnessCurve was
// filled and 0 if it was left alone, so the caller must check before using it; -4 means out of
// memory. For n below 2 only the globals are set.
int getColorAdjustmentLUTs(int method, const float *record, int n, int bands, float *saturation,
                           float *temperature, float *brightness, float *hueTable,
                           float *brightnessCurve)
{
    float sat[kBands], temp[kBands], bright[kBands];
    get_color_param(method, record, saturation, temperature, brightness, sat, temp, bright);
    if (n < 2)
        return 0;
    const bool satOn = anyNonZero(sat, kBands);
    const bool hueOn = anyNonZero(temp, kBands);
    const bool brightOn = anyNonZero(bright, kBands);

    std::vector<float> satCurve, hueCurve;
    try {
        if (satOn) {
            satCurve.assign(static_cast<size_t>(n), 0.0f);
            if (getColorAdjustmentCurve(sat, n, satCurve.data()) < 0)
                return -4;
        }
        if (hueOn) {
            hueCurve.assign(static_cast<size_t>(n), 0.0f);
            if (getColorAdjustmentCurve(temp, n, hueCurve.data()) < 0)
                return -4;
        }
    } catch (const std::bad_alloc &) {
        return -4;
    }
    if (brightOn && getColorAdjustmentCurve(bright, n, brightnessCurve) < 0)
        return -4;

    const float g = *saturation;
    const float step = 1.0f / static_cast<float>(n - 1);
    // Declared outside the loop because hsv2rgb_norm leaves it unwritten for a hue of exactly 1
    // with nonzero saturation; the wrap below acts only above 1.
    float rgb[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) {
        // Saturation factor, 1 for no change. Curve values are doubled because their neutral is
        // 0.5: a global 0.5 with a neutral band gives 1.5 * 1 = 1.5.
        float u;
        if (satOn)
            u = (g != 0.0f) ? (g + 1.0f) * (2.0f * satCurve[i]) : 2.0f * satCurve[i];
        else
            u = (g != 0.0f) ? g + 1.0f : 1.0f;
        if (u > 3.0f)
            u = 3.0f;

        float shift = 0.0f;
        if (hueOn) {
            // d is 0 for a neutral band and 1 for a setting of 10. That turns the hue by a sixth
            // of the circle, 60 degrees, between 91 and 219 degrees, and by half as much
            // elsewhere.
            const float d = 2.0f * hueCurve[i] - 1.0f;
            const int angle = static_cast<int>(static_cast<int64_t>(i) * 360 / n);
            shift = (angle >= 91 && angle <= 219) ? d * 0.16667f : d * 0.08333f;
        }
        float H = static_cast<float>(i) * step + shift;
        if (H > 1.0f)
            H -= 1.0f;

        float hsv[3];
        if (u <= 1.0f) {
            hsv[0] = H; hsv[1] = u; hsv[2] = 1.0f;
        } else {
            // A boost is split between saturation and value, and the colour leaves 0..1 on both
            // sides. Factor 1.5 gives w = 1.25, so the highest channel is 1.25 and the lowest (1 -
            // 1.25) * 1.25 = -0.3125.
            const float w = (u - 1.0f) * 0.5f + 1.0f;
            hsv[0] = H; hsv[1] = w; hsv[2] = w;
        }
        // Where the conversion writes nothing the previous entry repeats.
        hsv2rgb_norm(hsv, rgb);
        hueTable[3 * i + 0] = rgb[0];
        hueTable[3 * i + 1] = rgb[1];
        hueTable[3 * i + 2] = rgb[2];
    }
    return brightOn ? 1 : 0;
}

