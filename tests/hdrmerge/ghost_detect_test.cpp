// Automatic ghost detection, the 8-bit EXPAND, the planar-RGBE pixel
// converters and the small helpers of the ghost-removal module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ghost_bracket.h"
#include "hdrmerge/ghost_detect.h"

using vztest::GhostBracket;
using vztest::makeGhostBracket;

namespace {

using Bytes = std::vector<unsigned char>;

bool bitAt(const Bytes &b, int64_t i) {
    return (b[static_cast<size_t>(i >> 3)] & (0x80 >> (i & 7))) != 0;
}

Bytes detect(const GhostBracket &b, float threshold, int threads = 1, int bps = 8, const void *pixels = nullptr,
             int bgr = 0) {
    Bytes mask((static_cast<size_t>(b.width) * b.height + 7) / 8, 0);
    std::vector<float> e = b.exposures;
    const float settings[1] = {threshold};
    const int r = bm_ghost_detect_threads(threads, settings, b.count, b.width, b.height, 3, bps, -1.0f, bgr, e.data(),
                                          pixels ? pixels : b.pixels.data(), mask.data());
    EXPECT_EQ(static_cast<int>((static_cast<int64_t>(b.width) * b.height + 7) / 8 * 8), r);
    return mask;
}

int64_t countBits(const Bytes &m, int64_t n) {
    int64_t c = 0;
    for (int64_t i = 0; i < n; ++i) c += bitAt(m, i);
    return c;
}

}  // namespace

// A bracket whose exposures all agree gives an empty mask from threshold 45
// on; below 45 the final cut is negative and marks everything.
TEST(GhostDetect, ThresholdAndFinalCut) {
    const GhostBracket b = makeGhostBracket(64, 48, {1.0f, 2.0f, 4.0f});
    const int64_t n = 64 * 48;
    for (float t : {45.0f, 50.0f, 70.0f, 120.0f}) EXPECT_EQ(0, countBits(detect(b, t), n)) << t;
    EXPECT_EQ(n, countBits(detect(b, 40.0f), n));
}

TEST(GhostDetect, MovedObjectIsMarkedAndLittleElse) {
    const int W = 240, H = 180;
    const GhostBracket b = makeGhostBracket(W, H, {1.0f, 2.0f, 4.0f}, 2, 100, 60, 40, 36);
    const Bytes mask = detect(b, 70.0f);
    int64_t inside = 0, insideMarked = 0, outsideMarked = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool in = x >= b.objX && x < b.objX + b.objW && y >= b.objY && y < b.objY + b.objH;
            // A band of 12 pixels around the object may be marked by the smoothing.
            const bool near =
                    x >= b.objX - 12 && x < b.objX + b.objW + 12 && y >= b.objY - 12 && y < b.objY + b.objH + 12;
            const bool on = bitAt(mask, static_cast<int64_t>(y) * W + x);
            if (in) {
                ++inside;
                insideMarked += on;
            } else if (!near) {
                outsideMarked += on;
            }
        }
    EXPECT_GT(insideMarked, inside * 95 / 100);
    EXPECT_EQ(0, outsideMarked);
}

// The same scene as 16-bit samples (high byte read), with red and blue
// swapped under the BGR flag, or on several workers gives the same mask.
TEST(GhostDetect, DepthChannelOrderAndWorkersAgree) {
    const GhostBracket b = makeGhostBracket(120, 90, {0.5f, 1.0f, 2.0f}, 1, 30, 20, 25, 25);
    const Bytes ref = detect(b, 60.0f);
    EXPECT_GT(countBits(ref, 120 * 90), 0);
    std::vector<uint16_t> wide(b.pixels.size());
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint16_t>(b.pixels[i] * 257);
    EXPECT_EQ(ref, detect(b, 60.0f, 1, 16, wide.data()));
    Bytes swapped = b.pixels;
    for (size_t i = 0; i < swapped.size(); i += 3) std::swap(swapped[i], swapped[i + 2]);
    EXPECT_EQ(ref, detect(b, 60.0f, 1, 8, swapped.data(), 1));
    EXPECT_EQ(ref, detect(b, 60.0f, 8));
    // Bits are ORed into the caller's plane.
    Bytes pre(ref.size(), 0);
    pre[0] = 0x80;
    std::vector<float> e = b.exposures;
    const float settings[1] = {60.0f};
    bm_ghost_detect(settings, b.count, b.width, b.height, 3, 8, -1.0f, 0, e.data(), b.pixels.data(), pre.data());
    EXPECT_TRUE(bitAt(pre, 0));
}

