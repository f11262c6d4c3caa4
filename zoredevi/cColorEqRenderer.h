// Re-colouring of an 8/16-bit image by hue, without tone mapping: each
// pixel's hue can be shifted, its saturation raised or lowered and its
// lightness changed, each as a function of its own hue given by a curve.
// Two stages: preparation (the input as hue, minimum and maximum records in
// linear ProPhoto RGB) and final rendering (the curves applied, the colour
// converted into the output's space); a stage re-runs only when its inputs
// changed.
#pragma once
#include <cstdint>

#include "zoredevi/cBitmap.h"
#include "zoredevi/cBitmapU16T.h"
#include "zoredevi/cHermiteSpline.h"
#include "zoredevi/cHueCurves.h"
#include "zoredevi/cMatrix.h"
#include "zoredevi/cYHMVColorSpace.h"

namespace ZoRedevi {

class cColorEqRenderer : public cHueCurves {
public:
    cColorEqRenderer();
    virtual ~cColorEqRenderer();
    cColorEqRenderer(const cColorEqRenderer &) = delete;
    cColorEqRenderer &operator=(const cColorEqRenderer &) = delete;

    // The bitmaps stay the caller's.
    void SetInput(cBitmapLDR *pInput);
    void SetOutput(cBitmapLDR *pOutput);
    // Copies the curves that differ from the held ones.
    using cHueCurves::SetHueCurves;
    void OutputColorSpaceChanged();
    void AllRenderingNeeded();
    void FinalRenderingNeeded();
    void Render();
    void Render(bool *pCancelRequest, bool *pCancelled);

    bool IsPreparationNeeded() const { return fPreparationNeeded; }
    bool IsFinalRenderingNeeded() const { return fFinalRenderingNeeded; }
    const cBitmapU16T *GetWorkingImage() const { return fWorkingImage; }

    void PrepareForRendering(const bool *pCancelRequest, bool *pCancelled);
    void FinalRendering(const bool *pCancelRequest, bool *pCancelled);

private:
    void HueCurvesChanged() override { FinalRenderingNeeded(); }

    cBitmapLDR *fInput = nullptr;
    cBitmapLDR *fOutput = nullptr;
    cYHMVColorSpace *fConverter = nullptr;
    cBitmapU16T *fWorkingImage = nullptr;
    uint16_t fEncodingTable[65536];
    bool fEncodingTableValid = false;
    bool fPreparationNeeded = true;
    bool fFinalRenderingNeeded = true;
    cMatrix33 fWorkingToPCS, fPCSToWorking;
};

}  // namespace ZoRedevi
