// The bilateral grid filter, the reference filter and the box blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// A picture with structure in both directions: a step between the left and
// right halves, a bright band across two rows, a ripple and some noise, so
// that a pass reading the wrong row or column shows.
std::vector<float> Structured(int w, int h, uint32_t seed) {
    std::vector<float> v(static_cast<size_t>(w) * h);
    uint32_t s = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
            float f = (x >= w / 2 ? 1.0f : 0.0f) + (y >= h / 3 && y < h / 3 + 2 ? 0.8f : 0.0f);
            f += 0.25f * std::sin(0.7f * x + 0.4f * y) + 0.2f * noise;
            v[static_cast<size_t>(y) * w + x] = f;
        }
    return v;
}

// Filter_Fast's bilateral grid done the plain way, one cell at a time with
// explicit (x, y, z) indices and sums in double: each pixel's value and a
// count go into its nearest cell, the sums and counts are blurred with
// (1, 2, 1) twice along x, then y, then z, the edge cells held at zero, the
// sums divided by the counts, and each pixel reads the result back at its
// own place by trilinear interpolation. For values inside the range and
// without wrap-around, where no pixel lands on the grid's outer cells.
std::vector<float> PlainGrid(const std::vector<float> &in, int w, int h, float sigmaS, float sigmaR, float mn,
                             float mx) {
    size_t W, H, D;
    cBilateral::GridSize(w, h, sigmaS, sigmaR, mn, mx, W, H, D);
    const float invS = 1.0f / sigmaS, invR = 1.0f / sigmaR;
    std::vector<double> sum(W * H * D, 0.0), cnt(sum.size(), 0.0);
    auto at = [&](size_t x, size_t y, size_t z) { return (z * H + y) * W + x; };
    // The nearest cell, rounded in float as the filter rounds it.
    auto cell = [](float f) { return static_cast<size_t>(f); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = in[static_cast<size_t>(y) * w + x];
            const size_t i = at(cell(x * invS + 3.5f), cell(y * invS + 3.5f), cell((v - mn) * invR + 3.5f));
            sum[i] += v - mn;
            cnt[i] += 1.0;
        }
    const size_t stride[3] = {1, W, W * H};
    for (int axis = 0; axis < 3; ++axis)
        for (int twice = 0; twice < 2; ++twice) {
            std::vector<double> s2(sum.size(), 0.0), c2(sum.size(), 0.0);
            for (size_t z = 1; z + 1 < D; ++z)
                for (size_t y = 1; y + 1 < H; ++y)
                    for (size_t x = 1; x + 1 < W; ++x) {
                        const size_t i = at(x, y, z), d = stride[axis];
                        s2[i] = sum[i - d] + 2.0 * sum[i] + sum[i + d];
                        c2[i] = cnt[i - d] + 2.0 * cnt[i] + cnt[i + d];
                    }
            sum.swap(s2);
            cnt.swap(c2);
        }
    for (size_t i = 0; i < sum.size(); ++i)
        if (cnt[i] != 0.0) sum[i] /= cnt[i];
    std::vector<float> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = in[static_cast<size_t>(y) * w + x];
            const double fx = std::min(x * invS + 3.0f, static_cast<float>(W - 2));
            const double fy = std::min(y * invS + 3.0f, static_cast<float>(H - 2));
            const double fz = std::min(std::max((v - mn) * invR + 3.0f, 0.0f), static_cast<float>(D - 2));
            const size_t ix = static_cast<size_t>(fx), iy = static_cast<size_t>(fy), iz = static_cast<size_t>(fz);
            double r = 0.0;
            for (int dz = 0; dz < 2; ++dz)
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const double wx = dx ? fx - ix : 1.0 - (fx - ix), wy = dy ? fy - iy : 1.0 - (fy - iy),
                                     wz = dz ? fz - iz : 1.0 - (fz - iz);
                        r += wx * wy * wz * sum[at(ix + dx, iy + dy, iz + dz)];
                    }
            out[static_cast<size_t>(y) * w + x] = static_cast<float>(r + mn);
        }
    return out;
}

// FastGaussianBlur's three box passes, each window summed afresh: along a
// line, sample i takes the mean of its window of radius r, R being r
// rounded up (the inner samples i - R + 1 .. i + R - 1 whole, the two end
// ones weighted 1 - (R - r)), counting only the samples inside the picture.
std::vector<float> PlainBoxBlur(std::vector<float> img, int w, int h, float sigma) {
    const double r = sigma <= 1.0f ? 0.42 * sigma : sigma - 0.58;
    const int R = static_cast<int>(std::ceil(r));
    const double end = 1.0 - (R - r);
    // One line of n samples, `stride` apart from `first` on.
    auto line = [&](float *first, int n, size_t stride) {
        std::vector<double> was(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) was[i] = first[i * stride];
        for (int i = 0; i < n; ++i) {
            double s = 0.0, k = 0.0;
            for (int j = std::max(0, i - R); j <= std::min(n - 1, i + R); ++j) {
                const double wgt = j == i - R || j == i + R ? end : 1.0;
                s += wgt * was[j];
                k += wgt;
            }
            first[i * stride] = static_cast<float>(s / k);
        }
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) line(img.data() + static_cast<size_t>(y) * w, w, 1);
        for (int x = 0; x < w; ++x) line(img.data() + x, h, static_cast<size_t>(w));
    }
    return img;
}

