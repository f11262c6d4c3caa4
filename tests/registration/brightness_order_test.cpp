// Brightness order and mean luminance of the exposures of a bracket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "registration/brightness_order.h"

namespace {
// Interleaved samples with every pixel alike, so an exposure's mean equals the luma of one pixel.
// The list must hold at least spp values.
std::vector<uint8_t> flat8(int pixels, int spp, std::vector<int> values) {
    std::vector<uint8_t> v;
    for (int i = 0; i < pixels; ++i)
        for (int s = 0; s < spp; ++s) v.push_back(static_cast<uint8_t>(values[s]));
    return v;
}
}  // namespace

TEST(BrightnessOrderTest, OrdersBrightestFirstWithMeans) {
    // Three 2 x 2 exposures of grey 50, 200 and 120.
    std::vector<uint8_t> b;
    for (int g : {50, 200, 120}) {
        const auto e = flat8(4, 3, {g, g, g});
        // The exposures lie back to back in one buffer, in index order.
        b.insert(b.end(), e.begin(), e.end());
    }
    float means[3];
    int32_t order[3];
    EXPECT_EQ(classementImages(3, 2, 2, 3, 8, b.data(), means, order), 3);
    // The order maps rank to exposure: 200 is exposure 1 and comes first. The means below stay
    // indexed by exposure, not by rank.
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 2);
    EXPECT_EQ(order[2], 0);
    // (54 + 183 + 19) g >> 8 = g.
    EXPECT_FLOAT_EQ(means[0], 50.0f);
    EXPECT_FLOAT_EQ(means[1], 200.0f);
    EXPECT_FLOAT_EQ(means[2], 120.0f);
}

TEST(BrightnessOrderTest, EdgeCases) {
    float means[4];
    int32_t order[4] = {-7, -7, -7, -7};
    // Count below 1 writes nothing.
    EXPECT_EQ(classementImages(0, 2, 2, 3, 8, nullptr, means, order), 0);
    // The -7 put in beforehand shows that the array was left alone.
    EXPECT_EQ(order[0], -7);
    // One exposure.
    auto one = flat8(4, 3, {10, 20, 30});
    EXPECT_EQ(classementImages(1, 2, 2, 3, 8, one.data(), means, order), 1);
    EXPECT_EQ(order[0], 0);
    // 540 + 3660 + 570 is 4770, and shifting by 8 drops the fraction of 18.6, leaving 18.
    EXPECT_FLOAT_EQ(means[0], static_cast<float>((54 * 10 + 183 * 20 + 19 * 30) >> 8));
    // Equal sums keep their index order, for any count.
    std::vector<uint8_t> same;
    for (int e = 0; e < 4; ++e) {
        // Only exposure 2 differs: (54 * 90 + 202 * 40) >> 8 is 50 against 40, so it leads, and
        // the tied 0, 1 and 3 follow in that order.
        const auto x = flat8(4, 3, {e == 2 ? 90 : 40, 40, 40});
        same.insert(same.end(), x.begin(), x.end());
    }
    classementImages(4, 2, 2, 3, 8, same.data(), means, order);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 1);
    EXPECT_EQ(order[3], 3);
    // The fourth sample does not enter the luma.
    std::vector<uint8_t> rgba;
    for (int a : {0, 255}) {
        const auto x = flat8(4, 4, {100, 100, 100, a});
        rgba.insert(rgba.end(), x.begin(), x.end());
    }
    classementImages(2, 2, 2, 4, 8, rgba.data(), means, order);
    EXPECT_FLOAT_EQ(means[0], means[1]);
    EXPECT_EQ(order[0], 0);
}

TEST(BrightnessOrderTest, SixteenBitsAndOtherDepths) {
    // Samples that differ only in the low byte give equal sums.
    std::vector<uint16_t> b = {0x4000, 0x4000, 0x4000, 0x40ff, 0x40ff, 0x40ff};
    float means[2];
    int32_t order[2];
    classementImages(2, 1, 1, 3, 16, b.data(), means, order);
    // Only the high byte counts: 0x40 is 64, so 16-bit means are on the 8-bit scale.
    EXPECT_FLOAT_EQ(means[0], 64.0f);
    EXPECT_FLOAT_EQ(means[1], 64.0f);
    EXPECT_EQ(order[0], 0);
    std::vector<uint16_t> c = {0x1000, 0x1000, 0x1000, 0x9000, 0x9000, 0x9000};
    classementImages(2, 1, 1, 3, 16, c.data(), means, order);
    EXPECT_EQ(order[0], 1);
    // Other depths: sums and means of 0.
    std::vector<uint8_t> d(24, 200);
    classementImages(2, 2, 2, 3, 12, d.data(), means, order);
    EXPECT_EQ(means[0], 0.0f);
    EXPECT_EQ(means[1], 0.0f);
    // qsort's comparator: larger sum first.
    struct Rec {
        // The fields must keep the layout the comparator reads, index first and then sum.
        int64_t index, sum;
    } recs[3] = {{0, 5}, {1, 9}, {2, 1}};
    std::qsort(recs, 3, sizeof(Rec), classementCompareSums);
    EXPECT_EQ(recs[0].index, 1);
    EXPECT_EQ(recs[2].index, 2);
}

TEST(BrightnessOrderTest, WorkerCountDoesNotChangeTheResult) {
    // Neither 97 nor 61 is a multiple of 8, so eight workers cannot get equal shares of columns,
    // rows or pixels.
    std::vector<uint8_t> b(3 * 97 * 61 * 3);
    // A multiplicative hash of the index gives scattered bytes that are the same on every run.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    float m1[3], m8[3];
    int32_t o1[3], o8[3];
    classementImagesWorkers(3, 97, 61, 3, 8, b.data(), m1, o1, 1);
    classementImagesWorkers(3, 97, 61, 3, 8, b.data(), m8, o8, 8);
    for (int k = 0; k < 3; ++k) {
        // Compared exactly rather than within a tolerance, so even a rounding difference caused by
        // the split would show.
        EXPECT_EQ(m1[k], m8[k]);
        EXPECT_EQ(o1[k], o8[k]);
    }
}
