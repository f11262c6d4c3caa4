#include "zoredevi/cBitmapXYZ32T.h"

#include <cstring>

#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cMemUtils.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cBitmapXYZ32T"

namespace ZoRedevi {

void cBitmapXYZ32T::Allocate() {
    fTiles = cMemUtils::TiledBitmapAlloc(fWidth, fHeight, 12, fStride, fTileCount, fTileHeight);
    if (!fTiles) ZR_THROW(cOutOfMemoryException, "Cannot alloc bitmap tiles.");
}

cBitmapXYZ32T::cBitmapXYZ32T(int pWidth, int pHeight) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    fWidth = pWidth;
    fHeight = pHeight;
    Allocate();
}

cBitmapXYZ32T::cBitmapXYZ32T(const cBitmapXYZ32 *pFrom) {
    ZR_REQUIRE_ARGUMENT(pFrom);
    fWidth = pFrom->fWidth;
    fHeight = pFrom->fHeight;
    Allocate();
    try {
        CopyFromXYZ32(pFrom->fWidth, pFrom->fHeight, pFrom->fStride, pFrom->fData);
    } catch (...) {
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

void cBitmapXYZ32T::CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride, const float *pFromXYZ32) {
    if (pFromWidth != fWidth) ZR_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
    if (pFromHeight != fHeight) ZR_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
    const size_t rowBytes = 12 * static_cast<size_t>(fWidth);
    if (pFromStride < 0 || static_cast<size_t>(pFromStride) < rowBytes)
        ZR_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 12*this->fWidth.");
    if (pFromStride % 4 != 0) ZR_THROW(cArgumentException, "Argument pFromStride must be a multiple of 4.");
    ZR_REQUIRE_ARGUMENT(pFromXYZ32);
    for (int y = 0; y < fHeight; ++y)
        std::memcpy(GetScanline(y), pFromXYZ32 + static_cast<size_t>(y) * (pFromStride / 4), rowBytes);
}

}  // namespace ZoRedevi
