/*
 * Converts whole bitmaps between 8-bit, 16-bit and float samples, and applies matrices,
 * arithmetic, fills, normalising and channel copies to them. The public methods check their
 * arguments, then pass a row lambda to detail::ParallelRows, often through the templates
 * MapSamples, BGRToFloat3, Float3ToBGR or FillBGR, which reach any sample type through the Row
 * overloads. Creating forms allocate a bitmap and reuse the matching two-bitmap form. No state
 * survives a call: the linear conversions build their lookup table each time from the colour space
 * of the integer bitmap.
 */
#include "zoredevi/cImageUtils.h"

#include <cfloat>
#include <memory>

#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cImageUtils"

namespace ZoRedevi {

namespace {

const float kInv255 = 1.0f / 255.0f;      // 0.003921569
const float kInv65535 = 1.0f / 65535.0f;  // 1.5259022e-5

// The cast widens y before the multiplication, so the offset may pass the int range: 40000 rows of
// 60000 bytes already make 2,400,000,000.
inline unsigned char *Row8(cBitmapBGR8 *b, int y) { return b->fData + static_cast<size_t>(y) * b->fStride; }
inline const unsigned char *Row8(const cBitmapBGR8 *b, int y) {
    return b->fData + static_cast<size_t>(y) * b->fStride;
}
inline uint16_t *Row16(cBitmapBGR16 *b, int y) {
    // fStride counts bytes for every sample type, so the data is viewed as bytes before the offset
    // is added. Adding it to a uint16_t pointer would move twice as far, and to a float pointer
    // four times.
    return reinterpret_cast<uint16_t *>(reinterpret_cast<unsigned char *>(b->fData) + static_cast<size_t>(y) * b->fStride);
}
inline const uint16_t *Row16(const cBitmapBGR16 *b, int y) {
    return reinterpret_cast<const uint16_t *>(reinterpret_cast<const unsigned char *>(b->fData) +
                                              static_cast<size_t>(y) * b->fStride);
}
inline float *RowF(cBitmapXYZ32 *b, int y) {
    return reinterpret_cast<float *>(reinterpret_cast<unsigned char *>(b->fData) + static_cast<size_t>(y) * b->fStride);
}
inline const float *RowF(const cBitmapXYZ32 *b, int y) {
    return reinterpret_cast<const float *>(reinterpret_cast<const unsigned char *>(b->fData) +
                                           static_cast<size_t>(y) * b->fStride);
}

inline unsigned char ToByte(float f) {
    // Clips before the cast, because converting an out-of-range float to an integer type is
    // undefined. NaN fails both comparisons and ends as 0.
    if (f > 1.0f) return 255;
    // The cast truncates and does not round: 0.5 gives 127.5 and is stored as 127. Only 1.0, or a
    // value that rounds to it in the product, reaches 255 here.
    if (f >= 0.0f) return static_cast<unsigned char>(f * 255.0f);
    return 0;
}

inline uint16_t ToWord(float f) {
    if (f > 1.0f) return 65535;
    // Same scheme as ToByte with 16 bits: 0.5 gives 32767.5 and is stored as 32767.
    if (f >= 0.0f) return static_cast<uint16_t>(f * 65535.0f);
    return 0;
}

// The bitmaps of a creating form, released when the conversion throws.
template <class B, class F>
B *MakeAndConvert(B *created, const F &convert) {
    std::unique_ptr<B> holder(created);
    convert(holder.get());
    // Ownership leaves the holder only after convert has returned, so the caller gets a fully
    // converted bitmap or an exception.
    return holder.release();
}

// The bitmap's rows under one name, so that the loops below serve every
// sample type.
inline unsigned char *Row(cBitmapBGR8 *b, int y) { return Row8(b, y); }
inline const unsigned char *Row(const cBitmapBGR8 *b, int y) { return Row8(b, y); }
inline uint16_t *Row(cBitmapBGR16 *b, int y) { return Row16(b, y); }
inline const uint16_t *Row(const cBitmapBGR16 *b, int y) { return Row16(b, y); }
inline float *Row(cBitmapXYZ32 *b, int y) { return RowF(b, y); }
inline const float *Row(const cBitmapXYZ32 *b, int y) { return RowF(b, y); }

// dst sample = f(src sample) over bitmaps of one size.
template <class S, class D, class F>
void MapSamples(const S *src, D *dst, const F &f) {
    // Counts samples, not pixels: a row 100 pixels wide has 300. Stride padding after them is
    // neither read nor written.
    const int n = 3 * src->fWidth;
    detail::ParallelRows(src->fHeight, [&](int y) {
        const auto *s = Row(src, y);
        auto *d = Row(dst, y);
        // Rows may run at the same time, so f may read shared data such as a table but must not
        // change any.
        for (int i = 0; i < n; ++i) d[i] = f(s[i]);
    });
}

// BGR samples through a table to linear RGB, then through the matrix.
template <class S>
void BGRToFloat3(const S *src, cBitmapXYZ32 *dst, const float *t, const cMatrix33 &m) {
    const int w = src->fWidth;
    detail::ParallelRows(src->fHeight, [&](int y) {
        const auto *s = Row(src, y);
        float *d = RowF(dst, y);
        for (int x = 0; x < w; ++x) {
            // Memory order is blue, green, red, while the matrix takes red first, hence the
            // indices 2, 1, 0. The raw sample is the table index, so t needs an entry for every
            // value of the sample type.
            const float r = t[s[3 * x + 2]], g = t[s[3 * x + 1]], b = t[s[3 * x]];
            m.Apply(r, g, b, d[3 * x], d[3 * x + 1], d[3 * x + 2]);
        }
    });
}

// The reverse: through the matrix, then each channel through the table into
// BGR order.
template <class D, class T>
void Float3ToBGR(const cBitmapXYZ32 *src, D *dst, const T *t, const cMatrix33 &m) {
    const int w = src->fWidth;
    detail::ParallelRows(src->fHeight, [&](int y) {
        const float *s = RowF(src, y);
        auto *d = Row(dst, y);
        for (int x = 0; x < w; ++x) {
            float c0, c1, c2;
            // The matrix works on unclipped floats and may leave 0..1; clipping happens only when
            // the results become table indices.
            m.Apply(s[3 * x], s[3 * x + 1], s[3 * x + 2], c0, c1, c2);
            // Output 2 of the matrix is blue and goes first in memory. A value of 0.25 becomes
            // index 16383, from 16383.75 truncated, and a negative one becomes 0.
            d[3 * x] = t[cImageUtils::QuantizeIndex(c2)];
            d[3 * x + 1] = t[cImageUtils::QuantizeIndex(c1)];
            d[3 * x + 2] = t[cImageUtils::QuantizeIndex(c0)];
        }
    });
}

template <class B, class V>
void FillBGR(B *bitmap, V r, V g, V b) {
    const int w = bitmap->fWidth;
    detail::ParallelRows(bitmap->fHeight, [&](int y) {
        auto *d = Row(bitmap, y);
        for (int x = 0; x < w; ++x) {
            // The arguments come as red, green, blue and are stored in reverse, the order the BGR
            // readers above expect.
            d[3 * x] = b;
            d[3 * x + 1] = g;
            d[3 * x + 2] = r;
        }
    });
}

}  // namespace

// ---- Conversions ----

void cImageUtils::BGR8ToBGR32(const cBitmapBGR8 *pSrcBGR8, cBitmapXYZ32 *pDstBGR32) {
    // Null checks come before the size check, which needs both bitmaps.
    ZR_REQUIRE_ARGUMENT(pSrcBGR8);
    ZR_REQUIRE_ARGUMENT(pDstBGR32);
    ZR_REQUIRE_SAME_SIZE(pDstBGR32, pSrcBGR8);
    // Scales only, without a transfer curve, so the samples keep their encoding: 255 maps to about
    // 1.0 and 51 to about 0.2.
    MapSamples(pSrcBGR8, pDstBGR32, [&](auto v) { return static_cast<float>(v) * kInv255; });
}

void cImageUtils::BGR16ToBGR32(const cBitmapBGR16 *pSrcBGR16, cBitmapXYZ32 *pDstBGR32) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR16);
    ZR_REQUIRE_ARGUMENT(pDstBGR32);
    ZR_REQUIRE_SAME_SIZE(pDstBGR32, pSrcBGR16);
    MapSamples(pSrcBGR16, pDstBGR32, [&](auto v) { return static_cast<float>(v) * kInv65535; });
}

