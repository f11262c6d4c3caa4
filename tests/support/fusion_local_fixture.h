// Helpers the fusion tests of fusion_local.cpp, fusion_bands.cpp, fusion_window.cpp share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/fusion.h"
#include "fusion/fusion_local.h"

namespace fusionfix {

// Sets the band spacing for one test and restores it afterwards.
struct IntervalGuard {
    // Holds the value found at construction, so nested guards unwind in the right order.
    int saved;
    explicit IntervalGuard(int v) : saved(InterpolationInterval) { InterpolationInterval = v; }
    ~IntervalGuard() { InterpolationInterval = saved; }
};

// Everything not set here is zero from the braces. rowOut stays w * 3 whatever bitsOut is.
inline dimParam dims(int w, int h, int bitsOut = 8, int bgr = 0) {
    dimParam d{};
    d.width = w;
    d.height = h;
    d.spp = 3;
    d.bitsIn = 8;
    d.bitsOut = bitsOut;
    d.rowOut = w * 3;
    d.bgr = bgr;
    return d;
}

inline optimParam opts(int threads) {
    optimParam o{};
    o.threads = threads;
    return o;
}

inline std::vector<float> interiorSettings() {
    std::vector<float> s(60, 0.0f);
    s[10] = 5.625f;
    s[18] = 1.0f;
    return s;
}

// A scene with a horizontal ramp, a bright block and a dark stripe; `gain`
// brightens or darkens it (clamped).
inline std::vector<uint8_t> scene(int w, int h, float gain) {
    // Needs w of at least 2, because the ramp divides by w - 1.
    std::vector<uint8_t> v(static_cast<size_t>(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Integer ramp from 20 at x = 0 to 235 at the last column.
            int base = 20 + 215 * x / (w - 1);
            if (x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2) base = 245;
            // The stripe starts below 3/4 of the height and the block ends above 1/2, so the two
            // never overlap. Its values cycle through 8..14.
            if (y > 3 * h / 4) base = 8 + (x % 7);
            for (int c = 0; c < 3; ++c) {
                // The channel offsets 0, 6 and 12 tint the scene: at gain 1 the block reads 245,
                // 251 and 255, the last cut from 257.
                float val = (base + 6 * c) * gain;
                v[static_cast<size_t>((y * w + x) * 3 + c)] = static_cast<uint8_t>(val > 255 ? 255 : val);
            }
        }
    return v;
}

struct LocalRun {
    int result;
    std::vector<uint8_t> out;
    std::vector<uint8_t> images;  // the pair as the call left it
};

inline LocalRun runLocal(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h, int threads,
                  std::vector<float> settings, int bitsOut = 8, bool withWorkArea = false,
                  const std::vector<uint8_t> *masks = nullptr) {
    // The call works on this joined copy, so a and b stay as they were and the caller can compare
    // them with LocalRun::images.
    std::vector<uint8_t> images(a);
    images.insert(images.end(), b.begin(), b.end());
    const size_t P = static_cast<size_t>(pyram_len2(w, h));
    LocalRun r;
    // The second term is one w x h RGB picture at two bytes per sample, so the buffer size does
    // not depend on bitsOut.
    r.out.assign(2 * P * 3 + static_cast<size_t>(w * h * 3 * 2), 0);
    // Without a work area the vector is empty, and the call gets size 0 and a null pointer.
    std::vector<uint8_t> area(withWorkArea ? 40 * P * 3 : 0);
    r.result = bm_fusion_local(2, nullptr, settings.data(), 0, images.data(), nullptr, dims(w, h, bitsOut),
                               opts(threads), masks ? masks->data() : nullptr, nullptr,
                               static_cast<int64_t>(area.size()), area.empty() ? nullptr : area.data(), r.out.data());
    r.images = images;
    return r;
}

// The bytes are promoted to int before the subtraction, so it cannot wrap. Gives 0 when n is 0.
inline int maxDiff(const uint8_t *a, const uint8_t *b, size_t n) {
    int m = 0;
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

}  // namespace fusionfix
