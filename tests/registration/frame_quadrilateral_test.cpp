// Corner displacements, edge angles and corner angles of a transform's
// frame quadrilateral.
#include <gtest/gtest.h>

#include <cmath>

#include "registration/frame_quadrilateral.h"

TEST(FrameQuadrilateralTest, AngleBetweenVectors) {
    struct Case {
        float ax, ay, bx, by, cx, cy, want;
    };
    const Case cases[] = {
            {0, 0, 1, 0, 0, 1, 90},
            {0, 0, 1, 0, 1, 1, 45},
            {0, 0, 1, 0, -1, 0, 180},
            {5, 5, 9, 5, 9, 5, 0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(angleBetweenVectors(c.ax, c.ay, c.bx, c.by, c.cx, c.cy), c.want, 1e-3f) << c.want;
    EXPECT_TRUE(std::isnan(angleBetweenVectors(0, 0, 0, 0, 1, 1)));
}

namespace {
struct Diff {
    float d[4], a[4], c[4];  // dTL dTR dBL dBR; top bottom left right; TL TR BR BL
};
Diff diffOf(const double *T2, const float *T1 = nullptr) {
    Diff r;
    getPerspectTransformDiff(1000, 800, T1, T2, &r.d[0], &r.d[1], &r.d[2], &r.d[3], &r.a[0], &r.a[1], &r.a[2], &r.a[3],
                             &r.c[0], &r.c[1], &r.c[2], &r.c[3]);
    return r;
}
}  // namespace

TEST(FrameQuadrilateralTest, IdentityTranslationAndShear) {
    const double ident[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    Diff r = diffOf(ident);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(r.d[k], 0.0f, 1e-6f);
        EXPECT_NEAR(r.a[k], 0.0f, 1e-3f);
        EXPECT_NEAR(r.c[k], 90.0f, 1e-3f);
    }
    const double shift[8] = {1, 0, 5, 0, 1, -3, 0, 0};
    r = diffOf(shift);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(r.d[k], 34.0f, 1e-3f);
        EXPECT_NEAR(r.a[k], 0.0f, 1e-3f);
    }
    const double shear[8] = {1, 0.01, 0, 0, 1, 0, 0, 0};
    r = diffOf(shear);
    const float s = static_cast<float>(std::atan(0.01) * 180.0 / M_PI);
    EXPECT_NEAR(r.a[0], 0.0f, 1e-3f);       // top
    EXPECT_NEAR(r.a[1], 0.0f, 1e-3f);       // bottom
    EXPECT_NEAR(r.a[2], s, 2e-3f);          // left
    EXPECT_NEAR(r.a[3], s, 2e-3f);          // right
    EXPECT_NEAR(r.c[0], 90.0f - s, 2e-3f);  // TL
    EXPECT_NEAR(r.c[1], 90.0f + s, 2e-3f);  // TR
    EXPECT_NEAR(r.c[2], 90.0f - s, 2e-3f);  // BR
    EXPECT_NEAR(r.c[3], 90.0f + s, 2e-3f);  // BL
    // Against a present T1 equal to T2: nothing differs.
    const float shearF[8] = {1, 0.01f, 0, 0, 1, 0, 0, 0};
    r = diffOf(shear, shearF);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.a[k], 0.0f, 2e-3f);
}

TEST(FrameQuadrilateralTest, TooDifferentAmount) {
    const float T1[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    const double same[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(perspectTransformTooDifferentAmount(1000, 800, T1, same, 200, 1), 0.0f);
    // Every corner 210 pixels away: 4 x (210^2 - 200^2).
    const double far[8] = {1, 0, 210, 0, 1, 0, 0, 0};
    EXPECT_NEAR(perspectTransformTooDifferentAmount(1000, 800, T1, far, 200, 1), 4 * 4100.0f, 1.0f);
    // A shear that turns the left and right edges by 2.5 degrees, 1.5 beyond
    // the limit each.
    const double sh = std::tan(2.5 * M_PI / 180.0);
    const double shear[8] = {1, sh, 0, 0, 1, 0, 0, 0};
    EXPECT_NEAR(perspectTransformTooDifferentAmount(1000, 800, T1, shear, 200, 1), 2 * 45000.0f, 200.0f);
}