void cImageUtils::BGR32ToBGR8(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR8 *pDstBGR8) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR32);
    ZR_REQUIRE_ARGUMENT(pDstBGR8);
    ZR_REQUIRE_SAME_SIZE(pSrcBGR32, pDstBGR8);
    // The destination's colour space is not consulted; values are only scaled and clipped. Use
    // BGR32LinearToBGR8 when the floats are linear.
    MapSamples(pSrcBGR32, pDstBGR8, [&](auto v) { return ToByte(v); });
}

void cImageUtils::BGR32ToBGR16(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR16 *pDstBGR16) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR32);
    ZR_REQUIRE_ARGUMENT(pDstBGR16);
    ZR_REQUIRE_SAME_SIZE(pSrcBGR32, pDstBGR16);
    MapSamples(pSrcBGR32, pDstBGR16, [&](auto v) { return ToWord(v); });
}


void cImageUtils::BGR8ToBGR32Linear(const cBitmapBGR8 *pSrcBGR8, cBitmapXYZ32 *pDstBGR32) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR8);
    ZR_REQUIRE_ARGUMENT(pDstBGR32);
    ZR_REQUIRE_SAME_SIZE(pDstBGR32, pSrcBGR8);
    // The unique_ptr frees the table on every way out, also when the mapping throws. It must
    // outlive the loop because t below only borrows its array.
    std::unique_ptr<cTransferLUT_I8F32> lut(
        new cTransferLUT_I8F32(pSrcBGR8->GetColorSpace()->GetToLinearTransfer()));
    const float *t = lut->fLUT;
    // A byte indexes the table directly, so no clipping is needed, and the same curve serves all
    // three channels.
    MapSamples(pSrcBGR8, pDstBGR32, [&](auto v) { return t[v]; });
}

