// Temporary stand-in until the adjustments library lands; the lead removes
// this file on merge.
#include "adjust/adjust.h"

#include <cmath>
#include <cstdint>
#include <vector>

int logMinMaxMoy(int width, int height, const float expTable[256], const void *pixels,
                 float stats[6]) {
    if (height <= 0) {
        stats[0] = 1e11f;
        stats[1] = stats[2] = stats[3] = stats[4] = 0.0f;
        return 0;
    }
    const bool floats = stats[0] == 32.0f;
    const int channels = floats ? static_cast<int>(stats[1]) : 0;
    const size_t w = static_cast<size_t>(width > 0 ? width : 0);
    const size_t h = static_cast<size_t>(height);
    const uint64_t step = (static_cast<uint64_t>(w) * h) / 40000 + 1;
    std::vector<float> samples;
    samples.reserve(40000);
    float mn = 1e11f, mx = 0.0f;
    double sum = 0.0;
    uint64_t n = 0, p = 0;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x, ++p) {
            float r, g, b;
            if (floats) {
                const float *row = static_cast<const float *>(pixels) + y * w * channels;
                if (channels == 1) {
                    r = g = b = row[x];
                } else {
                    r = row[3 * x];
                    g = row[3 * x + 1];
                    b = row[3 * x + 2];
                }
            } else {
                const uint8_t *row = static_cast<const uint8_t *>(pixels) + y * 4 * w;
                const int e = row[3 * w + x];
                if (e == 0) continue;
                r = row[x];
                g = row[w + x];
                b = row[2 * w + x];
                const float l = static_cast<float>(0.2125 * r + 0.7154 * g + 0.0721 * b) *
                                expTable[e];
                if (!(l > 0.0f)) continue;
                const float lv = static_cast<float>(std::log(l));
                ++n;
                if (lv < mn) mn = lv;
                if (lv > mx) mx = lv;
                sum += lv;
                if (p % step == 0 && samples.size() < 40000) samples.push_back(lv);
                continue;
            }
            const float l = static_cast<float>(0.2125 * r + 0.7154 * g + 0.0721 * b);
            if (!(l > 0.0f)) continue;
            const float lv = static_cast<float>(std::log(l));
            ++n;
            if (lv < mn) mn = lv;
            if (lv > mx) mx = lv;
            sum += lv;
            if (p % step == 0 && samples.size() < 40000) samples.push_back(lv);
        }
    }
    stats[0] = mn;
    stats[1] = mx;
    stats[2] = n ? static_cast<float>(sum / static_cast<double>(n)) : 0.0f;
    stats[3] = stats[2];
    stats[4] = mx;
    if (!(mn < mx) || samples.empty()) return height;
    const int bins = 65536;
    std::vector<uint32_t> hist(bins, 0);
    const float scale = static_cast<float>(bins - 1) / (mx - mn);
    for (float v : samples) {
        long k = static_cast<long>((v - mn) * scale);
        if (k > bins - 1) k = bins - 1;
        if (k < 0) k = 0;
        ++hist[static_cast<size_t>(k)];
    }
    auto point = [&](double fraction) {
        const uint64_t target = static_cast<uint64_t>(fraction * static_cast<double>(samples.size()));
        uint64_t run = 0;
        int k = 0;
        for (; k < bins; ++k) {
            run += hist[static_cast<size_t>(k)];
            if (run > target) break;
        }
        return static_cast<float>(static_cast<float>(k) * (mx - mn) * (1.0 / 65536.0) + mn);
    };
    stats[3] = point(0.5);
    stats[4] = point(0.995);
    stats[5] = point(0.33333334f);
    return height;
}
