/*
 * Recolours one bitmap into another in two cancellable stages. Render first fills fWorkingImage
 * from the input, then derives the output from it through the three hue curves, and two flags
 * remember which stage is still due. The setters raise flags and compute no pixels. Render needs
 * both bitmaps set, with equal sizes, and they must outlive it because only their pointers are
 * held.
 */
#include "zoredevi/cColorEqRenderer.h"

#include <memory>

#include "zoredevi/cColorSpace.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cColorEqRenderer"

namespace ZoRedevi {

cColorEqRenderer::cColorEqRenderer() : cHueCurves(ZR_UNIT) {
    {
        cColorSpace_ProPhotoRGB working;
        fWorkingToPCS = working.GetToPCSTransform();
        fPCSToWorking = working.GetFromPCSTransform();
    }
    fConverter = new cYHMVColorSpace();
    AllRenderingNeeded();
    fEncodingTableValid = false;
}

cColorEqRenderer::~cColorEqRenderer() {
    delete fConverter;
    delete fWorkingImage;
}

void cColorEqRenderer::SetInput(cBitmapLDR *pInput) {
    if (!pInput) ZR_THROW(cArgumentNullException, "Argument pInput is null.");
    fInput = pInput;
    fEncodingTableValid = false;
    AllRenderingNeeded();
}

void cColorEqRenderer::SetOutput(cBitmapLDR *pOutput) {
    if (!pOutput) ZR_THROW(cArgumentNullException, "Argument pOutput is null.");
    fOutput = pOutput;
    fEncodingTableValid = false;
    FinalRenderingNeeded();
}

// Needed when the same output bitmap gets another colour space: the matrix is rebuilt in each
// final rendering, but the encoding table is cached and would keep the old transfer curve.
void cColorEqRenderer::OutputColorSpaceChanged() {
    fEncodingTableValid = false;
    FinalRenderingNeeded();
}

void cColorEqRenderer::AllRenderingNeeded() { fPreparationNeeded = fFinalRenderingNeeded = true; }

void cColorEqRenderer::FinalRenderingNeeded() { fFinalRenderingNeeded = true; }

void cColorEqRenderer::Render() {
    bool request = false, cancelled = false;
    Render(&request, &cancelled);
}

void cColorEqRenderer::Render(bool *pCancelRequest, bool *pCancelled) {
    if (!fInput) ZR_THROW(cInvalidOperationException, "Input image is not set.");
    if (!fOutput) ZR_THROW(cInvalidOperationException, "Output image is not set.");
    if (fInput->fWidth != fOutput->fWidth)
        ZR_THROW(cInvalidOperationException, "The input and output images do not have the same width.");
    if (fInput->fHeight != fOutput->fHeight)
        ZR_THROW(cInvalidOperationException, "The input and output images do not have the same height.");
    if (fPreparationNeeded) {
        PrepareForRendering(pCancelRequest, pCancelled);
        // A stage that stopped early stays pending, and so does the next.
        if (detail::IsCancelled(pCancelled)) return;
        fPreparationNeeded = false;
    }
    if (fFinalRenderingNeeded) {
        FinalRendering(pCancelRequest, pCancelled);
        if (detail::IsCancelled(pCancelled)) return;
        fFinalRenderingNeeded = false;
    }
}

void cColorEqRenderer::PrepareForRendering(const bool *pCancelRequest, bool *pCancelled) {
    // Tested before the old working image is dropped, so an early request discards nothing already
    // computed.
    if (detail::CancelRequested(pCancelRequest)) {
        detail::SetCancelled(pCancelled);
        return;
    }
    delete fWorkingImage;
    // Cleared before the allocation: if new throws, the destructor would otherwise delete the old
    // image a second time.
    fWorkingImage = nullptr;
    fWorkingImage = new cBitmapU16T(fInput->fWidth, fInput->fHeight, cYHMVColorSpace::kHMVPlanes);
    cYHMVColorSpace::RGBToHMV(pCancelRequest, pCancelled, fInput, fWorkingImage);
    // A request that arrives late marks the stage as cancelled even if the conversion got through,
    // so the next Render repeats it.
    if (detail::CancelRequested(pCancelRequest)) detail::SetCancelled(pCancelled);
}

void cColorEqRenderer::FinalRendering(const bool *pCancelRequest, bool *pCancelled) {
    const cColorSpace *out = fOutput->GetColorSpace();
    // The rightmost factor acts first: linear working RGB goes to the PCS, then to the output's
    // linear RGB.
    const cMatrix33 matrix = out->GetFromPCSTransform() * fWorkingToPCS;
    if (!fEncodingTableValid) {
        detail::BuildEncodingTable(out->GetFromLinearTransfer(), fEncodingTable);
        fEncodingTableValid = true;
    }
    const float *saturation = fHueToSaturation->GetLUT16f();
    const float *lightness = fHueToLightness->GetLUT16f();
    const uint16_t *hue = fHueToHue->GetLUT16i();
    fConverter->UpdateHMVToRGBLUT(saturation, hue);
    if (detail::CancelRequested(pCancelRequest)) {
        detail::SetCancelled(pCancelled);
        return;
    }
    // No cancel pointer goes in, so a request made from here on does not stop the stage, and
    // Render then counts it as done.
    fConverter->HMVToRGB(fWorkingImage, fOutput, fEncodingTable, matrix, lightness);
}

}  // namespace ZoRedevi
