// Intensive and its smoothing step on small fixtures whose results are worked
// out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fusion/fusion.h"
#include "plane_fixture.h"
#include "tonemap/method_defaults.h"
#include "fusion_blend_fixture.h"

using namespace fusionfix;

TEST(Intensive, TwoSourcesWeightedByWellExposedness) {
    float settings[TMPARAM_COUNT] = {};
    settings[2] = 0;  // radius 0: the brightness planes are the luma planes
    // 1x1, luma 40 and 200; A = exp(-(u - 0.5)^2 * 10): 0.30807 and 0.44560;
    // (0.30807*40 + 0.44560*200) / 0.75367 = 134.598
    const uint8_t src[] = {40, 40, 40, 200, 200, 200};
    std::vector<uint8_t> out(3, 0);
    EXPECT_EQ(bm_combi_intensive(1, settings, nullptr, 2, nullptr, src, makeDims(1, 1, 3, 8, 8), out.data()), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{134, 134, 134}));

    // Strength 50: k = 50; (A(60)*60 + A(220)*220) / (A(60) + A(220)) = 67.06
    settings[0] = 50;
    const uint8_t src2[] = {60, 60, 60, 220, 220, 220};
    bm_combi_intensive(1, settings, nullptr, 2, nullptr, src2, makeDims(1, 1, 3, 8, 8), out.data());
    EXPECT_EQ(out[1], 67);

    // 8-bit sources into a 16-bit result enter times 256.
    settings[0] = 0;
    std::vector<uint16_t> o16(4, 0);
    bm_combi_intensive(1, settings, nullptr, 2, nullptr, src, makeDims(1, 1, 3, 8, 16), o16.data());
    EXPECT_NEAR(o16[0], 134.598 * 256, 2);
}

TEST(Intensive, OneSourceGivesItsOwnSamples) {
    float settings[TMPARAM_COUNT] = {};
    settings[2] = 3;
    const int w = 40, h = 30;
    std::vector<uint8_t> src = noise(static_cast<size_t>(w) * h * 3, 7);
    std::vector<uint8_t> out(src.size(), 0);
    bm_combi_intensive(2, settings, nullptr, 1, nullptr, src.data(), makeDims(w, h, 3, 8, 8), out.data());
    for (size_t i = 0; i < src.size(); ++i) {
        ASSERT_LE(out[i], src[i]);
        ASSERT_GE(out[i] + 1, src[i]);
    }
}

TEST(Intensive, ReuseWithoutCacheRunsOnlyTheColourStep) {
    float settings[TMPARAM_COUNT] = {};
    settings[19] = 1;
    const uint8_t src[] = {40, 40, 40};
    uint8_t out[3] = {1, 2, 3};
    bm_combi_intensive(1, settings, nullptr, 1, nullptr, src, makeDims(1, 1, 3, 8, 8), out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);

    // With a cache the kept result comes back.
    std::vector<uint8_t> cache = {7, 8, 9};
    bm_combi_intensive(1, settings, nullptr, 1, cache.data(), src, makeDims(1, 1, 3, 8, 8), out);
    EXPECT_EQ(out[1], 8);
}

TEST(Intensive, WorkerCountDoesNotChangeTheResult) {
    float settings[TMPARAM_COUNT] = {};
    settings[0] = 20;
    settings[2] = 12;
    // 700 x 520 = 364,000 pixels: 256-pixel smoothing tiles in a 2 x 2 or
    // larger grid once several workers are used.
    const int w = 700, h = 520, n = 3;
    std::vector<uint8_t> src = noise(static_cast<size_t>(w) * h * 3 * n, 99);
    // Smooth gradients over the noise so the weights vary by region.
    for (int j = 0; j < n; ++j)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 3; ++x) {
                uint8_t &v = src[((static_cast<size_t>(j) * h + y) * w) * 3 + x];
                v = static_cast<uint8_t>((v / 8 + x / 12 + y / 9 + 60 * j) & 255);
            }
    std::vector<uint8_t> one(static_cast<size_t>(w) * h * 3), eight(one.size());
    bm_combi_intensive(1, settings, nullptr, n, nullptr, src.data(), makeDims(w, h, 3, 8, 8), one.data());
    bm_combi_intensive(8, settings, nullptr, n, nullptr, src.data(), makeDims(w, h, 3, 8, 8), eight.data());
    EXPECT_EQ(one, eight);
}

TEST(Smoothing, RadiusZeroFlatRegionAndTileIndependence) {
    float B[151];
    B[0] = 1;
    for (int i = 1; i <= 150; ++i) {
        const float d = i * 0.006666667f;
        B[i] = std::exp(-(d * d * 3.0f));
    }
    const int w = 600, h = 600;
    std::vector<uint8_t> in = noise(static_cast<size_t>(w) * h, 3), a(in.size()), b(in.size());
    EXPECT_GE(bm_smoothing(1, 0, 150, w, h, B, in.data(), a.data()), 0);
    EXPECT_EQ(a, in);

    std::vector<uint8_t> flat(in.size(), 77);
    bm_smoothing(4, 9, 150, w, h, B, flat.data(), a.data());
    EXPECT_EQ(a, flat);

    // 360,000 pixels use 256-pixel tiles; radii below and above a tile side
    // give the same plane on 1 and 8 threads.
    for (int r : {5, 300}) {
        bm_smoothing(1, r, 150, w, h, B, in.data(), a.data());
        bm_smoothing(8, r, 150, w, h, B, in.data(), b.data());
        EXPECT_EQ(a, b) << "radius " << r;
    }
    // An edge between two flat halves far apart in value stays sharp (the
    // range weight keeps 0 and 255 apart beyond 150 levels).
    std::vector<uint8_t> step(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) step[static_cast<size_t>(y) * w + x] = x < w / 2 ? 0 : 255;
    bm_smoothing(8, 6, 150, w, h, B, step.data(), a.data());
    EXPECT_EQ(a, step);
}

TEST(Smoothing, TileCoordinates) {
    struct Case {
        int nx, tx, x0, x1;
    } cases[] = {
            {1, 0, 0, 1000},     // single tile: the whole row
            {4, 0, 0, 250 + 8},  // first tile: overlap on the right only
            {4, 1, 250 - 8, 500 + 8},
            {4, 3, 750 - 8, 1000},  // last tile: to the edge
    };
    for (const Case &c : cases) {
        int x0, y0, x1, y1;
        get_tile_coordinates(1000, 600, 250, 600, c.nx, 1, 8, c.tx, 0, &x0, &y0, &x1, &y1);
        EXPECT_EQ(x0, c.x0) << c.nx << "/" << c.tx;
        EXPECT_EQ(x1, c.x1) << c.nx << "/" << c.tx;
        EXPECT_EQ(y0, 0);
        EXPECT_EQ(y1, 600);
    }
}
