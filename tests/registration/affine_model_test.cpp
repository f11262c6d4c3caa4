// The affine pair estimator and its pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "registration/affine_model.h"
#include "registration/transform.h"

namespace {

// Parallel arrays: index k in all five describes one pair, from (x1, y1) to (x2, y2) with distance
// d.
struct Matches {
    std::vector<int32_t> x1, y1, x2, y2;
    std::vector<float> d;
    int n() const { return static_cast<int>(x1.size()); }
};

// Points on a scattered grid moved by an affine map (rounded to whole
// pixels), with distances that rank them in list order.
Matches affineMatches(int n, const float *t, int outliers = 0) {
    Matches m;
    for (int k = 0; k < n; ++k) {
        // Keeps x within 37 .. 736 and y within 23 .. 522, inside the 800 x 600 frame. As 131 and
        // 700 share no factor, no x repeats among the first 700 points.
        const int x = 37 + (k * 131) % 700, y = 23 + (k * 71) % 500;
        m.x1.push_back(x);
        m.y1.push_back(y);
        float u = t[0] * x + t[1] * y + t[2], v = t[3] * x + t[4] * y + t[5];
        // The decrement runs only when the first test holds, so outliers fall on k = 3, 10, 17 and
        // so on until the number is used up.
        if (k % 7 == 3 && outliers-- > 0) {
            u += 40;
            v -= 25;
        }
        m.x2.push_back(static_cast<int32_t>(std::lround(u)));
        m.y2.push_back(static_cast<int32_t>(std::lround(v)));
        // Outliers get no worse a distance than their neighbours: the one at k = 3 has the fourth
        // best, so ranking by distance cannot weed them out.
        m.d.push_back(0.01f * (k + 1));
    }
    return m;
}

float estimate(const Matches &m, float *out, int *result = nullptr) {
    // Reseeding on each call makes a result depend on its matches alone, not on which tests ran
    // before.
    affine_srand(0);
    const int r = find_at7(800, 600, m.n(), m.x1.data(), m.y1.data(), m.x2.data(), m.y2.data(), m.d.data(), out);
    if (result) *result = r;
    return 0;
}

}  // namespace

TEST(AffineModelTest, TransformThroughThreePairs) {
    const float p1[2] = {0, 0}, p2[2] = {10, 0}, p3[2] = {0, 10};
    // Each column of the matrix is a difference over 10 pixels: q2 - q1 = (10.1, 0.2) gives 1.01
    // and 0.02, and q3 - q1 = (-0.1, 10) gives -0.01 and 1. As p1 is the origin, q1 is the
    // translation.
    const float q1[2] = {5, -3}, q2[2] = {15.1f, -2.8f}, q3[2] = {4.9f, 7.0f};
    float t[6];
    ASSERT_EQ(calc_transform3(t, p1, q1, p2, q2, p3, q3), 1);
    EXPECT_NEAR(t[0], 1.01f, 1e-5f);
    EXPECT_NEAR(t[1], -0.01f, 1e-5f);
    EXPECT_NEAR(t[2], 5.0f, 1e-5f);
    EXPECT_NEAR(t[3], 0.02f, 1e-5f);
    EXPECT_NEAR(t[4], 1.0f, 1e-5f);
    EXPECT_NEAR(t[5], -3.0f, 1e-5f);
    // Collinear or repeated points: negative, out untouched.
    float u[6] = {9, 9, 9, 9, 9, 9};
    // All three source points now lie on y = 0, which leaves the map's second column undetermined.
    const float c3[2] = {20, 0};
    EXPECT_LT(calc_transform3(u, p1, q1, p2, q2, c3, q3), 0);
    EXPECT_LT(calc_transform3(u, p1, q1, p1, q2, p3, q3), 0);
    for (float v : u) EXPECT_EQ(v, 9.0f);
}