TEST(GhostDetect, ArgumentsAndEstimatedExposures) {
    const GhostBracket b = makeGhostBracket(3, 3, {1.0f, 2.0f});
    Bytes mask(2, 0);
    std::vector<float> e = {1.0f, 2.0f};
    const float settings[1] = {70.0f};
    EXPECT_EQ(-2, bm_ghost_detect(settings, 2, 3, 3, 3, 12, -1.0f, 0, e.data(), b.pixels.data(), mask.data()));
    EXPECT_EQ(16, bm_ghost_detect(settings, 2, 3, 3, 3, 8, -1.0f, 0, e.data(), b.pixels.data(), mask.data()));
    EXPECT_EQ(0, bm_ghost_detect(settings, 2, 0, 3, 3, 8, -1.0f, 0, e.data(), b.pixels.data(), mask.data()));
    // A spacing replaces the exposures: the brighter source gets 2^spacing
    // times the darker one.
    std::vector<float> est = {7.0f, 7.0f};
    bm_ghost_detect(settings, 2, 3, 3, 3, 8, 1.0f, 0, est.data(), b.pixels.data(), mask.data());
    EXPECT_FLOAT_EQ(2.0f, est[1] / est[0]);
    // Without a spacing the caller's exposures are kept.
    std::vector<float> kept = {3.0f, 5.0f};
    bm_ghost_detect(settings, 2, 3, 3, 3, 8, -1.0f, 0, kept.data(), b.pixels.data(), mask.data());
    EXPECT_EQ((std::vector<float>{3.0f, 5.0f}), kept);
}

// Images thinner than the smoothing pyramid still give whole masks.
TEST(GhostDetect, TinyImages) {
    for (auto sz : {std::pair<int, int>{1, 1}, {1, 7}, {9, 1}, {2, 3}}) {
        const GhostBracket b = makeGhostBracket(sz.first, sz.second, {1.0f, 2.0f});
        const int64_t n = int64_t(sz.first) * sz.second;
        EXPECT_EQ(0, countBits(detect(b, 70.0f), n)) << sz.first << "x" << sz.second;
        EXPECT_EQ(n, countBits(detect(b, 40.0f), n)) << sz.first << "x" << sz.second;
    }
}

// Pixels that no pair can compare (every source below its lower limit) are
// never marked, however different the sources are.
TEST(GhostDetect, IncomparablePixelsAreNotMarked) {
    const int W = 40, H = 40;
    Bytes px(static_cast<size_t>(W) * H * 3 * 2, 0);
    for (size_t i = 0; i < px.size() / 2; ++i) px[i] = static_cast<unsigned char>(i % 7);
    for (size_t i = px.size() / 2; i < px.size(); ++i) px[i] = static_cast<unsigned char>(20 + (i % 11));
    std::vector<float> e = {1.0f, 4.0f};
    Bytes mask((W * H + 7) / 8, 0);
    const float settings[1] = {45.0f};
    bm_ghost_detect_threads(1, settings, 2, W, H, 3, 8, -1.0f, 0, e.data(), px.data(), mask.data());
    EXPECT_EQ(0, countBits(mask, W * H));
}

TEST(GhostDetect, ThresholdFromStrength) {
    const int cases[][2] = {{50, 70}, {25, 100}, {10, 136},  {100, 45}, {0, 160},
                            {60, 65}, {150, 45}, {-20, 160}, {49, 71},  {24, 102}};
    for (auto &c : cases) EXPECT_EQ(c[1], ghost_threshold_from_strength(c[0])) << c[0];
}

