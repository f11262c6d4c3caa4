// Weight planes from selection masks: first set mask wins, complement for
// the base image, box smoothing inside the border.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hdrmerge/hdrmerge.h"

TEST(GhostWeights, FirstSetMaskTakesTheWeight) {
    // Two planes of 4 pixels (bits 0..3 and 4..7 of one byte): pixel 0 both
    // set, pixel 1 only plane 1, pixel 2 neither, pixel 3 only plane 0.
    const unsigned char m[1] = {static_cast<unsigned char>(0x80 | 0x10 | 0x08 | 0x04)};
    std::vector<uint16_t> w(8, 0);
    EXPECT_EQ(1, adj1_32(4, 1, 16, 2, m, w.data()));
    EXPECT_EQ((std::vector<uint16_t>{65535, 0, 0, 65535, 0, 65535, 0, 0}), w);

    std::vector<unsigned char> w8(8, 0);
    adj1_32(4, 1, 8, 2, m, w8.data());
    EXPECT_EQ((std::vector<unsigned char>{255, 0, 0, 255, 0, 255, 0, 0}), w8);

    // Planes follow each other bit by bit: plane 1 of a 3 x 3 image starts at
    // bit 9; pixel 1 of it is bit 10, 0x20 of the second byte.
    const unsigned char m33[3] = {0, 0x20, 0};
    std::vector<uint16_t> w33(18, 0);
    adj1_32(3, 3, 16, 2, m33, w33.data());
    for (int i = 0; i < 18; ++i) EXPECT_EQ(i == 9 + 1 ? 65535 : 0, w33[i]) << i;

    EXPECT_EQ(0, adj1_32(3, 0, 16, 1, m33, w33.data()));
    std::vector<uint16_t> untouched(9, 5);
    EXPECT_EQ(3, adj1_32(3, 3, 12, 1, m33, untouched.data()));
    EXPECT_EQ(std::vector<uint16_t>(9, 5), untouched);
}

TEST(GhostWeights, BaseWeightIsTheComplement) {
    struct Case {
        int bits, count;
        std::vector<int> others;
        int want;
    };
    const Case cases[] = {
            {16, 2, {40000}, 25535}, {16, 3, {40000, 30000}, 0}, {8, 3, {200, 100}, 0},
            {8, 2, {200}, 55},       {16, 1, {}, 65535},         {8, 1, {}, 255},
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> w16(static_cast<size_t>(c.count), 0);
        std::vector<unsigned char> w8(static_cast<size_t>(c.count), 0);
        for (size_t i = 0; i < c.others.size(); ++i) {
            w16[i] = static_cast<uint16_t>(c.others[i]);
            w8[i] = static_cast<unsigned char>(c.others[i]);
        }
        if (c.bits == 16) {
            EXPECT_EQ(1, final_poids32(1, 1, 16, c.count, w16.data()));
            EXPECT_EQ(c.want, w16.back());
        } else {
            EXPECT_EQ(1, final_poids32(1, 1, 8, c.count, w8.data()));
            EXPECT_EQ(c.want, w8.back());
        }
    }
    std::vector<uint16_t> w(4, 0);
    EXPECT_EQ(0, final_poids32(2, 2, 12, 1, w.data()));
    EXPECT_EQ(0, final_poids32(0, 2, 16, 1, w.data()));
}

TEST(GhostWeights, SmoothingInsideTheBorder) {
    std::vector<unsigned char> p(9, 90), scratch(9, 0);
    p[4] = 0;
    EXPECT_EQ(2, smooth_nosubsample(1, 3, 3, 8, 0, scratch.data(), p.data()));
    EXPECT_EQ((std::vector<unsigned char>{90, 90, 90, 90, 80, 90, 90, 90, 90}), p);
    EXPECT_EQ(60, scratch[4]);  // the horizontal pass of the middle row

    std::vector<unsigned char> q(4 * 6, 3), s2(4 * 6, 0);
    q[10] = 200;
    const auto before = q;
    EXPECT_EQ(2, smooth_nosubsample(2, 4, 6, 8, 0, s2.data(), q.data()));  // width <= 2r
    EXPECT_EQ(before, q);
    std::vector<unsigned char> wide(10 * 3, 1), s3(30, 0);
    wide[15] = 250;
    const auto wideBefore = wide;
    EXPECT_EQ(8, smooth_nosubsample(2, 10, 3, 8, 0, s3.data(), wide.data()));  // height <= 2r
    EXPECT_EQ(wideBefore, wide);
    EXPECT_EQ(0, smooth_nosubsample(1, 3, 3, 12, 0, scratch.data(), p.data()));
}

// The linear-time filter equals the box filter of the definition, and two
// planes smoothed in turn are each smoothed once.
TEST(GhostWeights, SmoothingMatchesTheBoxDefinition) {
    const int W = 37, H = 23;
    const int64_t N = W * H;
    std::mt19937 rng(5);
    for (int r : {1, 3, 10}) {
        std::vector<uint16_t> planes(2 * N);
        for (auto &v : planes) v = static_cast<uint16_t>(rng() & 0xffff);
        const std::vector<uint16_t> orig = planes;
        std::vector<uint16_t> scratch(N, 0);
        smooth_nosubsample(r, W, H, 16, 0, scratch.data(), planes.data());
        smooth_nosubsample(r, W, H, 16, N, scratch.data(), planes.data());
        const float w = 1.0f / static_cast<float>(2 * r + 1);
        for (int k = 0; k < 2; ++k) {
            const uint16_t *o = orig.data() + k * N;
            std::vector<uint16_t> horiz(N, 0);
            for (int y = 0; y < H; ++y)
                for (int x = r; x < W - r; ++x) {
                    int64_t s = 0;
                    for (int d = -r; d <= r; ++d) s += o[y * W + x + d];
                    horiz[y * W + x] = static_cast<uint16_t>(static_cast<float>(s) * w);
                }
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    uint16_t want = o[y * W + x];
                    if (y >= r && y < H - r && x >= r && x < W - r) {
                        int64_t s = 0;
                        for (int d = -r; d <= r; ++d) s += horiz[(y + d) * W + x];
                        want = static_cast<uint16_t>(static_cast<float>(s) * w);
                    }
                    ASSERT_EQ(want, planes[k * N + y * W + x]) << "r " << r << " plane " << k << " " << x << "," << y;
                }
        }
    }
}
