// Deriduri Zererariv: pyramid layout, reduction and expansion, the band
// statistics, the luminance map, the rendering and the whole operator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "base/threading.h"
#include "tonemap/deriduri_zererariv.h"
#include "tonemap/tonemap.h"

namespace {

// Planar RGBE rows of a smooth gradient with a bright spot.
std::vector<unsigned char> rgbeScene(int w, int h) {
    // Four bytes a pixel, but not interleaved: each row holds w red bytes, then w green, w blue
    // and w exponents, hence the offsets 0, w, 2w and 3w below.
    std::vector<unsigned char> img(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        unsigned char *row = img.data() + static_cast<size_t>(y) * 4 * w;
        for (int x = 0; x < w; ++x) {
            // Stays below 240: at w = 40 the last column gives 40 + 7800 / 40 = 235.
            const int v = 40 + (x * 200) / w;
            row[x] = static_cast<unsigned char>(v);
            row[w + x] = static_cast<unsigned char>(40 + (y * 200) / h);
            row[2 * w + x] = static_cast<unsigned char>(90);
            // The exponent climbs from 120 by at most 11 across the row, and a pattern of small
            // blocks adds 0, 2 or 4, so it ends at 135 at most and the scene has both slow and
            // abrupt changes.
            row[3 * w + x] = static_cast<unsigned char>(120 + (x * 12) / w + ((x / 7 + y / 5) % 3) * 2);
        }
    }
    return img;
}

tmParam optimizerDefaults() {
    // Zeroed first, so that an entry tmparam_default does not set still has a known value.
    tmParam s{};
    tmparam_default(3, 0, &s);
    return s;
}

// Runs the operator once and returns the packed RGB bytes, with its return value in status.
// Without workArea it gets a pyramid buffer; with workArea it gets a null pyramid, and the output
// buffer is enlarged by the size that mem4contrast_optimizer reports. The settings come by value,
// so what the operator writes into them does not reach the caller.
std::vector<unsigned char> runOptimizer(tmParam s, const std::vector<unsigned char> &img, int w, int h, int threads,
                                        int *status, size_t workArea = 0) {
    dimParam d = packedDimParam(w, h, 3, 32, 8);
    optimParam o;
    init_optim_param(&o);
    o.threads = threads;
    std::vector<float> pyr(deriduri_zererariv_pyramid_length(w, h));
    uint64_t need = 0;
    mem4contrast_optimizer(nullptr, &need, d);
    const size_t base = std::max<size_t>(static_cast<size_t>(w) * h * 4, static_cast<size_t>(w) * h * 3);
    std::vector<unsigned char> out(base + (workArea ? need : 0));
    *status = bm_tm_optimizer(nullptr, &s, nullptr, 0, workArea ? nullptr : pyr.data(), img.data(), d, o,
                              workArea ? need : 0, out.data());
    // Cuts off everything behind the three bytes a pixel, so that comparing two results never
    // compares leftover working data.
    out.resize(static_cast<size_t>(w) * h * 3);
    return out;
}

// Filled by record, which has to be a plain function and so reports through a global. A test
// clears it before the run it watches.
std::vector<float> gProgress;
void record(float f, int *) {
    gProgress.push_back(f);
}

}  // namespace

TEST(Tmlib2Pyramid, LevelsAndLength) {
    // The expected top level is the base-2 logarithm of the shorter side, rounded down: 600 lies
    // between 512 and 1024 and gives 9, and a side of 1 gives 0.
    EXPECT_EQ(9, deriduri_zererariv_top_level(1000, 600));
    EXPECT_EQ(10, deriduri_zererariv_top_level(1024, 1024));
    EXPECT_EQ(0, deriduri_zererariv_top_level(1, 40));
    // Halving with rounding up takes 5 x 5 to 3 x 3, 2 x 2 and 1 x 1. The first three levels hold
    // 25 + 9 + 4 = 38 values, and the last one makes 39.
    EXPECT_EQ(38u, pyram_len2(5, 5));
    EXPECT_EQ(39u, deriduri_zererariv_pyramid_length(5, 5));
    uint64_t bytes = 0;
    EXPECT_EQ(1, mem4contrast_optimizer(nullptr, &bytes, packedDimParam(1000, 1000, 3, 32, 8)));
    // 16 bytes for each of the 1000 * 1000 pixels.
    EXPECT_EQ(16000000u, bytes);
}

TEST(Tmlib2Pyramid, ReductionWeightsAtEdgesAndWrap) {
    // 3 x 3 level into 2 x 2: the odd last column and row use edge weights.
    std::vector<float> b = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0};
    // Source and result share one buffer: the 3 x 3 level starts at offset 0 and the 2 x 2 result
    // is written from offset 9, just behind it.
    co_down(3, 3, 2, 2, 0, 0, 9, 1, b.data());
    // Interior of nothing: (0,0) is a corner: 0.444*1 + 0.222*(2+4) + 0.111*5.
    EXPECT_FLOAT_EQ(static_cast<float>(0.444 * 1 + 0.222 * 6 + 0.111 * 5), b[9]);
    // (0,1): centre (0,2) corner too (top edge, odd width).
    EXPECT_FLOAT_EQ(static_cast<float>(0.444 * 3 + 0.222 * (2 + 6) + 0.111 * 5), b[10]);
    // With wrap, columns are interior: (0,1) has left 2, right 1 (column 0).
    std::vector<float> c = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0};
    co_down(3, 3, 2, 2, 1, 0, 9, 1, c.data());
    // Only the row above is missing now, so the weights for one missing side apply: 0.999 + 1.5003
    // + 0.75 = 3.2493. The 4 is the lower right neighbour, read from column 0 of the next row.
    EXPECT_FLOAT_EQ(static_cast<float>(0.333 * 3 + 0.1667 * (2 + 1 + 6) + (1.0 / 12) * (5 + 4)), c[10]);
    // An interior centre: 5 x 5 level, output (1,1) at source (2,2).
    std::vector<float> d(25 + 9);
    for (int i = 0; i < 25; ++i) d[i] = static_cast<float>(i % 7);
    co_down(5, 5, 3, 3, 0, 0, 25, 1, d.data());
    // With all sides present the weights sum to 1. Here the centre is 5 and both groups of four
    // sum to 13, so the result is 1.25 + 1.625 + 0.8125 = 3.6875.
    double want = 0.25 * d[12] + 0.125 * (d[7] + d[17] + d[11] + d[13]) + 0.0625 * (d[6] + d[8] + d[16] + d[18]);
    EXPECT_FLOAT_EQ(static_cast<float>(want), d[25 + 4]);
    // A single row keeps a constant level constant.
    std::vector<float> e = {2, 2, 2, 2, 2, 0, 0, 0};
    co_down(5, 1, 3, 1, 0, 0, 5, 1, e.data());
    // With no row above or below, the sum is divided by the weights used. In the middle they are
    // 0.444 + 2 * 0.222 = 0.888, so without the division a constant 2 would come out as 1.776.
    for (int i = 5; i < 8; ++i) EXPECT_FLOAT_EQ(2.0f, e[i]);
}

