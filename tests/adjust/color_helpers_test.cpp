// Colour and statistics helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/hsl_hsv.h"

namespace {

// Entry i holds 2^(i - 128 + bias): with bias -8 entry 136 is 2^0 and entry 128 is 2^-8. Powers of
// two are exact in float, hence the exact comparisons.
TEST(ExpLut, BiasShiftsTheExponent) {
    float t[256];
    EXPECT_EQ(exp_lut(t, -8), 256);
    EXPECT_EQ(t[136], 1.0f);
    EXPECT_EQ(t[128], 1.0f / 256.0f);
    exp_lut(t, 0);
    EXPECT_EQ(t[128], 1.0f);
    EXPECT_EQ(t[129], 2.0f);
}

// Chromaticity divides out the brightness, so the expected values hold whatever Y is scaled to.
// The sum must not be 0.
float chromaX(const float *xyz) {
    return xyz[0] / (xyz[0] + xyz[1] + xyz[2]);
}
float chromaY(const float *xyz) {
    return xyz[1] / (xyz[0] + xyz[1] + xyz[2]);
}

// At 6500 K the sum is 0.95017 + 1 + 1.08765 = 3.03782, which gives x = 0.31278 and y = 0.32918.
TEST(Kelvin2XYZ, DaylightLocus) {
    float xyz[3] = {0, 0, 0};
    kelvin2XYZ(6500, xyz);
    EXPECT_NEAR(xyz[0], 0.95017f, 2e-5);
    EXPECT_EQ(xyz[1], 1.0f);
    EXPECT_NEAR(xyz[2], 1.08765f, 2e-5);
    EXPECT_NEAR(chromaX(xyz), 0.31278f, 1e-5);
    EXPECT_NEAR(chromaY(xyz), 0.32918f, 1e-5);

    // 7000 K is on the lower formula, 7001 K on the upper one.
    struct Case {
        int k;
        double x;
    } cases[] = {
            {7000, (-4.607e9 / 343e9 + 2.9678e6 / 49e6) + (99.11 / 7000 + 0.244063)},
            {7001, (-2.0064e9 / (7001.0 * 7001 * 7001) + 1.9018e6 / (7001.0 * 7001)) + (247.48 / 7001 + 0.23704)},
            {4000, 0.382344},
            {10000, 0.2787996},
    };
    // 4000 K and 10000 K put the same two polynomials to the test away from their border, where
    // they nearly meet at about 0.3053.
    for (const auto &c : cases) {
        kelvin2XYZ(c.k, xyz);
        EXPECT_NEAR(chromaX(xyz), c.x, 2e-4) << c.k;
    }
}

// Hue is a fraction of a full turn, so magenta at 300 degrees is 5/6. Black and grey have no hue
// and must come out with hue and saturation 0.
TEST(HsvHsl, HueOfPrimariesAndGreys) {
    struct Case {
        float rgb[3];
        float h, s, v;
    } cases[] = {
            {{1, 0, 0}, 0.0f, 1.0f, 1.0f},        {{1, 0, 1}, 5.0f / 6.0f, 1.0f, 1.0f},
            {{0, 1, 0}, 1.0f / 3.0f, 1.0f, 1.0f}, {{0, 0, 1}, 2.0f / 3.0f, 1.0f, 1.0f},
            {{0, 0, 0}, 0.0f, 0.0f, 0.0f},        {{0.4f, 0.4f, 0.4f}, 0.0f, 0.0f, 0.4f},
    };
    for (const auto &c : cases) {
        // Filled with 9 so that an entry left unwritten for black or grey shows up.
        float hsv[3] = {9, 9, 9};
        EXPECT_EQ(rgb2hsv_norm(c.rgb, hsv), 1);
        EXPECT_NEAR(hsv[0], c.h, 1e-6);
        EXPECT_NEAR(hsv[1], c.s, 1e-6);
        EXPECT_EQ(hsv[2], c.v);
    }
}

TEST(HsvHsl, HsvToRgbEdges) {
    // Three different values, so that a swapped or partly written result is noticed as well.
    float rgb[3] = {7, 8, 9};
    const float hueOne[3] = {1.0f, 0.5f, 0.5f};
    hsv2rgb_norm(hueOne, rgb);  // outside the six sectors: untouched
    EXPECT_EQ(rgb[0], 7);
    EXPECT_EQ(rgb[1], 8);
    EXPECT_EQ(rgb[2], 9);
    // With saturation 0 the value goes to all three channels whatever the hue, here 0.3.
    const float grey[3] = {0.3f, 0.0f, 0.6f};
    hsv2rgb_norm(grey, rgb);
    EXPECT_EQ(rgb[0], 0.6f);
    EXPECT_EQ(rgb[1], 0.6f);
    EXPECT_EQ(rgb[2], 0.6f);
    const float red[3] = {0.0f, 1.0f, 1.0f};
    hsv2rgb_norm(red, rgb);
    EXPECT_EQ(rgb[0], 1.0f);
    EXPECT_EQ(rgb[1], 0.0f);
    EXPECT_EQ(rgb[2], 0.0f);
}

TEST(HsvHsl, RoundTripsToFloatPrecision) {
    // The triples make each channel the largest in turn, tie red with green for the maximum, and
    // include a grey and white. White is the edge case for HSL, where the usual divisor 2 - max -
    // min becomes 0.
    const float triples[][3] = {{0.2f, 0.5f, 0.9f}, {0.9f, 0.1f, 0.3f},    {0.7f, 0.7f, 0.2f}, {0.05f, 0.8f, 0.06f},
                                {1, 1, 1},          {0.25f, 0.25f, 0.25f}, {0.6f, 0.3f, 0.95f}};
    for (const auto &t : triples) {
        float hsl[3], back[3], hsv[3], back2[3];
        rgb2hsl_norm(t, hsl);
        hsl2rgb_norm(hsl, back);
        rgb2hsv_norm(t, hsv);
        hsv2rgb_norm(hsv, back2);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(back[c], t[c], 2e-6) << c;
            EXPECT_NEAR(back2[c], t[c], 2e-6) << c;
        }
    }
}

