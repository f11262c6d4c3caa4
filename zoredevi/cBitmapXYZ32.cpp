/*
 * Holds the float image in one block: allocates it, copies rows into it, and turns it into 8-bit
 * samples or transforms it in place. The constructors set the size before allocating, since the
 * checks in CopyFromXYZ32 and the copy in CopyRows rely on the size, the stride and the block
 * being ready.
 */
#include "zoredevi/cBitmapXYZ32.h"

#include <cmath>
#include <cstring>

#include "zoredevi/cImageUtils.h"
#include "zoredevi/cMemUtils.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cBitmapXYZ32"

namespace ZoRedevi {

cBitmapXYZ32::cBitmapXYZ32(int pWidth, int pHeight) {
    SetSize(pWidth, pHeight);
    fData = AllocBitmapData(pWidth, pHeight, fStride);
}

// A deep copy: the new image has its own block and may outlive pFrom.
cBitmapXYZ32::cBitmapXYZ32(const cBitmapXYZ32 *pFrom) {
    SetSizeOf(pFrom);
    fData = AllocBitmapData(fWidth, fHeight, fStride);
    try {
        CopyFromXYZ32(pFrom->fWidth, pFrom->fHeight, pFrom->fStride, pFrom->fData);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the block is
        // freed here.
        cMemUtils::BitmapFree(fData);
        throw;
    }
}

cBitmapXYZ32::~cBitmapXYZ32() {
    if (fData) cMemUtils::BitmapFree(fData);
}

float *cBitmapXYZ32::AllocBitmapData(int pWidth, int pHeight, int &pStride) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    // Twelve bytes per pixel: three floats of four bytes.
    void *data = cMemUtils::BitmapAlloc(pWidth, pHeight, 12, pStride);
    if (!data) ZR_THROW(cOutOfMemoryException, "Cannot alloc bitmap array.");
    return static_cast<float *>(data);
}

void cBitmapXYZ32::FreeBitmapData(float *pXYZ32) {
    if (!pXYZ32) ZR_THROW(cArgumentNullException, "Argument 'pXYZ32' cannot be null.");
    cMemUtils::BitmapFree(pXYZ32);
}

void cBitmapXYZ32::CopyRows(int pFromStride, const float *pFromXYZ32, size_t rowBytes) {
    // Equal strides allow a single copy. The last row counts without its padding, because the
    // source may end there: at width 5, height 3 and stride 96, 2 * 96 + 60 = 252 bytes are read,
    // not 288.
    if (pFromStride == fStride) {
        std::memcpy(fData, pFromXYZ32, static_cast<size_t>(fHeight - 1) * fStride + rowBytes);
        return;
    }
    for (int y = 0; y < fHeight; ++y)
        std::memcpy(Row(y), pFromXYZ32 + static_cast<size_t>(y) * (pFromStride / 4), rowBytes);
}

// Scales the floats as they stand, with no transfer curve or matrix, and keeps their order; the
// image must therefore already hold display values as B, G, R.
void cBitmapXYZ32::BGRFloatToBGR8Data(int pToWidth, int pToHeight, int pToStride, unsigned char *pToBGR8) const {
    if (pToWidth != fWidth) ZR_THROW(cArgumentException, "Argument pToWidth must be equal to  this->fWidth.");
    if (pToHeight != fHeight) ZR_THROW(cArgumentException, "Argument pToHeight must be equal to  this->fHeight.");
    ZR_REQUIRE_ARGUMENT(pToBGR8);
    const int n = 3 * fWidth;
    detail::ParallelRows(fHeight, [&](int y) {
        const float *src = Row(y);
        unsigned char *dst = pToBGR8 + static_cast<size_t>(y) * pToStride;
        for (int i = 0; i < n; ++i) {
            const float f = src[i];
            // Clamps and truncates: 0.5 gives 127.5 and is stored as 127, and values above 1
            // become 255. NaN fails both comparisons and becomes 0.
            dst[i] = f > 1.0f ? 255 : (f >= 0.0f ? static_cast<unsigned char>(f * 255.0f) : 0);
        }
    });
}

void cBitmapXYZ32::Transform(cMatrix33 pMatrix) { cImageUtils::TransformInPlace(this, pMatrix); }

}  // namespace ZoRedevi