TEST(Tmlib2Pyramid, ThreadedReductionMatchesSerial) {
    for (int h : {798, 800, 801}) {
        SCOPED_TRACE(h);
        const int w = 9, wl = 5, hl = (h + 1) / 2;
        std::vector<float> a(static_cast<size_t>(w) * h + static_cast<size_t>(wl) * hl);
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) a[i] = std::sin(0.37f * i) * 3.0f;
        // Copied before the first reduction, so that both runs start from the same level 0 and an
        // empty coarse level.
        std::vector<float> b = a;
        co_down(w, h, wl, hl, 0, 0, static_cast<long>(w) * h, 1, a.data());
        co_down(w, h, wl, hl, 0, 0, static_cast<long>(w) * h, 4, b.data());
        // Compares bytes, without a tolerance: sharing the rows out must not change a single bit,
        // and the range covers the source level as well as the result.
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    }
    // The finer bands of the direct computation's windows, with and without
    // wrap, on levels of odd and even height.
    for (int h : {61, 64, 400, 401}) {
        for (int wrap : {0, 1}) {
            SCOPED_TRACE(testing::Message() << h << " wrap " << wrap);
            const int w = 517, wl = (w + 1) / 2, hl = (h + 1) / 2;
            std::vector<float> a(static_cast<size_t>(w) * h + static_cast<size_t>(wl) * hl);
            for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) a[i] = std::sin(0.37f * i) * 3.0f;
            std::vector<float> b = a;
            // The serial result is the reference for all the worker counts that follow.
            co_down(w, h, wl, hl, wrap, 0, static_cast<long>(w) * h, 1, a.data());
            for (int threads : {2, 8, 32}) {
                deriduri_zererariv_detail::reduceRows(w, h, wl, hl, wrap, 0, static_cast<long>(w) * h, threads, b.data());
                EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << threads;
            }
        }
    }
}

TEST(Tmlib2Pyramid, ExpansionAndDetail) {
    const float coarse[4] = {0, 4, 8, 12};  // 2 x 2
    float out[9];
    EXPECT_EQ(3, co_up(3, 3, 2, 2, 0, coarse, out));
    // Even rows and columns copy a coarse value and odd ones average their neighbours; the centre
    // is (0 + 4 + 8 + 12) / 4 = 6.
    const float want[9] = {0, 2, 4, 4, 6, 8, 8, 10, 12};
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(want[i], out[i]) << i;
    // Even fine width: the last column repeats, with wrap it reads column 0.
    float o4[4];
    co_up(4, 1, 2, 1, 0, coarse, o4);
    // The coarse row is 0, 4. Column 3 lies right of the 4, so repeating gives (4 + 4) / 2 = 4,
    // while wrapping pairs it with column 0 and gives (4 + 0) / 2 = 2.
    EXPECT_FLOAT_EQ(4.0f, o4[3]);
    co_up(4, 1, 2, 1, 1, coarse, o4);
    EXPECT_FLOAT_EQ(2.0f, o4[3]);

    // Mode 16 limits to +-32767 and truncates.
    const float c1[1] = {0};
    const float fine[2] = {4.0f, -4.0f};
    int16_t d16[2];
    // The coarse value is 0, so the detail is the fine value itself: 4 * 10000 = 40000 is over the
    // limit and becomes 32767.
    co_diff(2, 1, 1, 1, 16, 0, 10000.0f, 0, c1, fine, d16);
    EXPECT_EQ(32767, d16[0]);
    EXPECT_EQ(-32767, d16[1]);
    const float fine2[2] = {1.23456f, -0.5f};
    co_diff(2, 1, 1, 1, 16, 0, 1.0f, 0, c1, fine2, d16);
    // Truncation goes towards zero, so 1.23456 gives 1 and -0.5 gives 0 rather than -1.
    EXPECT_EQ(1, d16[0]);
    EXPECT_EQ(0, d16[1]);
    float one = 0;
    // Mode -1 computes the detail of a single pixel, the one whose index comes after the scale,
    // and writes just that one float. Index 1 picks the -0.5.
    co_diff(2, 1, 1, 1, -1, 0, 1.0f, 1, c1, fine2, &one);
    EXPECT_FLOAT_EQ(-0.5f, one);
}

// Fills levels 1 .. nLev of a pyramid whose level 0 is set.
void reduceAllLevels(int w, int h, int nLev, std::vector<float> &pyr) {
    long off = 0;
    int lw = w, lh = h;
    for (int k = 0; k < nLev; ++k) {
        const int nw = (lw + 1) / 2, nh = (lh + 1) / 2;
        co_down(lw, lh, nw, nh, 0, off, off + static_cast<long>(lw) * lh, 1, pyr.data());
        // Moves to the level just written, which the next round reads. For 64 x 64 the levels
        // start at 0, 4096 and 5120.
        off += static_cast<long>(lw) * lh;
        lw = nw;
        lh = nh;
    }
}

