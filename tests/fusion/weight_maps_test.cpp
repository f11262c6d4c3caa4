// Pyramid exposure fusion: the weight maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/fusion.h"
#include "fusion/pyramid_fusion.h"
#include "ghost_bracket.h"
#include "plane_fixture.h"
#include "pyramid_fusion_fixture.h"
#include "scratch_dir.h"
#include "tonemap/tonemap.h"

using namespace fusionfix;

TEST(FusionWeights, SumToFullScaleAndDoNotDependOnWorkers) {
    const int w = 37, h = 23, n = 3;
    std::vector<uint8_t> br = vztest::randomImage<uint8_t>(static_cast<size_t>(n) * w * h * 3, 7);
    float settings[TMPARAM_COUNT] = {};
    settings[1] = 2.0f;  // gains by brightness rank
    settings[2] = 1.5f;  // saturation-adaptive shape
    const std::vector<uint16_t> one = weightMaps(br, n, w, h, 3, settings, 1);
    for (int workers : {2, 5, 8, 32}) EXPECT_EQ(one, weightMaps(br, n, w, h, 3, settings, workers)) << workers;
    for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
        int sum = 0;
        for (int i = 0; i < n; ++i) sum += one[i * static_cast<size_t>(w) * h + p];
        EXPECT_NEAR(sum, 65536, n) << p;
    }
}

TEST(FusionWeights, RowByRowPathMatchesThePixelByPixelPath) {
    // Sources without ghost planes take the row-by-row path; an empty ghost
    // plane sends the same sources through the pixel-by-pixel one, which
    // must give the same weights for every depth of sources and weights.
    const int w = 41, h = 19, n = 4, spp = 3;
    const size_t P = static_cast<size_t>(w) * h;
    std::vector<uint8_t> b8 = vztest::randomImage<uint8_t>(P * spp * n, 11);
    std::vector<uint16_t> b16 = vztest::randomImage<uint16_t>(P * spp * n, 12);
    // Dark and saturated corners: zero and full samples in every source.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < spp; ++c) {
            b8[i * P * spp + c] = 0;
            b16[i * P * spp + c] = 0;
            b8[(i * P + P - 1) * spp + c] = 255;
            b16[(i * P + P - 1) * spp + c] = 65535;
        }
    const std::vector<uint8_t> emptyPlane((P + 7) / 8 + 1, 0);
    const int owner[n] = {2, -1, -1, -1};
    float settings[TMPARAM_COUNT] = {};
    settings[0] = -1.0f;
    settings[1] = 2.0f;
    settings[2] = 1.5f;
    for (int bitsIn : {8, 16})
        for (int bitsW : {8, 16})
            for (int workers : {1, 4}) {
                SCOPED_TRACE(::testing::Message()
                             << bitsIn << "-bit sources, " << bitsW << "-bit weights, " << workers << " workers");
                const void *br = bitsIn == 8 ? static_cast<const void *>(b8.data()) : b16.data();
                std::vector<uint8_t> rowWise(P * n * 2, 0xAB), pixelWise(P * n * 2, 0xCD);
                std::vector<int> none(n, -1);
                int d1 = -1, d2 = -1;
                ASSERT_GE(fusion1(workers, settings, n, w, h, spp, 0.0f, bitsIn, bitsW, 0, nullptr, 0, nullptr, nullptr,
                                  br, none.data(), nullptr, nullptr, &d1, rowWise.data()),
                          0);
                ASSERT_GE(fusion1(workers, settings, n, w, h, spp, 0.0f, bitsIn, bitsW, 0, nullptr, 0, nullptr, nullptr,
                                  br, owner, emptyPlane.data(), nullptr, &d2, pixelWise.data()),
                          0);
                rowWise.resize(P * n * bitsW / 8);
                pixelWise.resize(P * n * bitsW / 8);
                EXPECT_TRUE(rowWise == pixelWise);
                EXPECT_EQ(d1, d2);
            }
}

