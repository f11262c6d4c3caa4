// The three hue curves both renderers take (hue shift, saturation and
// lightness, each as a function of the pixel's own hue): they start
// neutral, are replaced only where a given curve differs, and a change asks
// the renderer to render its final stage again.
#pragma once
#include "zoredevi/cHermiteSpline.h"

namespace ZoRedevi {

class cHueCurves {
public:
    // Copies the curves that differ from the held ones.
    void SetHueCurves(const cHermiteSpline *pHHCurve, const cHermiteSpline *pHSCurve, const cHermiteSpline *pHLCurve);

protected:
    // pUnit names the renderer in the exceptions these members throw.
    explicit cHueCurves(const char *pUnit);
    virtual ~cHueCurves();
    cHueCurves(const cHueCurves &) = delete;
    cHueCurves &operator=(const cHueCurves &) = delete;

    // Called when SetHueCurves changed a curve.
    virtual void HueCurvesChanged() = 0;

    cHermiteSpline *fHueToHue = nullptr;
    cHermiteSpline *fHueToSaturation = nullptr;
    cHermiteSpline *fHueToLightness = nullptr;

private:
    const char *fUnit;
};

}  // namespace ZoRedevi