TEST(Tmlib2Pyramid, StatisticsChooseTheLadder) {
    // A narrow cluster with a few outliers: four steps cover > 85 %.
    const int w = 64, h = 64;
    const int nLev = deriduri_zererariv_top_level(w, h) + 1;
    std::vector<float> pyr(deriduri_zererariv_pyramid_length(w, h));
    // Most values lie between 1 and 1.012; each fiftieth is 10, and the first is then set to -5,
    // so there are outliers on both sides of the cluster.
    for (int i = 0; i < w * h; ++i) pyr[i] = (i % 50 == 0) ? 10.0f : 1.0f + 0.001f * (i % 13);
    pyr[0] = -5.0f;
    // tm_stats gets the whole pyramid, so the coarser levels have to be filled before the call.
    reduceAllLevels(w, h, nLev, pyr);
    tmParam s = optimizerDefaults();
    s[10] = 4;
    float centres[8] = {};
    const int n = tm_stats(nLev, w, h, &s, pyr.data(), centres);
    EXPECT_EQ(4, n);
    // The centres must rise strictly: two equal ones would leave no distance to blend over between
    // neighbouring bands.
    for (int i = 1; i < n; ++i) EXPECT_GT(centres[i], centres[i - 1]);
    EXPECT_GE(s[18], 2.5f);
    EXPECT_LE(s[18], 8.5f);
}

TEST(Tmlib2Pyramid, StatisticsAreTheSameForAnyWorkerCount) {
    // Large enough for every level above the smallest to be shared out;
    // values spread wide with a NaN-free noise and a few extremes.
    const int w = 700, h = 410;
    const int nLev = deriduri_zererariv_top_level(w, h) + 1;
    std::vector<float> pyr(deriduri_zererariv_pyramid_length(w, h));
    // A fixed seed gives the same values on each run. The top 24 bits divided by 2^24 lie in 0 to
    // just under 1, which puts the noise between -3 and 4; the two values set afterwards lie well
    // outside.
    uint32_t seed = 12345;
    for (int i = 0; i < w * h; ++i) {
        seed = seed * 1664525u + 1013904223u;
        pyr[i] = -3.0f + 7.0f * static_cast<float>(seed >> 8) / 16777216.0f;
    }
    pyr[w * h / 3] = -9.0f;
    pyr[w * h - 5] = 11.0f;
    reduceAllLevels(w, h, nLev, pyr);
    tmParam one = optimizerDefaults();
    one[10] = 4;
    float centresOne[8] = {};
    const int n = tm_stats(nLev, w, h, &one, pyr.data(), centresOne);
    // Stops here without centres, as the comparisons below would then say little.
    ASSERT_GT(n, 0);
    for (int workers : {2, 3, 8}) {
        // Each run starts from fresh settings, because tm_stats gets them by pointer. The whole
        // record is compared afterwards, so whatever it writes there must not depend on the worker
        // count either.
        tmParam many = optimizerDefaults();
        many[10] = 4;
        float centresMany[8] = {};
        EXPECT_EQ(n, deriduri_zererariv_detail::tm_stats(nLev, w, h, &many, pyr.data(), centresMany, workers));
        EXPECT_EQ(0, std::memcmp(centresOne, centresMany, sizeof centresOne)) << workers;
        EXPECT_EQ(0, std::memcmp(one.v, many.v, sizeof one.v)) << workers;
    }
}

TEST(Tmlib2Pyramid, BandPyramidWithoutScaleIsTruncated) {
    const int w = 4, h = 4;
    std::vector<float> logLum(16);
    for (int i = 0; i < 16; ++i) logLum[i] = (i & 1) ? 0.2f : -0.2f;
    std::vector<float> scratch(deriduri_zererariv_pyramid_length(w, h));
    std::vector<int16_t> out(scratch.size());
    tmParam s{};  // [11] = 0: unscaled; U = 0.92 keeps every value
    // The return value is the number of levels asked for.
    EXPECT_EQ(3, co_precalculate(w, h, 3, &s, 1, scratch.data(), 0.0f, logLum.data(), out.data()));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(0, out[i]);  // |detail| < 1 truncates to 0
    // A nonzero [11] sets the scale to 32767 / 0.4 = 81917.5, so the small details survive the
    // conversion to integers.
    s[11] = 0.4f;
    co_precalculate(w, h, 3, &s, 1, scratch.data(), 0.0f, logLum.data(), out.data());
    std::vector<float> ref(scratch.size());
    std::memcpy(ref.data(), logLum.data(), 16 * sizeof(float));
    // Rebuilds one value by hand: reduce level 0, take the unscaled detail of pixel 1, then scale
    // and truncate it. The detail is about 0.233, which gives about 19100, inside the 16-bit
    // range.
    co_down(4, 4, 2, 2, 0, 0, 16, 1, ref.data());
    float d0 = 0;
    co_diff(4, 4, 2, 2, -1, 0, 1.0f, 1, ref.data() + 16, ref.data(), &d0);
    EXPECT_EQ(static_cast<int>(d0 * (32767.0f / 0.4f)), out[1]);
}

