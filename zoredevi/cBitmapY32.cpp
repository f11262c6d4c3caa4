/*
 * Allocates and frees a block of one float per pixel, with the constructor and destructor going
 * through the same static pair that callers can use for loose blocks.
 */
#include "zoredevi/cBitmapY32.h"

#include "zoredevi/cMemUtils.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cBitmapY32"

namespace ZoRedevi {

// The samples are not set here; fStride is filled in by the allocation.
cBitmapY32::cBitmapY32(int pWidth, int pHeight) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    fWidth = pWidth;
    fHeight = pHeight;
    fData = AllocBitmapData(pWidth, pHeight, fStride);
}

cBitmapY32::~cBitmapY32() {
    // The test is needed because FreeBitmapData throws on null, and an exception must not leave a
    // destructor.
    if (fData) FreeBitmapData(fData);
}

// pStride receives bytes, so divide it by 4 to step a float pointer.
float *cBitmapY32::AllocBitmapData(int pWidth, int pHeight, int &pStride) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    void *data = cMemUtils::BitmapAlloc(pWidth, pHeight, 4, pStride);
    if (!data) ZR_THROW(cOutOfMemoryException, "Cannot alloc bitmap array.");
    return static_cast<float *>(data);
}

void cBitmapY32::FreeBitmapData(float *pY32) {
    if (!pY32) ZR_THROW(cArgumentNullException, "Argument 'pY32' cannot be null.");
    cMemUtils::BitmapFree(pY32);
}

}  // namespace ZoRedevi
