// Level geometry of the local fusion's pyramids (internal to fusion/).
#pragma once
#include <cstdint>
#include <vector>

#include "base/record_fields.h"

struct fusionLevel {
    int w;
    int h;
    int64_t offset;  // pixel offset of the level inside its pyramid
};

// Levels 0 .. last of a w x h pyramid.
inline std::vector<fusionLevel> fusionLevels(int w, int h, int last) {
    std::vector<fusionLevel> v;
    int64_t off = 0;
    for (int l = 0; l <= last; ++l) {
        v.push_back({w, h, off});
        off += static_cast<int64_t>(w) * h;
        w = w / 2 + (w % 2);
        h = h / 2 + (h % 2);
    }
    return v;
}

// Band luma from the fixed sample positions 0, middle and last.
inline int fusionBandLuma(const uint8_t *px, int spp) {
    return (51 * px[0] + 179 * px[(spp - 1) / 2] + 25 * px[spp - 1]) >> 8;
}

// The same luma as the level steps compute it, in 15-bit fixed point.
inline int fusionSteerLuma(const uint8_t *px, int spp) {
    return (6528 * px[0] + 22912 * px[(spp - 1) / 2] + 3200 * px[spp - 1]) >> 15;
}

// Pair of bands (k, k + 1) bracketing t and the factor of band k. With t at
// or outside the outer bands, k is that band alone (k + 1 == k).
inline void fusionBandPair(int t, const int lum[4], int &k, int &k1, float &lambda) {
    if (t <= lum[0]) {
        k = k1 = 0;
        lambda = 1.0f;
        return;
    }
    if (t >= lum[3]) {
        k = k1 = 3;
        lambda = 1.0f;
        return;
    }
    k = t < lum[1] ? 0 : (t < lum[2] ? 1 : 2);
    k1 = k + 1;
    const int diff = lum[k1] - lum[k];
    lambda = diff > 0 ? static_cast<float>(lum[k1] - t) / static_cast<float>(diff) : 1.0f;
}

// Steering image index, kept to the images that exist.
inline int fusionSteerIndex(const float *settings, int count) {
    const float s = settings[fusion_setting::steeringImage];
    if (!(s >= 0.0f)) return 0;
    const int i = static_cast<int>(s);
    return i >= count ? count - 1 : i;
}
