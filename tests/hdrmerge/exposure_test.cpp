// Relative exposures from EXIF, brightness keys, estimation and ordering.
#include "hdrmerge/exposure.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<float> evRecord(float tn, float td, float fn, float fd, float evk, float iso) {
    return {tn, td, fn, fd, evk, iso, 0.0f};
}

TEST(GetEv, ExifFormulaAndFallbacks) {
    struct Case {
        std::vector<float> rec;
        float expected;
    };
    const Case cases[] = {
            {evRecord(1, 100, 8, 1, 0, 100), 0.32258f},
            {evRecord(1, 25, 8, 1, 0, 100), 1.29032f},
            {evRecord(0, 0, 8, 1, 2000, 100), 4.0f},     // no time: exposure value
            {evRecord(1, 100, 0, 1, 0, 100), 0.32258f},  // missing f-number: f/8
            {evRecord(1, 100, 8, 0, 0, 100), 0.32258f},
            {evRecord(1, 100, 8, 1, 0, 0), 0.32258f},  // missing ISO: 100
            {evRecord(5, 0, 8, 1, 0, 100), 0.0f},      // time over zero
            {evRecord(1, 50, 4, 1, 0, 400), 0.02f * 20.64516f * 400.0f / 16.0f},
    };
    for (const Case &c : cases) {
        std::vector<float> rec = c.rec;
        EXPECT_EQ(get_ev(1, rec.data()), 1);
        EXPECT_NEAR(rec[0], c.expected, 1e-5f * std::max(1.0f, c.expected));
    }
}

TEST(GetEv, ResultsAreWrittenByIndexNotByRecord) {
    std::vector<float> recs;
    for (float td : {100.0f, 25.0f, 400.0f}) {
        std::vector<float> r = evRecord(1, td, 8, 1, 0, 100);
        recs.insert(recs.end(), r.begin(), r.end());
    }
    EXPECT_EQ(get_ev(3, recs.data()), 1);
    EXPECT_NEAR(recs[0], 0.32258f, 1e-5f);
    EXPECT_NEAR(recs[1], 1.29032f, 1e-5f);
    EXPECT_NEAR(recs[2], 0.080645f, 1e-5f);
    // Record 1 still starts at float 7 with its own denominator.
    EXPECT_EQ(recs[8], 25.0f);
}

std::vector<uint8_t> uniform8(int w, int h, int spp, uint8_t v) {
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * spp, v);
}

TEST(MedianeImages, KeysOfUniformImages) {
    const int w = 8, h = 4;
    std::vector<uint8_t> stack;
    for (uint8_t v : {128, 0, 255, 3, 253}) {
        std::vector<uint8_t> img = uniform8(w, h, 3, v);
        stack.insert(stack.end(), img.begin(), img.end());
    }
    int keys[5];
    EXPECT_EQ(mediane_images(5, w, h, w * 3, 3, 8, stack.data(), keys), 16);
    EXPECT_EQ(keys[0], 32768);
    EXPECT_EQ(keys[1], 0);
    EXPECT_EQ(keys[2], 65791);
    // Luma of (3,3,3) is (256*3)>>8 = 3: dark, keyed by its 95 % point.
    EXPECT_EQ(keys[3], 3);
    // Luma of 253 is 253: bright, keyed by 65536 + its 17 % point.
    EXPECT_EQ(keys[4], 65536 + 253);
}

TEST(MedianeImages, SixteenBitUsesHighBytesAndOddDepthsGiveTheTopKey) {
    const int w = 4, h = 4;
    std::vector<uint16_t> img(static_cast<size_t>(w) * h * 3, 0x80FF);
    int key = -1;
    mediane_images(1, w, h, w * 3, 3, 16, img.data(), &key);
    EXPECT_EQ(key, 32768);
    mediane_images(1, w, h, w * 3, 3, 12, img.data(), &key);
    EXPECT_EQ(key, 65792);
}

TEST(MedianeImages, ChannelPositionsForFourSamples) {
    // spp 4: red 0, green 1, blue 2; sample 3 is ignored.
    const int w = 2, h = 2;
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 4, 100);
    for (size_t i = 3; i < img.size(); i += 4) img[i] = 255;
    int key = -1;
    mediane_images(1, w, h, w * 4, 4, 8, img.data(), &key);
    EXPECT_EQ(key, 100 * 256);
}