// The driver's band pyramids, all centres (and levels) as tasks of their
// own, are the ones co_precalculate makes centre by centre: with and without
// the lighting effect, with wrap, on odd sizes and any worker count.
TEST(Tmlib2Pyramid, BandTasksMatchTheBandPyramids) {
    struct Case {
        int w, h;
        float lighting;
        int wrap;
    };
    for (const Case c : {Case{61, 47, 0.0f, 0}, Case{61, 47, 20.0f, 0}, Case{80, 33, 20.0f, 1}, Case{33, 80, 5.0f, 0}}) {
        SCOPED_TRACE(c.w * 1000 + c.h);
        SCOPED_TRACE(c.lighting);
        // Also the distance between the pyramids of two centres in the output: centre k starts at
        // k * P.
        const long P = static_cast<long>(deriduri_zererariv_pyramid_length(c.w, c.h));
        const int nLev = deriduri_zererariv_top_level(c.w, c.h) + 1;
        std::vector<float> logLum(static_cast<size_t>(c.w) * c.h);
        // A wave between -2 and 2 plus a ramp of less than 1, so the three centres below all lie
        // inside the range of the values.
        for (size_t i = 0; i < logLum.size(); ++i)
            logLum[i] = 2.0f * std::sin(0.037f * static_cast<float>(i)) + 0.001f * static_cast<float>(i % 977);
        tmParam s = optimizerDefaults();
        s[2] = c.lighting;
        s[11] = 1.7f;
        s[15] = static_cast<float>(c.wrap);
        const float centres[3] = {-1.0f, 0.25f, 1.5f};
        std::vector<int16_t> expected(static_cast<size_t>(P) * 3);
        std::vector<float> scratch(static_cast<size_t>(P));
        for (int k = 0; k < 3; ++k)
            co_precalculate(c.w, c.h, nLev, &s, 1, scratch.data(), centres[k], logLum.data(),
                            expected.data() + static_cast<long>(k) * P);
        for (int workers : {1, 4, 32}) {
            std::vector<int16_t> got(expected.size(), 0);
            std::vector<float> first(static_cast<size_t>(P));
            ASSERT_EQ(0, deriduri_zererariv_detail::bandPyramids(c.w, c.h, nLev, &s, workers, 3, centres, logLum.data(),
                                                     got.data(), P, first.data()));
            // Levels 0 .. nLev - 1 of each centre are written.
            const long used = P;
            for (int k = 0; k < 3; ++k)
                for (int lv = 0; lv < nLev; ++lv) {
                    DeriduriZererarivLayout lay;
                    ASSERT_TRUE(deriduri_zererariv_layout(c.w, c.h, nLev, lay));
                    // Start of level lv inside the pyramid of centre k. For 61 x 47, level 1 of
                    // centre 1 begins at P + 61 * 47 = P + 2867.
                    const long from = k * used + lay.offs[static_cast<size_t>(lv)];
                    const long n = static_cast<long>(lay.ws[static_cast<size_t>(lv)]) * lay.hs[static_cast<size_t>(lv)];
                    EXPECT_TRUE(std::equal(expected.begin() + from, expected.begin() + from + n, got.begin() + from))
                            << "workers " << workers << " centre " << k << " level " << lv;
                }
        }
    }
}

TEST(Tmlib2Map, LuminanceMapScalingIsTheSameForAnyWorkerCount) {
    // Clips at both ends, so that the histogram decides the black and
    // white points; large enough to be shared out.
    const int w = 640, h = 360;
    dimParam d = packedDimParam(w, h, 3, 32, 8);
    std::vector<float> lum(static_cast<size_t>(w) * h);
    uint32_t seed = 4242;
    // Spread from 0.01 to just under 9.01, so each value is positive; a negative one would make
    // co_map_scaling return an error instead of a map.
    for (float &v : lum) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.01f + 9.0f * static_cast<float>(seed >> 8) / 16777216.0f;
    }
    tmParam s{};
    s[3] = 12;
    s[4] = 7;
    std::vector<float> one(lum.size()), many(lum.size());
    const int r = co_map_scaling(&s, lum.data(), one.data(), d);
    // The return value is the number of rows. The assertion ends the test on an error code, when
    // there would be no map to compare.
    ASSERT_EQ(h, r);
    for (int workers : {2, 3, 8}) {
        EXPECT_EQ(r, deriduri_zererariv_detail::co_map_scaling(&s, lum.data(), many.data(), d, workers));
        EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(float))) << workers;
    }
}

TEST(Tmlib2Map, LuminanceMapScaling) {
    dimParam d = packedDimParam(4, 1, 3, 32, 8);
    tmParam s{};
    const float lum[4] = {1, 2, 3, 5};
    float map[4];
    // Without clipping the map runs linearly from the smallest to the largest value: 2 becomes (2
    // - 1) / (5 - 1) = 0.25. The tolerance leaves room for the histogram's bins.
    EXPECT_EQ(1, co_map_scaling(&s, lum, map, d));  // BlackClip 0, WhiteClip 0
    EXPECT_FLOAT_EQ(0.0f, map[0]);
    EXPECT_NEAR(1.0f, map[3], 1e-5f);
    EXPECT_NEAR(0.25f, map[1], 1e-5f);
    // Uniform: every value at bin 32767 of 65535.
    const float flat[4] = {2, 2, 2, 2};
    co_map_scaling(&s, flat, map, d);
    // The middle of that bin, 32767.5 / 65535, is 0.5. An equal minimum and maximum thus give mid
    // grey and not a division by zero.
    EXPECT_NEAR(32767.5f / 65535.0f, map[0], 1e-6f);
    const float neg[4] = {-1, 2, 3, 4};
    // Bad input is reported as a negative number in place of the row count: -101 for a negative
    // luminance, -102 for an image without pixels.
    EXPECT_EQ(-101, co_map_scaling(&s, neg, map, d));
    dimParam empty = packedDimParam(0, 0, 3, 32, 8);
    EXPECT_EQ(-102, co_map_scaling(&s, lum, map, empty));
    // A white clip raises the values above it to at least 1.
    s[3] = 30;
    co_map_scaling(&s, lum, map, d);
    EXPECT_GE(map[3], 1.0f);
}