void cImageUtils::BGR16ToBGR32Linear(const cBitmapBGR16 *pSrcBGR16, cBitmapXYZ32 *pDstBGR32) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR16);
    ZR_REQUIRE_ARGUMENT(pDstBGR32);
    ZR_REQUIRE_SAME_SIZE(pDstBGR32, pSrcBGR16);
    std::unique_ptr<cTransferLUT_I16F32> lut(
        new cTransferLUT_I16F32(pSrcBGR16->GetColorSpace()->GetToLinearTransfer()));
    const float *t = lut->fLUT;
    // As in the 8-bit form, but the table has to cover all 65536 sample values.
    MapSamples(pSrcBGR16, pDstBGR32, [&](auto v) { return t[v]; });
}

void cImageUtils::BGR32LinearToBGR8(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR8 *pDstBGR8) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR32);
    ZR_REQUIRE_ARGUMENT(pDstBGR8);
    ZR_REQUIRE_SAME_SIZE(pSrcBGR32, pDstBGR8);
    // The float bitmap is taken as linear, so the curve comes from the destination's colour space;
    // that bitmap must carry the right one before the call.
    std::unique_ptr<cTransferLUT_F32I8> lut(
        new cTransferLUT_F32I8(pDstBGR8->GetColorSpace()->GetFromLinearTransfer()));
    const uint8_t *t = lut->fLUT;
    // Floats are first reduced to 65536 steps, which also clips them: 1.5 reads entry 65535, and
    // -0.2 or NaN reads entry 0.
    MapSamples(pSrcBGR32, pDstBGR8, [&](auto v) { return t[QuantizeIndex(v)]; });
}

