// Float working image: three floats per pixel in one block (XYZ in the
// profile connection space, or B, G, R of a float copy of an 8/16-bit image).
#pragma once
#include <cstddef>

#include "zoredevi/cBitmapFloat3.h"

namespace ZoRedevi {

class cBitmapXYZ32 : public cBitmapFloat3<cBitmapXYZ32> {
public:
    cBitmapXYZ32(int pWidth, int pHeight);
    explicit cBitmapXYZ32(const cBitmapXYZ32 *pFrom);
    ~cBitmapXYZ32() override;

    static float *AllocBitmapData(int pWidth, int pHeight, int &pStride);
    static void FreeBitmapData(float *pXYZ32);

    float *GetImageData() { return fData; }
    const float *GetImageData() const { return fData; }
    // Row y, as a pointer to its first float.
    float *Row(int y) { return fData + static_cast<size_t>(y) * (fStride / 4); }
    const float *Row(int y) const { return fData + static_cast<size_t>(y) * (fStride / 4); }

    void BGRFloatToBGR8Data(int pToWidth, int pToHeight, int pToStride, unsigned char *pToBGR8) const;
    void Transform(cMatrix33 pMatrix);

    float *fData = nullptr;

private:
    friend class cBitmapFloat3<cBitmapXYZ32>;
    void CopyRows(int pFromStride, const float *pFromXYZ32, size_t pRowBytes);
};

}  // namespace ZoRedevi
