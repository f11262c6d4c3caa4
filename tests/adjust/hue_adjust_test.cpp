// Colour adjustments by hue band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/adjust_library.h"
#include "adjust/hsl_hsv.h"
#include "adjust/hue_adjust.h"
#include "plane_fixture.h"

namespace {

// Returns w * h * spp bytes, each the low byte of a generator seeded by the caller, so one seed
// gives the same image on every run. The count is in bytes, not samples: a 16-bit image needs
// twice the spp. Widening w first keeps the product out of int arithmetic.
std::vector<uint8_t> randomImage8(int w, int h, int spp, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * spp);
    for (auto &v : img) v = static_cast<uint8_t>(rng() & 0xff);
    return img;
}

// The one bits argument is passed to makeDims twice, so images built here have equal values for
// both depths.
dimParam dims(int w, int h, int spp, int bits, int bgr = 0) {
    return vztest::makeDims(w, h, spp, bits, bits, bgr);
}

TEST(HasColorParam, NeutralGlobalAndBandRecords) {
    struct Case {
        int method;
        int index;
        float value;
        int expected;
    } cases[] = {
            {14, -1, 0, 0},        // all zero
            {4, 13, 5.0f / 3, 0},  // the Doze Dozozara's neutral saturation
            {4, 13, 0, 1},        {14, 13, 3, 1},  {14, 6, -2, 1}, {1, 2, 1, 1},
            {1, 13, 1, 0},  // not this method's saturation index
            {2, 12, 4, 1},  // colour temperature
            {7, 12, 4, 0},  // codes 5 to 9 skip the global test
            {7, 24, 4, 2},        {14, 33, -1, 2}, {14, 49, 1, 2}, {14, 13, NAN, 0},  // NaN counts as zero
    };
    for (const auto &c : cases) {
        tmParam rec{};
        // Under method 4 a zero at index 13 already counts as a change, so a case about another
        // index first needs the neutral 5/3 there. Cases on index 13 are exempt because they set
        // that entry themselves.
        if (c.method == 4 && c.index != 13) rec[13] = 5.0f / 3.0f;
        if (c.index >= 0) rec[c.index] = c.value;
        EXPECT_EQ(has_color_param(c.method, rec.v), c.expected) << c.method << " " << c.index;
    }
}

TEST(ColorParams, IndexesAndSameSettings) {
    EXPECT_EQ(index_is_color_param(1, 2), 1);
    EXPECT_EQ(index_is_color_param(1, 8), 1);
    EXPECT_EQ(index_is_color_param(1, 12), 1);
    EXPECT_EQ(index_is_color_param(1, 13), 0);
    EXPECT_EQ(index_is_color_param(7, 13), 0);
    EXPECT_EQ(index_is_color_param(7, 30), 1);
    tmParam a{}, b{};
    EXPECT_EQ(has_same_hdr_settings(2, a.v, b.v), 1);
    b[30] = 5;  // not in any tone list
    EXPECT_EQ(has_same_hdr_settings(2, a.v, b.v), 1);
    b[3] = 1;
    EXPECT_EQ(has_same_hdr_settings(2, a.v, b.v), 0);
    // Method 14 answers -1, neither same nor different, although the records differ at index 3. As
    // -1 is non-zero, a caller must compare with 1 instead of testing for truth.
    EXPECT_EQ(has_same_hdr_settings(14, a.v, b.v), -1);

    tmParam d{};
    d[13] = 5.0f / 3.0f;
    float s, t, br, sat[8], tmp[8], bri[8];
    EXPECT_EQ(get_color_param(4, d.v, &s, &t, &br, sat, tmp, bri), 9);
    // Saturation is reported relative to the method's neutral value, so the stored 5/3 comes back
    // as 0.
    EXPECT_NEAR(s, 0.0f, 1e-6);
}

