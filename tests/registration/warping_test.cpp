// Warping of one exposure: inside test, bilinear samples, white outside,
// row bands on threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "registration/transform.h"
#include "registration/warping.h"

namespace {

template <typename T>
std::vector<T> ramp(int w, int h, int spp) {
    std::vector<T> v(static_cast<size_t>(w) * h * spp);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>((i * 2654435761u) >> (sizeof(T) == 1 ? 24 : 16));
    return v;
}

warpArgs argsFor(int w, int h, int spp, int bits, const float *t, int perspective, const void *src, void *out, int outW,
                 int rows) {
    static const int32_t order[1] = {0};
    warpArgs a{};
    a.W = w;
    a.H = h;
    a.rowStride = w * spp;
    a.outWidth = outW;
    a.firstRow = 0;
    a.endRow = rows;
    a.samplesPerPixel = spp;
    a.bitsPerSample = bits;
    a.perspective = perspective;
    a.order = order;
    a.transforms = t;
    a.index = 0;
    a.sourceOffset = 0;
    a.bracket = src;
    a.output = out;
    return a;
}

int gStarts = 0;
int failSecond(pthread_t *id, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
    if (++gStarts == 2) return 11;
    return pthread_create(id, attr, fn, arg);
}

}  // namespace

TEST(WarpingTest, IdentityCopiesTheExposure) {
    float t[8];
    make_identity(t, 8);
    for (int perspective : {0, 1}) {
        const auto s8 = ramp<uint8_t>(37, 23, 3);
        std::vector<uint8_t> o8(s8.size(), 0);
        EXPECT_EQ(align_with_transf_orig(argsFor(37, 23, 3, 8, t, perspective, s8.data(), o8.data(), 37, 23)), 23);
        EXPECT_TRUE(o8 == s8);
        const auto s16 = ramp<uint16_t>(19, 11, 4);
        std::vector<uint16_t> o16(s16.size(), 0);
        align_with_transf_orig(argsFor(19, 11, 4, 16, t, perspective, s16.data(), o16.data(), 19, 11));
        EXPECT_TRUE(o16 == s16);
    }
}

TEST(WarpingTest, HalfwayBetweenTwoSamples) {
    // Two pixels 100 and 201 in one row; the output pixel lies half-way.
    const float t[6] = {1, 0, 0.5f, 0, 1, 0};
    const uint8_t s8[2] = {100, 201};
    uint8_t o8[2] = {0, 0};
    align_with_transf_orig(argsFor(2, 1, 1, 8, t, 0, s8, o8, 1, 1));
    EXPECT_EQ(o8[0], 151);
    const uint16_t s16[2] = {100, 201};
    uint16_t o16[1] = {0};
    align_with_transf_orig(argsFor(2, 1, 1, 16, t, 0, s16, o16, 1, 1));
    EXPECT_EQ(o16[0], 150);
}

TEST(WarpingTest, OutsideIsWhiteInEverySample) {
    const auto s = ramp<uint8_t>(10, 10, 4);
    std::vector<uint8_t> o(s.size(), 7);
    const float shift[6] = {1, 0, 3.5f, 0, 1, 0};
    align_with_transf_orig(argsFor(10, 10, 4, 8, shift, 0, s.data(), o.data(), 10, 10));
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) {
            const uint8_t *p = &o[(r * 10 + c) * 4];
            if (c + 3.5f > 9.0f) {
                for (int k = 0; k < 4; ++k) EXPECT_EQ(p[k], 255) << c;
            } else {
                EXPECT_NE(p[3], 7);
            }
        }
    // Positions that are not numbers are outside.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float bad[6] = {nan, 0, 0, 0, 1, 0};
    std::vector<uint16_t> s16(4 * 4 * 3, 5), o16(4 * 4 * 3, 0);
    align_with_transf_orig(argsFor(4, 4, 3, 16, bad, 0, s16.data(), o16.data(), 4, 4));
    for (uint16_t v : o16) EXPECT_EQ(v, 65535);
    // A whole pixel before the edge is outside; exactly the last column is
    // inside.
    const float left[6] = {1, 0, -1.0f, 0, 1, 0};
    std::vector<uint8_t> o2(s.size(), 0);
    align_with_transf_orig(argsFor(10, 10, 4, 8, left, 0, s.data(), o2.data(), 10, 10));
    EXPECT_EQ(o2[0], 255);
    EXPECT_NE(o2[4 * 9], 255 * (s[4 * 9] != 255));
}

