// Post-adjustments: sharpening, saturation by hue and the contrast curve.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/adjust_library.h"
#include "adjust/gaussian_blur.h"
#include "adjust/post_adjust.h"
#include "plane_fixture.h"

namespace {

using vztest::randomImage;

// Maps each 16-bit value to itself, so where post_adj gets this table, a changed sample comes from
// sharpening or the hue table, not from contrast.
std::vector<uint16_t> identityTable() {
    std::vector<uint16_t> t(65536);
    for (int i = 0; i < 65536; ++i) t[i] = static_cast<uint16_t>(i);
    return t;
}

// The neutral curve is pinned as it is, not as an exact identity: more than 60000 entries are one
// below their index, and the last is 65534. A test that expects unchanged samples cannot use it.
TEST(ContrastLut, NeutralIsNearlyTheIdentity) {
    const float zero[4] = {0, 0, 0, 0};
    std::vector<int32_t> t(65536);
    EXPECT_EQ(get_contrast_lut(zero, t.data()), 0);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[65535], 65534);
    int minusOne = 0;
    for (int i = 1; i < 65536; ++i) minusOne += t[i] == i - 1;
    EXPECT_GT(minusOne, 60000);
}

TEST(ContrastLut, ShadowsPullTheLowPoint) {
    // Shadows 0.5: control points (0.08, 0.01), (0.5, 0.5), (0.75, 0.75).
    const float c[4] = {0, 0, 0.5f, 0};
    std::vector<int32_t> t(65536);
    get_contrast_lut(c, t.data());
    EXPECT_NEAR(t[static_cast<int>(0.08 * 65535)], 0.01 * 65535, 3);
    EXPECT_NEAR(t[32767], 32767, 3);
    EXPECT_NEAR(t[static_cast<int>(0.75 * 65535)], 0.75 * 65535, 3);
    for (int i = 1; i < 65536; ++i) ASSERT_GE(t[i], t[i - 1]) << i;
}

TEST(ContrastLut, LargeValuesSaturateInsteadOfWrapping) {
    const float c[4] = {3, 4, 3, 2};
    std::vector<int32_t> t(65536);
    get_contrast_lut(c, t.data());
    // The curve has 32-bit entries but post_adj takes a 16-bit table, so an entry outside 0 to
    // 65535 would change value when narrowed: 65536 would become 0.
    for (int i = 0; i < 65536; ++i) {
        ASSERT_GE(t[i], 0) << i;
        ASSERT_LE(t[i], 65535) << i;
    }
    // A wrapped value would drop from near the top to near the bottom.
    for (int i = 1; i < 65536; ++i) ASSERT_LT(std::abs(t[i] - t[i - 1]), 30000) << i;
}

TEST(Spline, MonotoneThroughItsPoints) {
    const float x[5] = {0, 0.2f, 0.5f, 0.55f, 1};
    // The points at 0.2 and 0.5 share y = 0.5. A nonzero slope at either end of that stretch would
    // push the curve above or below 0.5 between them, which is why both inner slopes must be
    // exactly 0.
    const float y[5] = {0, 0.5f, 0.5f, 0.9f, 1};
    float m[5];
    monotone_cubic_spline(x, y, m, 5);
    EXPECT_EQ(m[1], 0.0f);  // flat interval
    EXPECT_EQ(m[2], 0.0f);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(cubic_interpolate(x[k], x, y, m, 5), y[k], 1e-6);
    float prev = -1;
    for (int i = 0; i <= 1000; ++i) {
        const float v = cubic_interpolate(i / 1000.0f, x, y, m, 5);
        ASSERT_GE(v, prev - 1e-6f) << i;
        prev = v;
    }
    EXPECT_EQ(lerp(2, 4, 0.25f), 2.5f);
}

// An 8-bit image whose HSL bytes are given directly: the pixels that the
// post-adjustment rebuilds then stand out from the black image samples.
struct HslFixture {
    int w = 9, h = 9;
    std::vector<uint8_t> hsl, image;
    HslFixture(uint8_t l) : hsl(9 * 9 * 3), image(9 * 9 * 3, 0) {
        for (int i = 0; i < w * h; ++i) {
            hsl[3 * i] = 20;
            hsl[3 * i + 1] = 100;
            hsl[3 * i + 2] = l;
        }
    }
};