void cImageUtils::BGR32LinearToBGR16(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR16 *pDstBGR16) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR32);
    ZR_REQUIRE_ARGUMENT(pDstBGR16);
    ZR_REQUIRE_SAME_SIZE(pSrcBGR32, pDstBGR16);
    std::unique_ptr<cTransferLUT_F32I16> lut(
        new cTransferLUT_F32I16(pDstBGR16->GetColorSpace()->GetFromLinearTransfer()));
    const uint16_t *t = lut->fLUT;
    MapSamples(pSrcBGR32, pDstBGR16, [&](auto v) { return t[QuantizeIndex(v)]; });
}

cBitmapXYZ32 *cImageUtils::BGR8ToBGR32(const cBitmapBGR8 *pSrcBGR8) {
    // Repeated here although the two-bitmap form checks too, because fWidth and fHeight are read
    // before that form runs.
    ZR_REQUIRE_ARGUMENT(pSrcBGR8);
    return MakeAndConvert(new cBitmapXYZ32(pSrcBGR8->fWidth, pSrcBGR8->fHeight),
                          [&](cBitmapXYZ32 *d) { BGR8ToBGR32(pSrcBGR8, d); });
}

cBitmapXYZ32 *cImageUtils::BGR16ToBGR32(const cBitmapBGR16 *pSrcBGR16) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR16);
    return MakeAndConvert(new cBitmapXYZ32(pSrcBGR16->fWidth, pSrcBGR16->fHeight),
                          [&](cBitmapXYZ32 *d) { BGR16ToBGR32(pSrcBGR16, d); });
}

cBitmapXYZ32 *cImageUtils::BGR8ToBGR32Linear(const cBitmapBGR8 *pSrcBGR8) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR8);
    return MakeAndConvert(new cBitmapXYZ32(pSrcBGR8->fWidth, pSrcBGR8->fHeight),
                          [&](cBitmapXYZ32 *d) { BGR8ToBGR32Linear(pSrcBGR8, d); });
}

cBitmapXYZ32 *cImageUtils::BGR16ToBGR32Linear(const cBitmapBGR16 *pSrcBGR16) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR16);
    return MakeAndConvert(new cBitmapXYZ32(pSrcBGR16->fWidth, pSrcBGR16->fHeight),
                          [&](cBitmapXYZ32 *d) { BGR16ToBGR32Linear(pSrcBGR16, d); });
}

cBitmapBGR8 *cImageUtils::BGR32ToBGR8(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR32);
    // The colour space ID is given to the new bitmap, but this conversion does not use it to
    // compute samples.
    return MakeAndConvert(new cBitmapBGR8(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID),
                          [&](cBitmapBGR8 *d) { BGR32ToBGR8(pSrcBGR32, d); });
}

cBitmapBGR8 *cImageUtils::BGR32LinearToBGR8(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR32);
    // Here the ID does affect the samples: BGR32LinearToBGR8 asks the new bitmap for its colour
    // space and takes the transfer curve from it.
    return MakeAndConvert(new cBitmapBGR8(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID),
                          [&](cBitmapBGR8 *d) { BGR32LinearToBGR8(pSrcBGR32, d); });
}

cBitmapBGR16 *cImageUtils::BGR32ToBGR16(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR32);
    return MakeAndConvert(new cBitmapBGR16(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID),
                          [&](cBitmapBGR16 *d) { BGR32ToBGR16(pSrcBGR32, d); });
}

cBitmapBGR16 *cImageUtils::BGR32LinearToBGR16(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID) {
    ZR_REQUIRE_ARGUMENT(pSrcBGR32);
    return MakeAndConvert(new cBitmapBGR16(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID),
                          [&](cBitmapBGR16 *d) { BGR32LinearToBGR16(pSrcBGR32, d); });
}

