/*
 * Keeps several full sets of control points in one flat array and makes the current curve either
 * one of them or a blend of two neighbours. A frame is fCount consecutive entries, so the array is
 * only valid for the point count it was built with. UpdatePointArray watches that count and
 * rebuilds the frames when it changes. Recording copies the current points into a frame; selecting
 * and blending write the current points and then call UpdatePointArray to refresh the curve. The
 * array is owned here and replaced only through SetKeyFrameCount.
 */
#include "zoredevi/cInterpolatedHermiteSpline.h"

#include <algorithm>
#include <memory>

#include "zoredevi/zr_internal.h"

// The key-framed curves belong to the spline unit.
#define ZR_UNIT "cHermiteSpline"

namespace ZoRedevi {

void cInterpolatedHermiteSpline::InitializeKeyFrames() {
    fKeyFrameCount = 0;
    fKeyFrames = nullptr;
    // No real point count equals -1, so the first UpdatePointArray on the object rebuilds the
    // frames from the points current at that moment.
    fKeyFramePointCount = -1;
    SetKeyFrameCount(2);
}

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline() : cHermiteSpline() { InitializeKeyFrames(); }

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1)
    : cHermiteSpline(pX0, pY0, pX1, pY1) {
    InitializeKeyFrames();
}

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2,
                                                       float pY2)
    : cHermiteSpline(pX0, pY0, pX1, pY1, pX2, pY2) {
    InitializeKeyFrames();
}

cInterpolatedHermiteSpline::cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2,
                                                       float pY2, float pX3, float pY3)
    : cHermiteSpline(pX0, pY0, pX1, pY1, pX2, pY2, pX3, pY3) {
    InitializeKeyFrames();
}

cInterpolatedHermiteSpline::~cInterpolatedHermiteSpline() { delete[] fKeyFrames; }

void cInterpolatedHermiteSpline::UpdatePointArray() {
    cHermiteSpline::UpdatePointArray();
    // A changed point count makes the old frame offsets meaningless. The frames are then refilled
    // with the current points, and what was recorded in them is dropped.
    if (fCount != fKeyFramePointCount) {
        fKeyFramePointCount = fCount;
        SetKeyFrameCount(fKeyFrameCount);
    }
}

void cInterpolatedHermiteSpline::SetKeyFrameCount(int pKeyFrameCount) {
    const int n = pKeyFrameCount > 0 ? pKeyFrameCount : 0;
    // The new array is allocated and filled before the old one is deleted, so a failed allocation
    // leaves the object as it was. Each frame starts as a copy of the current points, even when
    // the count only grows. Three frames of 4 points take 12 entries, with frame 2 at entry 8.
    sControlPoint *frames = n > 0 ? new sControlPoint[static_cast<size_t>(n) * fCount] : nullptr;
    for (int k = 0; k < n; ++k) std::copy(fPoints, fPoints + fCount, frames + static_cast<size_t>(k) * fCount);
    delete[] fKeyFrames;
    fKeyFrames = frames;
    fKeyFrameCount = n;
}

void cInterpolatedHermiteSpline::CheckKeyFrame(int pKeyFrame, int pLine, const char *pFunc) const {
    if (pKeyFrame < 0)
        throw cArgumentException("Argument pKeyFrame must be greater than or equal to zero.", pLine, ZR_UNIT,
                                 __TIMESTAMP__, pFunc);
    if (pKeyFrame >= fKeyFrameCount)
        throw cArgumentException("Argument pKeyFrame must be less than fKeyFrameCount.", pLine, ZR_UNIT,
                                 __TIMESTAMP__, pFunc);
}

void cInterpolatedHermiteSpline::RecordKeyFrame(int pKeyFrame) {
    CheckKeyFrame(pKeyFrame, __LINE__, __PRETTY_FUNCTION__);
    std::copy(fPoints, fPoints + fCount, fKeyFrames + static_cast<size_t>(pKeyFrame) * fCount);
}

void cInterpolatedHermiteSpline::SetKeyFrame(int pKeyFrame) {
    CheckKeyFrame(pKeyFrame, __LINE__, __PRETTY_FUNCTION__);
    const sControlPoint *frame = fKeyFrames + static_cast<size_t>(pKeyFrame) * fCount;
    // The copy has to precede UpdatePointArray, which may delete the array that frame points into.
    std::copy(frame, frame + fCount, fPoints);
    UpdatePointArray();
}