// The threshold 2.9 counts as 2 and the comparison is strict: a difference of 2 keeps the pixel, 3
// rebuilds it. Rounding up to 3 would fail the second case, an inclusive test against 2 the first.
TEST(PostAdj, ThresholdCountsOnlyItsIntegerPart) {
    const int centre = 4 * 9 + 4;
    const float zeroHue[360] = {};
    const auto table = identityTable();
    // Find centre lightness values whose blur difference is exactly 2 and 3.
    for (int wantDiff : {2, 3}) {
        int chosen = -1;
        // Raising the centre also raises its own blurred value, so the difference grows more
        // slowly than l - 100 and has to be searched for.
        for (int l = 100; l < 140 && chosen < 0; ++l) {
            HslFixture f(100);
            f.hsl[3 * centre + 2] = static_cast<uint8_t>(l);
            std::vector<uint8_t> light(81), blurred(81);
            for (int i = 0; i < 81; ++i) light[i] = f.hsl[3 * i + 2];
            // This has to be the same blur that post_adj applies for the sharpening radius below,
            // or the difference measured here is not the one compared with the threshold.
            bm_downtower(2, 9, 9, 1, 8, 0, light.data(), blurred.data());
            if (l - blurred[centre] == wantDiff) chosen = l;
        }
        // Without a hit, chosen stays -1 and the cast below would turn it into lightness 255, so
        // the test stops here.
        ASSERT_GE(chosen, 0);
        HslFixture f(100);
        f.hsl[3 * centre + 2] = static_cast<uint8_t>(chosen);
        const float sharpen[3] = {2.0f, 1.0f, 2.9f};  // blur radius 2
        post_adj(1, 9, 9, 3, 0, 27, 8, table.data(), zeroHue, sharpen, f.hsl.data(), f.image.data());
        const bool rebuilt = f.image[3 * centre] || f.image[3 * centre + 1] || f.image[3 * centre + 2];
        EXPECT_EQ(rebuilt, wantDiff == 3) << "difference " << wantDiff;
    }
}

TEST(PostAdj, UnchangedPixelsKeepTheirSamples) {
    // 16-bit image, HSL from the image, threshold too high for most pixels.
    const int w = 20, h = 12, spp = 3;
    auto img = randomImage<uint16_t>(static_cast<size_t>(w) * h * spp, 4);
    std::vector<uint8_t> hsl(static_cast<size_t>(w) * h * 3);
    get_hsl(1, w, h, spp, 0, w * spp, 16, img.data(), hsl.data());
    const auto before = img;
    const float zeroHue[360] = {};
    const auto table = identityTable();
    // Lightness is a byte, so no difference can exceed 255 and no pixel qualifies. Rebuilding a
    // pixel from 8-bit HSL would lose low bits of its 16-bit samples, which the comparison would
    // reveal.
    const float sharpen[3] = {2.0f, 1.0f, 255.0f};
    EXPECT_EQ(post_adj(1, w, h, spp, 0, w * spp, 16, table.data(), zeroHue, sharpen, hsl.data(), img.data()), h);
    EXPECT_EQ(img, before);

    // Sharpening one pixel leaves the exact samples of its neighbours.
    hsl[3 * (5 * w + 5) + 2] = 255;
    for (int i = 0; i < w * h; ++i)
        if (i != 5 * w + 5) hsl[3 * i + 2] = 10;
    // From lightness 10 a neighbour would need a blurred value above 210 to pass the threshold of
    // 200. The raised pixel spreads into its surroundings without lifting them that far.
    const float some[3] = {2.0f, 1.0f, 200.0f};
    post_adj(1, w, h, spp, 0, w * spp, 16, table.data(), zeroHue, some, hsl.data(), img.data());
    for (int i = 0; i < w * h; ++i) {
        if (i == 5 * w + 5) continue;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(img[3 * i + c], before[3 * i + c]) << i;
    }
}

