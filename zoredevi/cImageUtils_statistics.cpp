// Statistics, rectangle copies and difference measures of cImageUtils.
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zoredevi/cImageUtils.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cImageUtils"

namespace ZoRedevi {

namespace {

// The row number is widened to size_t before the multiplication: with a stride of 40000, row 60000
// lies at byte 2400000000, more than a 32-bit int holds.
inline const unsigned char *RowBytes(const void *data, int stride, int y) {
    return static_cast<const unsigned char *>(data) + static_cast<size_t>(y) * stride;
}
inline unsigned char *RowBytes(void *data, int stride, int y) {
    return static_cast<unsigned char *>(data) + static_cast<size_t>(y) * stride;
}
inline const float *RowF(const cBitmapXYZ32 *b, int y) {
    return reinterpret_cast<const float *>(RowBytes(b->fData, b->fStride, y));
}
inline const uint16_t *Row16(const cBitmapBGR16 *b, int y) {
    return reinterpret_cast<const uint16_t *>(RowBytes(b->fData, b->fStride, y));
}

// Most blocks of rows the mean is summed in.
const int kMeanBlocks = 64;

// Accepts 0 to 2, the three interleaved samples of a pixel. Callers add pChannel to a row pointer,
// so a larger value would read into the next pixel.
void CheckChannel(int pChannel, int pLine, const char *pFunc) {
    if (pChannel < 0)
        throw cInvalidOperationException("pChannel cannot be less than zero.", pLine, ZR_UNIT, __TIMESTAMP__, pFunc);
    if (pChannel > 2)
        throw cInvalidOperationException("pChannel cannot be greater than two.", pLine, ZR_UNIT, __TIMESTAMP__,
                                         pFunc);
}

// The rectangle tests of every Copy, in order. Sums are formed in 64 bits so
// that no corner plus extent can wrap.
void CheckRectangle(int srcW, int srcH, int dstW, int dstH, int pSrcX, int pSrcY, int pDstX, int pDstY, int pWidth,
                    int pHeight, int pLine, const char *pFunc) {
    auto fail = [&](const char *message, bool nullKind) {
        if (nullKind) throw cArgumentNullException(message, pLine, ZR_UNIT, __TIMESTAMP__, pFunc);
        throw cArgumentException(message, pLine, ZR_UNIT, __TIMESTAMP__, pFunc);
    };
    // An empty rectangle is an error, not a no-op, and it raises the null-argument exception type,
    // unlike the corner tests below. Changing the flag changes what callers have to catch.
    if (pWidth < 1) fail("Argument pWidth must be greater than zero.", true);
    if (pHeight < 1) fail("Argument pHeight must be greater than zero.", true);
    if (pSrcY < 0 || pSrcX < 0 || pSrcX >= srcW || pSrcY >= srcH)
        fail("Top/Left corner of source rectangle is out of range.", false);
    // The far edge is exclusive, so a rectangle may touch the border: in a source 100 wide, pSrcX
    // 90 with pWidth 10 passes and with 11 fails.
    if (int64_t(pSrcX) + pWidth > srcW || int64_t(pSrcY) + pHeight > srcH)
        fail("Bottom/Right corner of source rectangle is out of range.", false);
    if (pDstY < 0 || pDstX < 0 || pDstX >= dstW || pDstY >= dstH)
        fail("Top/Left corner of destination rectangle is out of range.", false);
    if (int64_t(pDstX) + pWidth > dstW || int64_t(pDstY) + pHeight > dstH)
        fail("Bottom/Right corner of destination rectangle is out of range.", false);
}

// Offsets and rowBytes are in bytes, while pSrcY and pDstY count rows. Nothing is checked here, so
// CheckRectangle has to run first. Working row by row lets the two strides differ and leaves the
// bytes beside the rectangle alone.
void CopyRows(const void *src, int srcStride, void *dst, int dstStride, size_t srcOffset, size_t dstOffset,
              int pSrcY, int pDstY, size_t rowBytes, int pHeight) {
    // memmove keeps a row intact when its source and destination bytes overlap, as when it is
    // shifted sideways within one bitmap.
    for (int i = 0; i < pHeight; ++i)
        std::memmove(RowBytes(dst, dstStride, pDstY + i) + dstOffset, RowBytes(src, srcStride, pSrcY + i) + srcOffset,
                     rowBytes);
}

// Adds one row to the running totals without clearing them, so the caller zeroes them once per
// image. Samples become int before the subtraction to keep the sign: 3 minus 5 gives -2 and adds
// 2.
template <class T>
void DiffSamples(const T *a, const T *b, int width, double &d0, double &d1, double &d2) {
    for (int x = 0; x < width; ++x) {
        d0 += std::abs(int(a[3 * x]) - int(b[3 * x]));
        d1 += std::abs(int(a[3 * x + 1]) - int(b[3 * x + 1]));
        d2 += std::abs(int(a[3 * x + 2]) - int(b[3 * x + 2]));
    }
}

// The maximum is carried from row to row: kept goes in as the previous result and comes back
// unchanged when no sample exceeds it. The count is in samples, not pixels.
template <class T>
int MaxDiffSamples(const T *a, const T *b, int count, int kept) {
    for (int i = 0; i < count; ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        kept = d > kept ? d : kept;
    }
    return kept;
}

}  // namespace

// Null tests come first because the size tests dereference both pointers. Strides are not
// compared, since rows are located separately in each bitmap.
#define ZR_CHECK_PAIR(a, b)                                                                               \
    do {                                                                                                  \
        if (!(a)) ZR_THROW(cArgumentNullException, "Argument pSrc1 cannot be null.");                     \
        if (!(b)) ZR_THROW(cArgumentNullException, "Argument pSrc2 cannot be null.");                     \
        if ((a)->fWidth != (b)->fWidth)                                                                   \
            ZR_THROW(cArgumentException, "Argument pSrc1->fWidth must be equal to pSrc2->fWidth.");       \
        if ((a)->fHeight != (b)->fHeight)                                                                 \
            ZR_THROW(cArgumentException, "Argument pSrc1->fHeight must be equal to pSrc2->fHeight.");     \
    } while (0)

// Averages each channel in two stages: blocks of rows are summed in parallel, then the block sums
// are added in order. The split depends on the height alone, so the additions are grouped the same
// way, and the result stays the same, whatever the number of threads.
void cImageUtils::Mean(const cBitmapXYZ32 *pSrc, float &pMean0, float &pMean1, float &pMean2) {
    ZR_REQUIRE_ARGUMENT(pSrc);
    const int h = pSrc->fHeight, w = pSrc->fWidth;
    const int blocks = h < kMeanBlocks ? h : kMeanBlocks;
    // Rounds up so that the blocks cover every row. For 100 rows there are 64 blocks of 2 rows:
    // blocks 0 to 49 cover them all, and the later ones start at or past row 100, run no
    // iterations and leave a sum of zero.
    const int perBlock = (h + blocks - 1) / blocks;
    double sums[kMeanBlocks][3] = {};
#pragma omp parallel for schedule(static)
    for (int b = 0; b < blocks; ++b) {
        // Local totals keep the threads off the shared array until a block is done. They are
        // double because a float total stops growing by 1.0 once it reaches 16777216.
        double s0 = 0.0, s1 = 0.0, s2 = 0.0;
        const int end = (b + 1) * perBlock < h ? (b + 1) * perBlock : h;
        for (int y = b * perBlock; y < end; ++y) {
            const float *r = RowF(pSrc, y);
            for (int x = 0; x < w; ++x) {
                s0 += double(r[3 * x]);
                s1 += double(r[3 * x + 1]);
                s2 += double(r[3 * x + 2]);
            }
        }
        sums[b][0] = s0;
        sums[b][1] = s1;
        sums[b][2] = s2;
    }
    double t0 = 0.0, t1 = 0.0, t2 = 0.0;
    for (int b = 0; b < blocks; ++b) {
        t0 += sums[b][0];
        t1 += sums[b][1];
        t2 += sums[b][2];
    }
    const double d = 1.0 / (double(w) * double(h));
    pMean0 = static_cast<float>(t0 * d);
    pMean1 = static_cast<float>(t1 * d);
    pMean2 = static_cast<float>(t2 * d);
}

// The search starts from the first pixel, so the bitmap needs at least one. A later NaN sample
// never compares as smaller and is passed over, but a NaN in the first pixel stays, since
// comparisons with it are false.
float cImageUtils::GetMin(const cBitmapXYZ32 *pSrcXYZ32, int pChannel) {
    ZR_REQUIRE_ARGUMENT(pSrcXYZ32);
    CheckChannel(pChannel, __LINE__, __PRETTY_FUNCTION__);
    float kept = RowF(pSrcXYZ32, 0)[pChannel];
    for (int y = 0; y < pSrcXYZ32->fHeight; ++y) {
        const float *r = RowF(pSrcXYZ32, y) + pChannel;
        for (int x = 0; x < pSrcXYZ32->fWidth; ++x) kept = r[3 * x] < kept ? r[3 * x] : kept;
    }
    return kept;
}

float cImageUtils::GetMax(const cBitmapXYZ32 *pSrcXYZ32, int pChannel) {
    ZR_REQUIRE_ARGUMENT(pSrcXYZ32);
    CheckChannel(pChannel, __LINE__, __PRETTY_FUNCTION__);
    float kept = RowF(pSrcXYZ32, 0)[pChannel];
    for (int y = 0; y < pSrcXYZ32->fHeight; ++y) {
        const float *r = RowF(pSrcXYZ32, y) + pChannel;
        for (int x = 0; x < pSrcXYZ32->fWidth; ++x) kept = r[3 * x] > kept ? r[3 * x] : kept;
    }
    return kept;
}

// Finds both ends in one pass. They are collected in locals and stored last, so pMin and pMax keep
// their old values if an argument check throws.
void cImageUtils::GetMinMax(const cBitmapXYZ32 *pSrcXYZ32, int pChannel, float &pMin, float &pMax) {
    ZR_REQUIRE_ARGUMENT(pSrcXYZ32);
    CheckChannel(pChannel, __LINE__, __PRETTY_FUNCTION__);
    float mn = RowF(pSrcXYZ32, 0)[pChannel], mx = mn;
    for (int y = 0; y < pSrcXYZ32->fHeight; ++y) {
        const float *r = RowF(pSrcXYZ32, y) + pChannel;
        for (int x = 0; x < pSrcXYZ32->fWidth; ++x) {
            const float v = r[3 * x];
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
    }
    pMin = mn;
    pMax = mx;
}

void cImageUtils::Copy(const cBitmapY8 *pSrcY8, cBitmapY8 *pDstY8, int pSrcX, int pSrcY, int pDstX, int pDstY,
                       int pWidth, int pHeight) {
    ZR_REQUIRE_ARGUMENT(pSrcY8);
    ZR_REQUIRE_ARGUMENT(pDstY8);
    CheckRectangle(pSrcY8->fWidth, pSrcY8->fHeight, pDstY8->fWidth, pDstY8->fHeight, pSrcX, pSrcY, pDstX, pDstY,
                   pWidth, pHeight, __LINE__, __PRETTY_FUNCTION__);
    CopyRows(pSrcY8->fData, pSrcY8->fStride, pDstY8->fData, pDstY8->fStride, size_t(pSrcX), size_t(pDstX), pSrcY,
             pDstY, size_t(pWidth), pHeight);
}

void cImageUtils::Copy(const cBitmapBGR8 *pSrcBGR, cBitmapBGR8 *pDstBGR, int pSrcX, int pSrcY, int pDstX, int pDstY,
                       int pWidth, int pHeight) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR);
    ZR_REQUIRE_ARGUMENT(pDstBGR);
    CheckRectangle(pSrcBGR->fWidth, pSrcBGR->fHeight, pDstBGR->fWidth, pDstBGR->fHeight, pSrcX, pSrcY, pDstX, pDstY,
                   pWidth, pHeight, __LINE__, __PRETTY_FUNCTION__);
    // Three one-byte samples per pixel: pSrcX 10 and pWidth 4 become byte offset 30 and 12 bytes
    // per row. The 16-bit overload scales by 6 for the same reason.
    CopyRows(pSrcBGR->fData, pSrcBGR->fStride, pDstBGR->fData, pDstBGR->fStride, 3 * size_t(pSrcX),
             3 * size_t(pDstX), pSrcY, pDstY, 3 * size_t(pWidth), pHeight);
}

