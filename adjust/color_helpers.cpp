// Colour and statistics helpers: exponent table, daylight white point,
// pyramid length, histograms and the log-luminance statistics of HDR
// images.
#include "adjust/adjust.h"
#include "base/base.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

int exp_lut(float *table, int bias) {
    for (int e = 0; e < 256; ++e) table[e] = static_cast<float>(std::ldexp(1.0, e - 128 + bias));
    return 256;
}

void kelvin2XYZ(int kelvin, float *xyz) {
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
    if (y == 0.0f) return;
    xyz[0] = x / y;
    xyz[1] = 1.0f;
    xyz[2] = (1.0f - x - y) / y;
}

uint64_t pyram_len2(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // The count passes through single precision on purpose: every user of a
    // pyramid length goes through this function, so they all agree. It is
    // formed in 64 bits so that a huge image cannot wrap to a small count.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const float fp = static_cast<float>(pixels);
    const float len = static_cast<float>(static_cast<double>(fp) * 1.5 + 0.5);
    return static_cast<uint64_t>(len);
}

int percentile(uint64_t n, int bins, const int *histogram, float fraction) {
    const float tf = fraction * static_cast<float>(n);
    const uint64_t target = (tf > 0.0f) ? static_cast<uint64_t>(tf) : 0;
    if (bins <= 0) return 0;
    uint64_t count = static_cast<uint64_t>(static_cast<int64_t>(histogram[0]));
    if (target < count) return 0;
    for (int i = 1; i < bins; ++i) {
        count += static_cast<uint64_t>(static_cast<int64_t>(histogram[i]));
        if (target < count) return i;
    }
    return bins;
}

int log_histo(uint64_t n, int bins, const float *values, int *histogram, float lo, float hi) {
    if (!(lo < hi)) return -1;
    if (bins <= 0) return 1;
    const float scale = static_cast<float>(bins - 1) / (hi - lo);
    const float last = static_cast<float>(bins - 1);
    for (uint64_t i = 0; i < n; ++i) {
        const float k = (values[i] - lo) * scale;
        int bin;
        if (k > last)
            bin = bins - 1;
        else if (k >= 0.0f)
            bin = static_cast<int>(k);
        else
            bin = 0;  // below lo, or not a number
        if (bin > bins - 1) bin = bins - 1;
        ++histogram[bin];
    }
    return 1;
}

int logMinMaxMoy(int width, int height, const float *expTable, const void *pixels, float *stats, int workers) {
    constexpr int kMaxSamples = 40000;
    constexpr int kBins = 65536;
    int layout = 0;  // 0: planar RGBE rows, 1: one float, 3: float RGB
    if (stats[0] == 32.0f && stats[1] == 1.0f)
        layout = 1;
    else if (stats[0] == 32.0f && stats[1] == 3.0f)
        layout = 3;

    const int64_t w = width > 0 ? width : 0;
    const int64_t h = height > 0 ? height : 0;
    const int64_t step = (w * h) / kMaxSamples + 1;

    std::unique_ptr<float[]> samples(new (std::nothrow) float[kMaxSamples]);
    if (!samples) return -4;
    int nSamples = 0;

    float mn = 1e11f;
    // The maximum starts below every log value, so that an image darker than
    // luminance 1 reports its own maximum (and a constant dark image has
    // min = max like a constant bright one). With nothing counted it is 0.
    float mx = -3.4e38f;
    double sum = 0.0;
    uint64_t n = 0;
    int64_t p = 0;

    const uint8_t *bytes = static_cast<const uint8_t *>(pixels);
    const float *floats = static_cast<const float *>(pixels);
    // Log luminance of pixel (x, y); NaN for a pixel that does not count
    // (the log of a positive luminance is never NaN).
    auto logAt = [&](int64_t y, int64_t x) -> float {
        float L;
        if (layout == 1) {
            const float v = floats[y * w + x];
            L = static_cast<float>(0.2125 * v + 0.7154 * v + 0.0721 * v);
        } else if (layout == 3) {
            const float *px = floats + (y * w + x) * 3;
            L = static_cast<float>(0.2125 * px[0] + 0.7154 * px[1] + 0.0721 * px[2]);
        } else {
            const uint8_t *row = bytes + y * 4 * w;
            const uint8_t e = row[3 * w + x];
            if (e == 0) return std::numeric_limits<float>::quiet_NaN();
            L = static_cast<float>(0.2125 * row[x] + 0.7154 * row[w + x] + 0.0721 * row[2 * w + x]);
            L = L * expTable[e];
        }
        if (!(L > 0.0f)) return std::numeric_limits<float>::quiet_NaN();
        return static_cast<float>(std::log(L));
    };
    // The logs may be taken on several workers; the sums below still run
    // in pixel order, so the statistics are the same.
    std::unique_ptr<float[]> logs;
    if (workers > 1 && w * h >= 65536) {
        logs.reset(new (std::nothrow) float[static_cast<size_t>(w * h)]);
        // Written once, in bands on every worker: large pages spare the
        // workers a fault for every few rows.
        if (logs && static_cast<size_t>(w * h) * sizeof(float) >= kLargePageThreshold)
            preferLargePages(logs.get(), static_cast<size_t>(w * h) * sizeof(float));
    }
    if (logs)
        row_bands::run(workers > 32 ? 32 : workers, 0, static_cast<int>(h), [&](int y0, int y1) {
            for (int64_t y = y0; y < y1; ++y)
                for (int64_t x = 0; x < w; ++x) logs[static_cast<size_t>(y * w + x)] = logAt(y, x);
        });
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x, ++p) {
            const float lv = logs ? logs[static_cast<size_t>(p)] : logAt(y, x);
            if (lv != lv) continue;
            ++n;
            if (lv < mn) mn = lv;
            if (lv > mx) mx = lv;
            sum += lv;
            if (p % step == 0 && nSamples < kMaxSamples) samples[nSamples++] = lv;
        }
    }

    if (n == 0) mx = 0.0f;
    stats[0] = mn;
    stats[1] = mx;
    stats[2] = n ? static_cast<float>(sum / static_cast<float>(n)) : static_cast<float>(sum);
    stats[3] = stats[2];
    stats[4] = mx;

    std::unique_ptr<int[]> histo(new (std::nothrow) int[kBins]());
    if (histo && log_histo(static_cast<uint64_t>(nSamples), kBins, samples.get(), histo.get(), mn, mx) >= 0) {
        const uint64_t ns = static_cast<uint64_t>(nSamples);
        auto point = [&](float fraction) {
            const int k = percentile(ns, kBins, histo.get(), fraction);
            const float span = static_cast<float>(k) * (mx - mn);
            return static_cast<float>(span * (1.0 / 65536.0) + mn);
        };
        stats[3] = point(0.5f);
        stats[4] = point(0.995f);
        stats[5] = point(0.33333334f);
    }
    return height > 0 ? height : 0;
}
