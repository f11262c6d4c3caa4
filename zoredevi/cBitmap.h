// Base of every bitmap of the engine (size and row stride in bytes) and of
// the display-referred 8/16-bit bitmaps, which carry a colour space.
#pragma once
#include "zoredevi/cColorSpace.h"

namespace ZoRedevi {

class cBitmapXYZ32;

class cBitmap {
public:
    virtual ~cBitmap();
    virtual int GetStride() const;
    // No bitmap of the library can turn its rows into columns.
    virtual void SwapWidthHeight();
    int GetWidth() const { return fWidth; }
    int GetHeight() const { return fHeight; }

    int fWidth = 0;
    int fHeight = 0;
    int fStride = 0;

protected:
    cBitmap() = default;
    cBitmap(const cBitmap &) = delete;
    cBitmap &operator=(const cBitmap &) = delete;
};

class cBitmapLDR : public cBitmap {
public:
    virtual void ToXYZ32(cBitmapXYZ32 *pToXYZ32) = 0;
    virtual void ToBGR32Linear(cBitmapXYZ32 *pToBGR32) = 0;
    virtual int GetBitsPerChannel() const = 0;
    virtual void *GetBitmapArray() = 0;

    cColorSpace *GetColorSpace() const { return fColorSpace; }
    void AssignColorSpace(cColorSpace *pColorSpace);
    void AssignColorSpace(eColorSpaceID pID);
    void GetWhiteBalance(float *pX, float *pY) const;

protected:
    cBitmapLDR() = default;
    cColorSpace *fColorSpace = nullptr;
};

}  // namespace ZoRedevi