TEST(MedianeImages, KeysDoNotDependOnTheWorkerCount) {
    // Five images of 320 x 240, each a ramp at another brightness, one dark,
    // one bright: every rule of the key is used.
    const int w = 320, h = 240, n = 5;
    std::vector<unsigned char> stack(static_cast<size_t>(n) * w * h * 3);
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c)
                stack[(static_cast<size_t>(k) * w * h + i) * 3 + c] =
                        static_cast<unsigned char>(std::min(255, (i % 256) * k / 2 + (k == 4 ? 200 : 0)));
    std::vector<int> one(n), many(n);
    mediane_images(n, w, h, w * 3, 3, 8, stack.data(), one.data(), 1);
    for (int workers : {2, 4, 32}) {
        mediane_images(n, w, h, w * 3, 3, 8, stack.data(), many.data(), workers);
        EXPECT_EQ(one, many) << workers;
    }
}

TEST(MedianeImages, EveryPixelCountedWhateverTheSplit) {
    // A pixel count that no split divides evenly, and exactly one pixel
    // more than half of them dark: losing or doubling any pixel of a piece
    // moves the median to the bright bin.
    const int w = 331, h = 263, n = 3;
    const size_t P = static_cast<size_t>(w) * h;
    const size_t dark =
            static_cast<size_t>(0.5 * static_cast<double>(static_cast<float>(w) * static_cast<float>(h))) + 1;
    for (int bits : {8, 16}) {
        std::vector<unsigned char> s8(P * 3 * n);
        std::vector<uint16_t> s16(P * 3 * n);
        for (int k = 0; k < n; ++k)
            for (size_t i = 0; i < P; ++i) {
                // Image k has its dark pixels spread differently: first,
                // last, or every other one.
                const bool isDark = k == 0 ? i < dark : (k == 1 ? i >= P - dark : (i % 2 == 0 || i >= 2 * (P - dark)));
                const int v = isDark ? 100 : 200;
                for (int c = 0; c < 3; ++c) {
                    s8[(k * P + i) * 3 + c] = static_cast<unsigned char>(v);
                    s16[(k * P + i) * 3 + c] = static_cast<uint16_t>(v * 257);
                }
            }
        for (int workers : {1, 3, 8}) {
            std::vector<int> keys(n, -1);
            mediane_images(n, w, h, w * 3, 3, bits, bits == 8 ? static_cast<const void *>(s8.data()) : s16.data(),
                           keys.data(), workers);
            for (int k = 0; k < n; ++k) EXPECT_EQ(((54 + 183 + 19) * 100 >> 8) * 256, keys[k]) << bits << " " << k;
        }
    }
}

TEST(GuessEv, SpacedExposuresAroundTheMiddleImage) {
    int keys[3] = {1000, 40000, 20000};
    float ev[3] = {0, 0, 0};
    EXPECT_EQ(guess_ev(0, 3, keys, ev, 2.0f), 3);
    EXPECT_FLOAT_EQ(ev[0], 0.25f);
    EXPECT_FLOAT_EQ(ev[1], 4.0f);
    EXPECT_FLOAT_EQ(ev[2], 1.0f);
}

TEST(GuessEv, EstimatedFromMedians) {
    int keys[2] = {32768, 16384};
    float ev[2] = {0, 0};
    EXPECT_EQ(guess_ev(0, 2, keys, ev, 0.0f), 2);
    EXPECT_FLOAT_EQ(ev[1], 1.0f);
    EXPECT_NEAR(std::log2(ev[0]), 1.885714f, 1e-5f);
    EXPECT_NEAR(ev[0], 3.6954f, 1e-3f);
}

TEST(GuessEv, NeighbouringBrightSourcesShareTheirExposure) {
    int keys[3] = {65600, 65700, 30000};
    float ev[3] = {0, 0, 0};
    guess_ev(0, 3, keys, ev, 0.0f);
    // Order by key: 1, 0, 2; the middle (source 0) is 1, both capped keys
    // equal, so source 1 gets the same exposure.
    EXPECT_FLOAT_EQ(ev[0], 1.0f);
    EXPECT_FLOAT_EQ(ev[1], 1.0f);
    EXPECT_LT(ev[2], 1.0f);
}