TEST(ColorCurve, NeutralBandsAndLastEntry) {
    const float zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<float> curve(4096, 0.0f);
    EXPECT_GE(getColorAdjustmentCurve(zero, 4096, curve.data()), 0);
    // The loop stops one short because the last entry has its own rule: it is 0 where the neutral
    // level elsewhere is 0.5.
    for (int i = 0; i < 4095; ++i) ASSERT_NEAR(curve[i], 0.5f, 1e-6) << i;
    EXPECT_EQ(curve[4095], 0.0f);

    // One raised band peaks near its own hue (green at 1/3).
    const float green[8] = {0, 0, 0, 10, 0, 0, 0, 0};
    std::fill(curve.begin(), curve.end(), 0.0f);
    getColorAdjustmentCurve(green, 4096, curve.data());
    // Entry i stands for hue i / 4095, which puts green's 1/3 at entry 1365. A band value of 10
    // lifts the curve there from 0.5 to 1, while hue 0 and entry 2700 (hue 0.66) lie outside the
    // band's reach and keep the neutral level.
    EXPECT_NEAR(curve[1365], 1.0f, 0.01);
    EXPECT_NEAR(curve[0], 0.5f, 1e-6);
    EXPECT_NEAR(curve[2700], 0.5f, 1e-6);
}

TEST(ColorTables, NeutralHueTable) {
    tmParam rec{};
    std::vector<float> hue(4096 * 3), curve(4096, 0.0f);
    float s, t, b;
    EXPECT_EQ(getColorAdjustmentLUTs(14, rec.v, 4096, 8, &s, &t, &b, hue.data(), curve.data()), 0);
    EXPECT_EQ(hue[0], 1.0f);
    EXPECT_EQ(hue[1], 0.0f);
    EXPECT_EQ(hue[2], 0.0f);
    // The final entry repeats the one before it instead of holding the colour of hue 1, so the
    // loop below leaves it out.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(hue[3 * 4095 + c], hue[3 * 4094 + c]);
    for (int i : {100, 1365, 2000, 2730, 3500}) {
        // The comparison is exact, so the hue must be formed as i times the float reciprocal.
        // Writing i / 4095.0f could round differently in the last bit and fail.
        const float hsv[3] = {static_cast<float>(i) * (1.0f / 4095.0f), 1.0f, 1.0f};
        float rgb[3];
        hsv2rgb_norm(hsv, rgb);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(hue[3 * i + c], rgb[c]) << i;
    }
}

TEST(ColorTables, SaturationMultiplierIsLimitedToThree) {
    tmParam a{}, b{};
    a[13] = 20;  // factor 2: multiplier 3
    b[13] = 50;  // factor 5: multiplier 6, limited to 3
    std::vector<float> ha(4096 * 3), hb(4096 * 3), c(4096, 0.0f);
    float s, t, br;
    getColorAdjustmentLUTs(14, a.v, 4096, 8, &s, &t, &br, ha.data(), c.data());
    getColorAdjustmentLUTs(14, b.v, 4096, 8, &s, &t, &br, hb.data(), c.data());
    EXPECT_EQ(ha, hb);

    // Band curves end at 0: the last entry of a band saturation curve is grey.
    tmParam band{};
    band[24] = 3;
    std::vector<float> hc(4096 * 3);
    std::vector<float> bc(4096, 0.0f);
    band[44] = 2;
    // The result is 1 here and 0 for the neutral record above, so it tells the caller whether band
    // settings took part.
    EXPECT_EQ(getColorAdjustmentLUTs(14, band.v, 4096, 8, &s, &t, &br, hc.data(), bc.data()), 1);
    EXPECT_EQ(hc[3 * 4095], hc[3 * 4095 + 1]);
    EXPECT_EQ(hc[3 * 4095 + 1], hc[3 * 4095 + 2]);
    EXPECT_EQ(bc[4095], 0.0f);
}

TEST(ColorSpaces, MatricesInvertEachOther) {
    for (int cs = 0; cs < 3; ++cs) {
        float to[9], from[9];
        EXPECT_EQ(getRGB_to_from_XYZ(cs, to, from), 1);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                // Both matrices are row-major: row i of one meets column j of the other. Summing
                // in double keeps accumulated rounding out of the 2e-6 tolerance.
                for (int k = 0; k < 3; ++k) sum += static_cast<double>(to[3 * i + k]) * from[3 * k + j];
                EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 2e-6) << cs;
            }
    }
    float to[9], from[9];
    getRGB_to_from_XYZ(0, to, from);
    EXPECT_EQ(to[0], 0.4124564f);
    EXPECT_EQ(from[0], 3.240454f);
    EXPECT_EQ(from[1], -1.537138f);
    EXPECT_EQ(from[2], -0.4985314f);
    float keep[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7}, keep2[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    // Space 5 is outside the 0 to 2 range tested above. The sevens show that both output arrays
    // stay as they were.
    getRGB_to_from_XYZ(5, keep, keep2);
    EXPECT_EQ(keep[0], 7.0f);
    EXPECT_EQ(keep2[8], 7.0f);
}