TEST(PostAdj, RadiusZeroDoesNotSharpen) {
    // The default radius 0 must leave the image as it was, never sharpen it
    // against a black plane.
    const int w = 10, h = 8;
    auto img = randomImage<uint8_t>(static_cast<size_t>(w) * h * 3, 5);
    const auto before = img;
    const float zeroHue[360] = {};
    const auto table = identityTable();
    // A radius of 0.3 has to count as none too. With threshold 0, even a difference of 1 against a
    // wrong blur plane would be enough to rebuild a pixel.
    for (float radius : {0.0f, 0.3f}) {
        const float sharpen[3] = {2.0f, radius, 0.0f};
        EXPECT_EQ(post_adj(1, w, h, 3, 0, w * 3, 8, table.data(), zeroHue, sharpen, nullptr, img.data()), h);
        EXPECT_EQ(img, before);
    }
}

TEST(PostAdj, TableAndHueOnly) {
    // A contrast table alone maps every sample; an 8-bit image uses its high byte.
    const int w = 4, h = 3;
    auto img = randomImage<uint8_t>(static_cast<size_t>(w) * h * 4, 6);
    const auto before = img;
    std::vector<uint16_t> table(65536);
    // Inversion gives 255 - v for a byte v whether the low index byte is zero or a copy of v: 200
    // becomes index 51200 or 51400, entry 14335 or 14135, both with high byte 55.
    for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>(65535 - i);
    const float zeroHue[360] = {};
    std::vector<uint8_t> hsl(static_cast<size_t>(w) * h * 3, 0);
    post_adj(1, w, h, 4, 0, w * 4, 8, table.data(), zeroHue, nullptr, hsl.data(), img.data());
    for (size_t i = 0; i < img.size(); ++i) {
        if (i % 4 == 2)  // not one of red (0), green (1) or blue (3)
            EXPECT_EQ(img[i], before[i]);
        else
            EXPECT_EQ(img[i], 255 - before[i]);
    }

    // Saturation by hue: +100 % for red hues doubles the saturation of a red pixel.
    std::vector<uint8_t> px = {200, 100, 100};
    std::vector<uint8_t> h1(3);
    get_hsl(1, 1, 1, 3, 0, 3, 8, px.data(), h1.data());
    float hue[360] = {};
    // The pixel (200, 100, 100) has hue 0 and saturation 100/210. Doubling that at the same
    // lightness gives about (250, 50, 50); HSL bytes add rounding, so only the direction is
    // checked.
    hue[0] = 1.0f;
    const auto id = identityTable();
    post_adj(1, 1, 1, 3, 0, 3, 8, id.data(), hue, nullptr, h1.data(), px.data());
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[1], 100);
}

TEST(PostAdj, OneSamplePixelsPassTheTableOnce) {
    // Red, green and blue of a grey pixel are the same sample; the table
    // maps it once, not once per colour.
    std::vector<uint16_t> table(65536);
    // Halving exposes repeated passes: 200 gives 100 after one pass, but 25 after three.
    for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>(i / 2);
    const float zeroHue[360] = {};
    const int w = 3, h = 2;
    for (int bgr : {0, 1}) {
        std::vector<uint8_t> hsl(static_cast<size_t>(w) * h * 3, 0);
        std::vector<uint8_t> img8 = {0, 17, 128, 200, 254, 255};
        post_adj(1, w, h, 1, bgr, w, 8, table.data(), zeroHue, nullptr, hsl.data(), img8.data());
        EXPECT_EQ(img8, (std::vector<uint8_t>{0, 8, 64, 100, 127, 127}));
        std::vector<uint16_t> img16 = {0, 17, 1000, 40000, 65534, 65535};
        post_adj(1, w, h, 1, bgr, w, 16, table.data(), zeroHue, nullptr, hsl.data(), img16.data());
        EXPECT_EQ(img16, (std::vector<uint16_t>{0, 8, 500, 20000, 32767, 32767}));
    }
}

