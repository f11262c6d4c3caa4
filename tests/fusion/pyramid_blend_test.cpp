// Pyramid exposure fusion: EXPAND, blend and collapse and the detail boost
// rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/fusion.h"
#include "fusion/pyramid_fusion.h"
#include "plane_fixture.h"
#include "pyramid_fusion_fixture.h"
#include "scratch_dir.h"
#include "tonemap/tonemap.h"

using namespace fusionfix;

TEST(FusionPyramid, DepthRule) {
    EXPECT_EQ(6, fusion_depth(128, 300, 16));
    EXPECT_EQ(5, fusion_depth(300, 128, 32));
    EXPECT_EQ(6, fusion_depth(255, 1000, 8));
    EXPECT_EQ(0, fusion_depth(3, 3, 8));
    EXPECT_EQ(1, fusion_depth(4, 9, 8));
}

TEST(FusionPyramid, WeightPyramidLevelsFollowEachOther) {
    // 5 x 4 of 255: level 1 (3 x 2) right after level 0, 253 inside and
    // 254 on the border; level 2 (2 x 1) after it.
    std::vector<uint8_t> buf(20 + 6 + 2 + 4, 255);
    std::fill(buf.begin() + 20, buf.end(), 0);
    EXPECT_EQ(2, fusion21(2, 5, 4, 8, 0, buf.data()));
    EXPECT_EQ((std::vector<uint8_t>{254, 254, 254, 254, 253, 254}),
              std::vector<uint8_t>(buf.begin() + 20, buf.begin() + 26));
    EXPECT_NE(0, buf[26]);
    EXPECT_NE(0, buf[27]);
    EXPECT_EQ(0, buf[28]);
    EXPECT_EQ(0, fusion21(0, 5, 4, 8, 0, buf.data()));
}

TEST(FusionPyramid, ExpandEdgesAndWrap) {
    // Coarse 3 x 2, columns 0, 100, 200 in both rows.
    const uint16_t c[6] = {0, 100, 200, 0, 100, 200};
    using fusion_detail::expandAt;
    struct Case {
        int x, y, wrap, want;
    } cases[] = {
            {0, 0, 0, 12},                   // W repeats M
            {0, 0, 1, 37},                   // W from the last column
            {1, 0, 0, 50},  {5, 0, 0, 200},  // E repeats M
            {5, 0, 1, 100},                  // E from the first column
            {1, 1, 0, 50},                   // integer mean of four
            {2, 3, 0, 100},                  // last row: S repeats M's row
    };
    for (const Case &k : cases) EXPECT_EQ(k.want, expandAt(c, 3, 2, 1, k.wrap, k.x, k.y, 0)) << k.x << "," << k.y;
}

TEST(FusionPyramid, RowExpansionMatchesThePixelRule) {
    struct Size {
        int cw, ch, n, fw, fh;
    } sizes[] = {{5, 4, 3, 10, 7}, {3, 3, 1, 5, 6},  {1, 2, 3, 2, 3},  {7, 1, 1, 13, 2},
                 {9, 5, 3, 18, 9}, {9, 4, 3, 17, 8}, {8, 3, 2, 16, 5}, {12, 3, 4, 23, 6}};
    for (const Size &z : sizes)
        for (int wrap : {0, 1}) {
            std::vector<uint16_t> c =
                    vztest::randomImage<uint16_t>(static_cast<size_t>(z.cw) * z.ch * z.n, z.cw + wrap);
            for (auto &v : c) v &= 0x7FFF;
            std::vector<int> row(static_cast<size_t>(z.fw) * z.n);
            for (int y = 0; y < z.fh; ++y) {
                fusion_detail::expandRow(c.data(), z.cw, z.ch, z.n, wrap, y, z.fw, row.data());
                for (int x = 0; x < z.fw; ++x)
                    for (int ch = 0; ch < z.n; ++ch)
                        ASSERT_EQ(fusion_detail::expandAt(c.data(), z.cw, z.ch, z.n, wrap, x, y, ch), row[x * z.n + ch])
                                << z.cw << "x" << z.ch << " wrap " << wrap << " at " << x << "," << y;
            }
        }
}

