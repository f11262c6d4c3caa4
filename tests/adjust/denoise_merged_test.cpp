// Noise reduction of the merged image: strength table, statistics, the
// chroma and luminance passes, black pixels and small images.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/denoise_merged.h"
#include "rgbe_fixture.h"

namespace {

constexpr int kW = 128, kH = 64;

// Luminance of column x: a ramp over 14 stops.
double rampLuminance(int x) { return std::exp2(-6.0 + 14.0 * x / kW); }

// The ramp with shot-like noise (relative noise growing in the dark) in
// luminance and in each channel, and a warm colour.
std::vector<uint8_t> scene(unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 1.0f);
    return vztest::makeRgbe(kW, kH, [&](int x, int, float *c) {
        const double L = rampLuminance(x);
        const double rel = 0.5 / std::sqrt(L * 8 + 0.5);
        const double l = L * (1 + 0.5 * rel * n(rng));
        const double tint[3] = {1.2, 1.0, 0.7};
        for (int k = 0; k < 3; ++k) c[k] = std::max(1e-4f, static_cast<float>(l * (1 + rel * n(rng)) * tint[k]));
    });
}

void decodePixel(const std::vector<uint8_t> &img, int w, int x, int y, float c[3]) {
    const uint8_t *row = img.data() + 4 * static_cast<size_t>(w) * y;
    const float f = std::ldexp(1.0f, row[3 * w + x] - 136);
    for (int k = 0; k < 3; ++k) c[k] = row[k * w + x] * f;
}

// Standard deviation, over columns x0..x1 - 1 of the ramp, of the log
// luminance around the ramp and of the red chromaticity.
struct Noise {
    double logY, chroma;
};
Noise rampNoise(const std::vector<uint8_t> &img, int x0, int x1) {
    double s[2] = {0, 0}, ss[2] = {0, 0};
    int n = 0;
    for (int y = 4; y < kH - 4; ++y)
        for (int x = x0; x < x1; ++x) {
            float c[3];
            decodePixel(img, kW, x, y, c);
            const double Y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
            const double v[2] = {std::log(Y / rampLuminance(x)), c[0] / (c[0] + c[1] + c[2])};
            for (int k = 0; k < 2; ++k) {
                s[k] += v[k];
                ss[k] += v[k] * v[k];
            }
            ++n;
        }
    auto sd = [&](int k) { return std::sqrt(ss[k] / n - (s[k] / n) * (s[k] / n)); };
    return {sd(0), sd(1)};
}
Noise darkNoise(const std::vector<uint8_t> &img) { return rampNoise(img, 2, kW / 4 - 2); }

struct Outcome {
    int rc;
    std::vector<uint8_t> image, result;
};
Outcome denoise(int strength, const std::vector<uint8_t> &src, int w = kW, int h = kH, int bits = 32) {
    Outcome o{0, src, std::vector<uint8_t>(src.size(), 0)};
    o.rc = denoise1(strength, w, h, 4 * w, 3, bits, o.image.data(), o.result.data());
    return o;
}

}  // namespace

TEST(DenoiseMerged, StrengthSelectsThePasses) {
    const auto src = scene();
    const Outcome base = denoise(0, src);
    ASSERT_EQ(base.rc, kH);
    // Both passes ran: the image holds the chroma result, the result the
    // luminance result.
    EXPECT_NE(base.image, src);
    EXPECT_NE(base.result, base.image);
    for (int s : {49, 100, 151, -5, 1000}) {
        const Outcome o = denoise(s, src);
        EXPECT_EQ(o.result, base.result) << s;
        EXPECT_EQ(o.image, base.image) << s;
    }
    // 101..150: stronger blended chroma and adaptive luminance thresholds.
    for (int s : {101, 150}) EXPECT_NE(denoise(s, src).result, base.result) << s;
    // 50..99: chroma only, the image is left as it was.
    for (int s : {50, 99}) {
        const Outcome o = denoise(s, src);
        EXPECT_EQ(o.rc, kH);
        EXPECT_EQ(o.image, src) << s;
        EXPECT_NE(o.result, src) << s;
    }
    // The stronger the chroma factor, the quieter the dark chroma.
    EXPECT_LT(darkNoise(denoise(99, src).result).chroma, darkNoise(denoise(50, src).result).chroma);
}