TEST(PostAdj, BadDepthAndInlineDecision) {
    std::vector<uint8_t> img(5 * 5 * 3, 9), hsl(5 * 5 * 3, 0);
    const auto before = img;
    const float sharpen[3] = {2, 1, 0};
    const auto table = identityTable();
    // A depth of 12 is refused with result 0 and no write; the image and the zeroed HSL buffer are
    // compared afterwards to prove it.
    EXPECT_EQ(post_adj(1, 5, 5, 3, 0, 15, 12, table.data(), nullptr, sharpen, hsl.data(), img.data()), 0);
    EXPECT_EQ(get_hsl_orig(5, 5, 3, 0, 15, 12, img.data(), hsl.data()), 0);
    EXPECT_EQ(img, before);
    EXPECT_EQ(hsl, std::vector<uint8_t>(75, 0));
    // Height 5 with 2 workers: one band, whose result is its end row.
    EXPECT_EQ(post_adj(2, 5, 5, 3, 0, 15, 8, table.data(), nullptr, sharpen, hsl.data(), img.data()), 5);
}

TEST(PostAdj, WritesOnlyItsOutputRows) {
    const int w = 3, rows = 6;
    auto img = randomImage<uint8_t>(static_cast<size_t>(w) * rows * 3, 8);
    const auto before = img;
    std::vector<uint8_t> hsl(static_cast<size_t>(w) * rows * 3, 0);
    std::vector<uint16_t> invert(65536);
    for (int i = 0; i < 65536; ++i) invert[i] = static_cast<uint16_t>(65535 - i);
    EXPECT_EQ(post_adj_orig(w, rows, 2, 4, 3, 0, w * 3, 8, invert.data(), nullptr, nullptr, hsl.data(), img.data()), 4);
    for (size_t i = 0; i < img.size(); ++i) {
        const size_t row = i / (w * 3);
        EXPECT_EQ(img[i], row >= 2 && row < 4 ? 255 - before[i] : before[i]) << i;
    }
    // An empty range, start 5 past end 3, returns the start row rather than the end row or an
    // error.
    EXPECT_EQ(post_adj_orig(w, rows, 5, 3, 3, 0, w * 3, 8, invert.data(), nullptr, nullptr, hsl.data(), img.data()), 5);
}

TEST(PostAdj, BandsGiveTheSameBytes) {
    float hue[360];
    for (int i = 0; i < 360; ++i) hue[i] = (i % 90) / 200.0f - 0.1f;
    const float c[4] = {0.3f, 0.1f, 0.2f, 0.4f};
    std::vector<int32_t> lut(65536);
    get_contrast_lut(c, lut.data());
    std::vector<uint16_t> table(lut.begin(), lut.end());
    const int w = 31, h = 61;
    for (int bits : {8, 16}) {
        for (float radius : {1.5f, 4.0f}) {
            const float sharpen[3] = {1.8f, radius, 1.0f};
            const size_t n = static_cast<size_t>(w) * h * 3;
            // The buffer is sized in bytes, twice the sample count at 16 bits, while the row
            // stride passed below is counted in samples, w * 3.
            auto base8 = randomImage<uint8_t>(n * (bits / 8), 11);
            // Smooth the noise a little so sharpening has edges to find.
            for (size_t i = 3 * (bits / 8); i < base8.size(); ++i)
                base8[i] = static_cast<uint8_t>((base8[i] + base8[i - 3 * (bits / 8)]) / 2);
            for (bool ownHsl : {false, true}) {
                auto ref = base8;
                std::vector<uint8_t> hsl(static_cast<size_t>(w) * h * 3);
                get_hsl(1, w, h, 3, 1, w * 3, bits, ref.data(), hsl.data());
                post_adj(1, w, h, 3, 1, w * 3, bits, table.data(), hue, sharpen, ownHsl ? nullptr : hsl.data(),
                         ref.data());
                // If the adjustment did nothing, all worker counts would agree trivially; this
                // makes sure the reference really changed.
                ASSERT_NE(ref, base8);
                // None of these counts divides 61 rows evenly, and 33 bands would average less
                // than two rows, fewer than a blur of radius 4 reaches. Sharpening must then use
                // original lightness from beyond its own band.
                for (int workers : {2, 3, 4, 7, 20, 33}) {
                    auto img = base8;
                    std::vector<uint8_t> hsl2(static_cast<size_t>(w) * h * 3);
                    EXPECT_GE(get_hsl(workers, w, h, 3, 1, w * 3, bits, img.data(), hsl2.data()), 0);
                    // When the HSL buffer was handed over, it has already been through post_adj,
                    // so this also shows that post_adj leaves the caller's HSL bytes alone.
                    EXPECT_EQ(hsl2, hsl);
                    EXPECT_GT(post_adj(workers, w, h, 3, 1, w * 3, bits, table.data(), hue, sharpen,
                                       ownHsl ? nullptr : hsl2.data(), img.data()),
                              0);
                    EXPECT_EQ(img, ref) << bits << " bits, radius " << radius << ", " << workers << " workers, own HSL "
                                        << ownHsl;
                }
            }
        }
    }
}