TEST(GhostExpand, FlatStaysFlatAndWrapReachesAround) {
    for (int v : {0, 1, 77, 255}) {
        const Bytes src(3 * 2, static_cast<unsigned char>(v));
        Bytes dst(5 * 4, 9);
        EXPECT_EQ(4, deghost22b(5, 4, 3, 2, 0, src.data(), dst.data()));
        EXPECT_EQ(Bytes(20, static_cast<unsigned char>(v)), dst);
    }
    // A bright first column reaches the last target column only with wrap.
    Bytes src(4 * 2, 0);
    src[0] = src[4] = 255;
    Bytes clamp(8 * 4, 0), wrap(8 * 4, 0);
    deghost22b(8, 4, 4, 2, 0, src.data(), clamp.data());
    deghost22b(8, 4, 4, 2, 1, src.data(), wrap.data());
    EXPECT_EQ(0, clamp[7]);
    // Row 0, column 7: 16 (6 c + 6 right + up + down + up-right + down-right)
    // with right, up-right and down-right taken from column 0.
    EXPECT_EQ((16 * (6 * 255 + 255 + 255)) >> 8, wrap[7]);
    // Row 0, column 0 clamps its left and upper neighbours onto the centre.
    EXPECT_EQ((144 * 255 + 24 * 3 * 255 + 4 * 2 * 255) >> 8, clamp[0]);
}

TEST(GhostPixels, RgbeConversions) {
    unsigned char row[4 * 3] = {};
    const float one[3] = {1, 1, 1};
    EXPECT_EQ(121, pix96to32(one, 3, 6, 9, 1, row));
    EXPECT_EQ(128, row[1]);
    EXPECT_EQ(128, row[4]);
    EXPECT_EQ(128, row[7]);
    EXPECT_EQ(121, row[10]);
    const float zero[3] = {0, 0, 0};
    EXPECT_EQ(0, pix96to32(zero, 3, 6, 9, 0, row));
    EXPECT_EQ(0, row[0] | row[3] | row[6] | row[9]);
    const float huge[3] = {2e9f, 0, 0};
    EXPECT_EQ(0, pix96to32(huge, 3, 6, 9, 2, row));
    EXPECT_EQ(255, row[2] & row[5] & row[8] & row[11]);

    float table[256];
    table[0] = std::ldexp(1.0f, -128);
    for (int E = 1; E < 256; ++E) table[E] = std::ldexp(1.0f, E - 128);
    for (float v : {1e-6f, 0.37f, 3.0f, 1234.5f, 9e6f}) {
        const float in[3] = {v, v * 0.5f, v * 0.25f};
        unsigned char px[4];
        pix96to32(in, 1, 2, 3, 0, px);
        float out[3];
        pix32to96(px, table, 1, 2, 3, 0, out);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(in[c], out[c], in[0] / 64) << v;
    }
    const unsigned char black[4] = {200, 100, 50, 0};
    float out[3] = {1, 1, 1};
    pix32to96(black, table, 1, 2, 3, 0, out);
    EXPECT_EQ(0.0f, out[0] + out[1] + out[2]);
}

namespace {
float seenFloat = 0;
int seenInt = 0;
void cancels(int *flag, int a, float b) {
    seenInt = a;
    seenFloat = b;
    *flag = 1;
}
void goesOn(int *flag, int a, float b) {
    seenInt = a;
    seenFloat = b;
}
}  // namespace

TEST(GhostHelpers, InvokeWithCancelFlag) {
    void (*none)(int *, int, float) = nullptr;
    EXPECT_EQ(1, invoke_with_cancel_flag(none, 1, 2.0f));
    EXPECT_EQ(0, invoke_with_cancel_flag(cancels, 7, 0.625f));
    EXPECT_EQ(7, seenInt);
    EXPECT_EQ(0.625f, seenFloat);
    EXPECT_EQ(1, invoke_with_cancel_flag(goesOn, 9, 1.5f));
    EXPECT_EQ(9, seenInt);
    EXPECT_EQ(1.5f, seenFloat);
}
