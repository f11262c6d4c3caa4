// What the display-referred bitmaps of three samples per pixel (8 or 16
// bits, stored blue, green, red, rows padded to a multiple of four pixels)
// have in common: allocation, colour space, the conversions to and from the
// float working image. `Derived` is the bitmap class itself, which the
// image conversions take and which allocates and frees the samples
// (AllocBitmapData, FreeBitmapData).
#pragma once
#include "zoredevi/cBitmap.h"
#include "zoredevi/cTransferLUT.h"

namespace ZoRedevi {

template <typename Derived, typename Sample, typename ToLinearLUT, typename FromLinearLUT>
class cBitmapBGR : public cBitmapLDR {
public:
    cBitmapBGR(int pWidth, int pHeight, eColorSpaceID pColorSpaceID);
    cBitmapBGR(int pWidth, int pHeight, cColorSpace *pReferentColorSpace);
    ~cBitmapBGR() override;

    int GetBitsPerChannel() const override { return 8 * static_cast<int>(sizeof(Sample)); }
    void *GetBitmapArray() override { return fData; }

    void ToXYZ32(cBitmapXYZ32 *pToXYZ32) override;
    void FromXYZ32(cBitmapXYZ32 *pFromXYZ32);
    void FromXYZ32(cBitmapXYZ32 *pFromXYZ32, FromLinearLUT *pCustomTransferLUT, cMatrix33 pMatrix);
    void ToBGR32Linear(cBitmapXYZ32 *pToBGR32) override;

    Sample *fData = nullptr;

protected:
    cBitmapBGR() = default;
    void Construct(int pWidth, int pHeight);
    // Copies rows of the same size given in bytes.
    void CopyFromRows(int pFromWidth, int pFromHeight, int pFromStride, const unsigned char *pFrom);
};

}  // namespace ZoRedevi
