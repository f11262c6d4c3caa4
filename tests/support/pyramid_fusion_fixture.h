// Helpers the fusion tests of weight_maps.cpp, pyramid_blend.cpp, fusion_driver.cpp share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/fusion.h"
#include "fusion/pyramid_fusion.h"
#include "plane_fixture.h"
#include "scratch_dir.h"
#include "tonemap/tonemap.h"

namespace fusionfix {

using vztest::makeDims;

// A scene of radiances from deep shadow to bright highlight across the
// width (constant down the columns), taken at `scale` and encoded with
// gamma 2.2, clipped to 8 bits.
inline std::vector<uint8_t> sceneShot(int w, int h, float scale) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Spans nine stops: 0.01 at the left edge to 0.01 * 512 = 5.12 at the right, times
            // scale. The width must be at least 2, as w - 1 divides.
            const double r = 0.01 * std::pow(2.0, 9.0 * x / (w - 1)) * scale;
            // Clipping comes before the gamma curve, so at scale 1 roughly the right quarter is
            // saturated. Blue is then taken at 0.9, which leaves it near 230 where red and green
            // reach 255.
            const double e = 255.0 * std::pow(std::min(r, 1.0), 1.0 / 2.2);
            for (int c = 0; c < 3; ++c)
                v[(static_cast<size_t>(y) * w + x) * 3 + c] =
                        static_cast<uint8_t>(std::lround(std::min(255.0, e * (c == 2 ? 0.9 : 1.0))));
        }
    return v;
}

// Sources are stored whole, one after another in list order, so source i starts at byte i * w * h
// * 3.
inline std::vector<uint8_t> bracketOf(int w, int h, std::initializer_list<float> scales) {
    std::vector<uint8_t> b;
    for (float s : scales) {
        std::vector<uint8_t> one = sceneShot(w, h, s);
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

// Counts four bytes for each sample of the pyram_len2 length, plus 64 spare bytes.
inline size_t resultBytes(int w, int h, int spp) {
    return static_cast<size_t>(pyram_len2(w, h)) * spp * 4 + 64;
}

inline int fuse(std::vector<float> &settings, std::vector<uint8_t> &bracket, int n, int w, int h, int workers,
         std::vector<uint8_t> &out, optimParam *optIn = nullptr, uint8_t *cache = nullptr, int bitsW = 16) {
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = workers;
    // Replaces the options as a whole, so workers has no effect when optIn is given.
    if (optIn) opt = *optIn;
    // One entry per source, all -1, the same default weightMaps uses when it gets no ghosts.
    std::vector<int> ghosts(static_cast<size_t>(n), -1);
    out.assign(resultBytes(w, h, 3), 0);
    // The result code is handed back unchecked, so the caller has to test it.
    return bm_fusion5(nullptr, settings.data(), nullptr, n, bitsW, 16, 0.0f, opt, makeDims(w, h, 3, 8, 8), 0, nullptr,
                      cache, bracket.data(), ghosts.data(), nullptr, 0, out.data());
}

// Weight maps of an n-source 8-bit bracket with 16-bit weights.
inline std::vector<uint16_t> weightMaps(const std::vector<uint8_t> &bracket, int n, int w, int h, int spp,
                                 const float *settings, int workers, const int *ghosts = nullptr,
                                 const uint8_t *planes = nullptr, int *darkest = nullptr) {
    // One weight per pixel and source, with no channel dimension.
    std::vector<uint16_t> wm(static_cast<size_t>(n) * w * h, 0);
    std::vector<int> none(static_cast<size_t>(n), -1);
    int dark = -1;
    // A negative result fails the test but does not stop it, so the maps are still returned.
    EXPECT_GE(fusion1(workers, settings, n, w, h, spp, 0.0f, 8, 16, 0, nullptr, 0, nullptr, nullptr, bracket.data(),
                      ghosts ? ghosts : none.data(), planes, nullptr, &dark, wm.data()),
              0);
    // Stays -1 if fusion1 does not set it.
    if (darkest) *darkest = dark;
    return wm;
}

}  // namespace fusionfix