TEST(Tmlib2Map, FinalRenderingGammaAndSaturation) {
    // One RGBE pixel with a colour, one black pixel.
    const int w = 2, h = 1;
    // Planar again, with w = 2: red 200 and 0, green 100 and 0, blue 50 and 0, then the exponents
    // 130 and 130.
    std::vector<unsigned char> src = {200, 0, 100, 0, 50, 0, 130, 130};
    const float map[2] = {0.5f, 0.9f};
    dimParam d = packedDimParam(w, h, 3, 32, 8);
    optimParam o;
    init_optim_param(&o);
    struct Case {
        float sat;
        bool grey;
    };
    // The lowest saturation must give equal channels. For the other two, only the order of the
    // source, red above blue, has to survive.
    for (Case c : {Case{-10, true}, Case{0, false}, Case{10, false}}) {
        tmParam s{};
        s[13] = c.sat;
        s[18] = 5;  // Brightness 0: K = 0.8, gamma = 0.5682
        unsigned char out[6] = {1, 1, 1, 1, 1, 1};
        EXPECT_EQ(1, co_final(nullptr, &s, nullptr, src.data(), map, out, 0.0f, d, o));
        // The map asks for 0.9 at this pixel, so the black comes from its mantissas and not from
        // the map.
        EXPECT_EQ(0, out[3] + out[4] + out[5]);  // all mantissas 0: black
        // 0.5 to the power 0.5682 is about 0.6745; times 255 that is 171.99, which truncates to
        // 171.
        const int grey = static_cast<int>(std::pow(0.5, 0.45454545454545453 / 0.8f) * 255.0);
        if (c.grey) {
            EXPECT_EQ(grey, out[0]);
            EXPECT_EQ(grey, out[1]);
            EXPECT_EQ(grey, out[2]);
        } else {
            EXPECT_GT(out[0], out[2]);
        }
    }
}

TEST(Tmlib2Map, LevelProcessingPaths) {
    // Smoothed value on the first band centre: that band's detail unchanged.
    tmParam s{};
    // Makes the scale from stored integers back to detail 32767 / 32767 = 1, so the band values
    // can be read directly as results.
    s[11] = 32767.0f;
    const float centres[2] = {0.0f, 1.0f};
    const long offs[2] = {0, 4};
    // Two bands of four pixels each, at the offsets 0 and 4: detail 7 for centre 0 and detail 3
    // for centre 1.
    const int16_t bandsPyr[8] = {7, 7, 7, 7, 3, 3, 3, 3};
    const float smooth[4] = {0.0f, 0.5f, 1.0f, 0.25f};
    float detail[4] = {9, 9, 9, 9};
    std::vector<float> logLum(4, 0.0f), window(16);
    co_process_level(2, 2, 2, 2, 0, &s, 2, centres, offs, bandsPyr, 1, window.data(), logLum.data(), 0, smooth, detail);
    EXPECT_FLOAT_EQ(7.0f, detail[0]);
    // Between two centres the bands are blended linearly by the smoothed value: 0.5 gives (7 + 3)
    // / 2 = 5, and 0.25 gives 0.75 * 7 + 0.25 * 3 = 6.
    EXPECT_FLOAT_EQ(5.0f, detail[1]);
    EXPECT_FLOAT_EQ(3.0f, detail[2]);
    EXPECT_FLOAT_EQ(6.0f, detail[3]);
    // Direct path: nothing to remap keeps the detail; a far value changes it.
    float keep[4] = {9, 9, 9, 9};
    const float far[4] = {5.0f, 5.0f, 5.0f, 5.0f};
    // Zero bands and null band pointers select the direct path, which works in the window buffer.
    // The smoothed value of the first pixel is 0, as is its log luminance, so its detail stays 9.
    co_process_level(2, 2, 2, 2, 0, &s, 0, nullptr, nullptr, nullptr, 1, window.data(), logLum.data(), 0, smooth, keep);
    EXPECT_FLOAT_EQ(9.0f, keep[0]);
    // Now the smoothed value lies 5 away from the log luminance, so the 9 is replaced by a detail
    // computed from a window.
    co_process_level(2, 2, 2, 2, 0, &s, 0, nullptr, nullptr, nullptr, 1, window.data(), logLum.data(), 0, far, keep);
    // A flat window has almost no detail (the corner weights sum to 0.999).
    EXPECT_NEAR(0.0f, keep[0], 1e-3f);
}

TEST(Tmlib2Driver, ToneCompressionSetsTheWindowFactor) {
    const int w = 40, h = 30;
    std::vector<unsigned char> img = rgbeScene(w, h);
    // Each pair holds the tone compression put into [1] and the value then expected in [10].
    for (auto tc : {std::pair<float, float>{-1, 4}, {1, 2}, {2, 0}}) {
        tmParam s = optimizerDefaults();
        s[1] = tc.first;
        int st = 0;
        runOptimizer(s, img, w, h, 1, &st);
        EXPECT_GT(st, 0);
        dimParam d = packedDimParam(w, h, 3, 32, 8);
        optimParam o;
        init_optim_param(&o);
        std::vector<float> pyr(deriduri_zererariv_pyramid_length(w, h));
        std::vector<unsigned char> out(w * h * 4);
        // Called directly and not through runOptimizer, which works on a copy: the checks below
        // need the values the operator writes back into the settings.
        bm_tm_optimizer(nullptr, &s, nullptr, 0, pyr.data(), img.data(), d, o, 0, out.data());
        // -1 is accepted too, since that is what [10] holds when the band path is not used.
        EXPECT_TRUE(s[10] == tc.second || s[10] == -1.0f) << tc.first;
        EXPECT_GT(s[11], 0.0f);
    }
}

TEST(Tmlib2Driver, DirectModeAndProgress) {
    const int w = 40, h = 30;
    std::vector<unsigned char> img = rgbeScene(w, h);
    dimParam d = packedDimParam(w, h, 3, 32, 8);
    optimParam o;
    init_optim_param(&o);
    std::vector<float> pyr(deriduri_zererariv_pyramid_length(w, h));
    std::vector<unsigned char> out(w * h * 4);
    tmParam s = optimizerDefaults();
    // A negative [10] chooses the direct path for each value, without band pyramids.
    s[10] = -1;
    gProgress.clear();
    EXPECT_EQ(h, bm_tm_optimizer(record, &s, nullptr, 0, pyr.data(), img.data(), d, o, 0, out.data()));
    ASSERT_FALSE(gProgress.empty());
    EXPECT_FLOAT_EQ(0.03f, gProgress[0]);
    // The map left in the pyramid buffer renders again on reuse.
    std::vector<unsigned char> again(w * h * 4);
    // The 1 after the null pointer asks for reuse. It relies on the pyramid buffer and the
    // settings of the call before, so both are passed on unchanged.
    EXPECT_EQ(h, bm_tm_optimizer(nullptr, &s, nullptr, 1, pyr.data(), img.data(), d, o, 0, again.data()));
    // The buffers hold four bytes a pixel, but the rendering fills only three, so the comparison
    // stops there.
    EXPECT_EQ(0, std::memcmp(out.data(), again.data(), w * h * 3));
    // Reuse without a pyramid buffer runs the whole analysis.
    tmParam s2 = optimizerDefaults();
    // Starts again from the defaults, as the run has to derive everything itself and still give
    // the same picture.
    s2[10] = -1;
    EXPECT_EQ(h, bm_tm_optimizer(nullptr, &s2, nullptr, 1, nullptr, img.data(), d, o, 0, again.data()));
    EXPECT_EQ(0, std::memcmp(out.data(), again.data(), w * h * 3));
}

