// Blend with a source exposure.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/adjust_library.h"
#include "adjust/source_blend.h"
#include "plane_fixture.h"

namespace {

using vztest::makeDims;

TEST(ClosestEv, ExactNearestAndTies) {
    const float evs[3] = {-2, 0, 2};
    struct Case {
        int count;
        const float *evs;
        float target;
        int expected;
    } cases[] = {
            {3, evs, 1.0f, 2},   // tie between 0 and +2: the larger for a positive target
            {3, evs, -1.0f, 0},  // tie between -2 and 0: the smaller for a negative target
            {3, evs, 0.0f, 1},   // exact
            {3, evs, 5.0f, 2},     {3, evs, -0.4f, 1}, {1, evs, 2.0f, 0},  // fewer than two values
            {3, nullptr, 2.0f, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(getIndexClosestEv(c.count, c.evs, c.target), c.expected) << c.target;
    const float sym[2] = {-1, 1};
    EXPECT_EQ(getIndexClosestEv(2, sym, 0.0f), 0);  // target 0 keeps the earlier index
}

TEST(Blend, OpacityWeights) {
    struct Case {
        float opacity;
        int bitsIn, bitsOut;
        int src, res;
        int expected;
    } cases[] = {
            {50, 8, 8, 255, 255, 254},  // weights 32767 and 32767, shift 16
            {100, 8, 8, 0, 255, 2},     // opacity 0.99, never 1
            {100, 8, 8, 255, 0, 252},
            {50, 8, 16, 200, 0, (200 * 32767) >> 8},  // about 256 x v x o
            {50, 16, 8, 65535, 0, (65535 * 127) >> 16},
            {25, 16, 16, 40000, 20000, (40000 * 63 + 20000 * 191) >> 8},
    };
    for (const auto &c : cases) {
        tmParam rec{};
        rec[51] = c.opacity;
        std::vector<uint16_t> src16(3, static_cast<uint16_t>(c.src)), res16(3, static_cast<uint16_t>(c.res));
        std::vector<uint8_t> src8(3, static_cast<uint8_t>(c.src)), res8(3, static_cast<uint8_t>(c.res));
        const void *src = c.bitsIn == 8 ? static_cast<const void *>(src8.data()) : src16.data();
        void *res = c.bitsOut == 8 ? static_cast<void *>(res8.data()) : res16.data();
        EXPECT_EQ(bm_blend(1, 1, rec.v, nullptr, nullptr, src, makeDims(1, 1, 3, c.bitsIn, c.bitsOut), res), 1);
        const int got = c.bitsOut == 8 ? res8[0] : res16[0];
        EXPECT_EQ(got, c.expected) << c.opacity << " " << c.bitsIn << "->" << c.bitsOut;
    }
}

TEST(Blend, NoOpacityLeavesTheResult) {
    for (float o : {0.0f, -5.0f}) {
        tmParam rec{};
        rec[51] = o;
        std::vector<uint8_t> src(12, 200), res(12, 7);
        EXPECT_EQ(bm_blend(1, 1, rec.v, nullptr, nullptr, src.data(), makeDims(2, 2, 3, 8, 8), res.data()), 1);
        EXPECT_EQ(res, std::vector<uint8_t>(12, 7));
    }
}

TEST(Blend, PicksTheSourceByEvAndKeepsAlpha) {
    // Three one-pixel 4-sample sources (red 0, green 1, blue 3); BlendWithEV 1
    // picks EV +2, the third.
    const std::vector<uint8_t> sources = {10, 10, 10, 10, 100, 100, 100, 100, 250, 240, 230, 220};
    const float evs[3] = {-2, 0, 2};
    tmParam rec{};
    rec[51] = 50;
    rec[52] = 1;
    std::vector<uint8_t> res = {0, 0, 9, 0};
    bm_blend(1, 3, rec.v, evs, nullptr, sources.data(), makeDims(1, 1, 4, 8, 8), res.data());
    EXPECT_EQ(res[0], (250 * 32767) >> 16);
    EXPECT_EQ(res[1], (240 * 32767) >> 16);
    EXPECT_EQ(res[3], (220 * 32767) >> 16);
    EXPECT_EQ(res[2], 9);  // neither red, green nor blue: untouched

    // The channel-order flag applies to the result only: red of the source
    // (sample 0) lands on the result's last sample.
    std::vector<uint8_t> bgr = {0, 0, 9, 0};
    bm_blend(1, 3, rec.v, evs, nullptr, sources.data(), makeDims(1, 1, 4, 8, 8, 1), bgr.data());
    EXPECT_EQ(bgr[3], (250 * 32767) >> 16);
    EXPECT_EQ(bgr[0], (220 * 32767) >> 16);
    EXPECT_EQ(bgr[2], 9);
}

TEST(Blend, BandsGiveTheSameBytes) {
    const int w = 13, h = 40;
    std::mt19937 rng(3);
    std::vector<uint16_t> src(static_cast<size_t>(w) * h * 3 * 2), base(static_cast<size_t>(w) * h * 3);
    for (auto &v : src) v = static_cast<uint16_t>(rng());
    for (auto &v : base) v = static_cast<uint16_t>(rng());
    const float evs[2] = {0, 1};
    tmParam rec{};
    rec[51] = 37;
    rec[52] = 1;
    auto ref = base;
    EXPECT_EQ(bm_blend(1, 2, rec.v, evs, nullptr, src.data(), makeDims(w, h, 3, 16, 16), ref.data()), h);
    for (int workers : {2, 3, 8, 13, 32, 64}) {
        auto img = base;
        EXPECT_GT(bm_blend(workers, 2, rec.v, evs, nullptr, src.data(), makeDims(w, h, 3, 16, 16), img.data()), 0);
        EXPECT_EQ(img, ref) << workers;
    }
    // 4 workers and 11 rows: 2 rows per worker, all inline.
    std::vector<uint8_t> s8(4 * 11 * 3, 1), r8(4 * 11 * 3, 1);
    EXPECT_EQ(bm_blend(4, 1, rec.v, nullptr, nullptr, s8.data(), makeDims(4, 11, 3, 8, 8), r8.data()), 11);
}

TEST(Blend, RecordMapChoosesRecords) {
    // Two sources (EV 0 and 2); the extra record takes the second at full strength.
    std::vector<tmParam> recs(2);
    recs[0][51] = 50;
    recs[0][52] = 0;
    recs[0][55] = 1;
    recs[1][51] = 100;
    recs[1][52] = 2;
    const float evs[2] = {0, 2};
    const std::vector<uint8_t> sources = {100, 100, 100, 100, 100, 100, 200, 200, 200, 200, 200, 200};
    const uint8_t map[4] = {0, 255, 255, 0};  // pixel 0: first only, pixel 1: extra only
    std::vector<uint8_t> res(6, 0);
    bm_blend(1, 2, recs[0].v, evs, map, sources.data(), makeDims(2, 1, 3, 8, 8), res.data());
    EXPECT_EQ(res[0], (100 * 32767) >> 16);
    EXPECT_EQ(res[3], (200 * static_cast<int>(0.99f * 65535)) >> 16);
}

TEST(BlendWithBrighten, BrightestImageWins) {
    // Two 3-channel images of two pixels: pixel 0 ties (first wins), pixel 1 the second.
    const std::vector<uint8_t> bracket = {50, 50, 50, 10, 10, 10, 50, 50, 50, 90, 90, 90};
    std::vector<uint8_t> dst(6, 0);
    EXPECT_EQ(blend_with_brighten(2, 2, 1, 6, 3, 8, bracket.data(), dst.data()), 1);
    EXPECT_EQ(dst, (std::vector<uint8_t>{50, 50, 50, 90, 90, 90}));
    // RGBA: the alpha sample is not copied.
    const std::vector<uint8_t> rgba = {10, 10, 10, 1, 90, 90, 90, 2};
    std::vector<uint8_t> d4(4, 0);
    blend_with_brighten(2, 1, 1, 4, 4, 8, rgba.data(), d4.data());
    EXPECT_EQ(d4, (std::vector<uint8_t>{90, 90, 90, 0}));
}

}  // namespace
