// Tiled store of a chosen number of 16-bit planes per pixel, in tiles of
// at most 10 MiB; a row never crosses a tile.
#pragma once
#include <cstdint>

#include <cstddef>

#include "zoredevi/cBitmap.h"

namespace ZoRedevi {

class cBitmapU16T : public cBitmap {
public:
    cBitmapU16T(int pWidth, int pHeight, int pPlane);
    ~cBitmapU16T() override;

    uint16_t *GetScanline(int y) const {
        return static_cast<uint16_t *>(fTiles[y / fTileHeight]) + static_cast<size_t>(y % fTileHeight) * (fStride / 2);
    }

    void **fTiles = nullptr;
    int fTileCount = 0;
    int fTileHeight = 0;
};

}  // namespace ZoRedevi
