// Average and Auto on small fixtures whose results are worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fusion/fusion.h"
#include "fusion_blend_fixture.h"
#include "plane_fixture.h"
#include "tonemap/tonemap.h"

using namespace fusionfix;

TEST(Average, MeansTruncatedAndScaledPerDepth) {
    float settings[TMPARAM_COUNT] = {};
    // Two 2x1 RGB sources.
    const uint8_t src8[] = {10, 20, 31, 255, 0, 1, /* image 2 */ 11, 21, 30, 254, 1, 2};
    std::vector<uint8_t> out8(6, 0);
    EXPECT_EQ(moyenne(1, settings, nullptr, 2, src8, out8.data(), makeDims(2, 1, 3, 8, 8)), 1);
    EXPECT_EQ(out8, (std::vector<uint8_t>{10, 20, 30, 254, 0, 1}));

    // 8-bit sources into a 16-bit result: mean shifted left by 8.
    std::vector<uint16_t> out16(6, 0);
    moyenne(1, settings, nullptr, 2, src8, out16.data(), makeDims(2, 1, 3, 8, 16));
    EXPECT_EQ(out16, (std::vector<uint16_t>{2560, 5120, 7680, 65024, 0, 256}));

    // 16-bit sources into an 8-bit result: mean shifted right by 8.
    const uint16_t src16[] = {1000, 65535, 512, 300, 400, 500, /**/ 1001, 65535, 0, 300, 400, 500};
    std::vector<uint8_t> o(6, 0);
    moyenne(1, settings, nullptr, 2, src16, o.data(), makeDims(2, 1, 3, 16, 8));
    EXPECT_EQ(o, (std::vector<uint8_t>{3, 255, 1, 1, 1, 1}));
}

TEST(Average, ChannelOrderFlagAndUnwrittenSamples) {
    float settings[TMPARAM_COUNT] = {};
    const uint8_t src[] = {1, 2, 3, 4};  // one RGBA pixel, one source
    uint8_t out[4] = {9, 9, 9, 77};
    moyenne(1, settings, nullptr, 1, src, out, makeDims(1, 1, 4, 8, 8, 1));
    // Roles: first 0, middle 1, last 3; with the flag first and last swap.
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 9);  // not a role position: untouched
    EXPECT_EQ(out[3], 1);

    uint8_t rgb[3] = {};
    const uint8_t s3[] = {5, 6, 7};
    moyenne(1, settings, nullptr, 1, s3, rgb, makeDims(1, 1, 3, 8, 8, 1));
    EXPECT_EQ(rgb[0], 7);
    EXPECT_EQ(rgb[2], 5);
    EXPECT_EQ(moyenne(1, settings, nullptr, 1, s3, rgb, makeDims(1, 0, 3, 8, 8)), 0);
}

// The rows are shared out over the workers: any count gives the same bytes,
// for every pair of depths and with rows longer than the pixels (rowOut).
TEST(Average, SameBytesForAnyWorkerCount) {
    float settings[TMPARAM_COUNT] = {};
    const int w = 37, h = 61, spp = 3, n = 3;
    std::vector<uint16_t> src16(static_cast<size_t>(w) * h * spp * n);
    uint32_t seed = 12345;
    for (uint16_t &v : src16) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint16_t>(seed >> 16);
    }
    std::vector<uint8_t> src8(src16.size());
    for (size_t i = 0; i < src8.size(); ++i) src8[i] = static_cast<uint8_t>(src16[i] >> 3);
    for (int bitsIn : {8, 16})
        for (int bitsOut : {8, 16}) {
            const void *src = bitsIn == 8 ? static_cast<const void *>(src8.data()) : src16.data();
            dimParam d = makeDims(w, h, spp, bitsIn, bitsOut);
            d.rowOut = w * spp + 5;
            const size_t bytes = static_cast<size_t>(d.rowOut) * h * (bitsOut / 8);
            std::vector<uint8_t> one(bytes, 0xA5);
            EXPECT_EQ(moyenne(1, settings, nullptr, n, src, one.data(), d), h);
            for (int workers : {3, 8}) {
                std::vector<uint8_t> many(bytes, 0xA5);
                EXPECT_EQ(moyenne(workers, settings, nullptr, n, src, many.data(), d), h);
                EXPECT_EQ(many, one) << bitsIn << " to " << bitsOut << " bits, " << workers << " workers";
            }
        }
}

