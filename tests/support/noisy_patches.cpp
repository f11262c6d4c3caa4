/*
 * Draws the noisy scene and measures it. The generator is seeded by the caller and drawn from in
 * row, column, channel order, so changing the loop order changes the image for a given seed. Both
 * measures index with kWidth and three channels and check no bounds.
 */
#include "noisy_patches.h"

#include <cmath>
#include <random>

namespace noisefix {

std::vector<uint8_t> noisyPatches(float sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    std::vector<uint8_t> img(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = y < kHeight / 2 ? (x < 160 ? 45.0f : 130.0f) : (x < 160 ? 85.0f : 110.0f);
                v += 5.0f * c + noise(rng);
                v = std::round(v);
                img[(static_cast<size_t>(y) * kWidth + x) * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return img;
}

Stats patchStats(const std::vector<uint8_t> &img, Patch p, int channel) {
    double s = 0, ss = 0;
    int n = 0;
    for (int y = p.y; y < p.y + 40; ++y)
        for (int x = p.x; x < p.x + 40; ++x) {
            const double v = img[(static_cast<size_t>(y) * kWidth + x) * 3 + channel];
            s += v;
            ss += v * v;
            ++n;
        }
    const double m = s / n;
    // Rounding can push the variance of a flat patch slightly below zero, which the square root
    // must not see.
    return {m, std::sqrt(std::max(0.0, ss / n - m * m))};
}

// The profile covers columns 140 to 179, and its outer ten values at each end give the two levels.
// Crossings are interpolated between columns and need a rising edge: a clean step from index 19 to
// 20 crosses at 19.1 and 19.9, a width of 0.8.
double edgeWidth(const std::vector<uint8_t> &img, int channel) {
    double profile[40];
    for (int i = 0; i < 40; ++i) {
        double s = 0;
        for (int y = 20; y < 100; ++y) s += img[(static_cast<size_t>(y) * kWidth + 140 + i) * 3 + channel];
        profile[i] = s / 80;
    }
    double lo = 0, hi = 0;
    for (int i = 0; i < 10; ++i) {
        lo += profile[i] / 10;
        hi += profile[30 + i] / 10;
    }
    auto crossing = [&](double level) {
        for (int i = 1; i < 40; ++i)
            if (profile[i] >= level && profile[i - 1] < level)
                return i - 1 + (level - profile[i - 1]) / (profile[i] - profile[i - 1]);
        return 0.0;
    };
    return crossing(lo + 0.9 * (hi - lo)) - crossing(lo + 0.1 * (hi - lo));
}

}  // namespace noisefix