TEST(GuessEv, NonPositiveKeysAreRaisedAndOtherModesReportByPosition) {
    int keys[3] = {0, 256 * 100, -5};
    float ev[3] = {0, 0, 0};
    EXPECT_EQ(guess_ev(1, 3, keys, ev, 0.0f), 3);
    // Sources by descending key: 1, then 0 and 2 (both raised to 1).
    EXPECT_EQ(keys[0], 1);
    EXPECT_EQ(keys[1], 0);
    EXPECT_EQ(keys[2], 2);
    EXPECT_EQ(ev[1], 0.0f);
    EXPECT_EQ(ev[2], 0.0f);  // equal keys: no step
    EXPECT_EQ(ev[0], std::round(ev[0]));
    EXPECT_GT(ev[0], 0.0f);
}

TEST(GuessEv, CountEdges) {
    int key = 500;
    float ev = 7.0f;
    EXPECT_EQ(guess_ev(0, 0, &key, &ev, 2.0f), 0);
    EXPECT_EQ(ev, 7.0f);
    EXPECT_EQ(guess_ev(0, 1, &key, &ev, 2.0f), 1);
    EXPECT_EQ(ev, 1.0f);
    int order = -1;
    EXPECT_EQ(fClassementCroissant(1, &ev, &order), 1);
    EXPECT_EQ(order, 0);
}

TEST(FClassementCroissant, OrdersAscendingWithTies) {
    struct Case {
        std::vector<float> values;
        std::vector<int> order;
    };
    const Case cases[] = {
            {{2.0f, 0.5f, 2.0f, 1.0f}, {1, 3, 2, 0}},
            {{-1e9f, -1e9f, 3.0f}, {1, 0, 2}},
            {{NAN, 1.0f, NAN}, {2, 0, 1}},
            {{0.25f, 4.0f, 1.0f}, {0, 2, 1}},
    };
    for (const Case &c : cases) {
        std::vector<int> order(c.values.size(), -1);
        EXPECT_EQ(fClassementCroissant(static_cast<int>(c.values.size()), c.values.data(), order.data()),
                  static_cast<int>(c.values.size()));
        EXPECT_EQ(order, c.order);
    }
}

TEST(FClassementCroissant, BaseImageIsTheMiddleOfTheAscendingOrder) {
    // Exposures from a five-frame spaced estimate: the base image at
    // position count/2 of the ascending order is the exposure-1 source.
    int keys[5] = {60000, 2000, 30000, 10000, 45000};
    float ev[5];
    guess_ev(0, 5, keys, ev, 1.0f);
    int order[5];
    fClassementCroissant(5, ev, order);
    EXPECT_EQ(order[5 / 2], 2);
    EXPECT_FLOAT_EQ(ev[order[5 / 2]], 1.0f);
    for (int i = 1; i < 5; ++i) EXPECT_LT(ev[order[i - 1]], ev[order[i]]);
}

TEST(RempliPenteExposition, BreakpointsAndTail) {
    std::vector<float> t(65536, -1.0f);
    EXPECT_EQ(rempliPenteExposition(t.data()), 13);
    EXPECT_FLOAT_EQ(t[0], 0.4f);
    EXPECT_FLOAT_EQ(t[40 << 8], 0.5f);
    EXPECT_FLOAT_EQ(t[110 << 8], 1.333f);
    EXPECT_NEAR(t[145 << 8], (1.333f + 0.1f) / 2, 1e-5f);
    EXPECT_FLOAT_EQ(t[200 << 8], 0.0f);
    EXPECT_EQ(t[65280], 0.0f);
    EXPECT_EQ(t[65281], -1.0f);  // left as it was
}

TEST(NewBadGuessEv, TracesAndKeepsUnroundedExponents) {
    int keys[2] = {32768, 16384};
    float ev[2] = {0, 0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(new_bad_guess_ev(1, 2, keys, ev, 0.0f), 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("guess_ev before found: 0\n"), std::string::npos);
    EXPECT_NE(out.find("guess_ev before EV=0\n"), std::string::npos);
    EXPECT_NE(out.find("moy3=24576\n"), std::string::npos);
    EXPECT_NE(out.find("guess_evkm3 k=1\n"), std::string::npos);
    EXPECT_EQ(keys[0], 0);
    EXPECT_NEAR(ev[0], 1.885714f, 1e-5f);
    EXPECT_EQ(ev[1], 0.0f);
}

}  // namespace
