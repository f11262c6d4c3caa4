// Single-channel 8-bit grey bitmap: luma of the 8/16-bit colour bitmaps, a
// 2:1 reduction and a copy back to three-channel bytes. Rows padded to a
// multiple of four pixels; no colour space.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zoredevi/cBitmap.h"

namespace ZoRedevi {

class cBitmapY8 : public cBitmap {
public:
    cBitmapY8(int pWidth, int pHeight);
    ~cBitmapY8() override;

    static unsigned char *AllocBitmapData(int pWidth, int pHeight, int &pStride);
    static void FreeBitmapData(unsigned char *pY8);

    // New bitmaps of the luma of packed B, G, R rows (strides in bytes),
    // owned by the caller.
    static cBitmapY8 *FromBGR8(const unsigned char *pSrcBGR8, int pSrcWidth, int pSrcHeight, int pSrcStride);
    static cBitmapY8 *FromBGR16(const uint16_t *pSrcBGR16, int pSrcWidth, int pSrcHeight, int pSrcStride);
    // FromBGR8 or FromBGR16 by the bitmap's depth; null for any other depth.
    static cBitmapY8 *FromBitmapLDR(cBitmapLDR *pSrcLDR);

    // Mean of each 2x2 block, truncated; an odd last row or column is not
    // used. Owned by the caller.
    cBitmapY8 *Halve() const;
    // Every grey value written as the three bytes B, G, R.
    void CopyToBGR8(unsigned char *pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const;

    unsigned char *Row(int y) { return fData + static_cast<size_t>(y) * fStride; }
    const unsigned char *Row(int y) const { return fData + static_cast<size_t>(y) * fStride; }

    unsigned char *fData = nullptr;
};

}  // namespace ZoRedevi
