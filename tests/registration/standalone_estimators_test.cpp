// The estimator building blocks outside the run: perspective L1 error and
// simplex, rigid transform through two pairs, affine residuals, printing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "registration/affine_model.h"
#include "registration/registration_library.h"

TEST(StandaloneEstimatorsTest, RigidTransformThroughTwoPairs) {
    // The fill value 7 shows whether a refused call wrote anything.
    float out[6] = {7, 7, 7, 7, 7, 7};
    // On one row or one column: none defined, out untouched.
    const float a[2] = {10, 20}, b[2] = {50, 20}, c[2] = {10, 80};
    // a and b share the row 20, and a and c share the column 10. Both pairs are mapped onto
    // themselves, so it is only their alignment with an axis that gets them refused.
    EXPECT_EQ(trRot(out, a, b, a, b), -1);
    EXPECT_EQ(trRot(out, a, c, a, c), -1);
    for (float v : out) EXPECT_EQ(v, 7.0f);
    // A pure translation.
    const float p1[2] = {10, 20}, p2[2] = {50, 60}, q1[2] = {13, 18}, q2[2] = {53, 58};
    ASSERT_EQ(trRot(out, p1, p2, q1, q2), 1);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[3], 0.0f);
    // The six coefficients are two rows of three, so the offsets sit at index 2 and 5: 13 - 10 = 3
    // and 18 - 20 = -2.
    EXPECT_NEAR(out[2], 3.0f, 1e-4f);
    EXPECT_NEAR(out[5], -2.0f, 1e-4f);
    // Rotations either way come out with their own sign and map p1 onto q1.
    for (double deg : {5.0, -5.0, 30.0, -30.0}) {
        const double r = deg * M_PI / 180.0, cs = std::cos(r), sn = std::sin(r);
        const float P1[2] = {100, 40}, P2[2] = {300, 250};
        // The rotation is about the origin, followed by the offset (7, -3). Distances are kept, so
        // one rigid transform can fit both pairs.
        auto rot = [&](const float *p, float *q) {
            q[0] = static_cast<float>(cs * p[0] - sn * p[1] + 7);
            q[1] = static_cast<float>(sn * p[0] + cs * p[1] - 3);
        };
        float Q1[2], Q2[2];
        rot(P1, Q1);
        rot(P2, Q2);
        ASSERT_EQ(trRot(out, P1, P2, Q1, Q2), 1) << deg;
        // The sine carries the direction of the turn. At -30 degrees it must come out as -0.5,
        // which a check on the cosine alone would miss.
        EXPECT_NEAR(out[3], sn, 1e-4) << deg;
        EXPECT_NEAR(out[0], cs, 1e-4) << deg;
        EXPECT_NEAR(out[0] * P1[0] + out[1] * P1[1] + out[2], Q1[0], 1e-3);
        EXPECT_NEAR(out[3] * P1[0] + out[4] * P1[1] + out[5], Q1[1], 1e-3);
        EXPECT_NEAR(out[0] * P2[0] + out[1] * P2[1] + out[2], Q2[0], 1e-2);
    }
}

TEST(StandaloneEstimatorsTest, PerspectiveErrorAndSimplex) {
    std::vector<int32_t> x1, y1, x2, y2;
    for (int k = 0; k < 12; ++k) {
        x1.push_back(20 + 61 * k % 500);
        y1.push_back(15 + 37 * k % 400);
        // The true displacement is (4, -2), with one extra pixel in x for k = 0, 3, 6 and 9. The
        // plain shift therefore leaves a total error of 4, which is why the bound of 6 at the end
        // can be met.
        x2.push_back(x1.back() + 4 + (k % 3 == 0 ? 1 : 0));
        y2.push_back(y1.back() - 2);
    }
    // With g = h = 0 the perspective error is the affine one.
    const float t8[8] = {1.001f, 0.002f, 3.5f, -0.001f, 0.998f, -1.5f, 0, 0};
    EXPECT_EQ(calc_diff8trans(12, t8, 0, x1.data(), y1.data(), x2.data(), y2.data()),
              calc_diff4trans(12, t8, 0, x1.data(), y1.data(), x2.data(), y2.data()));
    // The simplex from a start around the translation lowers the error.
    float simplex[9 * 8];
    // The start has 9 corners in 8 parameters: corner 0 is the base and corner v moves parameter v
    // - 1. The offsets move by 2 pixels and the other coefficients by only 0.01, because those are
    // multiplied by coordinates of up to several hundred.
    for (int v = 0; v < 9; ++v) {
        const float base[8] = {1, 0, 3, 0, 1, -1, 0, 0};
        for (int j = 0; j < 8; ++j)
            simplex[8 * v + j] = base[j] + (v == j + 1 ? (j == 2 || j == 5 ? 2.0f : 0.01f) : 0.0f);
    }
    float out[8];
    ASSERT_EQ(find_transform(8, 12, x1.data(), y1.data(), x2.data(), y2.data(), simplex, out), 1);
    const int before = calc_diff8trans(12, simplex, 0, x1.data(), y1.data(), x2.data(), y2.data());
    const int after = calc_diff8trans(12, out, 0, x1.data(), y1.data(), x2.data(), y2.data());
    EXPECT_LE(after, before);
    // Not getting worse is not enough: the base shift (3, -1) misses by 28 in total, so the search
    // really has to move towards (4, -2).
    EXPECT_LE(after, 6);
}

TEST(StandaloneEstimatorsTest, AffineResiduals) {
    const int32_t x1[2] = {10, 20}, y1[2] = {5, 0}, x2[2] = {13, 21}, y2[2] = {4, 2};
    const pointRecord rec{x1, y1, x2, y2};
    const double par[6] = {1, 0, 2, 0, 1, 1};
    // Real residuals here are sums of absolute values and so never negative; the fill of -1 would
    // expose an entry that was not written.
    double f[2] = {-1, -1};
    // The 2 is also the number of matches: this model folds both axes into one residual per match,
    // where the perspective model returns two.
    evaluate_transform6(par, 2, &rec, f, nullptr);
    EXPECT_DOUBLE_EQ(f[0], (1 + 2) * 0.001);  // |13 - 12| + |4 - 6|
    EXPECT_DOUBLE_EQ(f[1], (1 + 1) * 0.001);  // |21 - 22| + |2 - 1|
}

TEST(StandaloneEstimatorsTest, PrintTransform) {
    const float ident[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    // The text goes to stderr. Fetching it ends the capture, so a new one has to be started before
    // the second print.
    testing::internal::CaptureStderr();
    print_transform(ident, 6);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "x'=1.000000x + 0.000000y + 0.00\ny'=0.000000x + 1.000000y + 0.00\n");
    // Eight coefficients add a common denominator to both lines. Scale terms print with six
    // decimals and offsets with two, and a negative value keeps the fixed plus sign, as in "+
    // -1.25".
    const double p[8] = {1, 0, 2.5, 0, 1, -1.25, 0.5, -0.25};
    testing::internal::CaptureStderr();
    print_transform_dbl(p, 8);
    text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text,
              "x'=(1.000000x + 0.000000y + 2.50) / (0.500000x + -0.250000y + 1)\n"
              "y'=(0.000000x + 1.000000y + -1.25) / (0.500000x + -0.250000y + 1)\n");
}