void cImageUtils::BGR8ToFloat3(cBitmapBGR8 *pFromBGR8, cBitmapXYZ32 *pToXYZ32, cTransferLUT_I8F32 *pTransferLUT,
                               cMatrix33 pMatrix) {
    ZR_REQUIRE_ARGUMENT(pFromBGR8);
    ZR_REQUIRE_ARGUMENT(pToXYZ32);
    ZR_REQUIRE_SAME_SIZE(pFromBGR8, pToXYZ32);
    ZR_REQUIRE_ARGUMENT(pTransferLUT);
    // The caller chooses the table and matrix and still owns the table afterwards; the bitmap's
    // own colour space is not consulted.
    BGRToFloat3(pFromBGR8, pToXYZ32, pTransferLUT->fLUT, pMatrix);
}

void cImageUtils::BGR16ToFloat3(cBitmapBGR16 *pFromBGR16, cBitmapXYZ32 *pToXYZ32, cTransferLUT_I16F32 *pTransferLUT,
                                cMatrix33 pMatrix) {
    ZR_REQUIRE_ARGUMENT(pFromBGR16);
    ZR_REQUIRE_ARGUMENT(pToXYZ32);
    ZR_REQUIRE_SAME_SIZE(pFromBGR16, pToXYZ32);
    ZR_REQUIRE_ARGUMENT(pTransferLUT);
    BGRToFloat3(pFromBGR16, pToXYZ32, pTransferLUT->fLUT, pMatrix);
}

void cImageUtils::Float3ToBGR8(cBitmapXYZ32 *pFromXYZ32, cBitmapBGR8 *pToBGR8, cTransferLUT_F32I8 *pTransfer,
                               cMatrix33 pMatrix) {
    ZR_REQUIRE_ARGUMENT(pFromXYZ32);
    ZR_REQUIRE_ARGUMENT(pToBGR8);
    ZR_REQUIRE_SAME_SIZE(pFromXYZ32, pToBGR8);
    ZR_REQUIRE_ARGUMENT(pTransfer);
    // Order matters: the matrix must act on linear values, so it runs before the table that
    // encodes them.
    Float3ToBGR(pFromXYZ32, pToBGR8, pTransfer->fLUT, pMatrix);
}

void cImageUtils::Float3ToBGR16(cBitmapXYZ32 *pFromXYZ32, cBitmapBGR16 *pToBGR16, cTransferLUT_F32I16 *pTransfer,
                                cMatrix33 pMatrix) {
    ZR_REQUIRE_ARGUMENT(pFromXYZ32);
    ZR_REQUIRE_ARGUMENT(pToBGR16);
    ZR_REQUIRE_SAME_SIZE(pFromXYZ32, pToBGR16);
    ZR_REQUIRE_ARGUMENT(pTransfer);
    Float3ToBGR(pFromXYZ32, pToBGR16, pTransfer->fLUT, pMatrix);
}

void cImageUtils::Convert(cBitmapBGR8 *pFromBGR8, cBitmapBGR16 *pToBGR16) {
    ZR_REQUIRE_ARGUMENT(pFromBGR8);
    ZR_REQUIRE_ARGUMENT(pToBGR16);
    ZR_REQUIRE_SAME_SIZE(pFromBGR8, pToBGR16);
    // Multiplying by 257 repeats the byte in both halves of the word, so the full range is met
    // exactly: 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
    MapSamples(pFromBGR8, pToBGR16, [&](auto v) { return static_cast<uint16_t>(v * 257); });
}

void cImageUtils::Convert(cBitmapBGR16 *pFromBGR16, cBitmapBGR8 *pToBGR8) {
    ZR_REQUIRE_ARGUMENT(pFromBGR16);
    ZR_REQUIRE_ARGUMENT(pToBGR8);
    ZR_REQUIRE_SAME_SIZE(pFromBGR16, pToBGR8);
    // Integer division undoes the multiplication by 257 exactly and rounds other values down:
    // 32896 gives 128, 256 gives 0 and 65535 gives 255.
    MapSamples(pFromBGR16, pToBGR8, [&](auto v) { return static_cast<unsigned char>(v / 257); });
}