void cImageUtils::Copy(const cBitmapBGR16 *pSrcBGR, cBitmapBGR16 *pDstBGR, int pSrcX, int pSrcY, int pDstX,
                       int pDstY, int pWidth, int pHeight) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR);
    ZR_REQUIRE_ARGUMENT(pDstBGR);
    CheckRectangle(pSrcBGR->fWidth, pSrcBGR->fHeight, pDstBGR->fWidth, pDstBGR->fHeight, pSrcX, pSrcY, pDstX, pDstY,
                   pWidth, pHeight, __LINE__, __PRETTY_FUNCTION__);
    CopyRows(pSrcBGR->fData, pSrcBGR->fStride, pDstBGR->fData, pDstBGR->fStride, 6 * size_t(pSrcX),
             6 * size_t(pDstX), pSrcY, pDstY, 6 * size_t(pWidth), pHeight);
}

void cImageUtils::Copy(const cBitmapLDR *pSrcBGR, cBitmapLDR *pDstBGR, int pSrcX, int pSrcY, int pDstX, int pDstY,
                       int pWidth, int pHeight) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR);
    ZR_REQUIRE_ARGUMENT(pDstBGR);
    if (pDstBGR->GetBitsPerChannel() != pSrcBGR->GetBitsPerChannel())
        ZR_THROW(cArgumentException, "Argument pSrcBGR and pDstBGR must have the same bit depth.");
    // The depth names the class; a bitmap of another class with the same
    // depth is refused rather than read with the wrong layout.
    if (pSrcBGR->GetBitsPerChannel() == 8) {
        const cBitmapBGR8 *s = dynamic_cast<const cBitmapBGR8 *>(pSrcBGR);
        cBitmapBGR8 *d = dynamic_cast<cBitmapBGR8 *>(pDstBGR);
        if (!s || !d) ZR_THROW(cInvalidOperationException, "Bitmap class not supported.");
        Copy(s, d, pSrcX, pSrcY, pDstX, pDstY, pWidth, pHeight);
    } else {
        // Depths other than 8 land here, and the cast rejects what is not a cBitmapBGR16. The
        // typed pointers also select the overload of Copy; passing the base pointers would call
        // this method again.
        const cBitmapBGR16 *s = dynamic_cast<const cBitmapBGR16 *>(pSrcBGR);
        cBitmapBGR16 *d = dynamic_cast<cBitmapBGR16 *>(pDstBGR);
        if (!s || !d) ZR_THROW(cInvalidOperationException, "Bitmap class not supported.");
        Copy(s, d, pSrcX, pSrcY, pDstX, pDstY, pWidth, pHeight);
    }
}