TEST(Preview, HistogramsAndClippingOverlay) {
    const uint8_t img[2 * 3] = {10, 20, 30, 250, 250, 250};
    int32_t histo[1024] = {};
    EXPECT_EQ(histo4preview(2, 1, 3, 0, 6, img, histo), 1);
    // The first 256 bins are brightness, followed by 256 each for red, green and blue. The weights
    // add up to 256: (540 + 3660 + 570) >> 8 = 18.
    EXPECT_EQ(histo[(54 * 10 + 183 * 20 + 19 * 30) >> 8], 1);
    EXPECT_EQ(histo[256 + 10], 1);
    EXPECT_EQ(histo[512 + 20], 1);
    EXPECT_EQ(histo[768 + 30], 1);

    uint8_t ov[8];
    std::memset(ov, 0x55, sizeof ov);
    EXPECT_EQ(markShadowsAndHighlightsClipping(2, 1, 3, 6, 0, 20, 240, 0, img, ov), 1);
    // Red-first flag 0: byte order alpha, red, green, blue.
    const uint8_t shadow[4] = {255, 0, 0, 255}, high[4] = {255, 255, 0, 0};
    EXPECT_EQ(std::memcmp(ov, shadow, 4), 0);
    EXPECT_EQ(std::memcmp(ov + 4, high, 4), 0);
    std::memset(ov, 0x55, sizeof ov);
    // Limits 5 and 255 catch neither pixel. With the flag at 1 the alpha byte moves to the end, so
    // it is read from ov[3].
    markShadowsAndHighlightsClipping(2, 1, 3, 6, 1, 5, 255, 0, img, ov);
    EXPECT_EQ(ov[3], 0);  // neither: alpha 0, colours kept
    EXPECT_EQ(ov[0], 0x55);
}

TEST(Preview, BrushSelectionTintsSelectedPixels) {
    // Two images of 2 x 1 pixels; the second is shown.
    const uint8_t bracket[12] = {1, 2, 3, 4, 5, 6, 100, 100, 100, 200, 200, 200};
    // Mask bits run from the top of the byte: 0x80 would be the first pixel, 0x40 is the second.
    const uint8_t bits = 0x40;  // second pixel selected
    uint8_t dst[6] = {};
    EXPECT_EQ(brush_selection_preview(1, 2, 2, 1, 6, 6, 3, bracket, &bits, dst), 0);
    EXPECT_EQ(dst[0], 100);
    EXPECT_EQ(dst[3], 150);
    EXPECT_EQ(dst[5], static_cast<int>(0.75f * 200 + 63.75f));
    const uint8_t bytes[2] = {0, 255};
    brush_selection_preview(0, 2, 2, 1, 6, 6, 3, bracket, bytes, dst);
    // A full byte mask gives v of about 0.25, the same strength as a set bit. The expectations
    // repeat the float formula because a tiny rounding error decides whether the cast yields 149
    // or 150.
    const float v = 255 * 0.0009803922f;
    EXPECT_EQ(dst[3], static_cast<int>((1 - v) * 200));
    EXPECT_EQ(dst[5], static_cast<int>((1 - v) * 200 + 255 * v));
}

}  // namespace