TEST(Tmlib2Driver, WorkersAndWorkAreaDoNotChangeTheResult) {
    const int w = 430, h = 410;
    std::vector<unsigned char> img = rgbeScene(w, h);
    // Band path with and without the lighting effect, and the direct path
    // for every value ([10] = -1), whose windows then go to row workers.
    const float cases[3][2] = {{0.0f, 0.0f}, {5.0f, 0.0f}, {0.0f, -1.0f}};
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs[0]);
        SCOPED_TRACE(cs[1]);
        tmParam s = optimizerDefaults();
        s[2] = cs[0];
        if (cs[1] < 0.0f) s[10] = -1.0f;
        int a = 0, c = 0;
        // One worker with a pyramid buffer of its own is the reference for the runs below.
        std::vector<unsigned char> one = runOptimizer(s, img, w, h, 1, &a);
        EXPECT_GT(a, 0);
        for (int workers : {4, 32}) {
            int b = 0;
            EXPECT_EQ(one, runOptimizer(s, img, w, h, workers, &b)) << workers;
            // With several workers the return value can be the rows of one band only, so it is
            // checked for success and not against the height.
            EXPECT_GT(b, 0);
        }
        if (cs[1] < 0.0f) continue;
        // The last argument makes the operator take its working memory from the output buffer in
        // place of a pyramid buffer.
        std::vector<unsigned char> area = runOptimizer(s, img, w, h, 1, &c, 1);
        EXPECT_GT(c, 0);
        EXPECT_EQ(one, area);
    }
}

TEST(Tmlib2Driver, ThinAndTinyImages) {
    for (auto wh : {std::pair<int, int>{1, 17}, {17, 1}, {5, 5}, {2, 2}}) {
        // Shows both sides as one number in a failure: 1 x 17 reads 117 and 17 x 1 reads 1701.
        SCOPED_TRACE(wh.first * 100 + wh.second);
        std::vector<unsigned char> img = rgbeScene(wh.first, wh.second);
        int st = 0;
        runOptimizer(optimizerDefaults(), img, wh.first, wh.second, 1, &st);
        // With one worker the return value is the full height, even where a side of 1 leaves
        // hardly any levels to build.
        EXPECT_EQ(wh.second, st);
        runOptimizer(optimizerDefaults(), img, wh.first, wh.second, 4, &st);
        EXPECT_GT(st, 0);  // the last band's rows
    }
}

TEST(Tmlib2Driver, EightAndSixteenBitSources) {
    const int w = 24, h = 20;
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        std::vector<unsigned char> src(static_cast<size_t>(w) * h * 3 * (bits / 8));
        // Gives bytes from 3 to 253, so no byte is zero; at 16 bits two neighbouring bytes form
        // one sample.
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i * 37) % 251 + 3);
        dimParam d = packedDimParam(w, h, 3, bits, 8);
        optimParam o;
        init_optim_param(&o);
        std::vector<float> pyr(deriduri_zererariv_pyramid_length(w, h));
        std::vector<unsigned char> out(w * h * 4);
        tmParam s = optimizerDefaults();
        EXPECT_EQ(h, bm_tm_optimizer(nullptr, &s, nullptr, 0, pyr.data(), src.data(), d, o, 0, out.data()));
    }
}

namespace {
// Stands in for pthread_create with the same signature. It starts nothing, and any nonzero result
// counts as a failed start.
int failingStart(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) {
    return 11;
}
int gAllowed = 0;
int limitedStart(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *arg) {
    // Counts down with each call: with gAllowed = 2 two threads really start and the third request
    // fails, which leaves a run partly started.
    if (gAllowed-- <= 0) return 11;
    return pthread_create(t, a, f, arg);
}
}  // namespace

TEST(Tmlib2Driver, ThreadsThatCannotStart) {
    // The reduction falls back to the serial body with the same values.
    const int w = 9, h = 800, wl = 5, hl = 400;
    std::vector<float> a(static_cast<size_t>(w) * h + static_cast<size_t>(wl) * hl);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) a[i] = std::cos(0.11f * i);
    std::vector<float> b = a;
    co_down(w, h, wl, hl, 0, 0, static_cast<long>(w) * h, 1, a.data());
    gAllowed = 2;
    // The library starts its threads through this pointer, so replacing it reaches code that the
    // test cannot call directly. It is global and has to be put back straight after the call, or
    // later tests would run with failing starts.
    threading_detail::startThread = limitedStart;
    co_down(w, h, wl, hl, 0, 0, static_cast<long>(w) * h, 4, b.data());
    threading_detail::startThread = pthread_create;
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));

    // A band-pyramid run that cannot start switches the band path off; the
    // rendering still completes serially.
    const int W = 60, H = 50;
    std::vector<unsigned char> img = rgbeScene(W, H);
    tmParam s = optimizerDefaults();
    int serial = 0, failed = 0;
    // Works on a copy of s, so the call with failing threads below still begins with the default
    // settings.
    std::vector<unsigned char> ref = runOptimizer(s, img, W, H, 1, &serial);
    threading_detail::startThread = failingStart;
    dimParam d = packedDimParam(W, H, 3, 32, 8);
    optimParam o;
    init_optim_param(&o);
    o.threads = 4;
    std::vector<float> pyr(deriduri_zererariv_pyramid_length(W, H));
    std::vector<unsigned char> out(W * H * 4);
    failed = bm_tm_optimizer(nullptr, &s, nullptr, 0, pyr.data(), img.data(), d, o, 0, out.data());
    threading_detail::startThread = pthread_create;
    // The full height and not that of one band, because a single serial pass rendered all rows.
    EXPECT_EQ(H, failed);
    EXPECT_EQ(H, serial);
    // The operator records the switch to the direct path in the caller's settings.
    EXPECT_EQ(-1.0f, s[10]);
}

