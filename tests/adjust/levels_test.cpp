// Levels, exposure, raw enhancement and the L*a*b* conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/levels.h"

namespace {

// Runs the levels adjustment on a one-row 8-bit image of grey pixels.
std::vector<uint8_t> levelsOnGreys(const std::vector<int> &greys, float gIn, float black, float white, float gOut,
                                   int workers = 1) {
    std::vector<uint8_t> src;
    for (int g : greys)
        for (int c = 0; c < 3; ++c) src.push_back(static_cast<uint8_t>(g));
    std::vector<uint8_t> dst(src.size(), 7);
    const int w = static_cast<int>(greys.size());
    EXPECT_EQ(adjustImageLevels(workers, w, 1, 3, 0, 0, gIn, black, white, gOut, 100.0f, w * 3, w * 3, 8, 8, src.data(),
                                dst.data()),
              1);
    return dst;
}

TEST(AdjustImageLevels, TableEntriesOfKnownSettings) {
    // Output gamma 2 without stretching: entry i = sqrt(256 i).
    auto out = levelsOnGreys({0, 64, 255, 16}, 1.0f, 0.0f, 100.0f, 2.0f);
    EXPECT_EQ(out[3], 128);
    EXPECT_EQ(out[6], 255);  // 255.5 clamped
    EXPECT_EQ(out[9], 64);
    // Black 20 %: black point 51; the rest stretched to 0..255.
    out = levelsOnGreys({50, 51, 153, 255}, 1.0f, 20.0f, 100.0f, 1.0f);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[6], static_cast<int>(256.0f * (102.0f / 204.0f) + 0.5f));
    // Identity settings keep every code.
    std::vector<int> all;
    for (int i = 0; i < 256; ++i) all.push_back(i);
    out = levelsOnGreys(all, 1.0f, 0.0f, 100.0f, 1.0f);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(out[static_cast<size_t>(i * 3)], i);
}

TEST(AdjustImageLevels, ChannelOrderDepthAndSaturation) {
    // 16-bit red-first source to 8-bit blue-first destination, in place of a
    // separate buffer: high byte of the rounded 16-bit value.
    std::vector<uint16_t> src = {0x1280, 0x3400, 0xFFFF};
    std::vector<uint8_t> dst(3, 0);
    EXPECT_EQ(
            adjustImageLevels(1, 1, 1, 3, 0, 1, 1.0f, 0.0f, 100.0f, 1.0f, 100.0f, 3, 3, 16, 8, src.data(), dst.data()),
            1);
    EXPECT_EQ(dst[2], 0x12);
    EXPECT_EQ(dst[1], 0x34);
    EXPECT_EQ(dst[0], 0xFF);
    // Saturation 130 pushes a saturated colour past the limits: clamped.
    std::vector<uint8_t> px = {250, 20, 10}, out(3, 0);
    adjustImageLevels(1, 1, 1, 3, 0, 0, 1.0f, 0.0f, 100.0f, 1.0f, 130.0f, 3, 3, 8, 8, px.data(), out.data());
    EXPECT_EQ(out[0], 255);
    EXPECT_LT(out[2], 10);
    // Grey stays grey at any saturation.
    px = {90, 90, 90};
    adjustImageLevels(1, 1, 1, 3, 0, 0, 1.0f, 0.0f, 100.0f, 1.0f, 130.0f, 3, 3, 8, 8, px.data(), px.data());
    EXPECT_EQ(px, (std::vector<uint8_t>{90, 90, 90}));
}

TEST(AdjustImageLevels, WorkersGiveTheSameImage) {
    const int w = 37, h = 29;
    std::vector<uint8_t> src(static_cast<size_t>(w * h * 3));
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + i / 7);
    std::vector<uint8_t> a(src.size()), b(src.size());
    adjustImageLevels(1, w, h, 3, 1, 0, 1.4f, 5.0f, 90.0f, 0.8f, 120.0f, w * 3, w * 3, 8, 8, src.data(), a.data());
    adjustImageLevels(5, w, h, 3, 1, 0, 1.4f, 5.0f, 90.0f, 0.8f, 120.0f, w * 3, w * 3, 8, 8, src.data(), b.data());
    EXPECT_EQ(a, b);
}

TEST(AdjustImageLevels, RefusesDepthPairsItCannotConvert) {
    // 8 to 16 bits widens, 12 bits is no supported depth: refused as a bad
    // format with the output untouched, never an abort.
    const struct { int in, out; } cases[] = {{8, 16}, {12, 8}, {16, 12}};
    for (const auto &c : cases) {
        std::vector<uint16_t> src(3, 1), dst(3, 7);
        EXPECT_EQ(-2, adjustImageLevels(1, 1, 1, 3, 0, 0, 1.0f, 0.0f, 100.0f, 1.0f, 100.0f, 3, 3, c.in, c.out,
                                        src.data(), dst.data()))
                << c.in << " -> " << c.out;
        EXPECT_EQ(std::vector<uint16_t>(3, 7), dst);
    }
}

TEST(Hsl, ScaledRoundTrip) {
    struct Case {
        int max;
        float r, g, b;
    };
    for (Case c : {Case{255, 200, 40, 90}, Case{65535, 1000, 60000, 30000}, Case{255, 77, 77, 77}}) {
        const float rgb[3] = {c.r, c.g, c.b};
        float hsl[3], back[3];
        rgb2hsl(c.max, rgb, hsl);
        hsl2rgb(c.max, hsl, back);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], rgb[i], c.max * 1e-5) << c.max;
    }
    const float grey[3] = {0.0f, 0.0f, 0.4f};
    float out[3];
    hsl2rgb(255, grey, out);
    EXPECT_FLOAT_EQ(out[0], 0.4f * 255);
    EXPECT_FLOAT_EQ(out[2], 0.4f * 255);
}