TEST(DenoiseMerged, DarkNoiseDropsAndBrightAreasStay) {
    const auto src = scene(2);
    const Noise before = darkNoise(src);
    for (int s : {0, 150}) {
        const Outcome o = denoise(s, src);
        ASSERT_EQ(o.rc, kH);
        const Noise after = darkNoise(o.result);
        EXPECT_LT(after.chroma, 0.3 * before.chroma) << s;
        EXPECT_LT(after.logY, 0.8 * before.logY) << s;
        // The default keeps the brightest quarter, the adaptive thresholds
        // of the stronger setting smooth it a little, never sharpen it.
        const Noise brightBefore = rampNoise(src, 3 * kW / 4, kW), brightAfter = rampNoise(o.result, 3 * kW / 4, kW);
        EXPECT_LE(brightAfter.logY, brightBefore.logY * 1.05) << s;
        if (s != 0) continue;
        for (int y = 0; y < kH; y += 3)
            for (int x = 3 * kW / 4; x < kW; ++x) {
                float a[3], b[3];
                decodePixel(src, kW, x, y, a);
                decodePixel(o.result, kW, x, y, b);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], a[k], 0.02 * a[k]) << x << "," << y;
            }
    }
}

TEST(DenoiseMerged, BlackPixelsStayBlack) {
    auto src = scene(3);
    // A black square far from the borders and a few black dots.
    auto black = [&](int x, int y) {
        uint8_t *row = src.data() + 4 * static_cast<size_t>(kW) * y;
        for (int k = 0; k < 4; ++k) row[k * kW + x] = 0;
    };
    for (int y = 20; y < 44; ++y)
        for (int x = 10; x < 40; ++x) black(x, y);
    black(60, 5);
    black(70, 50);
    for (int s : {0, 120, 60}) {
        const Outcome o = denoise(s, src);
        ASSERT_EQ(o.rc, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool wasBlack = src[4 * static_cast<size_t>(kW) * y + 3 * kW + x] == 0;
                if (!wasBlack) continue;
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(o.result[4 * static_cast<size_t>(kW) * y + k * kW + x], 0) << s << " " << x << "," << y;
            }
    }
}

TEST(DenoiseMerged, RefusedAndUntouched) {
    const struct {
        const char *what;
        std::vector<uint8_t> img;
        int w, h, bits, rc;
    } cases[] = {
        {"uniform bright", vztest::makeRgbe(40, 40, [](int, int, float *c) { c[0] = c[1] = c[2] = 5.0f; }), 40, 40, 32, -3},
        {"uniform dark", vztest::makeRgbe(40, 40, [](int, int, float *c) { c[0] = 0.1f, c[1] = 0.2f, c[2] = 0.05f; }), 40,
         40, 32, -3},
        {"all black", std::vector<uint8_t>(4 * 40 * 40, 0), 40, 40, 32, -3},
        {"16 bits", scene(), kW, kH, 16, -2},
        {"31 wide", vztest::greyLogRamp(31, 40, -3, 3), 31, 40, 32, 0},
        {"31 high", vztest::greyLogRamp(50, 31, -3, 3), 50, 31, 32, 0},
    };
    for (const auto &c : cases) {
        const Outcome o = denoise(0, c.img, c.w, c.h, c.bits);
        EXPECT_EQ(o.rc, c.rc) << c.what;
        EXPECT_EQ(o.image, c.img) << c.what;
        EXPECT_EQ(o.result, std::vector<uint8_t>(c.img.size(), 0)) << c.what;
    }
}

TEST(DenoiseMerged, ChromaPassKeepsBrightPixelsBytes) {
    // With lo below every channel sum each pixel keeps its channels; the
    // re-encoding gives back the same bytes when the largest mantissa is
    // at least 128 and renormalises smaller ones.
    std::vector<uint8_t> img(4 * 40 * 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            uint8_t *row = img.data() + 160 * y;
            const bool low = (x + y) % 3 == 0;
            row[x] = low ? 60 : static_cast<uint8_t>(128 + x);
            row[40 + x] = low ? 30 : static_cast<uint8_t>(100 + y);
            row[80 + x] = low ? 10 : 50;
            row[120 + x] = 130;
        }
    std::vector<float> work(5 * 40 * 40);
    std::vector<uint8_t> out(img.size());
    EXPECT_EQ(denoise_chroma(0, 40, 40, 160, 3, 32, 0.4f, 1e-6f, 1e-5f, work.data(), img.data(), out.data()), 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint8_t *a = img.data() + 160 * y, *b = out.data() + 160 * y;
            if ((x + y) % 3 == 0) {
                // 60, 30, 10 at 2^-6: doubled twice, exponent lowered by 2.
                EXPECT_EQ(b[x], 240);
                EXPECT_EQ(b[40 + x], 120);
                EXPECT_EQ(b[80 + x], 40);
                EXPECT_EQ(b[120 + x], 128);
            } else {
                for (int k = 0; k < 4; ++k) EXPECT_EQ(b[40 * k + x], a[40 * k + x]) << x << "," << y;
            }
        }
    // Bits other than 32: nothing done.
    std::vector<uint8_t> untouched(img.size(), 9);
    EXPECT_EQ(denoise_chroma(0, 40, 40, 160, 3, 16, 0.4f, 1.0f, 2.0f, work.data(), img.data(), untouched.data()), 0);
    EXPECT_EQ(untouched[0], 9);
    EXPECT_EQ(denoise_lumin(0, 40, 40, 160, 3, 16, 0, 0, 0, 1, work.data(), img.data(), untouched.data()), -2);
}

