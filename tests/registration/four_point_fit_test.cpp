// The second four-point perspective estimator and its helpers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "registration/registration_library.h"

// The pairs all move by (+4, -3), so the fit must return the identity with 4 and -3 in slots 2 and
// 5 and no perspective terms in slots 6 and 7.
TEST(FourPointFitTest, TranslationThroughFourPairs) {
    const float p1[2] = {10, 10}, p2[2] = {500, 20}, p3[2] = {30, 400}, p4[2] = {480, 390};
    const float q1[2] = {14, 7}, q2[2] = {504, 17}, q3[2] = {34, 397}, q4[2] = {484, 387};
    float out[8];
    EXPECT_EQ(calc_transform4_old(out, p1, q1, p2, q2, p3, q3, p4, q4), 1);
    const float want[8] = {1, 0, 4, 0, 1, -3, 0, 0};
    for (int j = 0; j < 8; ++j) EXPECT_NEAR(out[j], want[j], 1e-4f) << j;
}

// The first three points lie on y = x and only the fourth is off it. A refusal is negative and
// leaves the output untouched, hence the fill of 3s.
TEST(FourPointFitTest, CollinearStartIsRefused) {
    const float p1[2] = {0, 0}, p2[2] = {10, 10}, p3[2] = {20, 20}, p4[2] = {5, 40};
    float out[8] = {3, 3, 3, 3, 3, 3, 3, 3};
    EXPECT_LT(calc_transform4_old(out, p1, p1, p2, p2, p3, p3, p4, p4), 0);
    for (float v : out) EXPECT_EQ(v, 3.0f);
}

TEST(FourPointFitTest, Helpers) {
    int32_t v[3] = {3, 7, 5};
    std::qsort(v, 3, sizeof(int32_t), compareIntRev);
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[1], 5);
    EXPECT_EQ(v[2], 3);
    const float six[6] = {1, 2, 3, 4, 5, 6};
    // The 9s show that the last two slots are really set to zero.
    float eight[8] = {0, 0, 0, 0, 0, 0, 9, 9};
    convert_trans_6to8(six, eight);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(eight[j], six[j]);
    EXPECT_EQ(eight[6], 0.0f);
    EXPECT_EQ(eight[7], 0.0f);
    const int32_t x1[1] = {100}, y1[1] = {50}, x2[1] = {104}, y2[1] = {47};
    const pointRecord rec{x1, y1, x2, y2};
    const double par[8] = {1, 0, 3, 0, 1, -2, 0, 0};
    double f[2];
    // Residuals are target minus mapped point, x then y: 104 - (100 + 3) = 1 and 47 - (50 - 2) =
    // -1.
    evaluate_single_transform8(par, 2, &rec, f, nullptr);
    EXPECT_DOUBLE_EQ(f[0], 1.0);
    EXPECT_DOUBLE_EQ(f[1], -1.0);
}