TEST(Lab, RoundTripAndWhite) {
    const float rgb[3] = {0.2f, 0.5f, 0.8f};
    float lab[3], back[3];
    rgb2Lab(1, rgb, nullptr, nullptr, lab);
    Lab2rgb(1, lab, back, 0, nullptr, nullptr);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], rgb[c], 2e-4);
    const float white[3] = {1, 1, 1};
    rgb2Lab(1, white, nullptr, nullptr, lab);
    EXPECT_NEAR(lab[0], 100.0f, 0.02f);
    EXPECT_NEAR(lab[1], 0.0f, 0.05f);
    EXPECT_NEAR(lab[2], 0.0f, 0.05f);
    // Mode 0 reads the linear values through the caller's table.
    float table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f;
    const int codes[3] = {51, 127, 204};
    float lab0[3], lab1[3];
    const float lin[3] = {table[51], table[127], table[204]};
    rgb2Lab(0, nullptr, table, codes, lab0);
    rgb2Lab(1, lin, nullptr, nullptr, lab1);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lab0[c], lab1[c]);
}

TEST(Lab, CodeLookupClampsTheIndex) {
    int32_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = 1000 + i;
    int32_t codes[3];
    // Black gives index 0 (a slightly negative value rounds to 0 as well).
    const float black[3] = {0, 0, 0};
    Lab2rgb(0, black, nullptr, 255, table, codes);
    EXPECT_EQ(codes[0], 1000);
    // Deep blue: red far below 0 clamps to index 0, blue above 1 to 255.
    const float blue[3] = {40.0f, 80.0f, -150.0f};
    float lin[3];
    Lab2rgb(1, blue, lin, 0, nullptr, nullptr);
    ASSERT_LT(lin[0], 0.0f);
    ASSERT_GT(lin[2], 1.0f);
    Lab2rgb(0, blue, nullptr, 255, table, codes);
    EXPECT_EQ(codes[0], 1000);
    EXPECT_EQ(codes[2], 1255);
    // Index = trunc(v * 255 + 0.5).
    const float grey[3] = {50.0f, 0.0f, 0.0f};
    Lab2rgb(1, grey, lin, 0, nullptr, nullptr);
    Lab2rgb(0, grey, nullptr, 255, table, codes);
    EXPECT_EQ(codes[1], 1000 + static_cast<int>(lin[1] * 255.0f + 0.5f));
}

TEST(AdjustImageExposure, CapsLightnessAndSpillsOverflow) {
    float table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f;
    // A grey with L about 80 brightened by 2^0.5 saturates at white.
    std::vector<uint8_t> src = {146, 146, 146, 60, 60, 60}, dst(6, 0);
    float lab[3];
    const float g[3] = {table[146], table[146], table[146]};
    rgb2Lab(1, g, nullptr, nullptr, lab);
    ASSERT_NEAR(lab[0], 80.0f, 1.5f);
    exposureBand band{};
    band.range = {0, 0, 0, 1};
    band.factor = std::sqrt(2.0);
    band.width = 2;
    band.bpsIn = band.bpsOut = 8;
    band.spp = 3;
    band.srcRowStride = band.dstRowStride = 6;
    band.table = table;
    band.src = src.data();
    band.dst = dst.data();
    adjustImageExposure_tile(&band);
    for (int c = 0; c < 3; ++c) EXPECT_GE(dst[static_cast<size_t>(c)], 254);
    EXPECT_GT(dst[3], 60);
    EXPECT_EQ(dst[3], dst[4]);
    // Rows outside the band are not touched.
    std::vector<uint8_t> two(12, 9), out2(12, 0);
    band.src = two.data();
    band.dst = out2.data();
    band.range = {0, 0, 1, 2};
    adjustImageExposure_tile(&band);
    EXPECT_EQ(out2[0], 0);
    EXPECT_NE(out2[6], 0);
}

TEST(EnhanceRaw, GammaOneIsNearIdentityAndGammaTwoLifts) {
    const int w = 16, h = 9;
    std::vector<uint8_t> img(static_cast<size_t>(w * h * 3));
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 53) % 256);
    auto ident = img;
    EXPECT_EQ(enhanceRawConvertedImage(1, w, h, w * 3, 8, ident.data(), 1.0f, 1.0f), w * 3);
    for (size_t i = 0; i < img.size(); ++i) EXPECT_NEAR(ident[i], img[i], 2) << i;
    auto lifted = img, lifted4 = img;
    enhanceRawConvertedImage(1, w, h, w * 3, 8, lifted.data(), 1.0f, 2.0f);
    enhanceRawConvertedImage(4, w, h, w * 3, 8, lifted4.data(), 1.0f, 2.0f);
    EXPECT_EQ(lifted, lifted4);
    // A mid grey gets brighter; white stays white.
    std::vector<uint8_t> px = {100, 100, 100, 255, 255, 255};
    enhanceRawConvertedImage(1, 2, 1, 6, 8, px.data(), 0.0f, 2.0f);
    EXPECT_GT(px[0], 120);
    EXPECT_EQ(px[3], 255);
    std::vector<uint16_t> px16 = {30000, 30000, 30000};
    EXPECT_EQ(enhanceRawConvertedImage(1, 1, 1, 3, 16, px16.data(), 0.0f, 2.2f), 3);
    EXPECT_GT(px16[0], 35000);
    EXPECT_EQ(enhanceRawConvertedImage(1, 1, 1, 3, 12, px16.data(), 0.0f, 2.2f), -1);
}

}  // namespace
