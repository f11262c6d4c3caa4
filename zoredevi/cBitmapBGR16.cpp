/*
 * Allocates the sample block of a 16-bit bitmap, fills bitmaps from a caller's rows and passes
 * depth changes on to cImageUtils. Raw rows enter either through FromBGR16Data, which makes a new
 * bitmap and copies host-order samples into it, or through CopyFromLittleEndianRGB16, which fills
 * an existing bitmap while swapping channels and assembling bytes. ToBGR8 and FromBGR8 need both
 * bitmaps to exist already with equal sizes, since they check the sizes and then convert into the
 * storage that is there. Strides are in bytes throughout, so sample pointers advance by half the
 * stride.
 */
#include "zoredevi/cBitmapBGR16.h"

#include <cstring>
#include <memory>

#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cImageUtils.h"
#include "zoredevi/cMemUtils.h"
#include "zoredevi/zr_internal.h"

// The unit name that exceptions thrown from here carry.
#define ZR_UNIT "cBitmapBGR16"

namespace ZoRedevi {

// Hands back the row length in bytes through pStride; the caller must keep it, because rows cannot
// be located from the width alone once they are padded. The block has to be returned through
// FreeBitmapData.
unsigned short *cBitmapBGR16::AllocBitmapData(int pWidth, int pHeight, int &pStride) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    // Six bytes per pixel: three samples of two bytes each.
    void *data = cMemUtils::BitmapAlloc(pWidth, pHeight, 6, pStride);
    if (!data) ZR_THROW(cOutOfMemoryException, "Out of memory while allocating bitmap array.");
    return static_cast<unsigned short *>(data);
}

void cBitmapBGR16::FreeBitmapData(unsigned short *pBGR16) {
    if (!pBGR16) ZR_THROW(cArgumentNullException, "Argument 'pBGR16' cannot be null.");
    cMemUtils::BitmapFree(pBGR16);
}

cBitmapBGR16 *cBitmapBGR16::FromBGR16Data(int pFromWidth, int pFromHeight, int pFromStride,
                                          const unsigned char *pFromBGR16, eColorSpaceID pColorSpaceID) {
    if (pFromWidth <= 0) ZR_THROW(cArgumentException, "Argument pFromWidth must be greater than zero.");
    if (pFromHeight <= 0) ZR_THROW(cArgumentException, "Argument pFromHeight must be greater than zero.");
    // The product is formed in 64 bits: a width of 400,000,000 needs 2,400,000,000 bytes per row,
    // which would overflow an int and let a short stride pass.
    if (pFromStride < 6 * int64_t(pFromWidth))
        ZR_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 2*3*pFromWidth.");
    ZR_REQUIRE_ARGUMENT(pFromBGR16);
    // The smart pointer deletes the new bitmap if the copy throws; release then makes the caller
    // its owner.
    std::unique_ptr<cBitmapBGR16> bitmap(new cBitmapBGR16(pFromWidth, pFromHeight, pColorSpaceID));
    bitmap->CopyFromBGR16(pFromWidth, pFromHeight, pFromStride, pFromBGR16);
    return bitmap.release();
}

// Overwrites the pixels of an existing bitmap, so the source must match its size exactly; nothing
// is resized or reallocated. The colour space is left as it was.
void cBitmapBGR16::CopyFromLittleEndianRGB16(int pFromWidth, int pFromHeight, int pFromStride,
                                             const uint16_t *pFromLERGB16) {
    if (pFromWidth != fWidth) ZR_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
    if (pFromHeight != fHeight) ZR_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
    if (pFromStride < 6 * int64_t(fWidth))
        ZR_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 2*3*this->fWidth.");
    // Rows are addressed in whole samples: an odd byte stride has no row
    // start the samples could be read from.
    if (pFromStride % 2 != 0) ZR_THROW(cArgumentException, "Argument pFromStride must be a multiple of 2.");
    ZR_REQUIRE_ARGUMENT(pFromLERGB16);
    for (int y = 0; y < fHeight; ++y) {
        // The pointer counts samples, so the byte stride is halved: with a stride of 32, row 3
        // starts 48 samples, or 96 bytes, in. The row is then read as bytes so that the result
        // does not depend on the host's byte order.
        const unsigned char *src =
            reinterpret_cast<const unsigned char *>(pFromLERGB16 + static_cast<size_t>(pFromStride / 2) * y);
        uint16_t *dst = fData + static_cast<size_t>(y) * (fStride / 2);
        for (int x = 0; x < fWidth; ++x) {
            const unsigned char *p = src + 6 * static_cast<size_t>(x);
            // Little-endian red, green, blue become host-order blue, green, red.
            dst[3 * x + 0] = static_cast<uint16_t>(p[4] | (p[5] << 8));
            dst[3 * x + 1] = static_cast<uint16_t>(p[2] | (p[3] << 8));
            // For x = 0, the bytes 0x34, 0x12 at p[0] and p[1] give red 0x1234, stored in dst[2].
            dst[3 * x + 2] = static_cast<uint16_t>(p[0] | (p[1] << 8));
        }
    }
}

// Writes into the caller's bitmap, which must already have this bitmap's size; a mismatch throws
// before any pixel is touched.
void cBitmapBGR16::ToBGR8(cBitmapBGR8 *pToBGR8) {
    ZR_REQUIRE_ARGUMENT(pToBGR8);
    if (pToBGR8->fWidth != fWidth) ZR_THROW(cArgumentException, "Argument pToBGR8->fWidth must be equal to this->fWidth.");
    if (pToBGR8->fHeight != fHeight)
        ZR_THROW(cArgumentException, "Argument pToBGR8->fHeight must be equal to this->fHeight.");
    cImageUtils::Convert(this, pToBGR8);
}

// The reverse direction: this bitmap is the destination and its samples are overwritten.
void cBitmapBGR16::FromBGR8(cBitmapBGR8 *pFromBGR8) {
    ZR_REQUIRE_ARGUMENT(pFromBGR8);
    if (pFromBGR8->fWidth != fWidth)
        ZR_THROW(cArgumentException, "Argument pFromBGR8->fWidth must be equal to this->fWidth.");
    if (pFromBGR8->fHeight != fHeight)
        ZR_THROW(cArgumentException, "Argument pFromBGR8->fHeight must be equal to this->fHeight.");
    cImageUtils::Convert(pFromBGR8, this);
}

}  // namespace ZoRedevi
