// The two-image combination on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fusion/fusion.h"
#include "fusion/fusion_library.h"
#include "fusion_blend_fixture.h"
#include "plane_fixture.h"
#include "tonemap/tonemap.h"

using namespace fusionfix;

TEST(TwoImages, IdenticalImagesAndIndexFallback) {
    float settings[TMPARAM_COUNT] = {};
    settings[0] = 5;  // beyond n: image 0
    settings[1] = 9;  // beyond n: the last image
    const int w = 30, h = 20;
    std::vector<uint8_t> img = noise(static_cast<size_t>(w) * h * 3, 11);
    std::vector<uint8_t> two(img);
    two.insert(two.end(), img.begin(), img.end());
    std::vector<uint8_t> out(img.size());
    EXPECT_EQ(bm_combi_2images(1, settings, nullptr, 2, two.data(), out.data(), makeDims(w, h, 3, 8, 8)), h);
    for (size_t i = 0; i < img.size(); ++i) {
        ASSERT_LE(out[i], img[i]);
        ASSERT_GE(out[i] + 1, img[i]);
    }
}

TEST(TwoImages, BrightAreasFromTheDarkerImage) {
    float settings[TMPARAM_COUNT] = {};
    settings[1] = 1;
    // Darker image flat 250 (mask 255 everywhere), brighter image flat 10.
    const int w = 4, h = 4;
    std::vector<uint8_t> br(static_cast<size_t>(w) * h * 3 * 2);
    std::fill(br.begin(), br.begin() + w * h * 3, 10);
    std::fill(br.begin() + w * h * 3, br.end(), 250);
    // Image 0 (all 10) is the darker one: mask = trunc((30 - 204) * 0.38333)
    // + 128 = -66 + 128 = 62 everywhere, unchanged by the blur.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    bm_combi_2images(1, settings, nullptr, 2, br.data(), out.data(), makeDims(w, h, 3, 8, 8));
    // R = 62 / 256: 10 * R + 250 * (1 - R) = 191.875
    EXPECT_EQ(out[0], 191);
}
