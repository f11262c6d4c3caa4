/*
 * Keeps the float image in separately allocated tiles and copies a caller's rows into them one at
 * a time. Both constructors set the size and then call Allocate, which fills in the stride, tile
 * count and tile height that GetScanline and the release depend on.
 */
#include "zoredevi/cBitmapXYZ32T.h"

#include <cstring>

#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cMemUtils.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cBitmapXYZ32T"

namespace ZoRedevi {

// Reads fWidth and fHeight, so the size must be set beforehand.
void cBitmapXYZ32T::Allocate() {
    fTiles = cMemUtils::TiledBitmapAlloc(fWidth, fHeight, 12, fStride, fTileCount, fTileHeight);
    if (!fTiles) ZR_THROW(cOutOfMemoryException, "Cannot alloc bitmap tiles.");
}

cBitmapXYZ32T::cBitmapXYZ32T(int pWidth, int pHeight) {
    SetSize(pWidth, pHeight);
    Allocate();
}

cBitmapXYZ32T::cBitmapXYZ32T(const cBitmapXYZ32 *pFrom) {
    SetSizeOf(pFrom);
    Allocate();
    try {
        CopyFromXYZ32(pFrom->fWidth, pFrom->fHeight, pFrom->fStride, pFrom->fData);
    } catch (...) {
        // An exception from the release is swallowed so that the one rethrown below is the
        // original copy failure.
        try {
            cMemUtils::TiledBitmapFree(fTiles, fTileCount, fTileHeight);
        } catch (...) {
        }
        fTiles = nullptr;
        throw;
    }
}

cBitmapXYZ32T::~cBitmapXYZ32T() {
    if (!fTiles) return;
    try {
        cMemUtils::TiledBitmapFree(fTiles, fTileCount, fTileHeight);
    } catch (...) {
        // Every tile that existed has been released; nothing may escape.
    }
}

// Copies row by row even when the strides agree, because neighbouring rows may lie in different
// tiles.
void cBitmapXYZ32T::CopyRows(int pFromStride, const float *pFromXYZ32, size_t rowBytes) {
    for (int y = 0; y < fHeight; ++y)
        std::memcpy(GetScanline(y), pFromXYZ32 + static_cast<size_t>(y) * (pFromStride / 4), rowBytes);
}

}  // namespace ZoRedevi