// The length is 1.5 x width x height, with a half counted up: one pixel gives 2.
TEST(PyramLen2, CountsOneAndAHalfImages) {
    EXPECT_EQ(pyram_len2(1000, 1000), 1500000u);
    EXPECT_EQ(pyram_len2(1, 1), 2u);
    EXPECT_EQ(pyram_len2(5000, 5000), 37500000u);
    // Beyond 2^31 pixels the count must not wrap.
    EXPECT_GT(pyram_len2(60000, 60000), 5000000000ull);
    EXPECT_EQ(pyram_len2(0, 10), 0u);
}

// The result is the first bin whose running count exceeds the target, the total times the fraction
// with its decimals dropped. When no bin does, the bin count comes back, as for the all-zero
// histogram.
TEST(Percentile, TargetsAndEmptyHistograms) {
    const int zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(percentile(10, 4, zeros, 0.5f), 4);
    const int h1[4] = {0, 0, 3, 1};
    // Target 0 still needs a count above 0, so the two empty bins are passed over.
    EXPECT_EQ(percentile(4, 4, h1, 0.0f), 2);
    const int h2[4] = {2, 0, 3, 1};
    EXPECT_EQ(percentile(6, 4, h2, 0.0f), 0);
    EXPECT_EQ(percentile(6, 4, h2, 0.5f), 2);  // target 3
    // The running counts are 2, 2, 5, 6. Bin 2 only equals the target of 5, so the answer is bin
    // 3.
    EXPECT_EQ(percentile(6, 4, h2, 0.9f), 3);  // target 5
    EXPECT_EQ(percentile(6, 0, h2, 0.9f), 0);
}

TEST(LogHisto, RangeAndOutliers) {
    int h[4] = {0, 0, 0, 0};
    const float v[5] = {-5.0f, 0.0f, 0.5f, 1.0f, 9.0f};
    // Equal limits leave no range to scale by: the call returns -1 and must leave the bins at
    // zero, which the next call then counts into.
    EXPECT_EQ(log_histo(5, 4, v, h, 1.0f, 1.0f), -1);
    EXPECT_EQ(h[0] + h[1] + h[2] + h[3], 0);
    // Values scale by (4 - 1) / (hi - lo) = 3, and outliers go into the end bins instead of being
    // dropped, so all five values are counted.
    EXPECT_EQ(log_histo(5, 4, v, h, 0.0f, 1.0f), 1);
    EXPECT_EQ(h[0], 2);  // -5 below lo, and 0
    EXPECT_EQ(h[1], 1);  // 0.5 x 3 = 1.5
    EXPECT_EQ(h[3], 2);  // 1 and 9 above hi
}

TEST(LogMinMaxMoy, FloatLayouts) {
    // One float per pixel, all below 1: the maximum is the image's own
    // (negative) maximum, not luminance 1.
    std::vector<float> grey(100 * 50);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = 0.01f + 0.9f * static_cast<float>(i) / grey.size();
    // The array is input and output: entry 0 brings 32 and entry 1 the floats per pixel, and both
    // are overwritten with the minimum and maximum log luminance. It must therefore be set up anew
    // for each call. The -7 shows whether entry 5 was written.
    float st[6] = {32, 1, 0, 0, 0, -7};
    EXPECT_EQ(logMinMaxMoy(100, 50, nullptr, grey.data(), st), 50);
    EXPECT_NEAR(st[0], std::log(0.01f), 1e-4);
    // The last pixel has i = 4999, so the brightest value is about 0.9098 and its log about -0.09.
    EXPECT_NEAR(st[1], std::log(0.01f + 0.9f * 4999 / 5000), 1e-5);
    EXPECT_LT(st[3], 0.0f);
    EXPECT_LE(st[4], st[1]);
    EXPECT_NE(st[5], -7.0f);

    // A constant image darker than 1 has min = max like a bright one.
    std::vector<float> dark(20, 0.25f);
    float sd[6] = {32, 1, 0, 0, 0, -7};
    logMinMaxMoy(5, 4, nullptr, dark.data(), sd);
    EXPECT_EQ(sd[0], sd[1]);
    EXPECT_EQ(sd[5], -7.0f);

    // Every counted pixel at one luminance of at least 1: no histogram range,
    // the percentiles stay at mean and max and entry 5 is untouched.
    std::vector<float> rgb(30 * 3, 2.0f);
    rgb[0] = rgb[1] = rgb[2] = 0.0f;  // skipped: luminance 0
    float st3[6] = {32, 3, 0, 0, 0, -7};
    EXPECT_EQ(logMinMaxMoy(10, 3, nullptr, rgb.data(), st3), 3);
    EXPECT_NEAR(st3[0], std::log(2.0f), 1e-6);
    EXPECT_EQ(st3[0], st3[1]);
    EXPECT_EQ(st3[3], st3[2]);
    EXPECT_EQ(st3[4], st3[1]);
    EXPECT_EQ(st3[5], -7.0f);
}

