/*
 * Keeps three owned hue curves that start flat at 0.5 and lets a caller replace them together.
 * SetHueCurves checks its arguments, lets ReplaceChangedCurves update the held pointers and calls
 * HueCurvesChanged only if that reports a change.
 */
#include "zoredevi/cHueCurves.h"

#include <memory>

#include "zoredevi/zr_internal.h"

// Expands to a member, so it can be used only inside cHueCurves methods.
#define ZR_UNIT fUnit

namespace ZoRedevi {

namespace detail {

cHermiteSpline *NewNeutralHueCurve() {
    std::unique_ptr<cHermiteSpline> curve(new cHermiteSpline());
    curve->SetInterpolationMode(eSplineFlatTangents);
    // Relies on the default constructor supplying points 0 and 1.
    curve->MovePoint(0, cVector2(0.0f, 0.5f));
    curve->MovePoint(1, cVector2(1.0f, 0.5f));
    return curve.release();
}

}  // namespace detail

cHueCurves::cHueCurves(const char *pUnit) : fUnit(pUnit) {
    try {
        fHueToHue = detail::NewNeutralHueCurve();
        fHueToSaturation = detail::NewNeutralHueCurve();
        fHueToLightness = detail::NewNeutralHueCurve();
    } catch (...) {
        // A throwing constructor never reaches the destructor, so finished curves are freed here;
        // those not yet made are still null.
        delete fHueToHue;
        delete fHueToSaturation;
        delete fHueToLightness;
        throw;
    }
}

cHueCurves::~cHueCurves() {
    delete fHueToHue;
    delete fHueToSaturation;
    delete fHueToLightness;
}

void cHueCurves::SetHueCurves(const cHermiteSpline *pHHCurve, const cHermiteSpline *pHSCurve,
                              const cHermiteSpline *pHLCurve) {
    if (!pHHCurve) ZR_THROW(cArgumentNullException, "Argument pHHCurve is null.");
    if (!pHSCurve) ZR_THROW(cArgumentNullException, "Argument pHSCurve is null.");
    if (!pHLCurve) ZR_THROW(cArgumentNullException, "Argument pHLCurve is null.");
    const cHermiteSpline *given[3] = {pHHCurve, pHSCurve, pHLCurve};
    cHermiteSpline **held[3] = {&fHueToHue, &fHueToSaturation, &fHueToLightness};
    if (detail::ReplaceChangedCurves(given, held, 3)) HueCurvesChanged();
}

}  // namespace ZoRedevi
