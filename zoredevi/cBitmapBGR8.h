// Display-referred bitmap of three 8-bit samples per pixel, stored blue,
// green, red; rows padded to a multiple of four pixels.
#pragma once
#include "zoredevi/cBitmap.h"
#include "zoredevi/cTransferLUT.h"

namespace ZoRedevi {

class cBitmapBGR8 : public cBitmapLDR {
public:
    cBitmapBGR8(int pWidth, int pHeight, eColorSpaceID pColorSpaceID);
    cBitmapBGR8(int pWidth, int pHeight, cColorSpace *pReferentColorSpace);
    cBitmapBGR8(int pFromWidth, int pFromHeight, int pFromStride, const unsigned char *pFromBGR8,
                eColorSpaceID pColorSpaceID);
    ~cBitmapBGR8() override;

    static unsigned char *AllocBitmapData(int pWidth, int pHeight, int &pStride);
    static void FreeBitmapData(unsigned char *pBGR8);

    int GetBitsPerChannel() const override { return 8; }
    void *GetBitmapArray() override { return fData; }
    unsigned char *GetBGR8() { return fData; }
    const unsigned char *GetBGR8() const { return fData; }

    void CopyFromBGR8(int pFromWidth, int pFromHeight, int pFromStride, const unsigned char *pFromBGR8);
    void CopyToBGR8(unsigned char *pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const;

    void ToXYZ32(cBitmapXYZ32 *pToXYZ32) override;
    void ToXYZ32(cBitmapXYZ32 *pToXYZ32, cTransferLUT_I8F32 *pCustomTransferLUT, cMatrix33 pMatrix);
    void FromXYZ32(cBitmapXYZ32 *pFromXYZ32);
    void FromXYZ32(cBitmapXYZ32 *pFromXYZ32, cTransferLUT_F32I8 *pCustomTransferLUT, cMatrix33 pMatrix);
    void ToBGR32Linear(cBitmapXYZ32 *pToBGR32) override;

    unsigned char *fData = nullptr;

private:
    void Construct(int pWidth, int pHeight);
};

}  // namespace ZoRedevi
