// Single-channel float bitmap: one float per pixel, rows padded to a
// multiple of four pixels. It only holds its array.
#pragma once
#include "zoredevi/cBitmap.h"

namespace ZoRedevi {

class cBitmapY32 : public cBitmap {
public:
    cBitmapY32(int pWidth, int pHeight);
    ~cBitmapY32() override;

    static float *AllocBitmapData(int pWidth, int pHeight, int &pStride);
    static void FreeBitmapData(float *pY32);

    float *fData = nullptr;
};

}  // namespace ZoRedevi
