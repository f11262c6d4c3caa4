// Smoothing and sharpening of one pyramid level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/noise_passes.h"
#include "adjust/noise_profile.h"

namespace {

// One pyramid level with its working planes, each holding three floats per pixel. The pixel plane
// starts at -9, a value the passes do not produce in these tests, so unwritten entries can be
// recognised. Its triple holds the smoothing share, the floor and the threshold, in that order.
struct Level {
    int w, h;
    std::vector<float> data, pixel, smoothed, guide;
    // The other planes take their size from data.size(), so data has to stay the first vector
    // declared: members are initialised in declaration order.
    Level(int w_, int h_, float grey)
        : w(w_), h(h_), data(static_cast<size_t>(w_) * h_ * 3, grey), pixel(data.size(), -9.0f),
          smoothed(data.size()), guide(data.size()) {}
    float &at(int x, int y, int c = 0) { return data[(static_cast<size_t>(y) * w + x) * 3 + c]; }
    float pd(int x, int y, int k) const { return pixel[(static_cast<size_t>(y) * w + x) * 3 + k]; }
    void setGrey(int x, int y, float v) {
        for (int c = 0; c < 3; ++c) at(x, y, c) = v;
    }
    // The region is {x begin, x end, y begin, y end} with the ends excluded. The image is changed
    // in place, so a test that needs the input must copy it first.
    int pass(int level, int threads, int region[4]) {
        return noiseReduce_set(level, w, h, region, 3, threads, pixel.data(), smoothed.data(), guide.data(),
                               data.data());
    }
};

// The passes are not handed these settings; calcParams leaves them in state shared between tests.
// Each test that relies on the defaults must call this first, since the sharpening test stores a
// different amount.
void defaultSettings() {
    float r[21];
    nr_def(r);
    calcParams(r);
}

}  // namespace

TEST(NoisePasses, FlatRegionTakesThePositionalWeights) {
    defaultSettings();
    Level l(9, 9, 100.0f);
    int region[4] = {2, 7, 2, 7};
    EXPECT_EQ(l.pass(0, 1, region), 7);
    // The factor falls with the channel sum, here 3 * 100 = 300: 1 - 300 * 0.0013071896 * 0.8 =
    // 0.686. It scales both the threshold and the floor.
    const float f = 300.0f * (-0.0013071896f * 0.8f) + 1.0f;
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 7; ++x) {
            // The share is 1 - 1 / (1 + W) for a total neighbour weight W; 11.6 gives about 0.92,
            // and no accepted neighbour gives 0.
            EXPECT_NEAR(l.pd(x, y, 0), 1.0f - 1.0f / 12.6f, 1e-6f);  // W = 11.6
            EXPECT_NEAR(l.pd(x, y, 2), level0noiseLevel * f, 1e-4f);
            EXPECT_NEAR(l.pd(x, y, 1), 0.00001f * f, 1e-9f);
            EXPECT_NEAR(l.at(x, y), 100.0f, 1e-4f);
        }
    EXPECT_EQ(l.pd(1, 1, 0), -9.0f);  // outside the region nothing is written
}

TEST(NoisePasses, PixelMovesMostOfTheWayToItsNeighbours) {
    // A small bump inside the noise threshold: 92 % of the way to the mean
    // of the neighbourhood (share 1, all weights close to positional).
    defaultSettings();
    Level l(9, 9, 100.0f);
    l.setGrey(4, 4, 100.01f);
    int region[4] = {4, 5, 4, 5};
    l.pass(0, 1, region);
    // Read from the smoothed plane, because data also goes through the sharpening step. The pixel
    // moves 0.0092 of its 0.01 distance, to about 100.0008.
    EXPECT_NEAR(l.smoothed[(4 * 9 + 4) * 3], 100.01f - 0.01f * 0.92f, 2e-4f);
}

TEST(NoisePasses, IsolatedPixelIsKept) {
    defaultSettings();
    Level l(9, 9, 50.0f);
    l.setGrey(4, 4, 250.0f);
    int region[4] = {2, 7, 2, 7};
    l.pass(0, 1, region);
    // At 200 codes from its surroundings the pixel accepts no neighbour, so its weight and share
    // are 0 and the smoothed value equals the input exactly.
    EXPECT_EQ(l.pd(4, 4, 0), 0.0f);
    EXPECT_EQ(l.smoothed[(4 * 9 + 4) * 3], 250.0f);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(l.at(4, 4, c), 250.0f, 1e-3f);
}

TEST(NoisePasses, ThresholdShrinksTowardsWhite) {
    defaultSettings();
    const struct {
        int level;
        float grey, base, floorBase;
    } cases[] = {
        {0, 255.0f, level0noiseLevel, 0.00001f}, {1, 255.0f, level1noiseLevel, 0.00002f},
        {3, 0.0f, level3noiseLevel, 0.00008f},   {7, 255.0f, level0noiseLevel, 0.00001f},  // unknown level: level 0
    };
    for (const auto &c : cases) {
        Level l(6, 6, c.grey);
        int region[4] = {2, 4, 2, 4};
        l.pass(c.level, 1, region);
        // White has the channel sum 765, and 765 * 0.0013071896 is 1, so the factor bottoms out at
        // 1 - 0.8 = 0.2. Black keeps the full base values.
        const float f = c.grey == 0.0f ? 1.0f : 0.2f;
        EXPECT_NEAR(l.pd(2, 2, 2), c.base * f, 1e-3f) << c.level;
        EXPECT_NEAR(l.pd(2, 2, 1), c.floorBase * f, 1e-9f) << c.level;
    }
}

