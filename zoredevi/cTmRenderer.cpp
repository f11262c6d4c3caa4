// The renderer as an object: what it owns, its configuration, and which
// stages must run again after a change.
#include "zoredevi/cTmRenderer.h"

#include <memory>

#include "zoredevi/cColorSpace.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cTmRenderer"

namespace ZoRedevi {

namespace detail {

// Samples the curve at i/65535 for every 16-bit input and scales the result to 16 bits, cut down
// rather than rounded: an encoded 0.5 gives 32767.5 and is stored as 32767. Values above 1 become
// 65535. A negative value or a NaN fails v >= 0 and becomes 0, so the cast only sees numbers that
// fit.
void BuildEncodingTable(cTransfer *pEncode, uint16_t *pTable) {
    for (int i = 0; i < 65536; ++i) {
        const float v = 65535.0f * pEncode->Function(static_cast<float>(i) * (1.0f / 65535.0f));
        pTable[i] = v > 65535.0f ? 65535 : (v >= 0.0f ? static_cast<uint16_t>(v) : 0);
    }
}

}  // namespace detail

cTmRenderer::cTmRenderer() : cHueCurves(ZR_UNIT) {
    {
        cColorSpace_ProPhotoRGB working;
        fPCSToWorking = working.GetFromPCSTransform();
        fWorkingToPCS = working.GetToPCSTransform();
    }
    fConverter = new cYHMVColorSpace();
    AllRenderingNeeded();
    // The destructor does not run for an object whose constructor throws, so the converter has to
    // be freed here by hand before the exception goes on.
    try {
        fContrastCurve = new cContrastCurve();
    } catch (...) {
        delete fConverter;
        throw;
    }
}

cTmRenderer::~cTmRenderer() {
    delete fConverter;
    ReleaseWorkingData();
    delete fContrastCurve;
}

// Each pointer is cleared after its delete, so a second call does nothing. PrepareForRendering
// relies on that when an allocation fails halfway, with some planes set and the others still null.
void cTmRenderer::ReleaseWorkingData() {
    delete fWorkingImage;
    fWorkingImage = nullptr;
    delete[] fLogLuminance;
    fLogLuminance = nullptr;
    delete[] fBase;
    fBase = nullptr;
    delete[] fDetail;
    fDetail = nullptr;
}

void cTmRenderer::SetNbProc(int pNbProc) { fNbProc = detail::ClampWorkers(pNbProc); }

// Keeps the pointer only; the destructor does not free the image, so it must outlive every render
// that uses it.
void cTmRenderer::SetInput(cBitmapXYZ32 *pInput) {
    if (!pInput) ZR_THROW(cArgumentNullException, "Argument pInput is null.");
    fInput = pInput;
    fEncodingTableValid = false;
    AllRenderingNeeded();
}

void cTmRenderer::SetOutput(cBitmapLDR *pOutput) {
    if (!pOutput) ZR_THROW(cArgumentNullException, "Argument pOutput is null.");
    fOutput = pOutput;
    fEncodingTableValid = false;
    FinalRenderingNeeded();
}

void cTmRenderer::SetToneMappingParams(float pStrength, float pAdaptation, bool pContrastFollowsStrength,
                                       float pContrast, bool pAutoExposure, float pExposure, float pSmoothing,
                                       float pRangeScale, float pBaseBlur, bool pWrapAround, bool pAuxFlag1,
                                       bool pAuxFlag2, float pWhiteClip, float pBlackClip, int pMode,
                                       float pRequestedLow, float pRequestedHigh) {
    fStrength = pStrength;
    fAdaptation = pAdaptation;
    fContrastFollowsStrength = pContrastFollowsStrength;
    fContrast = pContrast;
    fAutoExposure = pAutoExposure;
    fExposure = pExposure;
    fSmoothing = pSmoothing;
    fRangeScale = pRangeScale;
    fBaseBlur = pBaseBlur;
    fWrapAround = pWrapAround;
    fAuxFlag1 = pAuxFlag1;
    fAuxFlag2 = pAuxFlag2;
    fWhiteClip = pWhiteClip;
    fBlackClip = pBlackClip;
    fMode = pMode;
    fRequestedLow = pRequestedLow;
    fRequestedHigh = pRequestedHigh;
    // Phase 2 leaves these two alone when a layer has no range or the histogram cannot be
    // allocated; the final stage then uses this neutral 0 to 1.
    fLow = 0.0f;
    fHigh = 1.0f;
    AllRenderingNeeded();
    // Statistics only: a render stops after the second phase.
    if (pMode == 9) fFinalRenderingNeeded = false;
}

// The encoding table is cached behind a flag and does not notice a new colour space on the same
// output image, so the caller has to report it here. The output matrix is computed on each final
// run anyway.
void cTmRenderer::OutputColorSpaceChanged() {
    fEncodingTableValid = false;
    FinalRenderingNeeded();
}

void cTmRenderer::AllRenderingNeeded() {
    fPreparationNeeded = fPhase1Needed = fPhase2Needed = fFinalRenderingNeeded = true;
}

// Each stage reads what the earlier ones left, so marking one also marks those after it.
void cTmRenderer::ToneMapPhase1Needed() { fPhase1Needed = fPhase2Needed = fFinalRenderingNeeded = true; }

void cTmRenderer::ToneMapPhase2Needed() { fPhase2Needed = fFinalRenderingNeeded = true; }

void cTmRenderer::FinalRenderingNeeded() { fFinalRenderingNeeded = true; }

void cTmRenderer::GetRequestedStats(float *pLow, float *pHigh) const {
    if (pLow) *pLow = fRequestedLow;
    if (pHigh) *pHigh = fRequestedHigh;
}

void cTmRenderer::GetOutputPoints(float *pLow, float *pHigh) const {
    if (pLow) *pLow = fLow;
    if (pHigh) *pHigh = fHigh;
}

void cTmRenderer::Render() {
    bool request = false, cancelled = false;
    Render(&request, &cancelled);
}

// Runs the pending stages in order. pCancelled is not cleared here, so the caller has to pass it
// in as false.
void cTmRenderer::Render(bool *pCancelRequest, bool *pCancelled) {
    if (!fInput) ZR_THROW(cInvalidOperationException, "Input image is not set.");
    if (!fOutput) ZR_THROW(cInvalidOperationException, "Output image is not set.");
    if (fInput->fWidth != fOutput->fWidth)
        ZR_THROW(cInvalidOperationException, "The input and output images do not have the same width.");
    if (fInput->fHeight != fOutput->fHeight)
        ZR_THROW(cInvalidOperationException, "The input and output images do not have the same height.");
    // The stages are called by a switch rather than through an array of
    // member-function pointers: with GCC 12 and -fsanitize=address that call
    // read through a wild address and crashed.
    bool *flags[4] = {&fPreparationNeeded, &fPhase1Needed, &fPhase2Needed, &fFinalRenderingNeeded};
    for (int i = 0; i < 4; ++i) {
        if (!*flags[i]) continue;
        switch (i) {
            case 0:
                PrepareForRendering(pCancelRequest, pCancelled);
                break;
            case 1:
                ToneMappingPhase1(pCancelRequest, pCancelled);
                break;
            case 2:
                ToneMappingPhase2(pCancelRequest, pCancelled);
                break;
            default:
                FinalRendering(pCancelRequest, pCancelled);
                break;
        }
        // A stage that stopped early stays pending, and so do the later ones.
        if (detail::IsCancelled(pCancelled)) return;
        *flags[i] = false;
    }
}

void cTmRenderer::GetFilterExtents(float *pSigmaS, float *pSigmaR) const {
    const int longSide = fInput ? (fInput->fWidth > fInput->fHeight ? fInput->fWidth : fInput->fHeight) : 0;
    // Both formulas give 25 at a smoothing of 100, so the extent has no jump there. With that, a
    // long side of 6000 pixels gives 0.001 * 6000 * 25 = 150 pixels; a range scale of 100 gives
    // 0.2 + 0.2 = 0.4 decades.
    const float g = fSmoothing >= 100.0f ? (fSmoothing - 100.0f) * 0.75f + 25.0f : (fSmoothing - 10.0f) / 6.0f + 10.0f;
    float sigmaS = 0.001f * static_cast<float>(longSide) * g;
    float sigmaR = 0.2f + 0.002f * fRangeScale;
    // Extents below a pixel or a hundredth of a decade would blow up the
    // grid (or turn negative for extreme settings).
    if (!(sigmaS >= 1.0f)) sigmaS = 1.0f;
    // Written as a negated comparison so that a NaN takes the floor as well.
    if (!(sigmaR >= 0.01f)) sigmaR = 0.01f;
    if (pSigmaS) *pSigmaS = sigmaS;
    if (pSigmaR) *pSigmaR = sigmaR;
}

}  // namespace ZoRedevi
