// Steps of cpp_tm_balancer that tests look at on their own: the renderer
// parameters it derives from a settings record, and the linear float image
// it decodes from the caller's pixels.
#pragma once
#include "base/base.h"
#include "zoredevi/cBitmapXYZ32.h"

namespace ZoRedevi {
namespace detail {

// The seventeen values handed to cTmRenderer::SetToneMappingParams.
struct BalancerParams {
    float strength;
    float adaptation;
    bool contrastFollowsStrength;
    float contrast;
    bool autoExposure;
    float exposure;
    float smoothing;
    float rangeScale;
    float baseBlur;
    bool wrapAround;
    bool auxFlag1;
    bool auxFlag2;
    float whiteClip;
    float blackClip;
    int mode;
    float requestedLow;
    float requestedHigh;
};

BalancerParams BalancerParamsFromSettings(const float *pSettings, int pPassMode);

// Linear red, green, blue (in stored order 0, 1, 2) of every pixel of an
// 8/16-bit interleaved image (decoded by a power law of pGamma with a step
// of 1/256 or 1/65536) or of planar RGBE rows.
void BalancerFillLinear(const void *pInput, const dimParam &pDim, float pGamma, cBitmapXYZ32 &pBitmap);

}  // namespace detail
}  // namespace ZoRedevi
