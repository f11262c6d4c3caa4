// Brightness ranking of a bracket, overexposed and well-exposed counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hdrmerge/hdrmerge_library.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Grey RGB image of n pixels: the first `count` pixels of value a, the rest b.
Bytes twoLevels(int n, int count, unsigned char a, unsigned char b) {
    Bytes img(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i) img[3 * i] = img[3 * i + 1] = img[3 * i + 2] = i < count ? a : b;
    return img;
}

}  // namespace

TEST(BracketBrightness, RankingKeys) {
    const int w = 10, h = 10, n = w * h;
    struct Case {
        Bytes img;
        int key;
    } cases[] = {
            {twoLevels(n, n, 128, 0), 128 * 256},  // uniform grey: the median bin times 256
            {twoLevels(n, n, 0, 0), 0},            // black: the 95 % bin
            {twoLevels(n, n, 255, 0), 255 * 256},  // white: bright images get no key of their own
            {twoLevels(n, 96, 2, 200), 2},         // dark: 95 % reached at bin 2
            {twoLevels(n, 90, 1, 100), 100},       // dark median, 95 % only at bin 100
            {twoLevels(n, 49, 10, 5), 5 * 256},    // median bin 5 counts as normal
    };
    for (const Case &c : cases) {
        int key = -1, order = -1;
        EXPECT_EQ(median_rank_images(1, w, h, 3, 8, c.img.data(), &key, &order), 1);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(order, 0);
    }
    // 16-bit images by their high bytes; the luma uses samples 0, 1, 2 with
    // weights 54, 183, 19.
    std::vector<unsigned short> w16(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
        w16[3 * i] = 100 << 8;
        w16[3 * i + 1] = 50 << 8;
        w16[3 * i + 2] = 0xFF00;
    }
    int key;
    median_rank_images(1, w, h, 3, 16, w16.data(), &key, nullptr);
    EXPECT_EQ(key, ((54 * 100 + 183 * 50 + 19 * 255) >> 8) * 256);
    // Another depth: no median at all.
    median_rank_images(1, w, h, 3, 12, w16.data(), &key, nullptr);
    EXPECT_EQ(key, 65536);
    EXPECT_EQ(median_rank_images(1, w, h, 3, 8, w16.data(), nullptr, nullptr), -4);
    EXPECT_EQ(median_rank_images(0, w, h, 3, 8, w16.data(), &key, nullptr), 0);
}

TEST(BracketBrightness, RankingOrder) {
    // Keys 128*256, 0, 200*256, 128*256: descending, the first of equal keys first.
    const int w = 4, h = 4, n = w * h;
    Bytes stack;
    for (unsigned char v : {128, 0, 200, 128}) {
        const Bytes img = twoLevels(n, n, v, v);
        stack.insert(stack.end(), img.begin(), img.end());
    }
    int keys[4], order[4];
    EXPECT_EQ(median_rank_images(4, w, h, 3, 8, stack.data(), keys, order), 4);
    EXPECT_EQ(keys[0], 128 * 256);
    EXPECT_EQ(keys[1], 0);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 3);
    EXPECT_EQ(order[3], 1);
}

TEST(BracketBrightness, OverexposedAndWellExposedCounts) {
    // The same counts as the resampling module's overexposure test.
    std::mt19937 rng(1);
    for (int bps : {8, 16}) {
        for (int spp : {1, 3, 4}) {
            const int w = 13, h = 9, count = 3;
            std::vector<unsigned short> stack(static_cast<size_t>(count) * w * h * spp);
            for (auto &s : stack) s = static_cast<unsigned short>(rng() % 3 ? 65535 : rng());
            Bytes stack8(stack.size());
            for (size_t k = 0; k < stack.size(); ++k) stack8[k] = static_cast<unsigned char>(stack[k] >> 8);
            const void *data = bps == 8 ? static_cast<const void *>(stack8.data()) : stack.data();
            int a[3], b[3];
            EXPECT_EQ(overexposureLevel(count, w, h, spp, bps, data, a), count);
            test_overexposureLevel(count, w, h, spp, bps, data, b);
            for (int k = 0; k < count; ++k) {
                EXPECT_EQ(a[k], b[k]);
                EXPECT_GT(a[k], 0);
            }
        }
    }

    // Well exposed: 54 R + 183 G + 19 B strictly between low and high, in the
    // rectangle. Two 6 x 4 images with rows of 20 samples (two padding).
    const int rs = 20, h = 4;
    Bytes stack(2 * rs * h, 0);
    for (int k = 0; k < 2; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 6; ++x) {
                unsigned char *p = stack.data() + k * rs * h + y * rs + 3 * x;
                p[0] = p[1] = p[2] = static_cast<unsigned char>(k == 0 ? 10 * x : 100);  // key 256 * value
            }
    struct Case {
        int low, high;
        float x0, y0, x1, y1;
        uint64_t first, second;
    } cases[] = {
            {0, 256 * 100, 0, 0, 6, 4, 5 * 4, 0},  // values 10..50 (0 is not above 0); 100 is not below
            {0, 256 * 101, 0, 0, 6, 4, 5 * 4, 24},
            {0, 256 * 101, 1.7f, 1.2f, 4.9f, 3.9f, 3 * 2, 3 * 2},  // columns 1..3, rows 1..2
            {0, 256 * 101, -5, -5, 60, 60, 5 * 4, 24},             // clamped to the image
            {0, 256 * 101, 4, 0, 4, 4, 0, 0},                      // empty
    };
    for (const Case &c : cases) {
        uint64_t counts[2] = {99, 99};
        EXPECT_EQ(getWellExposedCount(rs, h, 2, c.low, c.high, counts, c.x0, c.y0, c.x1, c.y1, stack.data()), 2);
        EXPECT_EQ(counts[0], c.first) << c.x0 << "," << c.y0;
        EXPECT_EQ(counts[1], c.second) << c.x0 << "," << c.y0;
    }
}

TEST(TestOverexposureLevel, CountsSaturatedPixelsPerImage) {
    std::vector<uint8_t> stack = {255, 255, 255, 251, 251, 250, 0,   0,   0,   255, 255, 255,  // image 0
                                  251, 251, 251, 251, 251, 251, 251, 251, 251, 1,   2,   3};
    int counts[2] = {-1, -1};
    EXPECT_EQ(test_overexposureLevel(2, 2, 2, 3, 8, stack.data(), counts), 2);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 3);
    std::vector<uint16_t> s16 = {64001, 64001, 64001, 64000, 65535, 65535};
    test_overexposureLevel(1, 2, 1, 3, 16, s16.data(), counts);
    EXPECT_EQ(counts[0], 1);
    test_overexposureLevel(1, 2, 1, 3, 12, s16.data(), counts);
    EXPECT_EQ(counts[0], 0);
}
