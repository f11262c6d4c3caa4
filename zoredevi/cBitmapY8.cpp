/*
 * Makes grey bitmaps from colour rows, halves them and writes them back as three equal channels.
 * FromBitmapLDR picks FromBGR8 or FromBGR16 by sample depth, and both reduce each pixel to one
 * byte with the same integer weights. Each function that makes a bitmap holds it in a smart
 * pointer while filling it, so a failure on the way frees it, and then releases it to the caller.
 * Rows are computed independently of one another.
 */
#include "zoredevi/cBitmapY8.h"

#include <memory>

#include "zoredevi/cMemUtils.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cBitmapY8"

namespace ZoRedevi {

namespace {

// BT.601 luma weights times 65536, truncated (they add up to 65535).
const uint32_t kLumaB = 7471, kLumaG = 38469, kLumaR = 19595;

}  // namespace

// Also rejects the zero sizes that Halve can ask for.
cBitmapY8::cBitmapY8(int pWidth, int pHeight) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    fWidth = pWidth;
    fHeight = pHeight;
    fData = AllocBitmapData(pWidth, pHeight, fStride);
}

cBitmapY8::~cBitmapY8() {
    // FreeBitmapData throws on null, hence the test.
    if (fData) FreeBitmapData(fData);
}

// One byte per pixel, so the stride in pStride counts both bytes and pixels.
unsigned char *cBitmapY8::AllocBitmapData(int pWidth, int pHeight, int &pStride) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    void *data = cMemUtils::BitmapAlloc(pWidth, pHeight, 1, pStride);
    if (!data) ZR_THROW(cOutOfMemoryException, "Out of memory while allocating bitmap array.");
    return static_cast<unsigned char *>(data);
}

void cBitmapY8::FreeBitmapData(unsigned char *pY8) {
    if (!pY8) ZR_THROW(cArgumentNullException, "Argument 'pY8' cannot be null.");
    cMemUtils::BitmapFree(pY8);
}

// The weights are scaled by 65536, so shifting the sum right by 16 gives the grey byte. Pure red
// 255 gives 19595 * 255 = 4996725, which becomes 76. White gives 65535 * 255 = 16711425 and
// becomes 254, as the weights add up to one less than 65536 and the fraction is dropped.
cBitmapY8 *cBitmapY8::FromBGR8(const unsigned char *pSrcBGR8, int pSrcWidth, int pSrcHeight, int pSrcStride) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR8);
    if (pSrcWidth <= 0) ZR_THROW(cArgumentException, "Argument pSrcWidth must be greater than zero.");
    if (pSrcHeight <= 0) ZR_THROW(cArgumentException, "Argument pSrcHeight must be greater than zero.");
    if (pSrcStride < 3 * int64_t(pSrcWidth))
        ZR_THROW(cArgumentException, "Argument pSrcStride must be greater than or equal to 3*pSrcWidth.");
    std::unique_ptr<cBitmapY8> out(new cBitmapY8(pSrcWidth, pSrcHeight));
    cBitmapY8 *dst = out.get();
    // Each call reads one source row and writes the matching grey row, so no two calls write the
    // same bytes.
    detail::ParallelRows(pSrcHeight, [&](int y) {
        const unsigned char *s = pSrcBGR8 + static_cast<size_t>(y) * pSrcStride;
        unsigned char *d = dst->Row(y);
        for (int x = 0; x < pSrcWidth; ++x, s += 3)
            d[x] = static_cast<unsigned char>((kLumaB * s[0] + kLumaG * s[1] + kLumaR * s[2]) >> 16);
    });
    return out.release();
}

