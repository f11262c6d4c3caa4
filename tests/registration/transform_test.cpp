// The transform record's geometry: identity, corner images, the four-point
// perspective transform and its approximate inverse.
#include <gtest/gtest.h>

#include <cmath>

#include "registration/transform.h"

namespace {
// All 8 coefficients are compared, so t must point at 8 floats even where only 6 were set. A
// tolerance of 0 demands exact values.
void expectTransform(const float *t, const float (&want)[8], float tol) {
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(t[i], want[i], tol) << "coefficient " << i;
}
}  // namespace

TEST(TransformTest, MakeIdentity) {
    float t[8] = {5, 5, 5, 5, 5, 5, 7, 9};
    make_identity(t, 6);
    // With a count of 6 the last two entries keep their old 7 and 9; only a count of 8 clears
    // them.
    const float six[8] = {1, 0, 0, 0, 1, 0, 7, 9};
    expectTransform(t, six, 0.0f);
    make_identity(t, 8);
    const float eight[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    expectTransform(t, eight, 0.0f);
}

TEST(TransformTest, FourPointTransformOfTheUnitSquare) {
    const float p1[2] = {0, 0}, p2[2] = {1, 0}, p3[2] = {0, 1}, p4[2] = {1, 1};
    float t[8];
    EXPECT_EQ(calc_transform4(t, p1, p1, p2, p2, p3, p3, p4, p4), 1);
    const float ident[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    expectTransform(t, ident, 1e-6f);
    // The same square moved by (2, 3) has to give a pure shift, with both perspective terms back
    // at 0.
    const float q1[2] = {2, 3}, q2[2] = {3, 3}, q3[2] = {2, 4}, q4[2] = {3, 4};
    calc_transform4(t, p1, q1, p2, q2, p3, q3, p4, q4);
    const float shift[8] = {1, 0, 2, 0, 1, 3, 0, 0};
    expectTransform(t, shift, 1e-6f);
}

TEST(TransformTest, FourPointTransformCarriesEachPointOnto) {
    // A real perspective change: every point lands on its partner.
    const float p[4][2] = {{10, 20}, {900, 35}, {30, 700}, {880, 650}};
    // Four pairs give eight equations for eight coefficients, so each point can be met exactly up
    // to float rounding.
    const float q[4][2] = {{14, 18}, {905, 40}, {22, 710}, {890, 640}};
    float t[8];
    calc_transform4(t, p[0], q[0], p[1], q[1], p[2], q[2], p[3], q[3]);
    for (int k = 0; k < 4; ++k) {
        float x, y;
        applyPerspectF(t, p[k][0], p[k][1], &x, &y);
        EXPECT_NEAR(x, q[k][0], 2e-3f);
        EXPECT_NEAR(y, q[k][1], 2e-3f);
    }
    // A nonzero term shows that the quadrilaterals really need perspective and that an affine map
    // would not do.
    EXPECT_NE(t[6], 0.0f);
    // Three collinear points: coefficients that are not finite numbers.
    const float c3[2] = {2, 2};
    const float c2[2] = {1, 1};
    const float o[2] = {0, 0};
    // The first three points lie on the line y = x, so the equations have no unique solution.
    // transformIsFinite is how a caller recognises such a result.
    calc_transform4(t, o, q[0], c2, q[1], c3, q[2], p[3], q[3]);
    EXPECT_FALSE(transformIsFinite(t, 8));
}

TEST(TransformTest, InverseComposesToTheIdentity) {
    float ident[8], inv[8];
    make_identity(ident, 8);
    inverse_transform_perspect(ident, inv);
    const float want[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    expectTransform(inv, want, 1e-5f);

    const float t[8] = {1.01f, 0.02f, 5.5f, -0.015f, 0.99f, -3.25f, 0.4f, -0.3f};
    inverse_transform_perspect(t, inv);
    // The nine points cover a square of 1000 x 1000, since an approximate inverse could be good
    // near the origin and still drift far from it.
    for (float x : {0.0f, 500.0f, 1000.0f})
        for (float y : {0.0f, 400.0f, 1000.0f}) {
            float u, v, bx, by;
            applyPerspectF(t, x, y, &u, &v);
            applyPerspectF(inv, u, v, &bx, &by);
            EXPECT_NEAR(bx, x, 0.01f);
            EXPECT_NEAR(by, y, 0.01f);
        }
}

TEST(TransformTest, CornerImagesAndMatrices) {
    const float t[8] = {1, 0, 3, 0, 1, -2, 0, 0};
    float x[4], y[4];
    transformRectPerspectF(t, &x[0], &y[0], &x[1], &y[1], &x[2], &y[2], &x[3], &y[3], 0, 0, 10, 20);
    // The corners come out as top left, top right, bottom left and bottom right. (10, 20) is last
    // and maps to (13, 18).
    const float wantX[4] = {3, 13, 3, 13}, wantY[4] = {-2, -2, 18, 18};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(x[k], wantX[k]);
        EXPECT_FLOAT_EQ(y[k], wantY[k]);
    }
    const double td[8] = {1, 0, 3, 0, 1, -2, 0, 0};
    // The double version takes double coefficients but still writes float corners, so the same
    // expected values apply.
    float xd[4], yd[4];
    transformRectPerspectD(td, &xd[0], &yd[0], &xd[1], &yd[1], &xd[2], &yd[2], &xd[3], &yd[3], 0, 0, 10, 20);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(xd[k], wantX[k]);
        EXPECT_FLOAT_EQ(yd[k], wantY[k]);
    }
    // M adj(M) = det(M) I.
    const double M[9] = {2, -1, 0.5, 3, 4, -2, 1, 0, 5};
    double A[9], P[9];
    calcAdj(M, A);
    MultMatrixMatrix(M, A, P);
    // Expanded along the first row this is 2 * 20 + 17 - 2 = 55.
    const double det = 2 * (4 * 5 - 0) - (-1) * (3 * 5 + 2) + 0.5 * (0 - 4);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(P[3 * i + j], i == j ? det : 0.0, 1e-12);
    const double v[3] = {1, 2, 3};
    double r[3];
    MultMatrixVector(M, v, r);
    // Matrices are stored row by row: the first row gives 2 * 1 - 1 * 2 + 0.5 * 3 = 1.5.
    EXPECT_DOUBLE_EQ(r[0], 1.5);
    EXPECT_DOUBLE_EQ(r[1], 5);
    EXPECT_DOUBLE_EQ(r[2], 16);
}