TEST(FusionWeights, DominantSourceGetsTheCappedFullScale) {
    // Source 0 at mid-grey, source 1 black: the mid-grey source takes all
    // but nothing of the weight, and 16-bit weights stop at 65535.
    const int w = 4, h = 2;
    std::vector<uint8_t> br(static_cast<size_t>(2) * w * h * 3, 0);
    std::fill(br.begin(), br.begin() + w * h * 3, 128);
    float settings[TMPARAM_COUNT] = {};
    std::vector<uint16_t> wm = weightMaps(br, 2, w, h, 3, settings, 1);
    for (int p = 0; p < w * h; ++p) {
        EXPECT_EQ(65535, wm[p]);
        EXPECT_EQ(0, wm[w * h + p]);
    }
}

TEST(FusionWeights, GhostPlaneGivesTheWholeWeightToTheLowerSource) {
    const int w = 8, h = 2, n = 3, P = w * h;
    std::vector<uint8_t> br(static_cast<size_t>(n) * P * 3, 128);
    // Plane 0 belongs to source 2, plane 1 to source 1; both cover pixel 3,
    // only plane 0 covers pixel 9.
    const int ghosts[3] = {2, 1, -1};
    std::vector<uint8_t> planes(static_cast<size_t>((2 * P + 7) / 8), 0);
    auto set = [&](int plane, int k) {
        const int b = plane * P + k;
        planes[b >> 3] |= 0x80 >> (b & 7);
    };
    set(0, 3);
    set(1, 3);
    set(0, 9);
    float settings[TMPARAM_COUNT] = {};
    std::vector<uint16_t> wm = weightMaps(br, n, w, h, 3, settings, 1, ghosts, planes.data());
    EXPECT_EQ(0, wm[0 * P + 3]);
    EXPECT_EQ(65535, wm[1 * P + 3]);
    EXPECT_EQ(0, wm[2 * P + 3]);
    EXPECT_EQ(65535, wm[2 * P + 9]);
    EXPECT_EQ(0, wm[1 * P + 9]);
    // Elsewhere the three equal sources share the weight.
    EXPECT_NEAR(21845, wm[0], 1);
    // A negative first index turns the mask off.
    const int off[3] = {-1, 1, 2};
    wm = weightMaps(br, n, w, h, 3, settings, 1, off, planes.data());
    EXPECT_NEAR(21845, wm[1 * P + 3], 1);
}

