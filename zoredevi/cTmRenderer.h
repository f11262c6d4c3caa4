// Local tone mapping of a linear float image in the profile connection
// space into an 8/16-bit display image: the log luminance is split by the
// bilateral grid into base and detail layers, both are mapped through
// tables built from image statistics, and the colour is rebuilt from its
// luminance/hue representation through a contrast curve. The four stages
// re-run only when their inputs changed.
#pragma once
#include <cstdint>

#include "zoredevi/cBitmap.h"
#include "zoredevi/cBitmapU16T.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cContrastCurve.h"
#include "zoredevi/cHermiteSpline.h"
#include "zoredevi/cHueCurves.h"
#include "zoredevi/cYHMVColorSpace.h"

namespace ZoRedevi {

class cTmRenderer : public cHueCurves {
public:
    cTmRenderer();
    virtual ~cTmRenderer();
    cTmRenderer(const cTmRenderer &) = delete;
    cTmRenderer &operator=(const cTmRenderer &) = delete;

    void SetNbProc(int pNbProc);
    void SetInput(cBitmapXYZ32 *pInput);
    void SetOutput(cBitmapLDR *pOutput);
    void SetToneMappingParams(float pStrength, float pAdaptation, bool pContrastFollowsStrength, float pContrast,
                              bool pAutoExposure, float pExposure, float pSmoothing, float pRangeScale,
                              float pBaseBlur, bool pWrapAround, bool pAuxFlag1, bool pAuxFlag2, float pWhiteClip,
                              float pBlackClip, int pMode, float pRequestedLow, float pRequestedHigh);
    using cHueCurves::SetHueCurves;
    void OutputColorSpaceChanged();
    void AllRenderingNeeded();
    void ToneMapPhase1Needed();
    void ToneMapPhase2Needed();
    void FinalRenderingNeeded();
    void GetRequestedStats(float *pLow, float *pHigh) const;
    void Render();
    void Render(bool *pCancelRequest, bool *pCancelled);

    // State a caller or a test may look at.
    bool IsPreparationNeeded() const { return fPreparationNeeded; }
    bool IsPhase1Needed() const { return fPhase1Needed; }
    bool IsPhase2Needed() const { return fPhase2Needed; }
    bool IsFinalRenderingNeeded() const { return fFinalRenderingNeeded; }
    float GetExposureFactor() const { return fExposureFactor; }
    void GetOutputPoints(float *pLow, float *pHigh) const;
    const float *GetLogLuminance() const { return fLogLuminance; }
    const float *GetBase() const { return fBase; }
    const float *GetDetail() const { return fDetail; }
    const float *GetBaseTable() const { return fBaseTable; }
    const float *GetDetailTable() const { return fDetailTable; }
    const cBitmapU16T *GetWorkingImage() const { return fWorkingImage; }
    // The spatial and range extents of the grid for the present settings.
    void GetFilterExtents(float *pSigmaS, float *pSigmaR) const;

    // The stages, in the order Render runs them.
    void PrepareForRendering(const bool *pCancelRequest, bool *pCancelled);
    void ToneMappingPhase1(const bool *pCancelRequest, bool *pCancelled);
    void ToneMappingPhase2(const bool *pCancelRequest, bool *pCancelled);
    void PreprocessCurvesAndTransforms();
    void FinalRendering(const bool *pCancelRequest, bool *pCancelled);

private:
    void ReleaseWorkingData();
    void HueCurvesChanged() override { FinalRenderingNeeded(); }

    cBitmapXYZ32 *fInput = nullptr;
    cBitmapLDR *fOutput = nullptr;
    cYHMVColorSpace *fConverter = nullptr;
    cBitmapU16T *fWorkingImage = nullptr;
    float *fLogLuminance = nullptr;
    float *fBase = nullptr;
    float *fDetail = nullptr;
    cContrastCurve *fContrastCurve = nullptr;
    uint16_t fEncodingTable[65536];
    bool fEncodingTableValid = false;
    float fContrastTable[65536];
    float fExposureFactor = 1.0f;

    float fStrength = 0.0f;
    float fAdaptation = 0.0f;
    bool fContrastFollowsStrength = true;
    float fContrast = 0.0f;
    bool fAutoExposure = true;
    float fExposure = 0.0f;
    float fSmoothing = 100.0f;
    float fRangeScale = 100.0f;
    float fBaseBlur = 100.0f;
    bool fWrapAround = false;
    bool fAuxFlag1 = false;
    bool fAuxFlag2 = false;
    float fWhiteClip = 0.0f;
    float fBlackClip = 0.0f;
    int fMode = 0;
    float fRequestedLow = 0.0f;
    float fRequestedHigh = 0.0f;

    bool fPreparationNeeded = true;
    bool fPhase1Needed = true;
    bool fPhase2Needed = true;
    bool fFinalRenderingNeeded = true;
    float fLastContrastParameter = -1000.0f;

    float fMinLuminance = 0.0f, fMaxLuminance = 0.0f;
    float fLogMinLuminance = 0.0f, fLogMaxLuminance = 0.0f;
    float fLow = 0.0f, fHigh = 1.0f;
    float fMinBase = 0.0f, fMaxBase = 0.0f, fMinDetail = 0.0f, fMaxDetail = 0.0f;
    double fMeanBase = 0.0, fMeanAbsDetail = 0.0;
    float fBaseTable[65536];
    float fDetailTable[65536];
    cMatrix33 fWorkingToPCS, fPCSToWorking;
    int fNbProc = 1;

    // Inputs of the final stage, prepared by PreprocessCurvesAndTransforms.
    cMatrix33 fOutputMatrix;
    float fFinalExposure = 1.0f;
    const float *fHueToSaturationTable = nullptr;
    const uint16_t *fHueToHueTable = nullptr;
    const float *fHueToLightnessTable = nullptr;
};

}  // namespace ZoRedevi