TEST(AffineModelTest, ErrorProductAndSimplex) {
    const int32_t x1[2] = {0, 10}, y1[2] = {0, 5}, x2[2] = {3, 14}, y2[2] = {-1, 4};
    // The leading 99 would spoil the sum if the offset were ignored.
    const float t[7] = {99, 1, 0, 3, 0, 1, -1};              // offset 1: a translation by (3, -1)
    EXPECT_EQ(calc_diff4trans(2, t, 1, x1, y1, x2, y2), 1);  // |14 - 13| + 0
    const float ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float m[9] = {1.5f, 2, 3, -1, 0.5f, 4, 0, 0, 1};
    float r[9];
    EXPECT_EQ(matrix_mult(3, m, ident, r), 3);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], m[i]);
    matrix_mult(3, ident, m, r);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], m[i]);
    // A start simplex whose best vertex already has error 0 stops at once
    // and returns that vertex.
    const int32_t px[3] = {0, 50, 10}, py[3] = {0, 5, 60}, qx[3] = {3, 53, 13}, qy[3] = {-1, 4, 59};
    // Seven vertices of six parameters each, so vertex 2 starts at element 12. The others are all
    // zero and map every point to the origin, which leaves them a positive error.
    float simplex[42] = {0};
    const float exact[6] = {1, 0, 3, 0, 1, -1};
    for (int j = 0; j < 6; ++j) simplex[12 + j] = exact[j];  // vertex 2
    float out[6];
    EXPECT_EQ(find_affine(6, 3, px, py, qx, qy, simplex, out), 1);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(out[j], exact[j]);
}

TEST(AffineModelTest, TooFewMatchesGiveTheIdentity) {
    // A global setting, so each test that estimates sets it for itself rather than relying on an
    // earlier one.
    MAX_MATCHES_OPTIMIZED = 60;
    // A shift of 12 is well below the limit for large translations, so the identity can only come
    // from the low count.
    const float shift[6] = {1, 0, 12, 0, 1, -7};
    for (int n : {0, 1, 2, 3, 4, 5}) {
        const Matches m = affineMatches(n, shift);
        float out[6] = {5, 5, 5, 5, 5, 5};
        int r = -9;
        estimate(m, out, &r);
        // The result is one less than the number of matches, down to 0: five matches give 4, and
        // both one and none give 0.
        EXPECT_EQ(r, n < 2 ? 0 : n - 1) << n;
        const float ident[6] = {1, 0, 0, 0, 1, 0};
        for (int j = 0; j < 6; ++j) EXPECT_EQ(out[j], ident[j]) << n;
    }
}

TEST(AffineModelTest, RecoversTranslationAndAffineMaps) {
    MAX_MATCHES_OPTIMIZED = 60;
    struct Case {
        float t[6];
        int outliers;
        float tol;
    };
    // Whole-pixel translations survive the rounding in affineMatches exactly, hence the tight
    // tolerance. The last map's targets are each rounded by up to half a pixel, so it is allowed
    // 0.6.
    const Case cases[] = {
            {{1, 0, 12, 0, 1, -7}, 0, 1e-4f},
            {{1, 0, -30, 0, 1, 25}, 6, 1e-4f},
            {{1.002f, -0.006f, 4.5f, 0.006f, 1.002f, -2.5f}, 4, 0.6f},
    };
    for (const Case &c : cases) {
        const Matches m = affineMatches(60, c.t, c.outliers);
        float out[6];
        int r = 0;
        estimate(m, out, &r);
        // Still 59 with outliers present, so the result does not count the pairs that fit.
        EXPECT_EQ(r, 59);
        // Positions mapped by the estimate stay within tol of the true map.
        for (float x : {0.0f, 800.0f})
            for (float y : {0.0f, 600.0f}) {
                // The difference of two affine maps is affine too, so its extremes over the frame
                // lie at the corners and four points are enough.
                EXPECT_NEAR(out[0] * x + out[1] * y + out[2], c.t[0] * x + c.t[1] * y + c.t[2], c.tol);
                EXPECT_NEAR(out[3] * x + out[4] * y + out[5], c.t[3] * x + c.t[4] * y + c.t[5], c.tol);
            }
    }
}

TEST(AffineModelTest, LargeTranslationAndRepeatability) {
    MAX_MATCHES_OPTIMIZED = 60;
    // More than a fifth of the width: the identity.
    const float far[6] = {1, 0, 170, 0, 1, 0};
    const Matches m = affineMatches(40, far);
    float out[6];
    estimate(m, out);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[0], 1.0f);
    // The same matches and generator state give the same transform.
    const float t[6] = {1.001f, 0.003f, 6.2f, -0.003f, 0.999f, 1.7f};
    const Matches n = affineMatches(60, t, 5);
    float a[6], b[6];
    estimate(n, a);
    estimate(n, b);
    // Compared exactly, since equal inputs and an equal seed must lead through the same steps.
    for (int j = 0; j < 6; ++j) EXPECT_EQ(a[j], b[j]);
    // The generator repeats after reseeding and stays in 0 .. 2^31 - 1.
    affine_srand(3);
    const int32_t first = affine_rand();
    // The upper bound needs no check, as int32_t ends at 2^31 - 1.
    for (int k = 0; k < 1000; ++k) ASSERT_GE(affine_rand(), 0);
    affine_srand(3);
    EXPECT_EQ(affine_rand(), first);
}
