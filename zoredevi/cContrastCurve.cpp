#include "zoredevi/cContrastCurve.h"

namespace ZoRedevi {

namespace {

// Per point: x, y, previous tangent, next tangent; two points per frame.
const float kKeyFrames[5 * 2 * 6] = {
    0, 0, 1, 1, 0.308f, 1.09f,  1, 1, 1.752f, 2.714f, 1, 1,  // steep start, flatter end
    0, 0, 1, 1, 0.449f, 0.769f, 1, 1, 2.173f, 2.634f, 1, 1,  //
    0, 0, 1, 1, 0, 0,           1, 1, 0, 0,           1, 1,  // identity
    0, 0, 1, 1, 0.5f, 0,        1, 1, 1.25f, 0,       1, 1,  // flat ends
    0, 0, 1, 1, 1, 0,           1, 1, 2.22f, 0,       1, 1,  //
};

}  // namespace

cContrastCurve::cContrastCurve() : cInterpolatedHermiteSpline() {
    SetKeyFrames(eSplineUserTangents, 2, 5, kKeyFrames);
}

}  // namespace ZoRedevi