// The crop's whole-pixel offsets can put the first column (or row) of the
// frame a fraction of a pixel before the exposure's edge. Those pixels are
// extrapolated from the first two samples, not painted white: a white
// column at the edge of the saved aligned frames.
TEST(WarpingTest, LessThanAPixelBeforeTheEdgeIsExtrapolated) {
    // A dark exposure 5 x 4 whose columns rise by 10: 20, 30, 40, ...
    std::vector<uint8_t> s(5 * 4 * 3);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c)
            for (int k = 0; k < 3; ++k) s[(r * 5 + c) * 3 + k] = static_cast<uint8_t>(20 + 10 * c + r);
    // Column 0 samples at x = -0.3, row 0 at y = -0.6.
    const float t[6] = {1, 0, -0.3f, 0, 1, -0.6f};
    for (int perspective : {0, 1}) {
        float p[8] = {1, 0, -0.3f, 0, 1, -0.6f, 0, 0};
        std::vector<uint8_t> o(s.size(), 0);
        align_with_transf_orig(argsFor(5, 4, 3, 8, perspective ? p : t, perspective, s.data(), o.data(), 5, 4));
        // x = -0.3: 20 - 0.3 * 10 = 17; y = -0.6 lowers by 0.6: 16.4.
        EXPECT_EQ(o[0], 16) << perspective;
        // Column 0 of row 2 (y = 1.4): 17 + 1.4 = 18.4.
        EXPECT_EQ(o[(2 * 5) * 3], 18) << perspective;
        for (uint8_t v : o) EXPECT_LT(v, 255) << perspective;
    }
}

TEST(WarpingTest, OtherDepthsWriteNothing) {
    float t[6];
    make_identity(t, 6);
    std::vector<uint8_t> s(30, 9), o(30, 1);
    warpArgs a = argsFor(10, 1, 3, 12, t, 0, s.data(), o.data(), 10, 1);
    EXPECT_EQ(align_with_transf_orig(a), 0);
    for (uint8_t v : o) EXPECT_EQ(v, 1);
    a.bitsPerSample = 8;
    a.firstRow = a.endRow = 0;
    EXPECT_EQ(align_with_transf_orig(a), 0);
}

TEST(WarpingTest, BandsOnThreadsGiveTheSameBytes) {
    const int w = 53, h = 41;
    const auto s = ramp<uint8_t>(w, h, 3);
    const float t[8] = {1.003f, 0.02f, -2.3f, -0.015f, 0.998f, 1.7f, 0.3f, -0.2f};
    std::vector<uint8_t> one(static_cast<size_t>(w) * h * 3);
    warpExposure(1, argsFor(w, h, 3, 8, t, 1, s.data(), one.data(), w, h), h);
    for (int threads : {2, 3, 8, 32, 40}) {
        std::vector<uint8_t> many(one.size(), 0);
        warpExposure(threads, argsFor(w, h, 3, 8, t, 1, s.data(), many.data(), w, h), h);
        EXPECT_TRUE(many == one) << threads;
    }
    // Fewer output rows than workers: the last band takes them all.
    std::vector<uint8_t> few(static_cast<size_t>(w) * 3 * 3, 0);
    warpExposure(8, argsFor(w, h, 3, 8, t, 1, s.data(), few.data(), w, 3), 3);
    EXPECT_EQ(std::memcmp(few.data(), one.data(), few.size()), 0);
    // A thread that cannot be started: its band is made on the caller.
    gStarts = 0;
    warping_detail::startThread = failSecond;
    std::vector<uint8_t> fallback(one.size(), 0);
    warpExposure(4, argsFor(w, h, 3, 8, t, 1, s.data(), fallback.data(), w, h), h);
    warping_detail::startThread = pthread_create;
    EXPECT_TRUE(fallback == one);
    EXPECT_EQ(gStarts, 4);
    // The stand-alone band-threaded form.
    std::vector<uint8_t> standalone(one.size(), 0);
    EXPECT_EQ(align_with_transf(3, argsFor(w, h, 3, 8, t, 1, s.data(), standalone.data(), w, h)), h);
    EXPECT_TRUE(standalone == one);
}
