// Hermite tone curves: tables, modes, point editing.
#include <gtest/gtest.h>

#include <cmath>

#include "zoredevi/cException.h"
#include "zoredevi/cHermiteSpline.h"
#include "zoredevi/cVector.h"

using namespace ZoRedevi;

namespace {

// Exercises the tone curve from its default straight line to edited shapes, reading results
// through the lookup tables, through Function and through the point accessors. The tables follow
// the curve's current points, tangents and mode, so a test that edits a curve fetches the table
// again afterwards. The mode decides whether a tangent set by the caller is kept, which is why it
// is chosen before the tangents are set. Rejected edits are told apart by exception kind and
// message.
TEST(HermiteSpline, DefaultCurveIsTheIdentityInTheStraightModes) {
    for (eSplineInterpolationMode mode : {eSplineAutoTangents, eSplineUserTangents, eSplineLinear}) {
        cHermiteSpline s;
        s.SetInterpolationMode(mode);
        const float *f = s.GetLUT16f();
        for (int i = 0; i < 65536; i += 97) ASSERT_NEAR(i / 65535.0f, f[i], 1e-4f) << mode << " " << i;
        EXPECT_EQ(0.0f, f[0]);
        EXPECT_EQ(1.0f, f[65535]);
        // The 16-bit float table has 65537 entries; the extra one repeats the end value.
        EXPECT_EQ(1.0f, f[65536]);
        EXPECT_EQ(65535, s.GetLUT16i()[65535]);
        EXPECT_EQ(255, s.GetLUT8i()[255]);
        EXPECT_EQ(1.0f, s.GetLUT8f()[255]);
    }
    // Flat tangents: zero slope at both ends.
    cHermiteSpline flat;
    flat.SetInterpolationMode(eSplineFlatTangents);
    const float *f = flat.GetLUT16f();
    // At x = 0.001 the identity is at 0.001; a flat start is far below.
    EXPECT_LT(f[66], 2e-4f);
    EXPECT_GT(f[65535 - 66], 1.0f - 2e-4f);
}

TEST(HermiteSpline, PointsKeepTheirOrderAndGaps) {
    // Two points share x = 0.5. The later one is pushed right by 1e-6, so x keeps rising and no
    // segment has zero width.
    cHermiteSpline s(0.0f, 0.0f, 0.5f, 0.2f, 0.5f, 0.8f, 1.0f, 1.0f);
    EXPECT_EQ(4, s.GetPointCount());
    EXPECT_FLOAT_EQ(s.GetPointAt(1).x + 1e-6f, s.GetPointAt(2).x);
    // A first point at x = 0.25: everything left of it is its y.
    cHermiteSpline late(0.25f, 0.3f, 1.0f, 1.0f);
    const float *f = late.GetLUT16f();
    // The point at 0.25 corresponds to 0.25 * 65535 = 16383.75, so 16383 is the last index to its
    // left.
    for (int i = 0; i <= 16383; i += 1000) EXPECT_FLOAT_EQ(0.3f, f[i]);
    EXPECT_FLOAT_EQ(0.3f, late.Function(0.1f));
    // Outside [0, 1] reads the ends.
    EXPECT_FLOAT_EQ(1.0f, late.Function(7.0f));
    EXPECT_FLOAT_EQ(0.3f, late.Function(-7.0f));
}

TEST(HermiteSpline, AddingAPointWithUserTangentsKeepsTheShape) {
    cHermiteSpline s(0.0f, 0.0f, 1.0f, 1.0f);
    s.SetInterpolationMode(eSplineUserTangents);
    s.SetNextTangentAt(0, 0.3f, 1.2f);
    s.SetPreviousTangentAt(1, 1.5f, 0.4f);
    const float *f = s.GetLUT16f();
    // The table is copied because the pointer belongs to the curve, which is about to change; the
    // old shape is needed for the comparison.
    std::vector<float> before(f, f + 65537);
    // The new point splits the segment. Only the x of the request steers it: y = 0.9 is dropped in
    // favour of the curve's own height, and x may end up slightly to the right of 0.4.
    const int index = s.AddPoint(0.4f, 0.9f);
    EXPECT_EQ(1, index);
    const cVector2 p = s.GetPointAt(1);
    EXPECT_GE(p.x, 0.4f);
    EXPECT_NEAR(before[static_cast<int>(p.x * 65535.0f)], p.y, 2e-4f);  // on the old curve, not at 0.9
    f = s.GetLUT16f();
    float worst = 0.0f;
    for (int i = 0; i < 65536; ++i) worst = std::fmax(worst, std::fabs(before[i] - f[i]));
    // The largest gap over the whole table stays under 3e-4, about 20 steps of a 16-bit scale.
    EXPECT_LT(worst, 3e-4f);
    // Left of the first point: flat tangents and index 0.
    cHermiteSpline t(0.2f, 0.2f, 1.0f, 1.0f);
    t.SetInterpolationMode(eSplineUserTangents);
    EXPECT_EQ(0, t.AddPoint(0.1f, 0.5f));
    EXPECT_EQ(0.25f, t.GetNextTangentAt(0).x);
    EXPECT_EQ(0.0f, t.GetPreviousTangentAt(0).y);
}

TEST(HermiteSpline, EditingErrors) {
    cHermiteSpline s;
    try {
        s.RemovePointAt(2);  // the index is checked first
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pIndex must be less than fCount.", e.GetMessage());
    }
    try {
        // Index 1 is valid, so this call gets past the index check and meets the rule of at least
        // two points.
        s.RemovePointAt(1);
        FAIL();
    } catch (const cInvalidOperationException &e) {
        EXPECT_STREQ("Cannot remove control point. The curve must have at least two control points.",
                     e.GetMessage());
    }
    try {
        s.GetPointAt(-1);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pIndex must be greater than or equal to zero.", e.GetMessage());
    }
    try {
        s.Clone();
        FAIL();
    } catch (const cInvalidOperationException &e) {
        EXPECT_STREQ("Method 'cHermiteSpline::Clone()' is not implemented.", e.GetMessage());
    }
    sControlPoint one[1];
    try {
        s.SetControlPoints(eSplineAutoTangents, 1, one);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pControlPointCount must be greater or equal than two.", e.GetMessage());
    }
    // In an automatic mode a tangent is not stored, yet the tables are rebuilt.
    s.GetLUT16f();
    const cVector2 before = s.GetNextTangentAt(0);
    s.SetNextTangentAt(0, 5.0f, 5.0f);
    EXPECT_EQ(before, s.GetNextTangentAt(0));
    cHermiteSpline copy(s);
    EXPECT_TRUE(copy == s);
    // Moving a point of the copy must leave the source alone. If the two shared their points, they
    // would still compare equal.
    copy.MovePoint(1, 1.0f, 0.5f);
    EXPECT_TRUE(copy != s);
}

}  // namespace
