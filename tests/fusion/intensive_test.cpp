// Intensive and its smoothing step on small fixtures whose results are worked
// out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fusion/blends.h"
#include "fusion/fusion.h"
#include "fusion_blend_fixture.h"
#include "plane_fixture.h"
#include "tonemap/tonemap.h"

using namespace fusionfix;

namespace {

// A smoothing weight table of 151 entries: B[i] = exp(-3 (i / 150)^2).
std::vector<float> rangeWeights() {
    std::vector<float> B(151);
    B[0] = 1;
    for (int i = 1; i <= 150; ++i) {
        const float d = i * 0.006666667f;
        B[i] = std::exp(-(d * d * 3.0f));
    }
    return B;
}

}  // namespace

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
    const std::vector<float> weights = rangeWeights();
    const float *B = weights.data();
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

namespace {

// The smoothing by its definition, one window at a time: the histogram of
// the window clipped to the plane, summed over the occupied bins in
// increasing value order.
std::vector<uint8_t> smoothByDefinition(int r, int b, int w, int h, const float *T, const std::vector<uint8_t> &in) {
    std::vector<uint8_t> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int H[256] = {};
            for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
                    ++H[in[static_cast<size_t>(yy) * w + xx]];
            const int c = in[static_cast<size_t>(y) * w + x];
            float sw = 0.0f, sv = 0.0f;
            for (int v = std::max(0, c - b); v < std::min(256, c + b); ++v) {
                if (!H[v]) continue;
                const float wgt = static_cast<float>(H[v]) * T[std::min(std::abs(v - c), b)];
                sw += wgt;
                sv += static_cast<float>(v) * wgt;
            }
            int o = c;
            if (sw > 0.0f) {
                const float m = sv / sw;
                o = m >= 255.0f ? 255 : (m > 0.0f ? static_cast<int>(m) : 0);
            }
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(o);
        }
    return out;
}

}  // namespace

TEST(Smoothing, EveryWindowAsDefinedForAnyWorkersAndTiles) {
    const std::vector<float> weights = rangeWeights();
    const float *B = weights.data();
    struct Case {
        int w, h, r, b;
    } cases[] = {
            {1, 1, 3, 150},     {7, 3, 2, 150},    {530, 270, 3, 150},  // several blocks across and down
            {530, 270, 12, 40}, {90, 60, 40, 150}, {90, 60, 700, 150},  // windows beyond the plane
            {61, 45, 5, 0},     {61, 45, 5, 1},
    };
    for (const Case &c : cases) {
        // Noise over gradients: windows with narrow and wide value spans.
        std::vector<uint8_t> in = noise(static_cast<size_t>(c.w) * c.h, 7 + c.w);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                uint8_t &v = in[static_cast<size_t>(y) * c.w + x];
                v = static_cast<uint8_t>(x < c.w / 3 ? v : (v / 16 + x / 3 + 2 * y) & 255);
            }
        const std::vector<uint8_t> want = smoothByDefinition(c.r, c.b, c.w, c.h, B, in);
        for (int workers : {1, 3, 8}) {
            std::vector<uint8_t> got(in.size(), 1);
            EXPECT_GE(bm_smoothing(workers, c.r, c.b, c.w, c.h, B, in.data(), got.data()), 0);
            EXPECT_EQ(got, want) << c.w << "x" << c.h << " r " << c.r << " b " << c.b << ", " << workers << " workers";
        }
        // Two by two tiles with an overlap of the radius, each smoothed in
        // its own buffers.
        const int tw = (c.w + 1) / 2, th = (c.h + 1) / 2;
        std::vector<uint8_t> got(in.size(), 1), tileIn(in.size()), tileOut(in.size());
        for (int ty = 0; ty < 2; ++ty)
            for (int tx = 0; tx < 2; ++tx) {
                int x0, y0, x1, y1;
                get_tile_coordinates(c.w, c.h, tw, th, 2, 2, c.r, tx, ty, &x0, &y0, &x1, &y1);
                x0 = std::max(0, x0);
                y0 = std::max(0, y0);
                x1 = std::min(c.w, x1);
                y1 = std::min(c.h, y1);
                const int ox = tx * tw, oy = ty * th;
                const smoothCore core{ox - x0, ox - x0 + (tx ? c.w - ox : tw), oy - y0, oy - y0 + (ty ? c.h - oy : th)};
                const smoothTileGeometry geom{c.w, c.h, x0, y0, ox, oy};
                bm_smooth_tile(c.r, c.b, &core, &geom, x1 - x0, y1 - y0, B, in.data(), got.data(), tileIn.data(),
                               tileOut.data());
            }
        EXPECT_EQ(got, want) << c.w << "x" << c.h << " r " << c.r << " in tiles";
    }
}

TEST(Smoothing, WindowsOfMoreThan65535EqualValues) {
    const std::vector<float> weights = rangeWeights();
    const float *B = weights.data();
    // Two flat areas, 30 in columns 0..240 and 170 in 241..400. With the
    // largest radius, 200, the window of the centre pixel is the whole
    // plane: 241 x 401 = 96641 values of 30 and 160 x 401 = 64160 of 170,
    // (30 * 96641 + 170 * 64160 * B[140]) / (96641 + 64160 * B[140]) = 36.8.
    const int w = 401, h = 401;
    std::vector<uint8_t> in(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) in[static_cast<size_t>(y) * w + x] = x < 241 ? 30 : 170;
    // Every window holds the two values only: their counts follow from the
    // window's rows and its columns on either side of the edge, and the
    // sums run over the bins in increasing value order, as by definition.
    const int r = 200;
    std::vector<uint8_t> want(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int rows = std::min(h - 1, y + r) - std::max(0, y - r) + 1;
            const int a = std::max(0, x - r), b = std::min(w - 1, x + r);
            const float n30 = static_cast<float>(rows * std::max(0, std::min(b, 240) - a + 1));
            const float n170 = static_cast<float>(rows * std::max(0, b - std::max(a, 241) + 1));
            const int c = in[static_cast<size_t>(y) * w + x];
            const float w30 = n30 * B[std::abs(30 - c)], w170 = n170 * B[std::abs(170 - c)];
            float sw = 0.0f, sv = 0.0f;
            sw += w30;
            sv += 30.0f * w30;
            sw += w170;
            sv += 170.0f * w170;
            want[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sv / sw);
        }
    EXPECT_EQ(want[200 * w + 200], 36);
    for (int workers : {1, 8}) {
        std::vector<uint8_t> got(in.size(), 1);
        EXPECT_GE(bm_smoothing(workers, r, 150, w, h, B, in.data(), got.data()), 0);
        EXPECT_EQ(got, want) << workers << " workers";
    }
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
