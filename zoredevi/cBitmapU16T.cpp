#include "zoredevi/cBitmapU16T.h"

#include <climits>

#include "zoredevi/cMemUtils.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cBitmapU16T"

namespace ZoRedevi {

cBitmapU16T::cBitmapU16T(int pWidth, int pHeight, int pPlane) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    if (pPlane <= 0) ZR_THROW(cArgumentException, "Argument pPlane must be greater than zero.");
    fWidth = pWidth;
    fHeight = pHeight;
    // A pixel wider than an int is wider than any tile: the allocator
    // refuses it as such.
    const int pixelBytes = pPlane > INT_MAX / 2 ? INT_MAX : 2 * pPlane;
    fTiles = cMemUtils::TiledBitmapAlloc(pWidth, pHeight, pixelBytes, fStride, fTileCount, fTileHeight);
    if (!fTiles) ZR_THROW(cOutOfMemoryException, "Cannot alloc bitmap tiles.");
}

cBitmapU16T::~cBitmapU16T() {
    if (!fTiles) return;
    try {
        cMemUtils::TiledBitmapFree(fTiles, fTileCount, fTileHeight);
    } catch (...) {
        // Every tile that existed has been released; nothing may escape.
    }
}

}  // namespace ZoRedevi