TEST(FusionPyramid, BlendAndCollapseReconstructExactly) {
    // One source with weight exactly 1 (float weights) and no boost: the
    // collapse gives the source back, through every level, with and without
    // wrap, and with swapped channels.
    for (int wrap : {0, 1}) {
        const int w = 45, h = 33, n = 3;
        const int D = fusion_depth(w, h, 8);
        ASSERT_EQ(4, D);
        const uint64_t lp = pyram_len2(w, h);
        std::vector<uint8_t> src = vztest::randomImage<uint8_t>(static_cast<size_t>(w) * h * n, 3 + wrap);
        std::vector<uint16_t> img(lp * n, 0), acc(lp * n, 0);
        for (size_t i = 0; i < src.size(); ++i) img[i] = static_cast<uint16_t>(src[i] << 7);
        // Every level of the weight pyramid at 1 (a reduced constant is not
        // exactly constant on the borders).
        std::vector<float> weights(lp, 1.0f);
        int band = 0, ww = w, hh = h;
        for (int k = 0; k < D; ++k) {
            band += ww * hh;
            ww = (ww + 1) / 2;
            hh = (hh + 1) / 2;
        }
        std::fill(acc.begin(), acc.begin() + band * n, 32767);
        EXPECT_EQ(ww * hh * n,
                  fusion22(D, w, h, n, 16, 32, wrap, weights.data(), nullptr, nullptr, img.data(), acc.data()));
        float settings[TMPARAM_COUNT] = {};
        std::vector<uint8_t> out(src.size(), 0);
        std::vector<uint16_t> acc2 = acc;
        EXPECT_EQ(n * w * h, fusion3_main(settings, D, w, h, n, 8, 16, w * n, 0, wrap, acc.data(), out.data()));
        EXPECT_EQ(src, out);
        // Swapped channels: 2, 1, 0.
        std::vector<uint8_t> swapped(src.size(), 0);
        fusion3_main(settings, D, w, h, n, 8, 16, w * n, 1, wrap, acc2.data(), swapped.data());
        for (size_t p = 0; p < src.size(); p += 3) {
            EXPECT_EQ(src[p], swapped[p + 2]);
            EXPECT_EQ(src[p + 1], swapped[p + 1]);
            ASSERT_EQ(src[p + 2], swapped[p]);
        }
    }
}

TEST(FusionPyramid, CollapseEdgeCases) {
    float settings[TMPARAM_COUNT] = {};
    std::vector<uint16_t> acc(64, 1000);
    std::vector<uint8_t> out(64, 7);
    // D = 0 writes nothing.
    EXPECT_EQ(0, fusion3_main(settings, 0, 4, 4, 1, 8, 16, 4, 0, 0, acc.data(), out.data()));
    EXPECT_EQ(std::vector<uint8_t>(64, 7), out);
    // A pyramid type other than 16 is refused per level.
    EXPECT_EQ(-16, fusion31et32(0, 1, settings, 4, 4, 2, 2, 1, 8, 4, 0, 32, 0, 0, 16, acc.data(), out.data()));
    // No weights at all.
    EXPECT_EQ(-1, fusion22(1, 4, 4, 1, 16, 16, 0, nullptr, nullptr, nullptr, acc.data(), acc.data()));
    // Reconstruction clamps: band-pass values far below zero give 0, far
    // above give 32767 (written as 255).
    std::vector<uint16_t> p(4 * 4 + 2 * 2, 0);
    for (int i = 0; i < 16; ++i) p[i] = i < 8 ? 0 : 65535;
    for (int i = 16; i < 20; ++i) p[i] = 16000;
    std::vector<uint8_t> o(16, 9);
    fusion3_main(settings, 1, 4, 4, 1, 8, 16, 4, 0, 0, p.data(), o.data());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i < 8 ? 0 : 255, o[i]) << i;
}

