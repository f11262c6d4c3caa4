// Noise record defaults, settings block, block profile and the orderings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/noise_profile.h"

namespace {

// One 32 x 32 block of a profile fixture: grey level `base` at the sampled
// pixels, columns 7, 15, 23 and 31 raised by delta[c] (so each column seam
// of the dense measure differs by delta[c] and each row seam by 0), rows
// 1, 9, 17, 25 raised by 1 (so the sparse pass sees some noise). With
// clippedSeams the seam rows and columns are 255 instead: the dense
// measure then has nothing to compare.
struct Block {
    int base;
    int delta[3];
    bool clippedSeams = false;
};

std::vector<uint8_t> profileImage(int bw, int bh, const std::vector<Block> &blocks) {
    const int w = bw * 32, h = bh * 32;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Block &b = blocks[(y / 32) * bw + x / 32];
            const int lx = x % 32, ly = y % 32;
            for (int c = 0; c < 3; ++c) {
                int v;
                if (b.clippedSeams) {
                    auto onSeam = [](int i) { return i % 8 == 7 || (i % 8 == 0 && i > 0); };
                    const bool seam = onSeam(lx) || onSeam(ly);
                    v = (lx == 0 && ly == 0) ? b.base : seam ? 255 : b.base + 3;
                } else {
                    v = b.base + (lx % 8 == 7 ? b.delta[c] : 0) + (ly % 8 == 1 ? 1 : 0);
                }
                img[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(v);
            }
        }
    return img;
}

struct Profile {
    int rc;
    float rec[21];
};

Profile profile(int w, int h, const std::vector<uint8_t> &img, float factor = 1.0f) {
    Profile p{};
    nr_def(p.rec);
    p.rec[0] = factor;
    std::vector<float> scratch(12 * static_cast<size_t>((w / 32) * (h / 32)) + 320);
    p.rc = auto_profile(w, h, w * 3, p.rec, scratch.data(), img.data());
    return p;
}

// Brightness divisor of a block mean.
double divisor(int m) { return 1.0 - (1.0 - static_cast<double>(0.2f)) / 255.0 * m; }

}  // namespace

TEST(NoiseRecord, DefaultsAndDerivedSettings) {
    float r[21];
    EXPECT_EQ(nr_def(r), 1);
    const float expected[21] = {46.4801f, 0.2f, 1, 1, 1, 1, 0.3f, -0.204229f, 1, 1, 1,
                                1,        0.2f, 1, 1, 1, 1, 100, 137.96f,     0.2f, 1};
    for (int i = 0; i < 21; ++i) EXPECT_FLOAT_EQ(r[i], expected[i]) << "entry " << i;
    // The defaults are the profile of their own strength.
    EXPECT_NEAR(r[7], -46.4801 / 350 - 1.0 / 14, 1e-6);
    EXPECT_NEAR(r[18], 2 * 46.4801 + 45, 1e-3);

    calcParams(r);
    const struct {
        const char *name;
        float value, expected;
    } table[] = {
        {"rolloff", NRsimilarityRolloff, 69.72015f},    {"level0", level0noiseLevel, 69.72015f},
        {"level1", level1noiseLevel, 34.860075f},       {"level2", level2noiseLevel, 17.430038f},
        {"level3", level3noiseLevel, 8.715019f},        {"highnoise", highnoiseLevelReduce, 0.8f},
        {"sharp0", level0SharpAmount, 0.025f},          {"sharp1", level1SharpAmount, 0.05f},
        {"sharp2", level2SharpAmount, 0.05f},           {"sharp3", level3SharpAmount, 0.05f},
        {"chromaSharp", chromaSharpeningAmount, 0.025f}, {"lumaMix", lumaMix, 0.7f},
        {"chromaMix", chromaMix, 1.204229f},            {"low", highlightNRlowThreshold, 100.0f},
        {"high", highlightNRhighThreshold, 237.96f},    {"slope", highlightNRslope, -1.0f / 137.96f},
        {"intercept", highlightNRintercept, 1.0f + 100.0f / 137.96f},
        {"below", highlightNRbelowThreshold, 1.0f},     {"above", highlightNRaboveThreshold, 0.0f},
        {"nr0", level0NR, 1.0f},
    };
    for (const auto &t : table) EXPECT_NEAR(t.value, t.expected, 1e-4f) << t.name;
}

