// The renderer's contrast curve: one segment from (0, 0) to (1, 1) with
// five key frames, from steep-then-flat through the identity (the middle
// key frame) to curves with flat ends.
#pragma once
#include "zoredevi/cInterpolatedHermiteSpline.h"

namespace ZoRedevi {

class cContrastCurve : public cInterpolatedHermiteSpline {
public:
    cContrastCurve();
};

}  // namespace ZoRedevi