TEST(DenoiseMerged, AdaptiveThresholdsNeverSharpen) {
    // Bright details above the 99 % point: the adaptive threshold would
    // turn negative there; it stops at 0, so the details come back as they
    // were.
    const auto src = vztest::makeRgbe(64, 64, [](int x, int y, float *c) {
        const float v = 100.0f * (1.0f + 0.05f * ((x * 7 + y * 3) % 5));
        c[0] = c[1] = c[2] = v;
    });
    std::vector<float> work(5 * 64 * 64);
    std::vector<uint8_t> out(src.size());
    // y2 < y3 < y4 all below log(100).
    EXPECT_EQ(denoise_lumin(1, 64, 64, 256, 3, 32, 1.0f, 2.0f, 3.0f, 5.0f, work.data(), src.data(), out.data()), 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            float a[3], b[3];
            decodePixel(src, 64, x, y, a);
            decodePixel(out, 64, x, y, b);
            EXPECT_NEAR(b[1], a[1], 0.01f * a[1]) << x << "," << y;
        }
}

TEST(DenoiseMerged, StatisticsOfTheLitPixels) {
    // A quarter of the pixels grey 1, half grey 2, a quarter grey 4.
    auto grey = [](int x, int, float *c) {
        const float v = x % 4 == 0 ? 1.0f : x % 4 == 3 ? 4.0f : 2.0f;
        c[0] = c[1] = c[2] = v;
    };
    const auto img = vztest::makeRgbe(40, 40, grey);
    float stats[6];
    const float k = 0.0013333333f;
    ASSERT_EQ(hdr_stats(0, 40, 40, 160, 3, 32, k, img.data(), stats), 1);
    const double l2 = std::log(2.0), l3 = std::log(3.0);
    EXPECT_NEAR(stats[3], l2, 1e-3);                 // median of log Y
    EXPECT_NEAR(stats[4], 2 * l2, 1e-3);             // 99 % point
    EXPECT_NEAR(stats[2], l2 / 2, 1e-3);             // (1 % point + median) / 2
    EXPECT_NEAR(stats[0], l3 + l2 * 0.75, 1e-3);     // median a quarter towards the 1 % point
    EXPECT_NEAR(stats[1], l3 + l2 * 1.5, 1e-3);      // half-way to the 99 % point
    EXPECT_NEAR(stats[5], l2 * 2 * k * 2 * l2, 1e-5);  // (99 % - median) 2k range

    // Black pixels take no part: a black border changes nothing.
    const auto framed = vztest::makeRgbe(48, 48, [&](int x, int y, float *c) {
        if (x < 4 || y < 4 || x >= 44 || y >= 44)
            c[0] = c[1] = c[2] = 0.0f;
        else
            grey(x - 4, y - 4, c);
    });
    float framedStats[6];
    ASSERT_EQ(hdr_stats(0, 48, 48, 192, 3, 32, k, framed.data(), framedStats), 1);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(framedStats[i], stats[i]) << i;
}

TEST(DenoiseMerged, LineSmoothingAndColourHelpers) {
    const float in[6] = {1, 2, 3, 4, 5, 6};
    float out[6];
    smooth_line(out, in, 1, 6, 2);
    const float expected[6] = {3 + 3 + 2, 2 + 4 + 4, 1 + 5 + 6, 2 + 6 + 8, 3 + 5 + 10, 4 + 4 + 12};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
    // Strided input, as for a column.
    float column[12];
    for (int i = 0; i < 6; ++i) {
        column[2 * i] = in[i];
        column[2 * i + 1] = -1.0f;
    }
    smooth_line(out, column, 2, 6, 2);
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;

    const int hist[4] = {0, 3, 0, 5};
    for (float f : {0.0f, 0.3f, 0.5f, 0.99f}) EXPECT_EQ(percentileD(8, 4, hist, f), percentile(8, 4, hist, f));

    const float rgb[3] = {0.25f, 0.5f, 0.125f};
    float ybr[3], back[3];
    EXPECT_EQ(rgb2ybr(rgb, ybr), 1);
    EXPECT_NEAR(ybr[0], 0.299f * 0.25f + 0.587f * 0.5f + 0.114f * 0.125f, 1e-6f);
    EXPECT_EQ(ybr2rgb(ybr, back), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], rgb[k], 1e-4f);
    const float negative[3] = {0.1f, 0.5f, -0.5f};
    ybr2rgb(negative, back);
    EXPECT_EQ(back[0], 0.0f);  // 0.1 - 0.701 limited at 0
}