TEST(Auto, ThreePixelRowWorkedByHand) {
    // One source, 3 x 1: black, white, grey 100. Masks 255, 0, 155; R = 6
    // covers the row, so every column gets (255 + 0 + 155) / 3 = 136.
    uint8_t src[] = {0, 0, 0, 255, 255, 255, 100, 100, 100};
    std::vector<uint8_t> scratch(6, 0);
    std::vector<uint8_t> out(9, 0);
    EXPECT_EQ(hsauto(1, 3, 1, 9, 0, 8, 8, 3, scratch.data(), src, out.data()), 1);
    // x = 100, g = 136, k = 119: ((255 - (155*119 >> 8)) * 100 + (100*136 >> 8) * 155) >> 8 = 103
    // x = 255: (255 * 255) >> 8 = 254.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 254, 254, 254, 103, 103, 103}));
    EXPECT_EQ(scratch[0], 136);
    EXPECT_EQ(scratch[2], 136);
}

TEST(Auto, SixteenBitAndSingleChannel) {
    // Single channel: plain mean, the mask still written (into the bracket
    // buffer when no scratch is given).
    uint8_t grey[] = {10, 20, 30, 40, /**/ 20, 20, 30, 41};
    uint8_t out[4] = {};
    hsauto(2, 4, 1, 4, 0, 8, 8, 1, nullptr, grey, out);
    EXPECT_EQ(out[0], 15);
    EXPECT_EQ(out[3], 40);
    EXPECT_EQ(grey[0], 255 - 15);  // mask byte over the first source

    // 16-bit sources: 16-bit output whatever the output bits say; mid grey
    // in a mid-grey neighbourhood stays near itself.
    std::vector<uint16_t> s16(3 * 3, 32768);
    std::vector<uint8_t> scratch(6);
    std::vector<uint16_t> o16(9, 0);
    hsauto(1, 3, 1, 9, 0, 16, 8, 3, scratch.data(), s16.data(), o16.data());
    // mask = 255 - ((256*32768) >> 16) = 127, k = 128:
    // ((255 - ((32767*128) >> 16)) * 32768 + ((32768*127) >> 16) * 32767) >> 8
    //   = (192 * 32768 + 63 * 32767) >> 8 = 32639
    EXPECT_EQ(o16[0], 32639);
    EXPECT_EQ(o16[8], 32639);
}

TEST(HsAuto, TheSameBytesForAnyWorkerCountWithAndWithoutScratch) {
    // Large enough for the blur and the blend to be shared out; 8 and 16
    // bits, and the mask in the bracket buffer itself (no scratch).
    const int n = 3, w = 420, h = 300, spp = 3;
    const size_t samples = static_cast<size_t>(w) * h * spp * n;
    for (int bits : {8, 16}) {
        std::vector<uint16_t> source(samples);
        uint32_t seed = 7;
        for (uint16_t &v : source) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<uint16_t>(bits == 8 ? (seed >> 24) : (seed >> 16));
        }
        auto run = [&](int workers, bool withScratch) {
            std::vector<uint8_t> bracket(samples * (bits / 8));
            if (bits == 8)
                for (size_t i = 0; i < samples; ++i) bracket[i] = static_cast<uint8_t>(source[i]);
            else
                std::memcpy(bracket.data(), source.data(), samples * 2);
            std::vector<uint8_t> scratch(withScratch ? static_cast<size_t>(w) * h * 2 : 0);
            std::vector<uint8_t> out(static_cast<size_t>(w) * h * spp * 2, 0);
            EXPECT_EQ(h, hsauto(n, w, h, w * spp, 0, bits, 8, spp, withScratch ? scratch.data() : nullptr,
                                bracket.data(), out.data(), workers));
            return out;
        };
        for (bool withScratch : {true, false}) {
            const std::vector<uint8_t> one = run(1, withScratch);
            for (int workers : {3, 8})
                EXPECT_TRUE(one == run(workers, withScratch))
                        << bits << " bits, scratch " << withScratch << ", " << workers << " workers";
        }
    }
}
