// Tiled form of the float working image: three floats per pixel in tiles
// of at most 10 MiB.
#pragma once
#include <cstddef>

#include "zoredevi/cBitmapFloat3.h"

namespace ZoRedevi {

class cBitmapXYZ32T : public cBitmapFloat3<cBitmapXYZ32T> {
public:
    cBitmapXYZ32T(int pWidth, int pHeight);
    explicit cBitmapXYZ32T(const cBitmapXYZ32 *pFrom);
    ~cBitmapXYZ32T() override;

    float *GetScanline(int y) const {
        return static_cast<float *>(fTiles[y / fTileHeight]) + static_cast<size_t>(y % fTileHeight) * (fStride / 4);
    }

    void **fTiles = nullptr;
    int fTileCount = 0;
    int fTileHeight = 0;

private:
    friend class cBitmapFloat3<cBitmapXYZ32T>;
    void Allocate();
    void CopyRows(int pFromStride, const float *pFromXYZ32, size_t pRowBytes);
};

}  // namespace ZoRedevi