// ---- Arithmetic and colour transforms ----

void cImageUtils::ColorTransform(const cBitmapXYZ32 *pSrcXYZ32, cBitmapXYZ32 *pDstXYZ32, cMatrix33 pMatrix) {
    ZR_REQUIRE_ARGUMENT(pSrcXYZ32);
    ZR_REQUIRE_ARGUMENT(pDstXYZ32);
    ZR_REQUIRE_SAME_SIZE(pSrcXYZ32, pDstXYZ32);
    const int w = pSrcXYZ32->fWidth;
    const cMatrix33 m = pMatrix;
    detail::ParallelRows(pSrcXYZ32->fHeight, [&](int y) {
        const float *s = RowF(pSrcXYZ32, y);
        float *d = RowF(pDstXYZ32, y);
        for (int x = 0; x < w; ++x) {
            // All three read before any is written: source and destination
            // may be one bitmap.
            const float a = s[3 * x], b = s[3 * x + 1], c = s[3 * x + 2];
            m.Apply(a, b, c, d[3 * x], d[3 * x + 1], d[3 * x + 2]);
        }
    });
}

void cImageUtils::ColorTransform(cBitmapXYZ32 *pXYZ32, cMatrix33 pMatrix) {
    ZR_REQUIRE_ARGUMENT(pXYZ32);
    // Passing one bitmap as source and destination works because the two-bitmap form loads a whole
    // pixel before storing it.
    ColorTransform(pXYZ32, pXYZ32, pMatrix);
}

void cImageUtils::TransformInPlace(cBitmapXYZ32 *pXYZ32, cMatrix33 pMatrix) {
    ZR_REQUIRE_ARGUMENT(pXYZ32);
    const int w = pXYZ32->fWidth;
    const cMatrix33 m = pMatrix;
    detail::ParallelRows(pXYZ32->fHeight, [&](int y) {
        float *d = RowF(pXYZ32, y);
        for (int x = 0; x < w; ++x) {
            // The row is both input and output, so these copies hold the pixel's old values while
            // Apply overwrites it.
            const float a = d[3 * x], b = d[3 * x + 1], c = d[3 * x + 2];
            m.Apply(a, b, c, d[3 * x], d[3 * x + 1], d[3 * x + 2]);
        }
    });
}

void cImageUtils::Mul(const cBitmapXYZ32 *pSrc1, const cBitmapXYZ32 *pSrc2, cBitmapXYZ32 *pDst) {
    ZR_REQUIRE_ARGUMENT(pSrc1);
    ZR_REQUIRE_ARGUMENT(pSrc2);
    ZR_REQUIRE_ARGUMENT(pDst);
    ZR_REQUIRE_SAME_SIZE(pSrc1, pDst);
    ZR_REQUIRE_SAME_SIZE(pSrc2, pDst);
    const int n = 3 * pDst->fWidth;
    detail::ParallelRows(pDst->fHeight, [&](int y) {
        const float *a = RowF(pSrc1, y);
        const float *b = RowF(pSrc2, y);
        float *d = RowF(pDst, y);
        // Each result depends only on the samples at the same index, so pDst may also be one of
        // the sources. Nothing is clipped.
        for (int i = 0; i < n; ++i) d[i] = a[i] * b[i];
    });
}

void cImageUtils::Mul(const cBitmapXYZ32 *pSrc, cBitmapXYZ32 *pDst, float pFactor) {
    ZR_REQUIRE_ARGUMENT(pSrc);
    ZR_REQUIRE_ARGUMENT(pDst);
    ZR_REQUIRE_SAME_SIZE(pSrc, pDst);
    const int n = 3 * pDst->fWidth;
    detail::ParallelRows(pDst->fHeight, [&](int y) {
        const float *a = RowF(pSrc, y);
        float *d = RowF(pDst, y);
        // There is no shortcut for a factor of 1 as in the in-place form, since the samples must
        // still reach pDst.
        for (int i = 0; i < n; ++i) d[i] = a[i] * pFactor;
    });
}

