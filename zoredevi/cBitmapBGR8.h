// Display-referred bitmap of three 8-bit samples per pixel, stored blue,
// green, red; rows padded to a multiple of four pixels.
#pragma once
#include "zoredevi/cBitmapBGR.h"

namespace ZoRedevi {

// Gives the base its own type, so that the base reaches the static allocation functions here at
// compile time. The table types must match the 8-bit sample type: one leads to float, the other
// back.
class cBitmapBGR8 : public cBitmapBGR<cBitmapBGR8, unsigned char, cTransferLUT_I8F32, cTransferLUT_F32I8> {
    using Base = cBitmapBGR<cBitmapBGR8, unsigned char, cTransferLUT_I8F32, cTransferLUT_F32I8>;

public:
    cBitmapBGR8(int pWidth, int pHeight, eColorSpaceID pColorSpaceID) : Base(pWidth, pHeight, pColorSpaceID) {}
    cBitmapBGR8(int pWidth, int pHeight, cColorSpace *pReferentColorSpace)
        : Base(pWidth, pHeight, pReferentColorSpace) {}

    // Pairs with FreeBitmapData, which throws on null instead of ignoring it.
    static unsigned char *AllocBitmapData(int pWidth, int pHeight, int &pStride);
    static void FreeBitmapData(unsigned char *pBGR8);
    // Copies the caller's rows, so the source buffer may be released afterwards.
    cBitmapBGR8(int pFromWidth, int pFromHeight, int pFromStride, const unsigned char *pFromBGR8,
                eColorSpaceID pColorSpaceID);

    // The samples stay owned by the bitmap; rows are fStride bytes apart.
    unsigned char *GetBGR8() { return fData; }
    const unsigned char *GetBGR8() const { return fData; }

    void CopyFromBGR8(int pFromWidth, int pFromHeight, int pFromStride, const unsigned char *pFromBGR8) {
        CopyFromRows(pFromWidth, pFromHeight, pFromStride, pFromBGR8);
    }
    void CopyToBGR8(unsigned char *pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const;

    using Base::ToXYZ32;
    // Declaring this overload would hide the base's one-argument ToXYZ32, which is why the using
    // declaration above is needed.
    void ToXYZ32(cBitmapXYZ32 *pToXYZ32, cTransferLUT_I8F32 *pCustomTransferLUT, cMatrix33 pMatrix);
};

}  // namespace ZoRedevi