TEST(NoisePasses, SharpeningWeightPeaksAtTheThreshold) {
    float r[21];
    nr_def(r);
    r[12] = 0.8f;  // luma amount 0.1 at level 0
    calcParams(r);
    // Centre 100, every neighbour at distance 1.25 t (weight 0) except,
    // in the first case, the east one at distance t (full weight 1).
    for (int withEast = 1; withEast >= 0; --withEast) {
        // The planes are built by hand so that sharpening runs without a smoothing pass before it.
        // Differences add up over the channels: 1 code in each of three reaches the threshold of
        // 3, and 1.25 codes reach 3.75.
        std::vector<float> sm(5 * 5 * 3, 101.25f), pd(5 * 5 * 3, 0.0f), out(5 * 5 * 3, -1.0f);
        for (int c = 0; c < 3; ++c) {
            sm[(2 * 5 + 2) * 3 + c] = 100.0f;
            if (withEast) sm[(2 * 5 + 3) * 3 + c] = 101.0f;
        }
        pd[(2 * 5 + 2) * 3] = 1.0f;      // fully smoothed
        pd[(2 * 5 + 2) * 3 + 2] = 3.0f;  // threshold
        int region[4] = {2, 3, 2, 3};
        EXPECT_EQ(sharpen_orig(0, 5, region, 3, sm.data(), pd.data(), out.data()), 3);
        // With the east neighbour the centre is pushed away from it by a tenth of the difference,
        // to 99.9. Without it the total weight is 0 and the centre must come back unchanged.
        const float expected = withEast ? 100.0f + (100.0f - 101.0f) * 0.1f : 100.0f;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[(2 * 5 + 2) * 3 + c], expected, 1e-3f) << withEast;
        EXPECT_EQ(out[0], -1.0f);
    }
}

TEST(NoisePasses, SmallLevelsAreLeftAlone) {
    defaultSettings();
    Level l(4, 7, 0.0f);
    for (size_t i = 0; i < l.data.size(); ++i) l.data[i] = static_cast<float>(i % 17);
    const auto before = l.data;
    // Two columns are kept free on each side, which leaves none of the 4: the x range 2 to 2 is
    // empty and the data must stay bit for bit the same.
    int region[4] = {2, 2, 2, 5};
    l.pass(2, 1, region);
    EXPECT_EQ(l.data, before);
}

TEST(NoisePasses, BandsSplitTheRegionRows) {
    defaultSettings();
    Level l(8, 16, 80.0f);
    int region[4] = {2, 6, 2, 13};  // 11 rows: 5 and 6
    // A complete serial pass comes first, so the smoothed and guide planes hold real contents when
    // the band functions are called directly.
    noiseReduce_set(0, l.w, l.h, region, 3, 1, l.pixel.data(), l.smoothed.data(), l.guide.data(), l.data.data());
    // Resets the marker, as the pass above has written the region. From here on a changed entry
    // shows which rows a band handled.
    std::fill(l.pixel.begin(), l.pixel.end(), -9.0f);
    // The fields are filled by position. The closing 0, 2, 0 are band 0 of 2 bands and a cleared
    // result.
    nrBandRecord rec{l.w, l.h, 3, {2, 6, 2, 13}, 0, l.data.data(), l.guide.data(), l.pixel.data(),
                     l.smoothed.data(), 0, 2, 0};
    nr_threaded(&rec);
    EXPECT_EQ(rec.result, 7);
    EXPECT_NE(l.pd(2, 6, 0), -9.0f);
    // 11 / 2 gives the first band 5 rows, 2 to 6, and it reports its end row 7. Row 7 belongs to
    // the last band, which also takes the remainder and runs through row 12.
    EXPECT_EQ(l.pd(2, 7, 0), -9.0f);
    rec.band = 1;
    nr_threaded(&rec);
    EXPECT_EQ(rec.result, 13);
    EXPECT_NE(l.pd(5, 12, 0), -9.0f);
    sharpen_threaded(&rec);
    EXPECT_EQ(rec.result, 13);
}

TEST(NoisePasses, ThreadedPassEqualsSerial) {
    defaultSettings();
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.0f, 255.0f);
    Level a(37, 29, 0.0f);
    for (float &v : a.data) v = u(rng);
    // The copy is taken before either pass, since both change their level in place.
    Level b = a;
    int region[4] = {2, 35, 2, 27};
    a.pass(1, 1, region);
    b.pass(1, 5, region);
    // Compared bit for bit: a band that read rows already altered by another would show up here
    // even if the difference were tiny.
    EXPECT_EQ(0, std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(a.pixel.data(), b.pixel.data(), a.pixel.size() * sizeof(float)));
}

TEST(NoisePasses, ColourConversionRoundTrip) {
    const float rgb[][3] = {{10, 200, 30}, {255, 255, 255}, {0, 0, 0}, {12.5f, 3.25f, 99}};
    for (const auto &p : rgb) {
        const float y = lumR * p[0] + lumG * p[1] + lumB * p[2];
        float r, g, b;
        // The colour differences are passed unscaled, blue first and then red. Green is not passed
        // and has to be recovered from the luma and the other two channels.
        YCbCrToRGB(&r, &g, &b, y, p[2] - y, p[0] - y);
        EXPECT_NEAR(r, p[0], 1e-3f);
        EXPECT_NEAR(g, p[1], 1e-3f);
        EXPECT_NEAR(b, p[2], 1e-3f);
    }
}
