/*
 * Gives bitmaps their default stride and turning behaviour, and lets the display-referred ones own
 * and replace a colour space.
 */
#include "zoredevi/cBitmap.h"

#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cBitmap"

namespace ZoRedevi {

cBitmap::~cBitmap() = default;

int cBitmap::GetStride() const { return fStride; }

void cBitmap::SwapWidthHeight() {
    ZR_THROW(cInvalidOperationException, "SwapWidthHeight() is not implemented for this class.");
}

void cBitmapLDR::AssignColorSpace(cColorSpace *pColorSpace) {
    ZR_REQUIRE_ARGUMENT(pColorSpace);
    // Cloned before the old one goes, so the bitmap's own space may be given.
    cColorSpace *copy = pColorSpace->Clone();
    delete fColorSpace;
    fColorSpace = copy;
}

void cBitmapLDR::AssignColorSpace(eColorSpaceID pID) {
    // Fetched before the old one is deleted, so the bitmap keeps its space if FromID throws.
    cColorSpace *space = cColorSpace::FromID(pID);
    delete fColorSpace;
    fColorSpace = space;
}

// A colour space must be set, as fColorSpace starts out null.
void cBitmapLDR::GetWhiteBalance(float *pX, float *pY) const {
    const cVector2 w = fColorSpace->GetWhiteBalance();
    *pX = w.x;
    *pY = w.y;
}

}  // namespace ZoRedevi