float MaxDifference(const std::vector<float> &a, const std::vector<float> &b) {
    float d = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

struct Shape {
    int w, h;
};
// Odd sizes, a single row and a single column, and a size smaller than the
// spatial extent.
const Shape kShapes[] = {{31, 23}, {9, 7}, {40, 5}, {1, 17}, {17, 1}, {1, 1}, {4, 3}};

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

TEST(Bilateral, GridMatchesThePlainGridFilter) {
    // Spatial extents of one cell a pixel and of fractions of pixels (the
    // read-back then interpolates between grid rows), fine and coarse value
    // steps, one worker and several.
    const struct { float sigmaS, sigmaR; } extents[] = {{1.0f, 0.15f}, {1.5f, 0.4f}, {2.5f, 0.2f}, {3.0f, 0.6f}};
    for (const Shape &s : kShapes)
        for (const auto &e : extents)
            for (int workers : {1, 3}) {
                SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h << ", sigma " << e.sigmaS << " / " << e.sigmaR
                                                  << ", " << workers << " workers");
                const std::vector<float> in = Structured(s.w, s.h, static_cast<uint32_t>(s.w * 131 + s.h));
                float mn, mx;
                Range(in, mn, mx);
                std::vector<float> out(in.size());
                cBilateral::Filter_Fast(nullptr, nullptr, workers, in.data(), out.data(), s.w, s.h, e.sigmaS, e.sigmaR,
                                        mn, mx, 0.0f, false);
                EXPECT_LT(MaxDifference(PlainGrid(in, s.w, s.h, e.sigmaS, e.sigmaR, mn, mx), out), 1e-5f);
            }
}

TEST(Bilateral, GaussianBlurMatchesThePlainBoxPasses) {
    // Radii 1, 2 and 3, with fractional ends; windows wider than the
    // picture in the narrow shapes.
    for (const Shape &s : kShapes)
        for (float sigma : {0.5f, 1.7f, 3.2f}) {
            SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h << ", sigma " << sigma);
            const std::vector<float> in = Structured(s.w, s.h, static_cast<uint32_t>(s.w * 17 + s.h * 5));
            std::vector<float> out(in.size());
            cBilateral::FastGaussianBlur(3, in.data(), out.data(), s.w, s.h, sigma);
            EXPECT_LT(MaxDifference(PlainBoxBlur(in, s.w, s.h, sigma), out), 1e-5f);
        }
}

TEST(Bilateral, UpsideDownPictureGivesTheUpsideDownResult) {
    // Nothing in the filter prefers up to down: when the first and the last
    // image row lie a whole number of grid rows apart ((h - 1) / sigmaS
    // whole) and no image row falls halfway between two grid rows, the
    // flipped picture comes out flipped. Also with the final blur, and with
    // the wrap-around, which only concerns the columns.
    const struct {
        int w, h;
        float sigmaS, blur;
        bool wrap;
    } cases[] = {{20, 19, 3.0f, 0.0f, false},
                 {13, 31, 1.5f, 0.0f, false},
                 {20, 22, 3.0f, 300.0f, false},
                 {9, 16, 3.0f, 0.0f, true},
                 {1, 10, 3.0f, 0.0f, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << ", sigma " << c.sigmaS << ", blur " << c.blur
                                          << (c.wrap ? ", wrap-around" : ""));
        const std::vector<float> in = Structured(c.w, c.h, 99);
        std::vector<float> flipped(in.size());
        for (int y = 0; y < c.h; ++y)
            std::copy_n(in.begin() + static_cast<size_t>(y) * c.w, c.w,
                        flipped.begin() + static_cast<size_t>(c.h - 1 - y) * c.w);
        float mn, mx;
        Range(in, mn, mx);
        std::vector<float> a(in.size()), b(in.size());
        cBilateral::Filter_Fast(nullptr, nullptr, 2, in.data(), a.data(), c.w, c.h, c.sigmaS, 0.3f, mn, mx, c.blur,
                                c.wrap);
        cBilateral::Filter_Fast(nullptr, nullptr, 2, flipped.data(), b.data(), c.w, c.h, c.sigmaS, 0.3f, mn, mx, c.blur,
                                c.wrap);
        float worst = 0.0f;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                worst = std::max(worst, std::fabs(a[static_cast<size_t>(y) * c.w + x] -
                                                  b[static_cast<size_t>(c.h - 1 - y) * c.w + x]));
        EXPECT_LT(worst, 1e-5f);
    }
}

}  // namespace
