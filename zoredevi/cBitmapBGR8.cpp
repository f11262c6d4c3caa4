/*
 * Allocates the sample block of an 8-bit bitmap, builds bitmaps from a caller's rows, copies rows
 * back out and starts the conversion to float with a caller's own table and matrix. The
 * constructor taking rows checks its arguments first, then allocates, sets the colour space and
 * copies the pixels. CopyToBGR8 and ToXYZ32 demand a destination of equal size and leave this
 * bitmap's samples as they are. Strides are in bytes, which here equals samples.
 */
#include "zoredevi/cBitmapBGR8.h"

#include <cstring>
#include <memory>

#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cImageUtils.h"
#include "zoredevi/cMemUtils.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cBitmapBGR8"

namespace ZoRedevi {

// Three bytes per pixel; pStride receives the padded row length, which is needed to address every
// row after the first.
unsigned char *cBitmapBGR8::AllocBitmapData(int pWidth, int pHeight, int &pStride) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    void *data = cMemUtils::BitmapAlloc(pWidth, pHeight, 3, pStride);
    if (!data) ZR_THROW(cOutOfMemoryException, "Out of memory while allocating bitmap array.");
    return static_cast<unsigned char *>(data);
}

void cBitmapBGR8::FreeBitmapData(unsigned char *pBGR8) {
    if (!pBGR8) ZR_THROW(cArgumentNullException, "Argument 'pBGR8' cannot be null.");
    cMemUtils::BitmapFree(pBGR8);
}

// Runs the base's default constructor, so the size, the storage and the colour space must all be
// set in this body.
cBitmapBGR8::cBitmapBGR8(int pFromWidth, int pFromHeight, int pFromStride, const unsigned char *pFromBGR8,
                         eColorSpaceID pColorSpaceID) {
    if (pFromWidth <= 0) ZR_THROW(cArgumentException, "Argument pFromWidth must be greater than zero.");
    if (pFromHeight <= 0) ZR_THROW(cArgumentException, "Argument pFromHeight must be greater than zero.");
    // Multiplied in 64 bits so that a very large width cannot wrap around and pass the test.
    if (pFromStride < 3 * int64_t(pFromWidth))
        ZR_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 3*pFromWidth.");
    ZR_REQUIRE_ARGUMENT(pFromBGR8);
    // When a step throws, the base's destructor frees what was made.
    Construct(pFromWidth, pFromHeight);
    // Construct takes no colour space, so it is set separately here.
    fColorSpace = cColorSpace::FromID(pColorSpaceID);
    CopyFromBGR8(pFromWidth, pFromHeight, pFromStride, pFromBGR8);
}

// The destination may have a different stride from this bitmap, as rows are copied one by one.
void cBitmapBGR8::CopyToBGR8(unsigned char *pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const {
    ZR_REQUIRE_ARGUMENT(pDstBGR8);
    if (pDstWidth != fWidth) ZR_THROW(cArgumentException, "Argument pDstWidth must be equal to this->fWidth.");
    if (pDstHeight != fHeight) ZR_THROW(cArgumentException, "Argument pDstHeight must be equal to this->fHeight.");
    if (pDstStride < 3 * int64_t(pDstWidth))
        ZR_THROW(cArgumentException, "Argument pDstStride must be greater than or equal to 3*pDstWidth.");
    // Pixel bytes without padding: a width of 5 copies 15 bytes per row even if both strides are
    // 24, so the padding in the caller's buffer keeps its contents.
    const size_t rowBytes = 3 * static_cast<size_t>(fWidth);
    const unsigned char *src = fData;
    const int stride = fStride;
    // Each call writes its own destination row, so the rows may be handled in any order.
    detail::ParallelRows(fHeight, [&](int y) {
        std::memcpy(pDstBGR8 + static_cast<size_t>(y) * pDstStride, src + static_cast<size_t>(y) * stride, rowBytes);
    });
}

// Uses the given table and matrix in place of ones chosen from the bitmap's colour space. Both
// pointers must be non-null, and the float image must already have this bitmap's size.
void cBitmapBGR8::ToXYZ32(cBitmapXYZ32 *pToXYZ32, cTransferLUT_I8F32 *pCustomTransferLUT, cMatrix33 pMatrix) {
    ZR_REQUIRE_ARGUMENT(pToXYZ32);
    if (pToXYZ32->fWidth != fWidth)
        ZR_THROW(cArgumentException, "Argument pToXYZ32->fWidth must be equal to this->fWidth.");
    if (pToXYZ32->fHeight != fHeight)
        ZR_THROW(cArgumentException, "Argument pToXYZ32->fHeight must be equal to this->fHeight.");
    ZR_REQUIRE_ARGUMENT(pCustomTransferLUT);
    cImageUtils::BGR8ToFloat3(this, pToXYZ32, pCustomTransferLUT, pMatrix);
}

}  // namespace ZoRedevi