// The maximum is taken over all three channels together, since each row is handed over as 3 *
// width samples. Identical bitmaps give 0, and the result cannot exceed 255.
int cImageUtils::MaxDiff(const cBitmapBGR8 *pSrc1, const cBitmapBGR8 *pSrc2) {
    ZR_CHECK_PAIR(pSrc1, pSrc2);
    int kept = 0;
    for (int y = 0; y < pSrc1->fHeight; ++y)
        kept = MaxDiffSamples(RowBytes(pSrc1->fData, pSrc1->fStride, y), RowBytes(pSrc2->fData, pSrc2->fStride, y),
                              3 * pSrc1->fWidth, kept);
    return kept;
}

int cImageUtils::MaxDiff(const cBitmapBGR16 *pSrc1, const cBitmapBGR16 *pSrc2) {
    ZR_CHECK_PAIR(pSrc1, pSrc2);
    int kept = 0;
    for (int y = 0; y < pSrc1->fHeight; ++y)
        kept = MaxDiffSamples(Row16(pSrc1, y), Row16(pSrc2, y), 3 * pSrc1->fWidth, kept);
    return kept;
}

// Gives a sum of absolute differences per channel, not an average, so the values grow with the
// image size. A double holds these whole-number sums exactly up to 2^53.
void cImageUtils::Diff(const cBitmapBGR8 *pSrc1, const cBitmapBGR8 *pSrc2, double &pDiff0, double &pDiff1,
                       double &pDiff2) {
    ZR_CHECK_PAIR(pSrc1, pSrc2);
    double d0 = 0.0, d1 = 0.0, d2 = 0.0;
    for (int y = 0; y < pSrc1->fHeight; ++y)
        DiffSamples(RowBytes(pSrc1->fData, pSrc1->fStride, y), RowBytes(pSrc2->fData, pSrc2->fStride, y),
                    pSrc1->fWidth, d0, d1, d2);
    pDiff0 = d0;
    pDiff1 = d1;
    pDiff2 = d2;
}