// Works like FromBGR8 but shifts by 24: 16 bits for the scale of the weights and 8 more to bring a
// 16-bit sample down to a byte. White gives 65535 * 65535 = 4294836225, which becomes 255.
cBitmapY8 *cBitmapY8::FromBGR16(const uint16_t *pSrcBGR16, int pSrcWidth, int pSrcHeight, int pSrcStride) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR16);
    if (pSrcWidth <= 0) ZR_THROW(cArgumentException, "Argument pSrcWidth must be greater than zero.");
    if (pSrcHeight <= 0) ZR_THROW(cArgumentException, "Argument pSrcHeight must be greater than zero.");
    if (pSrcStride < 6 * int64_t(pSrcWidth))
        ZR_THROW(cArgumentException, "Argument pSrcStride must be greater than or equal to 6*pSrcWidth.");
    std::unique_ptr<cBitmapY8> out(new cBitmapY8(pSrcWidth, pSrcHeight));
    cBitmapY8 *dst = out.get();
    // The stride is in bytes while the source pointer steps in 16-bit samples.
    const size_t rowSamples = static_cast<size_t>(pSrcStride / 2);
    detail::ParallelRows(pSrcHeight, [&](int y) {
        const uint16_t *s = pSrcBGR16 + rowSamples * y;
        unsigned char *d = dst->Row(y);
        // 65535 * 65535 still fits the unsigned 32-bit sum.
        for (int x = 0; x < pSrcWidth; ++x, s += 3)
            d[x] = static_cast<unsigned char>((kLumaB * s[0] + kLumaG * s[1] + kLumaR * s[2]) >> 24);
    });
    return out.release();
}

// The source is read through its own array and byte stride and stays unchanged.
cBitmapY8 *cBitmapY8::FromBitmapLDR(cBitmapLDR *pSrcLDR) {
    ZR_REQUIRE_ARGUMENT(pSrcLDR);
    switch (pSrcLDR->GetBitsPerChannel()) {
    case 8:
        return FromBGR8(static_cast<const unsigned char *>(pSrcLDR->GetBitmapArray()), pSrcLDR->fWidth,
                        pSrcLDR->fHeight, pSrcLDR->GetStride());
    case 16:
        return FromBGR16(static_cast<const uint16_t *>(pSrcLDR->GetBitmapArray()), pSrcLDR->fWidth,
                         pSrcLDR->fHeight, pSrcLDR->GetStride());
    // An unsupported depth is reported by null and not by an exception, so callers must test the
    // result.
    default:
        return nullptr;
    }
}

cBitmapY8 *cBitmapY8::Halve() const {
    // Integer division drops an odd last row or column: 5 x 3 becomes 2 x 1. A side of 1 becomes
    // 0, and the constructor throws.
    std::unique_ptr<cBitmapY8> out(new cBitmapY8(fWidth / 2, fHeight / 2));
    cBitmapY8 *dst = out.get();
    const int w = dst->fWidth;
    detail::ParallelRows(dst->fHeight, [&](int y) {
        // The second row, 2 * y + 1, stays inside the image because y is below fHeight / 2 rounded
        // down.
        const unsigned char *a = Row(2 * y);
        const unsigned char *b = Row(2 * y + 1);
        unsigned char *d = dst->Row(y);
        for (int x = 0; x < w; ++x)
            d[x] = static_cast<unsigned char>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    });
    return out.release();
}

// The destination must have this bitmap's size, but its stride is free as long as three bytes per
// pixel fit; padding there is not written.
void cBitmapY8::CopyToBGR8(unsigned char *pDstBGR8, int pDstWidth, int pDstHeight, int pDstStride) const {
    ZR_REQUIRE_ARGUMENT(pDstBGR8);
    if (pDstWidth != fWidth) ZR_THROW(cArgumentException, "Argument pDstWidth must be equal to this->fWidth.");
    if (pDstHeight != fHeight) ZR_THROW(cArgumentException, "Argument pDstHeight must be equal to this->fHeight.");
    if (pDstStride < 3 * int64_t(pDstWidth))
        ZR_THROW(cArgumentException, "Argument pDstStride must be greater than or equal to 3*pDstWidth.");
    const int w = fWidth;
    detail::ParallelRows(fHeight, [&](int y) {
        const unsigned char *s = Row(y);
        unsigned char *d = pDstBGR8 + static_cast<size_t>(y) * pDstStride;
        // Equal values in all three channels keep the pixel grey: a sample of 76 is written as 76,
        // 76, 76.
        for (int x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
    });
}

}  // namespace ZoRedevi
