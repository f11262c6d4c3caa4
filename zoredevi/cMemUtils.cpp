/*
 * Allocates and frees pixel buffers, either as one block or as an array of separately allocated
 * tiles, and offers a checked copy and guard bytes. The bitmap allocators work out the padded
 * layout in 64 bits and take their memory through Malloc and Calloc, which report failure as null.
 * The tiled functions throw for bad arguments, while BitmapAlloc returns null for them. Tiles need
 * the matching TiledBitmapFree, since both the tiles and their array are owned blocks.
 */
#include "zoredevi/cMemUtils.h"

#include <cstdlib>
#include <cstring>

#include "base/platform.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cMemUtils"

namespace ZoRedevi {

namespace {

const uint32_t kGuardPattern = 0xFAEF15BCu;

// Picks one byte of the pattern by the low two address bits: residue 0 gives 0xBC, 1 gives 0x15, 2
// gives 0xEF and 3 gives 0xFA. The value belongs to the address, so a guard byte copied elsewhere
// may not match there.
unsigned char GuardByteFor(const unsigned char *pByte) {
    const uintptr_t residue = reinterpret_cast<uintptr_t>(pByte) & 3u;
    return static_cast<unsigned char>((kGuardPattern >> (8 * residue)) & 0xFFu);
}

}  // namespace

void *cMemUtils::Malloc(uint64_t pByteCount) {
    if (pByteCount > SIZE_MAX) return nullptr;
    // A request for zero bytes still asks for one, so a null result means failure only.
    void *block = std::malloc(static_cast<size_t>(pByteCount == 0 ? 1 : pByteCount));
    // A large block is a fresh mapping still untouched: large pages cut the
    // page faults of its first writes.
    if (block && pByteCount >= kLargePageThreshold) preferLargePages(block, static_cast<size_t>(pByteCount));
    return block;
}

void *cMemUtils::Calloc(uint64_t pCount, uint64_t pSize) {
    // Testing by division avoids forming a product that could wrap. Past this line pCount * pSize
    // fits in size_t, which the threshold test below relies on.
    if (pSize != 0 && pCount > SIZE_MAX / pSize) return nullptr;
    void *block =
        std::calloc(static_cast<size_t>(pCount == 0 ? 1 : pCount), static_cast<size_t>(pSize == 0 ? 1 : pSize));
    if (block && pCount * pSize >= kLargePageThreshold) preferLargePages(block, static_cast<size_t>(pCount * pSize));
    return block;
}

void cMemUtils::Free(void *pBlock) { std::free(pBlock); }

int cMemUtils::GetBitmapStride(int pWidth, int pPixelByteSize) {
    // The padding is applied to the width in pixels and then scaled, so it amounts to whole
    // pixels, not bytes.
    return static_cast<int>(detail::Pad4(pWidth) * pPixelByteSize);
}

void *cMemUtils::BitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int &pStride) {
    // A stride that does not fit the int of the bitmaps cannot be served:
    // report it like exhausted memory.
    const int64_t stride = detail::Pad4(pWidth) * pPixelByteSize;
    if (pWidth <= 0 || pHeight <= 0 || pPixelByteSize <= 0 || stride > INT32_MAX) return nullptr;
    pStride = static_cast<int>(stride);
    const int64_t rows = detail::Pad4(pHeight);
    // Checks the total by division before multiplying, so stride * rows cannot overflow. The
    // previous test has already ruled out a zero divisor.
    if (rows > INT64_MAX / stride) return nullptr;
    return Malloc(static_cast<uint64_t>(stride * rows));
}

void cMemUtils::BitmapFree(void *pBitmap) { Free(pBitmap); }