TEST(AdjustColors, NeutralRecordLeavesTheImage) {
    auto img = randomImage8(8, 6, 3, 1);
    const auto before = img;
    tmParam rec{};
    // A neutral record returns 1 whatever the image size; this image has 6 rows. The fusion call
    // below does process the pixels and returns the row count, 6.
    EXPECT_EQ(bm_adjust_colors(2, 0, 14, rec.v, nullptr, img.data(), dims(8, 6, 3, 8)), 1);
    EXPECT_EQ(img, before);
    tmParam doze{};
    doze[13] = 5.0f / 3.0f;
    EXPECT_EQ(bm_adjust_colors(1, 0, 4, doze.v, nullptr, img.data(), dims(8, 6, 3, 8)), 1);
    EXPECT_EQ(img, before);
    // Fusion with a white clip always runs.
    tmParam fusion{};
    fusion[4] = 2;
    EXPECT_EQ(bm_adjust_colors(1, 0, 10, fusion.v, nullptr, img.data(), dims(8, 6, 3, 8)), 6);
    EXPECT_NE(img, before);
}

TEST(AdjustColors, DesaturateBrightnessAndTemperature) {
    // Saturation -10: every pixel grey at its largest channel.
    auto img = randomImage8(16, 4, 3, 2);
    const auto src = img;
    tmParam rec{};
    rec[13] = -10;
    bm_adjust_colors(1, 0, 14, rec.v, nullptr, img.data(), dims(16, 4, 3, 8));
    for (size_t p = 0; p < img.size(); p += 3) {
        // The maximum comes from the untouched copy, since img was overwritten in place.
        // Saturation v gives the multiplier 1 + v / 10, so -10 gives 0 and the pixel collapses to
        // its largest channel, within one code of rounding.
        const int mx = std::max({src[p], src[p + 1], src[p + 2]});
        EXPECT_EQ(img[p], img[p + 1]);
        EXPECT_EQ(img[p + 1], img[p + 2]);
        EXPECT_NEAR(img[p], mx, 1);
    }

    // Brightness 20 and -20: channel powers 0.5 and 2 (grey pixels).
    struct Case {
        float brightness;
        int in;
        int out;
    } cases[] = {{20, 64, 127}, {-20, 128, 64}};
    // Worked on the 0 to 1 scale: 255 * (64 / 255)^0.5 = 127.7 and 255 * (128 / 255)^2 = 64.3,
    // hence the tolerance of one code.
    for (const auto &c : cases) {
        std::vector<uint8_t> g(3, static_cast<uint8_t>(c.in));
        tmParam r{};
        r[6] = c.brightness;
        bm_adjust_colors(1, 0, 14, r.v, nullptr, g.data(), dims(1, 1, 3, 8));
        EXPECT_NEAR(g[0], c.out, 1) << c.brightness;
        EXPECT_EQ(g[0], g[2]);
    }

    // Temperature 10 (3900 K) warms a grey, -10 (9100 K) cools it.
    for (float t : {10.0f, -10.0f}) {
        std::vector<uint16_t> g(3, 30000);
        tmParam r{};
        r[12] = t;
        bm_adjust_colors(1, 0, 14, r.v, nullptr, g.data(), dims(1, 1, 3, 16));
        if (t > 0)
            EXPECT_GT(g[0], g[2] + 1000);
        else
            EXPECT_LT(g[0] + 1000, g[2]);
    }
}