void cImageUtils::Mul(cBitmapXYZ32 *pXYZ32, float pFactor) {
    ZR_REQUIRE_ARGUMENT(pXYZ32);
    // Multiplying by 1 would change nothing, so the pass over the bitmap is skipped.
    if (pFactor == 1.0f) return;
    const int n = 3 * pXYZ32->fWidth;
    detail::ParallelRows(pXYZ32->fHeight, [&](int y) {
        float *d = RowF(pXYZ32, y);
        for (int i = 0; i < n; ++i) d[i] *= pFactor;
    });
}

void cImageUtils::Sub(cBitmapXYZ32 *pSrc1, const cBitmapXYZ32 *pSrc2) {
    ZR_REQUIRE_ARGUMENT(pSrc1);
    ZR_REQUIRE_ARGUMENT(pSrc2);
    ZR_REQUIRE_SAME_SIZE(pSrc1, pSrc2);
    const int n = 3 * pSrc1->fWidth;
    detail::ParallelRows(pSrc1->fHeight, [&](int y) {
        float *a = RowF(pSrc1, y);
        const float *b = RowF(pSrc2, y);
        // The difference replaces pSrc1 and may be negative; pSrc2 is only read.
        for (int i = 0; i < n; ++i) a[i] -= b[i];
    });
}

void cImageUtils::Fill(cBitmapXYZ32 *pXYZ32, float pA, float pB, float pC) {
    ZR_REQUIRE_ARGUMENT(pXYZ32);
    const int w = pXYZ32->fWidth;
    detail::ParallelRows(pXYZ32->fHeight, [&](int y) {
        float *d = RowF(pXYZ32, y);
        for (int x = 0; x < w; ++x) {
            // Components are stored in argument order, without the reversal FillBGR does for the
            // integer bitmaps.
            d[3 * x] = pA;
            d[3 * x + 1] = pB;
            d[3 * x + 2] = pC;
        }
    });
}

void cImageUtils::Fill(cBitmapXYZ32 *pXYZ32, float pValue) { Fill(pXYZ32, pValue, pValue, pValue); }

void cImageUtils::Fill(cBitmapBGR16 *pBGR, uint16_t pR, uint16_t pG, uint16_t pB) {
    ZR_REQUIRE_ARGUMENT(pBGR);
    FillBGR(pBGR, pR, pG, pB);
}

void cImageUtils::Fill(cBitmapBGR16 *pBGR, uint16_t pValue) { Fill(pBGR, pValue, pValue, pValue); }

void cImageUtils::Fill(cBitmapBGR8 *pBGR, unsigned char pR, unsigned char pG, unsigned char pB) {
    ZR_REQUIRE_ARGUMENT(pBGR);
    FillBGR(pBGR, pR, pG, pB);
}

void cImageUtils::Fill(cBitmapBGR8 *pBGR, unsigned char pValue) { Fill(pBGR, pValue, pValue, pValue); }

void cImageUtils::Normalize(cBitmapXYZ32 *pXYZ32, bool pPerChannel) {
    ZR_REQUIRE_ARGUMENT(pXYZ32);
    // Starting from the opposite extremes lets the first ordinary sample replace both limits. NaN
    // samples fail both comparisons and do not affect them.
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    const int w = pXYZ32->fWidth;
    // This scan runs on one thread because all rows update the same lo and hi; parallel rows would
    // race on them.
    for (int y = 0; y < pXYZ32->fHeight; ++y) {
        const float *s = RowF(pXYZ32, y);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                // Without pPerChannel all components share slot 0, giving one common range that
                // keeps their proportions.
                const int c = pPerChannel ? k : 0;
                const float v = s[3 * x + k];
                if (v < lo[c]) lo[c] = v;
                if (v > hi[c]) hi[c] = v;
            }
    }
    if (!pPerChannel) {
        // Copies the common limits to the other slots, so the code below can index by component in
        // both modes.
        lo[1] = lo[2] = lo[0];
        hi[1] = hi[2] = hi[0];
    }
    float range[3];
    for (int k = 0; k < 3; ++k) {
        range[k] = hi[k] - lo[k];
        // A constant channel would lead to a division by zero. Shifting lo by a half with a range
        // of 1 puts it in the middle instead: for a constant 3, lo becomes 2.5 and the result is
        // 0.5.
        if (range[k] == 0.0f) {
            lo[k] -= 0.5f;
            range[k] = 1.0f;
        }
    }
    detail::ParallelRows(pXYZ32->fHeight, [&](int y) {
        float *d = RowF(pXYZ32, y);
        // Maps the minimum to 0 and the maximum to 1: with limits 2 and 6, a sample of 3 becomes
        // 0.25. The limits must be final before this pass, as it overwrites the samples they came
        // from.
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) d[3 * x + k] = (d[3 * x + k] - lo[k]) / range[k];
    });
}