TEST(Tmlib2Driver, PanoramaWrapsAroundInBothPaths) {
    const int w = 64, h = 40;
    std::vector<unsigned char> img = rgbeScene(w, h);
    // 0 leaves the band path open, while -1 forces the direct one; wrapping is implemented in
    // both.
    for (float mode : {0.0f, -1.0f}) {
        SCOPED_TRACE(mode);
        tmParam flat = optimizerDefaults();
        flat[10] = mode;
        tmParam pano = flat;
        pano[15] = 1;
        int a = 0, b = 0, c = 0;
        std::vector<unsigned char> plain = runOptimizer(flat, img, w, h, 1, &a);
        std::vector<unsigned char> one = runOptimizer(pano, img, w, h, 1, &b);
        std::vector<unsigned char> many = runOptimizer(pano, img, w, h, 8, &c);
        EXPECT_EQ(h, a);
        EXPECT_EQ(h, b);
        EXPECT_GT(c, 0);
        // The wrapped neighbour must be the same whichever worker handles the row, so the results
        // are compared exactly.
        EXPECT_EQ(one, many);
        // The left edge now sees the right edge as its neighbour.
        EXPECT_NE(plain, one);
    }
}

namespace {

// The reduction rule written out plainly: centre, then up, down, left,
// right, then the four diagonals, each present tap weighted by the count of
// missing sides, summed in double in that order.
float reduceRule(const std::vector<float> &src, int w, int h, int wrap, int y, int x) {
    // Indexed by the number of missing sides, 0, 1 or 2: the fewer neighbours there are, the more
    // each remaining one counts.
    static const double wc[3] = {0.25, 0.333, 0.444}, we[3] = {0.125, 0.1667, 0.222},
                        wd[3] = {0.0625, 0.08333333333333333, 0.111};
    const int sy = 2 * y, sx = 2 * x;
    const bool up = sy > 0, down = sy + 1 < h;
    int xl = sx - 1, xr = sx + 1;
    bool left = xl >= 0, right = xr < w;
    if (wrap) {
        // With wrap both columns exist, so only a missing row above or below can still change the
        // weights.
        if (!left) xl = w - 1;
        if (!right) xr = 0;
        left = right = true;
    }
    const int missing = !up + !down + !left + !right;
    // A single row or column can miss three or four sides; the last set of weights serves for
    // those too.
    const int cat = missing > 2 ? 2 : missing;
    auto at = [&](int yy, int xx) { return src[static_cast<size_t>(yy) * w + xx]; };
    double sum = wc[cat] * at(sy, sx), wsum = wc[cat];
    // A diagonal neighbour exists only when both sides it touches do.
    const bool taps[8] = {up, down, left, right, up && left, up && right, down && left, down && right};
    const int ty[8] = {sy - 1, sy + 1, sy, sy, sy - 1, sy - 1, sy + 1, sy + 1};
    const int tx[8] = {sx, sx, xl, xr, xl, xr, xl, xr};
    for (int k = 0; k < 8; ++k) {
        if (!taps[k]) continue;
        const double wt = k < 4 ? we[cat] : wd[cat];
        sum += wt * at(ty[k], tx[k]);
        wsum += wt;
    }
    // Only a level one row or one column wide is normalised. Ordinary edges keep their weights as
    // they are, even though a corner's sum to 0.999.
    if ((!up && !down) || (!left && !right)) sum /= wsum;
    return static_cast<float>(sum);
}

// The expansion rule: coarse value c, its right neighbour r, the value d
// below it and e below r, with the last row and column repeating.
float expandRule(const std::vector<float> &coarse, int wl, int hl, int wrap, int y, int x) {
    const int cy = y / 2, cx = x / 2;
    auto at = [&](int yy, int xx) { return coarse[static_cast<size_t>(yy) * wl + xx]; };
    const float c = at(cy, cx);
    const int rx = cx + 1 < wl ? cx + 1 : (wrap ? 0 : cx);
    const float r = at(cy, rx);
    const bool lastRow = cy + 1 >= hl;
    // In the last row the lower pair repeats the upper one, so an odd row there gives (c + r + c +
    // r) / 4, the same as the row above it.
    const float d = lastRow ? c : at(cy + 1, cx);
    const float e = lastRow ? r : at(cy + 1, rx);
    if (!(y & 1) && !(x & 1)) return c;
    if (!(y & 1)) return (c + r) / 2;
    if (!(x & 1)) return (c + d) / 2;
    return (c + r + d + e) / 4;
}

std::vector<float> noise(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (float &f : v) {
        seed = seed * 1664525u + 1013904223u;
        // The remainder runs from 0 to 99999, so the values lie from -50 to just under 50. The
        // same seed gives the same values.
        f = static_cast<float>((seed >> 8) % 100000) * 0.001f - 50.0f;
    }
    return v;
}

}  // namespace