void cImageUtils::Diff(const cBitmapBGR16 *pSrc1, const cBitmapBGR16 *pSrc2, double &pDiff0, double &pDiff1,
                       double &pDiff2) {
    ZR_CHECK_PAIR(pSrc1, pSrc2);
    double d0 = 0.0, d1 = 0.0, d2 = 0.0;
    for (int y = 0; y < pSrc1->fHeight; ++y) DiffSamples(Row16(pSrc1, y), Row16(pSrc2, y), pSrc1->fWidth, d0, d1, d2);
    pDiff0 = d0;
    pDiff1 = d1;
    pDiff2 = d2;
}

void cImageUtils::Diff(const cBitmapXYZ32 *pSrc1, const cBitmapXYZ32 *pSrc2, double &pDiff0, double &pDiff1,
                       double &pDiff2) {
    ZR_CHECK_PAIR(pSrc1, pSrc2);
    double d[3] = {0.0, 0.0, 0.0};
    for (int y = 0; y < pSrc1->fHeight; ++y) {
        const float *a = RowF(pSrc1, y), *b = RowF(pSrc2, y);
        // The subtraction is done in float and only its result is widened. A NaN in either bitmap
        // turns that channel's total into NaN.
        for (int x = 0; x < pSrc1->fWidth; ++x)
            for (int k = 0; k < 3; ++k) d[k] += double(std::fabs(a[3 * x + k] - b[3 * x + k]));
    }
    pDiff0 = d[0];
    pDiff1 = d[1];
    pDiff2 = d[2];
}

double cImageUtils::Diff(const cBitmapBGR8 *pSrc1, const cBitmapBGR8 *pSrc2) {
    ZR_CHECK_PAIR(pSrc1, pSrc2);
    double d0, d1, d2;
    Diff(pSrc1, pSrc2, d0, d1, d2);
    return (d1 + d0) + d2;
}

double cImageUtils::Diff(const cBitmapBGR16 *pSrc1, const cBitmapBGR16 *pSrc2) {
    ZR_CHECK_PAIR(pSrc1, pSrc2);
    double d0, d1, d2;
    Diff(pSrc1, pSrc2, d0, d1, d2);
    return (d1 + d0) + d2;
}

double cImageUtils::Diff(const cBitmapXYZ32 *pSrc1, const cBitmapXYZ32 *pSrc2) {
    ZR_CHECK_PAIR(pSrc1, pSrc2);
    double d0, d1, d2;
    Diff(pSrc1, pSrc2, d0, d1, d2);
    // Floating-point rounding depends on the order of additions, so regrouping this sum can change
    // its last bits.
    return (d1 + d0) + d2;
}

}  // namespace ZoRedevi