TEST(NoiseRecord, SettingsAtTheirLimits) {
    float r[21];
    const struct {
        float highlightRatio, strength;
        float reduce, rolloff;
    } cases[] = {
        {1.5f, 46.4801f, 0.0f, 69.72015f},  // more noise at white than at black: no reduction
        {-0.5f, 46.4801f, 0.99f, 69.72015f},
        {0.2f, 0.0f, 0.8f, 1.5e-5f},  // the rolloff never reaches 0
    };
    for (const auto &c : cases) {
        nr_def(r);
        r[1] = c.highlightRatio;
        r[0] = c.strength;
        calcParams(r);
        EXPECT_FLOAT_EQ(highnoiseLevelReduce, c.reduce);
        EXPECT_NEAR(NRsimilarityRolloff, c.rolloff, 1e-4f);
    }
}

TEST(NoiseProfile, StrengthFloorAndHighNoise) {
    // Floor: dense differences of 1/6 on average give 35 avg - 15 < 15.
    auto img = profileImage(2, 2, {{60, {1, 0, 0}}, {60, {1, 0, 0}}, {61, {1, 0, 0}}, {61, {1, 0, 0}}});
    Profile p = profile(64, 64, img);
    EXPECT_EQ(p.rc, 15);
    EXPECT_FLOAT_EQ(p.rec[0], 15.0f);
    EXPECT_NEAR(p.rec[7], -0.114286f, 1e-6f);
    EXPECT_FLOAT_EQ(p.rec[18], 75.0f);
    EXPECT_FLOAT_EQ(p.rec[17], 100.0f);

    // Dense differences of 16/6 at means 60 and 61: strength about 100,
    // chroma retention -ns/350 - 1/14 and the highlight width clamped at 155.
    img = profileImage(2, 2, {{60, {6, 5, 5}}, {60, {6, 5, 5}}, {61, {6, 5, 5}}, {61, {6, 5, 5}}});
    p = profile(64, 64, img);
    const double avg = (16.0 / 6 / divisor(60) + 16.0 / 6 / divisor(61)) / 2;
    EXPECT_NEAR(p.rec[0], 35 * avg - 15, 1e-3);
    EXPECT_NEAR(p.rec[0], 100.0f, 0.5f);
    EXPECT_EQ(p.rc, static_cast<int>(p.rec[0]));
    EXPECT_NEAR(p.rec[7], -p.rec[0] / 350.0 - 1.0 / 14, 1e-6);
    EXPECT_NEAR(p.rec[7], -0.357143f, 2e-3f);
    EXPECT_FLOAT_EQ(p.rec[18], 155.0f);
    // The untouched entries stay as they were.
    EXPECT_FLOAT_EQ(p.rec[1], 0.2f);
    EXPECT_FLOAT_EQ(p.rec[6], 0.3f);
}

TEST(NoiseProfile, StrengthFactorScalesOnlyInsideItsRange) {
    auto img = profileImage(2, 2, {{60, {6, 5, 5}}, {60, {6, 5, 5}}, {61, {6, 5, 5}}, {61, {6, 5, 5}}});
    const float plain = profile(64, 64, img, 1.0f).rec[0];
    const struct {
        float factor, scale;
    } cases[] = {{1.5f, 2.0f}, {0.5f, 0.5f}, {0.4f, 1.0f}, {1.6f, 1.0f}, {46.0f, 1.0f}};
    for (const auto &c : cases) EXPECT_NEAR(profile(64, 64, img, c.factor).rec[0], plain * c.scale, 1e-3) << c.factor;
}

TEST(NoiseProfile, OneBlockInTheSmallerGroupAveragesTwoValues) {
    // Means 60, 61, 61: the median is 61, the low group one block: n = 1,
    // K = 2, the low block's value and the quieter high block's are averaged.
    auto img = profileImage(3, 1, {{60, {4, 4, 4}}, {61, {8, 8, 8}}, {61, {8, 8, 8}}});
    Profile p = profile(96, 32, img);
    const double avg = (2.0 / divisor(60) + 4.0 / divisor(61)) / 2;
    EXPECT_NEAR(p.rec[0], 35 * avg - 15, 1e-3);  // about 114.68
}