void **cMemUtils::TiledBitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int &pStride, int &pTileCount,
                                   int &pTileHeight) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument 'pWidth' cannot be less or equal to 0.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument 'pHeight' cannot be less or equal to 0.");
    if (pPixelByteSize <= 0) ZR_THROW(cArgumentException, "Argument 'pPixelByteSize' cannot be less or equal to 0.");
    const int64_t stride = detail::Pad4(pWidth) * pPixelByteSize;
    if (stride > kMaxTileSize) ZR_THROW(cInvalidOperationException, "Scanline width exceeds max tile size.");
    const int64_t rows = detail::Pad4(pHeight);
    // As many whole rows as fit in one tile. A stride of 16384 bytes gives 640 rows; for 2000
    // padded rows the division yields 3, which covers 1920, so a fourth tile is added and holds
    // the last 80.
    int64_t tileHeight = kMaxTileSize / stride;
    if (tileHeight < 1) tileHeight = 1;
    int64_t count = rows / tileHeight;
    if (count * tileHeight < rows) ++count;

    void **tiles = static_cast<void **>(Calloc(static_cast<uint64_t>(count), sizeof(void *)));
    if (!tiles) return nullptr;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t tileRows = i < count - 1 ? tileHeight : rows - (count - 1) * tileHeight;
        tiles[i] = Malloc(static_cast<uint64_t>(tileRows * stride));
        if (!tiles[i]) {
            // Only the tiles before i exist, so these and the array are released. The output
            // parameters are written after the loop and stay untouched on failure.
            for (int64_t j = 0; j < i; ++j) Free(tiles[j]);
            Free(tiles);
            return nullptr;
        }
    }
    pStride = static_cast<int>(stride);
    pTileCount = static_cast<int>(count);
    pTileHeight = static_cast<int>(tileHeight);
    return tiles;
}

void cMemUtils::TiledBitmapFree(void **pTiles, int pTileCount, int pTileHeight) {
    if (!pTiles) ZR_THROW(cArgumentException, "Argument 'pTiles' cannot be null.");
    if (pTileCount <= 0) ZR_THROW(cArgumentException, "Argument 'pTileCount' cannot be less or equal to 0.");
    if (pTileHeight <= 0) ZR_THROW(cArgumentException, "Argument 'pTileHeight' cannot be less or equal to 0.");
    // A null tile is noted, not thrown at once, so that the other tiles and the array are still
    // freed. The array is gone even when the exception arrives, and the caller must not free it
    // again.
    bool missing = false;
    for (int i = 0; i < pTileCount; ++i) {
        if (pTiles[i]) {
            Free(pTiles[i]);
            pTiles[i] = nullptr;
        } else {
            missing = true;
        }
    }
    Free(pTiles);
    if (missing) ZR_THROW(cInvalidOperationException, "Tiles array contains one or several null tiles.");
}

void cMemUtils::SafeMemCopy(void *pDst, const void *pSrc, uint32_t pByteCount, const void *pBlockStart,
                            uint32_t pBlockLength) {
    if (!pBlockStart) ZR_THROW(cArgumentNullException, "Argument 'pBlockStart' cannot be null.");
    if (!pSrc) ZR_THROW(cArgumentNullException, "Argument 'pSrc' cannot be null.");
    if (pByteCount == 0) ZR_THROW(cArgumentException, "Argument 'pByteCount' must be greater than zero.");
    if (pBlockLength == 0) ZR_THROW(cArgumentException, "Argument 'pBlockLength' must be greater than zero.");
    // Addresses are compared as integers, because ordering pointers into different objects is not
    // defined by the language. In a block of 100 bytes, a copy to offset 90 may be 10 bytes long
    // but not 11. Only the destination range is checked; the caller vouches for the source.
    const uintptr_t dst = reinterpret_cast<uintptr_t>(pDst);
    const uintptr_t start = reinterpret_cast<uintptr_t>(pBlockStart);
    if (dst < start) ZR_THROW(cArgumentException, "Argument 'pDst' cannot be less than 'pBlockStart'.");
    if (dst - start >= pBlockLength)
        ZR_THROW(cArgumentException, "Argument 'pDst' cannot be greater than or equal to 'pBlockStart + pBlockLength'.");
    // Compared as offsets inside the block, so that no address sum wraps.
    if (static_cast<uint64_t>(dst - start) + pByteCount > pBlockLength)
        ZR_THROW(cArgumentException, "Cannot copy outside of memory block.");
    std::memcpy(pDst, pSrc, pByteCount);
}

void cMemUtils::MarkByte(unsigned char *pByte) { *pByte = GuardByteFor(pByte); }

// Expects a byte written by MarkByte at this same address. With NDEBUG defined it does nothing.
void cMemUtils::CheckByte(const unsigned char *pByte) {
    // A damaged guard means memory was overwritten; stopping the whole
    // process is only acceptable while debugging.
#ifndef NDEBUG
    if (*pByte != GuardByteFor(pByte)) std::abort();
#else
    (void)pByte;
#endif
}

void cMemUtils::MarkBounds(unsigned char *, uint64_t) {}

void cMemUtils::CheckBounds(const unsigned char *) {}

}  // namespace ZoRedevi