void cImageUtils::ClampLow(cBitmapXYZ32 *pSrcXYZ32, int pChannel, float pLow) {
    ZR_REQUIRE_ARGUMENT(pSrcXYZ32);
    // The channel is added to the row pointer below, so a value outside 0..2 would address a
    // neighbouring pixel or leave the row.
    if (pChannel < 0) ZR_THROW(cInvalidOperationException, "pChannel cannot be less than zero.");
    if (pChannel > 2) ZR_THROW(cInvalidOperationException, "pChannel cannot be greater than two.");
    const int w = pSrcXYZ32->fWidth;
    detail::ParallelRows(pSrcXYZ32->fHeight, [&](int y) {
        float *d = RowF(pSrcXYZ32, y) + pChannel;
        // Raises only samples below pLow: with a limit of 0, -0.3 becomes 0 and 0.7 stays. NaN
        // fails the comparison and is kept.
        for (int x = 0; x < w; ++x)
            if (pLow > d[3 * x]) d[3 * x] = pLow;
    });
}

void cImageUtils::ExtractChannel(const cBitmapXYZ32 *pSrcXYZ32, float *pDest, int pChannel) {
    ZR_REQUIRE_ARGUMENT(pSrcXYZ32);
    ZR_REQUIRE_ARGUMENT(pDest);
    if (pChannel < 0) ZR_THROW(cInvalidOperationException, "pChannel cannot be less than zero.");
    if (pChannel > 2) ZR_THROW(cInvalidOperationException, "pChannel cannot be greater than two.");
    const int w = pSrcXYZ32->fWidth;
    detail::ParallelRows(pSrcXYZ32->fHeight, [&](int y) {
        const float *s = RowF(pSrcXYZ32, y) + pChannel;
        // pDest is packed, with no row padding, so the caller must provide width times height
        // floats. For a width of 100, row 2 starts at element 200.
        float *d = pDest + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) d[x] = s[3 * x];
    });
}

void cImageUtils::ReplaceChannel(const float *pSrc, cBitmapXYZ32 *pDstXYZ32, int pChannel) {
    ZR_REQUIRE_ARGUMENT(pDstXYZ32);
    ZR_REQUIRE_ARGUMENT(pSrc);
    if (pChannel < 0) ZR_THROW(cInvalidOperationException, "pChannel cannot be less than zero.");
    if (pChannel > 2) ZR_THROW(cInvalidOperationException, "pChannel cannot be greater than two.");
    const int w = pDstXYZ32->fWidth;
    detail::ParallelRows(pDstXYZ32->fHeight, [&](int y) {
        // Reads the packed layout that ExtractChannel writes, so a channel can be taken out,
        // processed and put back.
        const float *s = pSrc + static_cast<size_t>(y) * w;
        float *d = RowF(pDstXYZ32, y) + pChannel;
        // Steps over three floats at a time, leaving the other two components of each pixel
        // unchanged.
        for (int x = 0; x < w; ++x) d[3 * x] = s[x];
    });
}

}  // namespace ZoRedevi
