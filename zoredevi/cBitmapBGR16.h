// Display-referred bitmap of three 16-bit samples per pixel in host byte
// order, stored blue, green, red; rows padded to a multiple of four pixels.
#pragma once
#include <cstdint>

#include "zoredevi/cBitmap.h"
#include "zoredevi/cTransferLUT.h"

namespace ZoRedevi {

class cBitmapBGR8;

class cBitmapBGR16 : public cBitmapLDR {
public:
    cBitmapBGR16(int pWidth, int pHeight, eColorSpaceID pColorSpaceID);
    cBitmapBGR16(int pWidth, int pHeight, cColorSpace *pReferentColorSpace);
    ~cBitmapBGR16() override;

    static cBitmapBGR16 *FromBGR16Data(int pFromWidth, int pFromHeight, int pFromStride,
                                       const unsigned char *pFromBGR16, eColorSpaceID pColorSpaceID);
    static unsigned short *AllocBitmapData(int pWidth, int pHeight, int &pStride);
    static void FreeBitmapData(unsigned short *pBGR16);

    int GetStride() const override { return fStride; }
    int GetBitsPerChannel() const override { return 16; }
    void *GetBitmapArray() override { return fData; }
    virtual unsigned short *GetImageData() { return fData; }
    const unsigned short *GetImageData() const { return fData; }

    void CopyFromBGR16(int pFromWidth, int pFromHeight, int pFromStride, const unsigned char *pFromBGR16);
    void CopyFromLittleEndianRGB16(int pFromWidth, int pFromHeight, int pFromStride, const uint16_t *pFromLERGB16);

    void ToXYZ32(cBitmapXYZ32 *pToXYZ32) override;
    void FromXYZ32(cBitmapXYZ32 *pFromXYZ32);
    void FromXYZ32(cBitmapXYZ32 *pFromXYZ32, cTransferLUT_F32I16 *pCustomTransferLUT, cMatrix33 pMatrix);
    void ToBGR32Linear(cBitmapXYZ32 *pToBGR32) override;
    void ToBGR8(cBitmapBGR8 *pToBGR8);
    void FromBGR8(cBitmapBGR8 *pFromBGR8);

    unsigned short *fData = nullptr;

private:
    void Construct(int pWidth, int pHeight);
};

}  // namespace ZoRedevi