TEST(NoiseProfile, FailuresLeaveTheRecord) {
    const struct {
        const char *what;
        int w, h;
        std::vector<uint8_t> img;
        int rc;
    } cases[] = {
        // One retained block forms the high group alone.
        {"one retained block", 40, 40, [] {
             auto b = profileImage(1, 1, {{60, {2, 2, 2}}});
             std::vector<uint8_t> img(40 * 40 * 3, 60);
             for (int y = 0; y < 32; ++y)
                 for (int i = 0; i < 96; ++i) img[static_cast<size_t>(y) * 120 + i] = b[static_cast<size_t>(y) * 96 + i];
             return img;
         }(), -3},
        // A flat block has noise 0, mean 0 and is dropped.
        {"flat block", 40, 40, std::vector<uint8_t>(40 * 40 * 3, 90), -2},
        {"no block", 31, 200, std::vector<uint8_t>(31 * 200 * 3, 90), -2},
        // Every dense comparison clipped: the refined blocks are dropped.
        {"all refined blocks clipped", 64, 64,
         profileImage(2, 2, {{50, {}, true}, {50, {}, true}, {100, {}, true}, {100, {}, true}}), -2},
    };
    for (const auto &c : cases) {
        Profile p = profile(c.w, c.h, c.img);
        EXPECT_EQ(p.rc, c.rc) << c.what;
        float def[21];
        nr_def(def);
        def[0] = 1.0f;
        for (int i = 0; i < 21; ++i) EXPECT_EQ(p.rec[i], def[i]) << c.what << " entry " << i;
    }
}

TEST(NoiseProfile, ClippedRefinedBlocksAreDroppedFromTheAverage) {
    // The bright group's dense measure is all clipped; the strength comes
    // from the dark group alone.
    auto img = profileImage(2, 2, {{60, {6, 5, 5}}, {60, {6, 5, 5}}, {50, {}, true}, {50, {}, true}});
    Profile p = profile(64, 64, img);
    ASSERT_GT(p.rc, 0);
    EXPECT_NEAR(p.rec[0], 35 * (16.0 / 6 / divisor(60)) - 15, 1e-3);
    EXPECT_TRUE(std::isfinite(p.rec[7]));
}

TEST(NoiseProfile, DenseMeasure) {
    auto img = profileImage(1, 1, {{60, {6, 0, 3}}});
    // 5766 times the mean difference over the 576 comparisons.
    EXPECT_NEAR(recalcDeviations(0, 0, 96, 32, 0, img.data()), 5766.0f * 9.0f / 6.0f, 0.01f);
    auto clipped = profileImage(1, 1, {{50, {}, true}});
    EXPECT_LT(recalcDeviations(0, 0, 96, 32, 0, clipped.data()), 0.0f);
    // Excluded comparisons are made up for by scaling the rest.
    img[7 * 3] = 255;  // one column seam comparison of row 0 clipped
    EXPECT_NEAR(recalcDeviations(0, 0, 96, 32, 0, img.data()), 5766.0f * (9.0f * 96 - 6) / 575, 0.05f);
}

TEST(NoiseProfile, Orderings) {
    const int values[] = {5, -2, 5, 9, 0};
    int order[5];
    EXPECT_EQ(iclassement2(5, values, order), 5);
    const int expected[] = {1, 4, 0, 2, 3};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(order[i], expected[i]);
    const float f[] = {2.5f, -1.0f, 0.25f};
    EXPECT_EQ(fClassementCroissant2(3, f, order), 3.0f);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 2);
    EXPECT_EQ(order[2], 0);
    EXPECT_EQ(iclassement2(0, values, order), 0);
    EXPECT_EQ(fClassementCroissant2(-3, f, order), 0.0f);

    const int a = 1, b = 2;
    EXPECT_EQ(int_cmp(&a, &b), -1);
    EXPECT_EQ(int_cmp(&b, &a), 1);
    EXPECT_EQ(int_cmp(&a, &a), 0);
    const float x = 1.0f, y = 2.0f, nan = std::nanf("");
    EXPECT_EQ(float_cmp(&x, &y), -1);
    EXPECT_EQ(float_cmp(&y, &x), 1);
    EXPECT_EQ(float_cmp(&x, &nan), 0);
}