TEST(FusionPyramid, LevelStrengthAndSettingLeftBehind) {
    using fusion_detail::levelStrength;
    EXPECT_NEAR(7.6923f, levelStrength(10.0f, 7, 8), 1e-3);
    EXPECT_FLOAT_EQ(10.0f, levelStrength(10.0f, 4, 8));
    EXPECT_NEAR(14.0f, levelStrength(10.0f, 0, 8), 1e-4);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(4.5f, levelStrength(4.5f, k, 8));
    // A one-level pyramid keeps a finite strength.
    EXPECT_EQ(10.0f, levelStrength(10.0f, 0, 1));
    // The collapse leaves the finest level's strength in [8].
    const int w = 512, h = 512;
    ASSERT_EQ(8, fusion_depth(w, h, 8));
    std::vector<uint16_t> acc(pyram_len2(w, h), 32767);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    float settings[TMPARAM_COUNT] = {};
    settings[8] = 10.0f;
    fusion3_main(settings, 8, w, h, 1, 8, 16, w, 0, 0, acc.data(), out.data());
    EXPECT_NEAR(14.0f, settings[8], 1e-4);
}

TEST(FusionPyramid, MoireRules) {
    const float f = 0.5f;
    // Mode 1 with D = 6: levels 0 to 2 keep f, 3 to 5 get nothing.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(k < 3 ? f : 0.0f, fixMoire(1, k, 6, f)) << k;
    // Mode 7 with D = 8.
    const float want7[8] = {f, f, f, 1.25f * f, 0.15f, 0.15f, 1.5f * f, 1.5f * f};
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(want7[k], fixMoire(7, k, 8, f)) << k;
    EXPECT_FLOAT_EQ(0.1f, fixMoire(7, 4, 8, 0.1f));
    EXPECT_FLOAT_EQ(static_cast<float>(1.4 * f), fixMoire(3, 0, 8, f));
    EXPECT_FLOAT_EQ(0.2f, fixMoire(4, 5, 8, f));
    EXPECT_FLOAT_EQ(0.0f, fixMoire(5, 5, 8, f));
    EXPECT_FLOAT_EQ(1.5f * f, fixMoire(5, 7, 8, f));
    EXPECT_FLOAT_EQ(0.15f, fixMoire(6, 5, 8, f));
    EXPECT_EQ(f, fixMoire(0, 7, 8, f));
    EXPECT_EQ(f, fixMoire(8, 7, 8, f));
}

TEST(FusionPyramid, CollapseOfTheWholePyramidMatchesLevelByLevel) {
    // fusion3_main takes the boost from a table; fusion31et32 computes it
    // per sample. The two must agree to the bit, boost and moire rule on.
    const int w = 300, h = 230, n = 3, D = 6;
    std::vector<uint16_t> acc(static_cast<size_t>(pyram_len2(w, h)) * n);
    uint32_t seed = 7;
    for (uint16_t &v : acc) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint16_t>(32767 + static_cast<int>((seed >> 16) % 9001) - 4500);
    }
    for (float mode : {0.0f, 6.0f}) {
        std::vector<uint16_t> a = acc, b = acc;
        std::vector<uint8_t> outA(static_cast<size_t>(w) * h * n), outB(outA.size());
        std::vector<float> sa(TMPARAM_COUNT, 0.0f);
        sa[8] = 10.0f;
        sa[13] = mode;
        std::vector<float> sb = sa;
        ASSERT_EQ(n * w * h,
                  fusion_detail::fusion3_main(sa.data(), D, w, h, n, 8, 16, w * n, 0, 0, a.data(), outA.data(), 4));
        std::vector<int> ws(D + 2), hs(D + 2);
        std::vector<int64_t> off(D + 2, 0);
        ws[0] = w;
        hs[0] = h;
        for (int k = 1; k <= D + 1; ++k) {
            ws[k] = (ws[k - 1] + 1) / 2;
            hs[k] = (hs[k - 1] + 1) / 2;
            off[k] = off[k - 1] + static_cast<int64_t>(ws[k - 1]) * hs[k - 1] * n;
        }
        for (int k = D - 1; k >= 0; --k) {
            sb[8] = fusion_detail::levelStrength(10.0f, k, D);
            fusion31et32(k, D, sb.data(), ws[k], hs[k], ws[k + 1], hs[k + 1], n, 8, w * n, 0, 16, 0, off[k], off[k + 1],
                         b.data(), outB.data());
        }
        EXPECT_TRUE(a == b) << mode;
        EXPECT_TRUE(outA == outB) << mode;
    }
}
