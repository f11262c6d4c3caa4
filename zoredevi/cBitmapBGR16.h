// Display-referred bitmap of three 16-bit samples per pixel in host byte
// order, stored blue, green, red; rows padded to a multiple of four pixels.
#pragma once
#include <cstdint>

#include "zoredevi/cBitmapBGR.h"

namespace ZoRedevi {

// A forward declaration is enough, as the class appears here just as a pointer in signatures.
class cBitmapBGR8;

// Passes itself to the base as `Derived`, so the static allocation functions below are found at
// compile time without virtual calls. The two table types follow the sample type: the first leads
// from 16-bit samples to float, the second back.
class cBitmapBGR16 : public cBitmapBGR<cBitmapBGR16, unsigned short, cTransferLUT_I16F32, cTransferLUT_F32I16> {
    using Base = cBitmapBGR<cBitmapBGR16, unsigned short, cTransferLUT_I16F32, cTransferLUT_F32I16>;

public:
    cBitmapBGR16(int pWidth, int pHeight, eColorSpaceID pColorSpaceID) : Base(pWidth, pHeight, pColorSpaceID) {}
    cBitmapBGR16(int pWidth, int pHeight, cColorSpace *pReferentColorSpace)
        : Base(pWidth, pHeight, pReferentColorSpace) {}

    // Static, so that the base can call it without a finished object of this class.
    static unsigned short *AllocBitmapData(int pWidth, int pHeight, int &pStride);
    static void FreeBitmapData(unsigned short *pBGR16);

    static cBitmapBGR16 *FromBGR16Data(int pFromWidth, int pFromHeight, int pFromStride,
                                       const unsigned char *pFromBGR16, eColorSpaceID pColorSpaceID);

    // Row length in bytes, padding included; halve it to step a sample pointer.
    int GetStride() const override { return fStride; }
    // The bitmap keeps ownership of the returned samples.
    virtual unsigned short *GetImageData() { return fData; }
    const unsigned short *GetImageData() const { return fData; }

    // Expects host-order blue, green, red; red-first little-endian rows go through
    // CopyFromLittleEndianRGB16 instead.
    void CopyFromBGR16(int pFromWidth, int pFromHeight, int pFromStride, const unsigned char *pFromBGR16) {
        CopyFromRows(pFromWidth, pFromHeight, pFromStride, pFromBGR16);
    }
    void CopyFromLittleEndianRGB16(int pFromWidth, int pFromHeight, int pFromStride, const uint16_t *pFromLERGB16);

    void ToBGR8(cBitmapBGR8 *pToBGR8);
    void FromBGR8(cBitmapBGR8 *pFromBGR8);
};

}  // namespace ZoRedevi