TEST(AdjustColors, ChannelOrderFlag) {
    // A pure red pixel stored blue first keeps its red at the last sample.
    std::vector<uint8_t> bgr = {0, 0, 200};
    tmParam r{};
    r[6] = 1;
    // The final dims argument marks blue-first storage. Brightening is a power function, so the
    // two zero channels stay 0 and only the red sample can rise.
    bm_adjust_colors(1, 0, 14, r.v, nullptr, bgr.data(), dims(1, 1, 3, 8, 1));
    EXPECT_GT(bgr[2], 200);
    EXPECT_EQ(bgr[0], 0);
    EXPECT_EQ(bgr[1], 0);
}

TEST(AdjustColors, BandsGiveTheSameBytes) {
    tmParam rec{};
    rec[13] = 3;
    rec[12] = 2;
    rec[23] = -4;
    rec[35] = 5;
    rec[42] = 3;
    for (int bits : {8, 16}) {
        const int w = 37, h = 50;
        // Four samples per pixel, and bits / 8 doubles the byte count at 16 bits, where pairs of
        // random bytes form the samples.
        std::vector<uint8_t> base = randomImage8(w, h, 4 * (bits / 8), 7);
        dimParam d = dims(w, h, 4, bits);
        auto ref = base;
        ASSERT_EQ(bm_adjust_colors(1, 0, 14, rec.v, nullptr, ref.data(), d), h);
        for (int workers : {2, 3, 7, 16, 32, 40}) {
            auto img = base;
            // With several workers the return value depends on how the 50 rows are split, so it is
            // only checked to be positive. The bytes must match the single-worker result exactly,
            // also at 40 workers, where there is little more than one row for each.
            EXPECT_GT(bm_adjust_colors(workers, 0, 14, rec.v, nullptr, img.data(), d), 0);
            EXPECT_EQ(img, ref) << bits << " bits, " << workers << " workers";
        }
    }
}

TEST(AdjustColors, InlineOrBandsByRowsPerWorker) {
    tmParam rec{};
    rec[6] = 2;
    auto five = randomImage8(4, 5, 3, 3);
    // The return value reveals the path: 5 rows for 2 workers run inline and give the full row
    // count, while 6 rows make two bands of 3 and give 3.
    EXPECT_EQ(bm_adjust_colors(2, 0, 14, rec.v, nullptr, five.data(), dims(4, 5, 3, 8)), 5);
    auto six = randomImage8(4, 6, 3, 3);
    EXPECT_EQ(bm_adjust_colors(2, 0, 14, rec.v, nullptr, six.data(), dims(4, 6, 3, 8)), 3);
}

TEST(AdjustColors, RecordMapSelectsAndBlends) {
    std::vector<tmParam> recs(2);
    recs[0][13] = -10;  // grey
    recs[0][55] = 1;
    recs[1][6] = 10;  // brighter
    const int w = 4;
    auto src = randomImage8(w, 1, 3, 9);
    auto onlyFirst = src, onlyExtra = src;
    bm_adjust_colors(1, 0, 14, recs[0].v, nullptr, onlyFirst.data(), dims(w, 1, 3, 8));
    tmParam extraAlone = recs[1];
    // Both reference images are made without a map, so each shows one record applied alone to the
    // same source.
    bm_adjust_colors(1, 0, 14, extraAlone.v, nullptr, onlyExtra.data(), dims(w, 1, 3, 8));

    // Pixel 0: no record; 1: amount 0; 2: amount 255 (extra only); 3: half.
    const uint8_t map[2 * w] = {200, 255, 0, 0, 255, 0, 127, 7};
    auto img = src;
    // Only a pointer to the first record is passed, so recs[1] is reached by stepping past it: the
    // records must lie next to each other in memory. Each map cell is an amount followed by a
    // record label.
    bm_adjust_colors(1, 0, 14, recs[0].v, map, img.data(), dims(w, 1, 3, 8));
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(img[c], onlyFirst[c]);
        EXPECT_EQ(img[3 + c], onlyFirst[3 + c]);
        EXPECT_EQ(img[6 + c], onlyExtra[6 + c]);
        // Amount 127 gives weights 128 and 128 out of 256, applied to the finished 8-bit results
        // and truncated: 100 and 201 give 150. Label 7 is above the one extra record, and the
        // expected value still uses recs[1].
        EXPECT_EQ(img[9 + c], (onlyFirst[9 + c] * 128 + onlyExtra[9 + c] * 128) >> 8);
    }
}

}  // namespace