TEST(FusionWeights, GhostOwnerTakesTheWholeWeightUpToTheLeftEdge) {
    // An object that only the middle exposure saw, against the image's left
    // edge, under a mask that gives its box to one source: every masked
    // pixel, the first column as much as the others, weighs that source
    // alone, and the pixels outside keep the weights they have without a
    // mask. Weights start as a pattern no pass writes, so a pixel the pass
    // skips shows too.
    const int w = 23, h = 11, n = 3, spp = 3, boxY = 2, boxW = 5, boxH = 7;
    const size_t P = static_cast<size_t>(w) * h;
    const vztest::GhostBracket g =
            vztest::makeGhostBracket(w, h, {1.0f, 4.0f, 16.0f}, 1, 0, boxY + 1, boxW - 1, boxH - 2);
    std::vector<uint8_t> plane((P + 7) / 8, 0);
    std::vector<bool> masked(P, false);
    for (int y = boxY; y < boxY + boxH; ++y)
        for (int x = 0; x < boxW; ++x) {
            const size_t k = static_cast<size_t>(y) * w + x;
            plane[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
            masked[k] = true;
        }
    float settings[TMPARAM_COUNT] = {};
    for (int bitsW : {8, 16, 32})
        for (int workers : {1, 3})
            for (int owner : {0, 1, 2}) {
                SCOPED_TRACE(::testing::Message()
                             << bitsW << "-bit weights, " << workers << " workers, owner " << owner);
                auto weights = [&](const int *ghosts, const uint8_t *planes) {
                    std::vector<uint8_t> wm(P * n * 4, 0xAB);
                    int dark = -1;
                    EXPECT_GE(fusion1(workers, settings, n, w, h, spp, 0.0f, 8, bitsW, 0, nullptr, 0, nullptr, nullptr,
                                      g.pixels.data(), ghosts, planes, nullptr, &dark, wm.data()),
                              0);
                    std::vector<double> v(P * n);
                    for (size_t i = 0; i < v.size(); ++i) {
                        if (bitsW == 8) {
                            v[i] = wm[i];
                        } else if (bitsW == 16) {
                            uint16_t q;
                            std::memcpy(&q, wm.data() + 2 * i, 2);
                            v[i] = q;
                        } else {
                            float f;
                            std::memcpy(&f, wm.data() + 4 * i, 4);
                            v[i] = f;
                        }
                    }
                    return v;
                };
                const std::vector<int> none(n, -1);
                const int ghosts[n] = {owner, -1, -1};
                const std::vector<double> plain = weights(none.data(), nullptr);
                const std::vector<double> withMask = weights(ghosts, plane.data());
                const double full = bitsW == 8 ? 255.0 : bitsW == 16 ? 65535.0 : 1.0;
                for (size_t k = 0; k < P; ++k)
                    for (int i = 0; i < n; ++i) {
                        const size_t o = static_cast<size_t>(i) * P + k;
                        const double want = masked[k] ? (i == owner ? full : 0.0) : plain[o];
                        ASSERT_EQ(want, withMask[o]) << "x " << k % w << ", y " << k / w << ", source " << i;
                    }
                // The mask matters in the first column: there, without it,
                // no source takes the whole weight.
                for (int y = boxY; y < boxY + boxH; ++y)
                    EXPECT_LT(plain[static_cast<size_t>(owner) * P + static_cast<size_t>(y) * w], full) << y;
            }
}

TEST(FusionWeights, GainsNeedAWholeStrength) {
    const int w = 16, h = 8, n = 3;
    std::vector<uint8_t> br = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    float plain[TMPARAM_COUNT] = {};
    float small[TMPARAM_COUNT] = {};
    small[1] = 0.9f;
    float strong[TMPARAM_COUNT] = {};
    strong[1] = 3.0f;
    EXPECT_EQ(weightMaps(br, n, w, h, 3, plain, 1), weightMaps(br, n, w, h, 3, small, 1));
    EXPECT_NE(weightMaps(br, n, w, h, 3, plain, 1), weightMaps(br, n, w, h, 3, strong, 1));
}

TEST(FusionWeights, BrightnessOrder) {
    const int w = 10, h = 10, P = w * h;
    int keys[4], order[4], sat[4], dark[4], bright[4];
    // All black: keys 0 by the 95 % rule, order by index.
    std::vector<uint8_t> black(static_cast<size_t>(4) * P * 3, 0);
    ASSERT_EQ(0, stats_order_photos(4, w, h, 3, 8, black.data(), dark, bright, sat, keys, order));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(0, keys[i]);
        EXPECT_EQ(i, order[i]);
        EXPECT_EQ(100, dark[i]);
        EXPECT_EQ(0, bright[i]);
    }
    // Mid-grey (key m * 256), white (bright key), two equal greys: the lower
    // index ranks brighter.
    std::vector<uint8_t> br(static_cast<size_t>(4) * P * 3, 0);
    std::fill(br.begin(), br.begin() + P * 3, 100);
    std::fill(br.begin() + P * 3, br.begin() + 2 * P * 3, 255);
    std::fill(br.begin() + 2 * P * 3, br.begin() + 3 * P * 3, 100);
    ASSERT_EQ(0, stats_order_photos(4, w, h, 3, 8, br.data(), dark, bright, sat, keys, order));
    EXPECT_EQ(100 * 256, keys[0]);
    EXPECT_EQ(0x10000 + 255, keys[1]);
    EXPECT_EQ(P, sat[1]);
    EXPECT_EQ((std::vector<int>{1, 0, 2, 3}), std::vector<int>(order, order + 4));
    int darkest = -1;
    float settings[TMPARAM_COUNT] = {};
    weightMaps(br, 4, w, h, 3, settings, 1, nullptr, nullptr, &darkest);
    EXPECT_EQ(3, darkest);
}