TEST(LogMinMaxMoy, WorkersGiveTheSameStatistics) {
    // Planar RGBE rows with black (exponent 0) and zero-luminance pixels
    // among the counted ones: the skipped pixels must stay skipped and the
    // sample spacing must count them, whatever the worker count.
    const int w = 420, h = 300;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *row = img.data() + static_cast<size_t>(y) * 4 * w;
            row[x] = static_cast<uint8_t>((x * 7 + y) % 256);
            row[w + x] = static_cast<uint8_t>((x + y * 3) % 256);
            row[2 * w + x] = static_cast<uint8_t>((x * y) % 256);
            row[3 * w + x] = static_cast<uint8_t>((x + y) % 17 == 0 ? 0 : 120 + (x + 2 * y) % 20);
        }
    float table[256];
    exp_lut(table, -8);
    // Left at zero, unlike the float cases: here the pixels are RGBE bytes and the table supplies
    // the scale for each exponent.
    float one[6] = {}, many[6] = {};
    logMinMaxMoy(w, h, table, img.data(), one, 1);
    for (int workers : {4, 32}) {
        // Cleared each round, so results of the previous worker count cannot pass for new ones.
        std::fill(many, many + 6, 0.0f);
        logMinMaxMoy(w, h, table, img.data(), many, workers);
        // Compared exactly, so splitting the rows among workers may not change even the rounding
        // of the sums.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(one[i], many[i]) << workers << " entry " << i;
    }
}

// With an even spread, the point at fraction f is -4 + 8f: 0.995 gives 3.96, and entry 5 is the
// one-third point, about -1.33.
TEST(LogMinMaxMoy, PercentilesOfAKnownSpread) {
    // Log luminance spread evenly over [-4, 4]: median near 0, 99.5 % near 3.96.
    const int w = 400, h = 100;
    std::vector<float> px(w * h);
    for (int i = 0; i < w * h; ++i) px[i] = std::exp(-4.0f + 8.0f * static_cast<float>(i) / (w * h - 1));
    float st[6] = {32, 1, 0, 0, 0, 0};
    logMinMaxMoy(w, h, nullptr, px.data(), st);
    EXPECT_NEAR(st[0], -4.0f, 1e-4);
    EXPECT_NEAR(st[1], 4.0f, 1e-4);
    EXPECT_NEAR(st[2], 0.0f, 1e-3);
    EXPECT_NEAR(st[3], 0.0f, 0.01);
    EXPECT_NEAR(st[4], 3.96f, 0.01);
    EXPECT_NEAR(st[5], -4.0f + 8.0f / 3.0f, 0.01);
}

TEST(LogMinMaxMoy, RgbeRowsAndEmptyImage) {
    // Planar RGBE rows: exponent 0 pixels are skipped.
    float table[256];
    exp_lut(table, -8);
    const int w = 4;
    unsigned char row[4 * w] = {};
    for (int x = 0; x < w; ++x) {
        row[x] = row[w + x] = row[2 * w + x] = 128;  // 128 x 2^(e - 136)
        row[3 * w + x] = x == 0 ? 0 : 129;           // 128 x 2^-7 = 1.0
    }
    float st[6] = {0, 0, 0, 0, 0, -7};
    EXPECT_EQ(logMinMaxMoy(w, 1, table, row, st), 1);
    // The three lit pixels have luminance 1 and log 0. Counting the skipped one would pull the
    // minimum and mean well below 0.
    EXPECT_NEAR(st[0], 0.0f, 1e-6);
    EXPECT_NEAR(st[2], 0.0f, 1e-6);

    // With no rows the null image is not read. The minimum comes back as 1e11, the maximum, mean
    // and both percentiles as 0, and entry 5 keeps its marker.
    float e[6] = {32, 1, 5, 5, 5, -7};
    EXPECT_EQ(logMinMaxMoy(10, 0, nullptr, nullptr, e), 0);
    EXPECT_EQ(e[0], 1e11f);
    EXPECT_EQ(e[1], 0.0f);
    EXPECT_EQ(e[2], 0.0f);
    EXPECT_EQ(e[3], 0.0f);
    EXPECT_EQ(e[4], 0.0f);
    EXPECT_EQ(e[5], -7.0f);
}

}  // namespace
