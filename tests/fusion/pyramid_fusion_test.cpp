// Pyramid exposure fusion: weight maps, EXPAND, blend and collapse, the
// detail boost rules and whole fusions of synthetic brackets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "adjust/color_helpers.h"
#include "fusion/fusion.h"
#include "plane_fixture.h"
#include "scratch_dir.h"
#include "tonemap/method_defaults.h"

namespace {

using vztest::makeDims;

// A scene of radiances from deep shadow to bright highlight across the
// width (constant down the columns), taken at `scale` and encoded with
// gamma 2.2, clipped to 8 bits.
std::vector<uint8_t> sceneShot(int w, int h, float scale) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = 0.01 * std::pow(2.0, 9.0 * x / (w - 1)) * scale;
            const double e = 255.0 * std::pow(std::min(r, 1.0), 1.0 / 2.2);
            for (int c = 0; c < 3; ++c)
                v[(static_cast<size_t>(y) * w + x) * 3 + c] =
                        static_cast<uint8_t>(std::lround(std::min(255.0, e * (c == 2 ? 0.9 : 1.0))));
        }
    return v;
}

std::vector<uint8_t> bracketOf(int w, int h, std::initializer_list<float> scales) {
    std::vector<uint8_t> b;
    for (float s : scales) {
        std::vector<uint8_t> one = sceneShot(w, h, s);
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

size_t resultBytes(int w, int h, int spp) {
    return static_cast<size_t>(pyram_len2(w, h)) * spp * 4 + 64;
}

int fuse(std::vector<float> &settings, std::vector<uint8_t> &bracket, int n, int w, int h, int workers,
         std::vector<uint8_t> &out, optimParam *optIn = nullptr, uint8_t *cache = nullptr, int bitsW = 16) {
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = workers;
    if (optIn) opt = *optIn;
    std::vector<int> ghosts(static_cast<size_t>(n), -1);
    out.assign(resultBytes(w, h, 3), 0);
    return bm_fusion5(nullptr, settings.data(), nullptr, n, bitsW, 16, 0.0f, opt, makeDims(w, h, 3, 8, 8), 0, nullptr,
                      cache, bracket.data(), ghosts.data(), nullptr, 0, out.data());
}

// Weight maps of an n-source 8-bit bracket with 16-bit weights.
std::vector<uint16_t> weightMaps(const std::vector<uint8_t> &bracket, int n, int w, int h, int spp,
                                 const float *settings, int workers, const int *ghosts = nullptr,
                                 const uint8_t *planes = nullptr, int *darkest = nullptr) {
    std::vector<uint16_t> wm(static_cast<size_t>(n) * w * h, 0);
    std::vector<int> none(static_cast<size_t>(n), -1);
    int dark = -1;
    EXPECT_GE(fusion1(workers, settings, n, w, h, spp, 0.0f, 8, 16, 0, nullptr, 0, nullptr, nullptr, bracket.data(),
                      ghosts ? ghosts : none.data(), planes, nullptr, &dark, wm.data()),
              0);
    if (darkest) *darkest = dark;
    return wm;
}

}  // namespace

// ---- Weights ----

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

// ---- Pyramid steps ----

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

// ---- Whole fusions ----

TEST(FusionDriver, SyntheticBracketIsWellExposed) {
    const int w = 96, h = 40;
    std::vector<uint8_t> br = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    const std::vector<uint8_t> orig = br;
    std::vector<float> settings(TMPARAM_COUNT, 0.0f);
    std::vector<uint8_t> out;
    ASSERT_EQ(1, fuse(settings, br, 3, w, h, 1, out));
    EXPECT_EQ(orig, br);  // Natural leaves the sources alone
    const size_t img = static_cast<size_t>(w) * h * 3;
    const int y = h / 2;
    auto at = [&](const uint8_t *p, int x) { return static_cast<int>(p[(static_cast<size_t>(y) * w + x) * 3 + 1]); };
    const uint8_t *darkImg = orig.data(), *midImg = orig.data() + img;
    int checkedHigh = 0, checkedMid = 0;
    for (int x = 4; x < w - 4; ++x) {
        const int mid = at(midImg, x), dark = at(darkImg, x), res = at(out.data(), x);
        if (mid >= 254 && dark < 200) {
            // Highlights: the clipped middle exposure gives way to the dark one.
            EXPECT_LT(res, 240) << x;
            EXPECT_LT(std::abs(res - dark), std::abs(res - mid)) << x;
            ++checkedHigh;
        }
        if (mid > 100 && mid < 160) {
            // Mid-tones: nearest to the middle exposure.
            const int bright = at(midImg + img, x);
            EXPECT_LT(std::abs(res - mid), std::abs(res - dark)) << x;
            EXPECT_LT(std::abs(res - mid), std::abs(res - bright)) << x;
            EXPECT_LT(std::abs(res - mid), 40) << x;
            ++checkedMid;
        }
    }
    EXPECT_GT(checkedHigh, 3);
    EXPECT_GT(checkedMid, 3);
    // 1 and 8 workers give the same bytes.
    std::vector<float> settings8(TMPARAM_COUNT, 0.0f);
    std::vector<uint8_t> out8;
    ASSERT_EQ(1, fuse(settings8, br, 3, w, h, 8, out8));
    EXPECT_EQ(out, out8);
}

TEST(FusionDriver, SkippedPyramidLeavesTheOutputAndRefusesFloatSources) {
    const int w = 16, h = 16;
    std::vector<uint8_t> br = bracketOf(w, h, {0.5f, 2.0f});
    std::vector<float> settings(TMPARAM_COUNT, 0.0f);
    settings[19] = 1.0f;
    std::vector<int> ghosts(2, -1);
    std::vector<uint8_t> out(resultBytes(w, h, 3));
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> before = out;
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = 1;
    EXPECT_EQ(1, bm_fusion5(nullptr, settings.data(), nullptr, 2, 16, 16, 0.0f, opt, makeDims(w, h, 3, 8, 8), 0,
                            nullptr, nullptr, br.data(), ghosts.data(), nullptr, 0, out.data()));
    EXPECT_EQ(before, out);
    settings[19] = 0.0f;
    EXPECT_EQ(-2, bm_fusion5(nullptr, settings.data(), nullptr, 2, 16, 16, 0.0f, opt, makeDims(w, h, 3, 32, 8), 0,
                             nullptr, nullptr, br.data(), ghosts.data(), nullptr, 0, out.data()));
    EXPECT_EQ(before, out);
}

TEST(FusionDriver, TinyImageStillGetsAResult) {
    // Too small for any band-pass level: the weighted blend is the result.
    const int w = 3, h = 3;
    std::vector<uint8_t> br(static_cast<size_t>(2) * w * h * 3, 128);
    std::vector<float> settings(TMPARAM_COUNT, 0.0f);
    std::vector<uint8_t> out;
    ASSERT_EQ(1, fuse(settings, br, 2, w, h, 1, out));
    for (int i = 0; i < w * h * 3; ++i) EXPECT_NEAR(128, out[i], 1) << i;
}

TEST(FusionDriver, OutOfCoreMatchesInMemory) {
    const int w = 40, h = 28;
    vztest::ScratchDir dir;
    const std::string a = dir.file("src"), b = dir.file("poids"), c = dir.file("pyram");
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = 1;
    opt.outOfCore = 1;
    opt.sourceFile = a.c_str();
    opt.tempPath1 = b.c_str();
    opt.tempPath2 = c.c_str();
    for (int bitsW : {8, 16, 32}) {
        std::vector<uint8_t> br = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
        std::vector<uint8_t> mem, ooc;
        std::vector<float> s1(TMPARAM_COUNT, 0.0f), s2(TMPARAM_COUNT, 0.0f);
        ASSERT_EQ(1, fuse(s1, br, 3, w, h, 4, mem, nullptr, nullptr, bitsW));
        ASSERT_EQ(1, fuse(s2, br, 3, w, h, 1, ooc, &opt, nullptr, bitsW));
        // Float weights of 8-bit RGB sources do not fit in the bracket
        // buffer: that run stays in memory.
        EXPECT_EQ(bitsW != 32, std::filesystem::exists(a)) << bitsW;
        const size_t img = static_cast<size_t>(w) * h * 3;
        EXPECT_TRUE(std::equal(mem.begin(), mem.begin() + img, ooc.begin())) << bitsW;
        std::filesystem::remove(a);
    }
    // Two 8-bit sources: the bracket cannot hold the pyramid, so the run
    // stays in memory and no file is made.
    std::vector<uint8_t> two = bracketOf(w, h, {0.5f, 2.0f});
    std::vector<float> s(TMPARAM_COUNT, 0.0f);
    std::vector<uint8_t> out;
    ASSERT_EQ(1, fuse(s, two, 2, w, h, 1, out, &opt));
    EXPECT_FALSE(std::filesystem::exists(a));
}

TEST(FusionDriver, InteriorFirstStageRewritesSettingsAndRestoresTheBracket) {
    const int w = 32, h = 24, n = 3;
    std::vector<uint8_t> br = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    const std::vector<uint8_t> orig = br;
    std::vector<float> settings(TMPARAM_COUNT, 0.0f);
    settings[9] = 1.0f;
    settings[0] = 2.0f;
    settings[1] = 3.0f;
    settings[2] = 1.0f;
    std::vector<uint8_t> cache(static_cast<size_t>(w) * h * 3 * 2, 0);
    std::vector<uint8_t> out;
    fuse(settings, br, n, w, h, 2, out, nullptr, cache.data());
    EXPECT_EQ(85, InterpolationInterval);
    EXPECT_EQ(0.0f, settings[0]);
    EXPECT_EQ(3.0f, settings[1]);  // restored after the pyramid
    EXPECT_EQ(0.0f, settings[2]);
    EXPECT_EQ(5.625f, settings[10]);
    EXPECT_EQ(1.0f, settings[18]);
    EXPECT_EQ(orig, br);  // the cache puts the borrowed images back
}

TEST(FusionDriver, MemoryEstimate) {
    dimParam d = makeDims(100, 50, 3, 8, 8);
    const uint64_t lp = pyram_len2(100, 50);
    uint64_t bytes = 0;
    EXPECT_EQ(1, mem4fusion(1, 3, 16, 16, &bytes, nullptr, d));
    EXPECT_EQ(3 * lp * 2 + (lp + 2 * 5000) * 2, bytes);
    EXPECT_EQ(1, mem4fusion(2, 3, 16, 16, &bytes, nullptr, d));
    EXPECT_EQ(std::max<uint64_t>(3 * lp * 2 + (lp + 2 * 5000) * 2, 3 * lp * 2 + 4 * lp + 2 * (15000 + 12 * lp)), bytes);
    bytes = 77;
    EXPECT_EQ(-1, mem4fusion(3, 3, 16, 16, &bytes, nullptr, d));
    EXPECT_EQ(77u, bytes);
}

TEST(FusionDriver, InteriorHandsTheFusedImageAndTheGradedDarkestSource) {
    // Without a cache the two images handed to the local stage stay at the
    // start of the bracket: the pyramid result (here the same as Natural's,
    // the Interior rewrites of zero settings being zero) and the darkest
    // source stretched to its 99.99 % point and graded with gamma 1.2.
    const int w = 40, h = 24, n = 3;
    const size_t len = static_cast<size_t>(w) * h * 3;
    std::vector<uint8_t> natural = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    const std::vector<uint8_t> orig = natural;
    std::vector<float> s0(TMPARAM_COUNT, 0.0f);
    std::vector<uint8_t> natOut;
    ASSERT_EQ(1, fuse(s0, natural, n, w, h, 1, natOut));

    std::vector<uint8_t> br = orig;
    std::vector<float> settings(TMPARAM_COUNT, 0.0f);
    settings[9] = 1.0f;
    std::vector<uint8_t> out;
    fuse(settings, br, n, w, h, 1, out);
    EXPECT_TRUE(std::equal(natOut.begin(), natOut.begin() + len, br.begin()));

    const uint8_t *dark = orig.data();  // the 0.25 shot
    uint64_t hist[256] = {};
    for (size_t p = 0; p < len; p += 3) ++hist[(51 * dark[p] + 179 * dark[p + 1] + 25 * dark[p + 2]) >> 8];
    const uint64_t N = static_cast<uint64_t>(static_cast<double>(static_cast<float>(w) * h) * 0.9999);
    uint64_t run = 0;
    int z = 256;
    for (int b = 0; b < 256 && z == 256; ++b)
        if ((run += hist[b]) > N) z = b;
    ASSERT_GT(z, 0);
    ASSERT_LT(z, 256);
    const float scale = 255.0f / static_cast<float>(z);
    for (size_t i = 0; i < len; ++i) {
        const double base = static_cast<double>(static_cast<float>(dark[i]) * scale / 255.0f);
        const float t = static_cast<float>(255.0 * std::pow(base, 1.2));
        const int want = std::min(255, static_cast<int>(t + 0.5f));
        ASSERT_EQ(want, br[len + i]) << i;
    }
}

TEST(FusionDriver, InteriorWithSixteenBitsRestoresTheBracketFromTheCache) {
    const int w = 32, h = 20, n = 3;
    const std::vector<uint8_t> b8 = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    std::vector<uint16_t> b16(b8.size());
    for (size_t i = 0; i < b8.size(); ++i) b16[i] = static_cast<uint16_t>(b8[i] * 257);
    const std::vector<uint16_t> orig = b16;
    const size_t len = static_cast<size_t>(w) * h * 3;
    std::vector<int> ghosts(n, -1);
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = 3;
    for (bool withCache : {true, false}) {
        std::vector<uint16_t> br = orig;
        std::vector<float> settings(TMPARAM_COUNT, 0.0f);
        settings[9] = 1.0f;
        std::vector<uint8_t> cache(2 * len * 2, 0);
        std::vector<uint8_t> out(resultBytes(w, h, 3));
        bm_fusion5(nullptr, settings.data(), nullptr, n, 16, 16, 0.0f, opt, makeDims(w, h, 3, 16, 16), 0, nullptr,
                   withCache ? cache.data() : nullptr, br.data(), ghosts.data(), nullptr, 0, out.data());
        if (withCache) {
            EXPECT_EQ(orig, br);
        } else {
            // The first 2 * len bytes hold the two 8-bit images; the rest of
            // the bracket is untouched.
            EXPECT_NE(0, std::memcmp(orig.data(), br.data(), 2 * len));
            EXPECT_TRUE(std::equal(orig.begin() + len, orig.end(), br.begin() + len));
        }
    }
}

TEST(FusionDriver, InteriorIsWellExposedAndTheSameOnAnyWorkerCount) {
    const int w = 96, h = 64, n = 3;
    const std::vector<uint8_t> orig = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    std::vector<uint8_t> outs[2];
    const int workers[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> br = orig;
        std::vector<float> settings(TMPARAM_COUNT, 0.0f);
        settings[9] = 1.0f;
        std::vector<uint8_t> cache(static_cast<size_t>(w) * h * 3 * 2, 0);
        ASSERT_EQ(1, fuse(settings, br, n, w, h, workers[k], outs[k], nullptr, cache.data()));
        EXPECT_EQ(orig, br);
    }
    const size_t len = static_cast<size_t>(w) * h * 3;
    EXPECT_TRUE(std::equal(outs[0].begin(), outs[0].begin() + len, outs[1].begin()));
    // Highlights where the middle shot clips are held below white.
    const size_t img = len;
    const int y = h / 2;
    int checked = 0;
    for (int x = 4; x < w - 4; ++x) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + 1;
        if (orig[img + i] >= 254 && orig[i] < 200) {
            EXPECT_LT(outs[0][i], 250) << x;
            ++checked;
        }
    }
    EXPECT_GT(checked, 3);
}

TEST(FusionDriver, NaturalAndInteriorGiveTheSameBytesOnAnyWorkerCount) {
    // Large enough for every level step above the size where rows are
    // split over workers.
    const int w = 420, h = 310, n = 3;
    const std::vector<uint8_t> orig = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    const size_t len = static_cast<size_t>(w) * h * 3;
    for (float style : {0.0f, 1.0f}) {
        SCOPED_TRACE(style);
        std::vector<uint8_t> first;
        for (int workers : {1, 4, 32}) {
            std::vector<uint8_t> br = orig, out;
            std::vector<float> settings(TMPARAM_COUNT, 0.0f);
            settings[8] = 10.0f;  // the detail boost of the collapse
            settings[9] = style;
            std::vector<uint8_t> cache(len * 2, 0);
            ASSERT_EQ(1, fuse(settings, br, n, w, h, workers, out, nullptr, style == 1.0f ? cache.data() : nullptr));
            out.resize(len);
            if (first.empty())
                first = out;
            else
                EXPECT_TRUE(first == out) << workers << " workers";
        }
    }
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
