// A Hermite spline with key frames: stored sets of control points between
// which the current curve is blended by a parameter in [0, 1].
#pragma once
#include "zoredevi/cHermiteSpline.h"

namespace ZoRedevi {

class cInterpolatedHermiteSpline : public cHermiteSpline {
public:
    cInterpolatedHermiteSpline();
    cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1);
    cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2);
    cInterpolatedHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2, float pX3,
                               float pY3);
    cInterpolatedHermiteSpline(const cInterpolatedHermiteSpline &) = delete;
    ~cInterpolatedHermiteSpline() override;

    void UpdatePointArray() override;

    void SetKeyFrameCount(int pKeyFrameCount);
    int GetKeyFrameCount() const { return fKeyFrameCount; }
    const sControlPoint *GetKeyFrames() const { return fKeyFrames; }
    int GetKeyFramePointCount() const { return fKeyFramePointCount; }
    void RecordKeyFrame(int pKeyFrame);
    void SetKeyFrame(int pKeyFrame);
    void InterpolateControlPoints(float pT);
    void SetKeyFrames(eSplineInterpolationMode pMode, int pControlPointCount, int pKeyFrameCount,
                      const sControlPoint *pCPs);
    // Six floats per point, key frame after key frame: x, y, previous
    // tangent (x, y), next tangent (x, y).
    void SetKeyFrames(eSplineInterpolationMode pMode, int pControlPointCount, int pKeyFrameCount,
                      const float *pCPs);

protected:
    void InitializeKeyFrames();
    void CheckKeyFrame(int pKeyFrame, int pLine, const char *pFunc) const;

    int fKeyFrameCount = 0;
    sControlPoint *fKeyFrames = nullptr;
    int fKeyFramePointCount = -1;
};

}  // namespace ZoRedevi