void cInterpolatedHermiteSpline::InterpolateControlPoints(float pT) {
    const int K = fKeyFrameCount;
    if (K <= 1) return;
    int first;
    float a;
    // The last frame is reached exactly, with weight 1 on f2. A negative or NaN pT fails both
    // comparisons and gives the first frame.
    if (pT >= 1.0f) {
        first = K - 2;
        a = 1.0f;
    } else if (pT >= 0.0f) {
        // Spreads pT evenly over the K - 1 gaps between frames. With 4 frames and pT 0.5, g is
        // 1.5, so frames 1 and 2 are mixed half and half. The limit K - 2 keeps f2 on an existing
        // frame.
        const float g = static_cast<float>(K - 1) * pT;
        first = std::min(static_cast<int>(g), K - 2);
        a = g - static_cast<float>(first);
    } else {
        first = 0;
        a = 0.0f;
    }
    const sControlPoint *f1 = fKeyFrames + static_cast<size_t>(first) * fCount;
    const sControlPoint *f2 = f1 + fCount;
    const float b = 1.0f - a;
    auto blend = [a, b](const cVector2 &p, const cVector2 &q) { return cVector2(b * p.x + a * q.x, b * p.y + a * q.y); };
    for (int i = 0; i < fCount; ++i) {
        fPoints[i].fPoint = blend(f1[i].fPoint, f2[i].fPoint);
        fPoints[i].fNextTangent = blend(f1[i].fNextTangent, f2[i].fNextTangent);
        fPoints[i].fPreviousTangent = blend(f1[i].fPreviousTangent, f2[i].fPreviousTangent);
    }
    UpdatePointArray();
}

void cInterpolatedHermiteSpline::SetKeyFrames(eSplineInterpolationMode pMode, int pControlPointCount,
                                              int pKeyFrameCount, const sControlPoint *pCPs) {
    if (pControlPointCount < 2)
        ZR_THROW(cArgumentException, "Argument pControlPointCount must be greater than or equal to two.");
    if (pKeyFrameCount < 1)
        ZR_THROW(cArgumentException, "Argument pKeyFrameCount must be greater than or equal to one.");
    ZR_REQUIRE_ARGUMENT(pCPs);
    // The order matters: the points set fCount, which sizes the frame array, and the final copy
    // replaces the fill made by SetKeyFrameCount. pCPs must not point into the current frame
    // array, because that is deleted before the copy reads from it.
    SetControlPoints(pMode, pControlPointCount, pCPs);
    SetKeyFrameCount(pKeyFrameCount);
    std::copy(pCPs, pCPs + static_cast<size_t>(pKeyFrameCount) * pControlPointCount, fKeyFrames);
}

void cInterpolatedHermiteSpline::SetKeyFrames(eSplineInterpolationMode pMode, int pControlPointCount,
                                              int pKeyFrameCount, const float *pCPs) {
    if (pControlPointCount < 2)
        ZR_THROW(cArgumentException, "Argument pControlPointCount must be greater or equal than two.");
    if (pKeyFrameCount < 1)
        ZR_THROW(cArgumentException, "Argument pKeyFrameCount must be greater or equal than one.");
    ZR_REQUIRE_ARGUMENT(pCPs);
    const size_t total = static_cast<size_t>(pKeyFrameCount) * pControlPointCount;
    std::unique_ptr<sControlPoint[]> points(new sControlPoint[total]);
    // Points run on across frames while the index restarts in each. With 4 points per frame, i = 5
    // reads floats 30 to 35 and becomes point 1 of frame 1.
    for (size_t i = 0; i < total; ++i) {
        const float *v = pCPs + 6 * i;
        points[i].fPoint = cVector2(v[0], v[1]);
        points[i].fPreviousTangent = cVector2(v[2], v[3]);
        points[i].fNextTangent = cVector2(v[4], v[5]);
        points[i].fIndexBeforeSort = static_cast<int>(i % pControlPointCount);
    }
    SetKeyFrames(pMode, pControlPointCount, pKeyFrameCount, points.get());
}

}  // namespace ZoRedevi
