// The contrast curve's key frames and their interpolation.
#include <gtest/gtest.h>

#include "zoredevi/cContrastCurve.h"
#include "zoredevi/cException.h"
#include "zoredevi/cHermiteSpline.h"
#include "zoredevi/cInterpolatedHermiteSpline.h"
#include "zoredevi/cVector.h"

using namespace ZoRedevi;

namespace {

// Next tangent of point 0 and previous tangent of point 1 of key frame k.
struct Frame {
    float nx, ny, px, py;
};
// The rows sit evenly over t from 0 to 1, so row k belongs to t = k / 4: t = 0.5 lands on row 2,
// and t = 0.125 lies halfway between rows 0 and 1. That is why the last case below expects plain
// averages, such as (0.308 + 0.449) / 2 = 0.3785 for nx.
const Frame kFrames[5] = {{0.308f, 1.09f, 1.752f, 2.714f},
                          {0.449f, 0.769f, 2.173f, 2.634f},
                          {0.0f, 0.0f, 0.0f, 0.0f},
                          {0.5f, 0.0f, 1.25f, 0.0f},
                          {1.0f, 0.0f, 2.22f, 0.0f}};

// A t outside [0, 1] is held at the nearest end, so -1 gives row 0 and 2 gives row 4 instead of an
// extrapolated tangent.
TEST(ContrastCurve, InterpolationBetweenKeyFrames) {
    const struct {
        float t;
        Frame expected;
    } cases[] = {
        {-1.0f, kFrames[0]},
        {0.0f, kFrames[0]},
        {0.5f, kFrames[2]},
        {2.0f, kFrames[4]},
        {0.125f, {(0.308f + 0.449f) / 2, (1.09f + 0.769f) / 2, (1.752f + 2.173f) / 2, (2.714f + 2.634f) / 2}},
    };
    for (const auto &c : cases) {
        // A fresh curve per case keeps the tangents left by one t from hiding a failure at the
        // next.
        cContrastCurve curve;
        curve.InterpolateControlPoints(c.t);
        EXPECT_NEAR(c.expected.nx, curve.GetNextTangentAt(0).x, 1e-6f) << c.t;
        EXPECT_NEAR(c.expected.ny, curve.GetNextTangentAt(0).y, 1e-6f) << c.t;
        EXPECT_NEAR(c.expected.px, curve.GetPreviousTangentAt(1).x, 1e-6f) << c.t;
        EXPECT_NEAR(c.expected.py, curve.GetPreviousTangentAt(1).y, 1e-6f) << c.t;
        // Interpolation moves tangents only; the end points stay put at every t.
        EXPECT_EQ(0.0f, curve.GetPointAt(0).x);
        EXPECT_EQ(1.0f, curve.GetPointAt(1).y);
    }
    // The middle key frame is the identity.
    cContrastCurve identity;
    identity.InterpolateControlPoints(0.5f);
    const float *f = identity.GetLUT16f();
    // The step of 331 samples 198 of the 65536 entries, and ASSERT stops at the first bad one.
    for (int i = 0; i < 65536; i += 331) ASSERT_NEAR(i / 65535.0f, f[i], 1e-4f) << i;
}

TEST(ContrastCurve, KeyFramesAreRefusedOutsideTheirRange) {
    cContrastCurve curve;
    EXPECT_EQ(5, curve.GetKeyFrameCount());
    EXPECT_EQ(2, curve.GetKeyFramePointCount());
    // Valid indices run from 0 to 4, so 5 is the first one refused.
    EXPECT_THROW(curve.SetKeyFrame(5), cArgumentException);
    EXPECT_THROW(curve.RecordKeyFrame(-1), cArgumentException);
    curve.SetKeyFrame(4);
    EXPECT_FLOAT_EQ(2.22f, curve.GetPreviousTangentAt(1).x);
}

TEST(InterpolatedHermiteSpline, TwoKeyFramesFromPoints) {
    cInterpolatedHermiteSpline s;
    EXPECT_EQ(2, s.GetKeyFrameCount());
    sControlPoint pts[4];
    pts[0].fPoint = cVector2(0, 0.1f);
    pts[1].fPoint = cVector2(1, 0.9f);
    pts[2] = pts[0];
    pts[3] = pts[1];
    // The points lie in one flat array, key frame after key frame: pts[0] and pts[1] form the
    // first frame, pts[2] and pts[3] the second. The point count comes before the key frame count,
    // as the two refused calls below show.
    s.SetKeyFrames(eSplineAutoTangents, 2, 2, pts);
    EXPECT_EQ(2, s.GetKeyFramePointCount());
    EXPECT_TRUE(s.GetKeyFrames()[0] == pts[0]);
    EXPECT_TRUE(s.GetKeyFrames()[3] == pts[3]);
    try {
        s.SetKeyFrames(eSplineAutoTangents, 2, 0, pts);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pKeyFrameCount must be greater than or equal to one.", e.GetMessage());
    }
    const float none[6] = {};
    try {
        s.SetKeyFrames(eSplineAutoTangents, 1, 1, none);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pControlPointCount must be greater or equal than two.", e.GetMessage());
    }
}

}  // namespace
