// The bilateral grid filter, the reference filter and the box blur.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "zoredevi/cBilateral.h"
#include "zoredevi/cException.h"

using namespace ZoRedevi;

namespace {

std::vector<float> Texture(int w, int h) {
    std::vector<float> v(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[static_cast<size_t>(y) * w + x] =
                (x > w / 2 ? 1.5f : -0.5f) + 0.3f * std::sin(0.31f * x) * std::cos(0.17f * y);
    return v;
}

void Range(const std::vector<float> &v, float &mn, float &mx) {
    mn = 1e30f;
    mx = -1e30f;
    for (float f : v) {
        mn = std::fmin(mn, f);
        mx = std::fmax(mx, f);
    }
}

TEST(Bilateral, ConstantImageComesOutUnchanged) {
    std::vector<float> in(40 * 30, -2.25f), out(in.size(), 0.0f);
    cBilateral::Filter_Fast(nullptr, nullptr, 4, in.data(), out.data(), 40, 30, 4.0f, 0.3f, -2.25f, -2.25f, 0.0f,
                            false);
    for (float f : out) ASSERT_EQ(-2.25f, f);
}

TEST(Bilateral, EdgesSurviveUnlessBlurred) {
    const int w = 64, h = 48;
    std::vector<float> in(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) in[static_cast<size_t>(y) * w + x] = x < w / 2 ? 0.0f : 3.0f;
    std::vector<float> sharp(in.size()), soft(in.size());
    cBilateral::Filter_Fast(nullptr, nullptr, 2, in.data(), sharp.data(), w, h, 8.0f, 0.2f, 0.0f, 3.0f, 0.0f, false);
    cBilateral::Filter_Fast(nullptr, nullptr, 2, in.data(), soft.data(), w, h, 8.0f, 0.2f, 0.0f, 3.0f, 300.0f, false);
    const size_t left = 24 * w + w / 2 - 1, right = left + 1;
    EXPECT_NEAR(0.0f, sharp[left], 1e-3f);
    EXPECT_NEAR(3.0f, sharp[right], 1e-3f);
    EXPECT_GT(soft[left], 0.3f);
    EXPECT_LT(soft[right], 2.7f);
}

TEST(Bilateral, WorkerCountsGiveTheSameBytes) {
    const int w = 97, h = 61;
    const std::vector<float> in = Texture(w, h);
    float mn, mx;
    Range(in, mn, mx);
    std::vector<float> a(in.size()), b(in.size()), c(in.size()), d(in.size());
    cBilateral::Filter_Fast(nullptr, nullptr, 1, in.data(), a.data(), w, h, 5.0f, 0.25f, mn, mx, 2.0f, true);
    cBilateral::Filter_Fast(nullptr, nullptr, 8, in.data(), b.data(), w, h, 5.0f, 0.25f, mn, mx, 2.0f, true);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    cBilateral::Filter_Ref(nullptr, nullptr, 1, in.data(), c.data(), w, h, 2.0f, 0.3f, 0, 0);
    cBilateral::Filter_Ref(nullptr, nullptr, 7, in.data(), d.data(), w, h, 2.0f, 0.3f, 0, 0);
    EXPECT_EQ(0, std::memcmp(c.data(), d.data(), c.size() * sizeof(float)));
}

TEST(Bilateral, WrapAroundOnNarrowImages) {
    // One column, and three columns under a grid far wider than the image:
    // the periodic continuation must keep reading inside the row.
    for (int w : {1, 3}) {
        const int h = 20;
        std::vector<float> in(static_cast<size_t>(w) * h), out(in.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) in[static_cast<size_t>(y) * w + x] = 0.01f * y;
        cBilateral::Filter_Fast(nullptr, nullptr, 3, in.data(), out.data(), w, h, 10.0f, 0.5f, 0.0f, 0.19f, 0.0f,
                                true);
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out[i]));
            ASSERT_GE(out[i], -1e-4f);
            ASSERT_LE(out[i], 0.19f + 1e-4f);
        }
    }
}

TEST(Bilateral, CancelRequestStopsBeforeSplatting) {
    std::vector<float> in(16, 1.0f), out(16, 7.0f);
    bool request = true, cancelled = false;
    cBilateral::Filter_Fast(&request, &cancelled, 1, in.data(), out.data(), 4, 4, 2.0f, 0.3f, 0.0f, 1.0f, 0.0f,
                            false);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(7.0f, out[0]);
}

TEST(Bilateral, GridAboveTheMemoryBoundIsRefused) {
    std::vector<float> in(4000 * 3, 0.0f), out(in.size());
    in[0] = 1000.0f;
    EXPECT_THROW(cBilateral::Filter_Fast(nullptr, nullptr, 1, in.data(), out.data(), 4000, 3, 1.0f, 0.01f, 0.0f,
                                         1000.0f, 0.0f, false),
                 cOutOfMemoryException);
}

// 1-D kernel of the three box passes with sigma 0.5: r = 0.21, R = 1,
// phi = 0.79, so each pass weighs (0.21, 1, 0.21) / 1.42 in the interior.
TEST(Bilateral, GaussianBlurOfHalfAPixel) {
    const int n = 15;
    std::vector<float> img(n * n, 0.0f), out(n * n, 0.0f);
    img[7 * n + 7] = 1.0f;
    cBilateral::FastGaussianBlur(3, img.data(), out.data(), n, n, 0.5f);
    const double a = 0.21 / 1.42, b = 1.0 / 1.42;
    const double centre1D = b * b * b + 6 * a * a * b;
    const double next1D = 3 * a * b * b + 3 * a * a * a;
    EXPECT_NEAR(centre1D * centre1D, out[7 * n + 7], 1e-6);
    EXPECT_NEAR(centre1D * next1D, out[7 * n + 8], 1e-6);
    EXPECT_NEAR(0.0, out[7 * n + 11], 1e-7);  // three passes reach three pixels (running-sum residue)
    double sum = 0;
    for (float f : out) sum += f;
    EXPECT_NEAR(1.0, sum, 1e-5);
    // In place, and with sigma 0 a plain copy.
    std::vector<float> same = img;
    cBilateral::FastGaussianBlur(1, same.data(), same.data(), n, n, 0.5f);
    EXPECT_EQ(0, std::memcmp(same.data(), out.data(), out.size() * sizeof(float)));
    cBilateral::FastGaussianBlur(1, img.data(), out.data(), n, n, 0.0f);
    EXPECT_EQ(img, out);
}

TEST(Bilateral, ReferenceFilterReachesTwoPixelsAtSigmaOne) {
    // K = 5: offsets -2 .. 2 around each pixel.
    const int n = 11;
    std::vector<float> img(n * n, 0.0f), out(n * n);
    img[5 * n + 5] = 0.5f;
    cBilateral::Filter_Ref(nullptr, nullptr, 2, img.data(), out.data(), n, n, 1.0f, 10.0f, 0, 0);
    EXPECT_GT(out[5 * n + 7], 0.0f);
    EXPECT_EQ(0.0f, out[5 * n + 8]);
    EXPECT_LT(out[5 * n + 5], 0.5f);
}

}  // namespace
