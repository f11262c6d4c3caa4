// Pixel memory of the engine's bitmaps: the padded row layout, plain and
// tiled buffers, a bounds-checked copy and guard bytes.
#pragma once
#include <cstdint>

namespace ZoRedevi {

class cMemUtils {
public:
    // Largest tile of a tiled bitmap, in bytes.
    static const int kMaxTileSize = 10485760;

    static void *Malloc(uint64_t pByteCount);
    static void *Calloc(uint64_t pCount, uint64_t pSize);
    static void Free(void *pBlock);

    static int GetBitmapStride(int pWidth, int pPixelByteSize);
    static void *BitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int &pStride);
    static void BitmapFree(void *pBitmap);

    static void **TiledBitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int &pStride, int &pTileCount,
                                   int &pTileHeight);
    static void TiledBitmapFree(void **pTiles, int pTileCount, int pTileHeight);

    static void SafeMemCopy(void *pDst, const void *pSrc, uint32_t pByteCount, const void *pBlockStart,
                            uint32_t pBlockLength);

    static void MarkByte(unsigned char *pByte);
    static void CheckByte(const unsigned char *pByte);
    static void MarkBounds(unsigned char *pBlock, uint64_t pLength);
    static void CheckBounds(const unsigned char *pBlock);
};

}  // namespace ZoRedevi