TEST(Tmlib2Pyramid, ReductionAndExpansionFollowTheRuleOnEveryValue) {
    const int sizes[][2] = {{37, 29}, {64, 48}, {5, 3}, {3, 5}, {260, 7}};
    for (const auto &sz : sizes) {
        const int w = sz[0], h = sz[1], wl = (w + 1) / 2, hl = (h + 1) / 2;
        for (int wrap : {0, 1}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " wrap " << wrap);
            std::vector<float> buf = noise(static_cast<size_t>(w) * h + static_cast<size_t>(wl) * hl, w * 31 + h);
            // Kept apart from the shared buffer as the input for the plain rule and for the
            // details.
            const std::vector<float> src(buf.begin(), buf.begin() + static_cast<long>(w) * h);
            co_down(w, h, wl, hl, wrap, 0, static_cast<long>(w) * h, 1, buf.data());
            std::vector<float> coarse(buf.begin() + static_cast<long>(w) * h, buf.end());
            // Mismatches are counted and checked once, so that a broken rule gives one failure and
            // not thousands.
            int wrong = 0;
            for (int y = 0; y < hl; ++y)
                for (int x = 0; x < wl; ++x)
                    if (coarse[static_cast<size_t>(y) * wl + x] != reduceRule(src, w, h, wrap, y, x)) ++wrong;
            EXPECT_EQ(0, wrong) << "reduction";

            std::vector<float> up(static_cast<size_t>(w) * h), diff(up.size()), rowed(up.size());
            std::vector<int16_t> diff16(up.size());
            co_up(w, h, wl, hl, wrap, coarse.data(), up.data());
            co_diff(w, h, wl, hl, 32, wrap, 1.0f, 0, coarse.data(), src.data(), diff.data());
            co_diff(w, h, wl, hl, 16, wrap, 300.0f, 0, coarse.data(), src.data(), diff16.data());
            deriduri_zererariv_detail::diffRows(w, h, wl, hl, wrap, coarse.data(), src.data(), rowed.data(), 4);
            // addExpanded adds into the level it is given, so it works on a copy of the source.
            std::vector<float> added = src;
            deriduri_zererariv_detail::addExpanded(w, h, wl, hl, wrap, coarse.data(), added.data(), 4);
            wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y) * w + x;
                    const float e = expandRule(coarse, wl, hl, wrap, y, x);
                    // Repeats the order of mode 16: scale, limit, then truncate. The noise keeps
                    // details within about 100, so the scaled values reach about 30000 and still
                    // fit.
                    float v16 = (src[i] - e) * 300.0f;
                    v16 = v16 > 32767.0f ? 32767.0f : (v16 < -32767.0f ? -32767.0f : v16);
                    float one = 0.0f;
                    co_diff(w, h, wl, hl, -1, wrap, 1.0f, static_cast<long>(i), coarse.data(), src.data(), &one);
                    // Exact comparison is intended: the plain rules use the same operations in the
                    // same order, so the rounding has to agree as well. All the ways to expand a
                    // level are held to one value here.
                    if (up[i] != e || diff[i] != src[i] - e || rowed[i] != diff[i] || one != diff[i] ||
                        added[i] != src[i] + e || diff16[i] != static_cast<int16_t>(static_cast<int>(v16)))
                        ++wrong;
                }
            EXPECT_EQ(0, wrong) << "expansion";
        }
    }
}

TEST(Tmlib2Map, WindowDetailEqualsTheWholeReduction) {
    // Windows of every shape the direct computation makes (cut at image
    // borders, odd and even sides, single rows), at every pixel position and
    // several levels: the detail from the reduced neighbourhood only must be
    // the detail of the whole window pyramid.
    const int shapes[][3] = {{6, 6, 0}, {4, 6, 0}, {6, 1, 0}, {12, 11, 1}, {24, 18, 2}, {23, 24, 2}, {48, 40, 3},
                             {96, 33, 4}, {17, 96, 4}, {192, 190, 5}, {400, 300, 6}};
    int checked = 0;
    for (const auto &sh : shapes) {
        const int W = sh[0], H = sh[1], lv = sh[2];
        // Two more entries than lv, because the detail of level lv also needs level lv + 1. For 6
        // x 6 at level 0 that is 6 x 6 at offset 0 and 3 x 3 at offset 36, 45 values in all.
        std::vector<int> ww(lv + 2), wh(lv + 2);
        std::vector<long> wo(lv + 2);
        ww[0] = W;
        wh[0] = H;
        wo[0] = 0;
        for (int k = 1; k <= lv + 1; ++k) {
            wo[k] = wo[k - 1] + static_cast<long>(ww[k - 1]) * wh[k - 1];
            ww[k] = (ww[k - 1] + 1) / 2;
            wh[k] = (wh[k - 1] + 1) / 2;
        }
        const size_t total = static_cast<size_t>(wo[lv + 1] + static_cast<long>(ww[lv + 1]) * wh[lv + 1]);
        // The noise fills the coarser levels too. If windowDetail used a coarse value that it had
        // not computed first, it would read noise and the result would differ.
        std::vector<float> base = noise(total, static_cast<uint32_t>(W * 7 + H));
        std::vector<float> whole = base;
        for (int k = 0; k <= lv; ++k)
            co_down(ww[k], wh[k], ww[k + 1], wh[k + 1], 0, wo[k], wo[k + 1], 1, whole.data());
        // Skips positions only on levels of more than 400 values. The largest here has 6 x 6 = 36,
        // so each position is visited.
        const int step = wh[lv] * ww[lv] > 400 ? 7 : 1;
        for (long pr = 0; pr < wh[lv]; pr += step)
            for (long pc = 0; pc < ww[lv]; pc += step) {
                float want = 0.0f;
                co_diff(ww[lv], wh[lv], ww[lv + 1], wh[lv + 1], -1, 0, 1.0f, pr * ww[lv] + pc, whole.data() + wo[lv + 1],
                        whole.data() + wo[lv], &want);
                for (int threads : {1, 4}) {
                    // A fresh copy for each call, as windowDetail writes into its buffer and must
                    // not find the reductions of an earlier position there.
                    std::vector<float> win = base;
                    const float got =
                            deriduri_zererariv_detail::windowDetail(lv, ww.data(), wh.data(), wo.data(), 0, pr, pc, threads, win.data());
                    ASSERT_EQ(want, got) << W << "x" << H << " lv " << lv << " at " << pr << "," << pc;
                    ++checked;
                }
            }
    }
    // Guards against loops that silently do nothing: the shapes have 299 positions, and two thread
    // counts make 598 checks.
    EXPECT_GT(checked, 500);
}
