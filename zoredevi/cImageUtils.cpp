#include "zoredevi/cImageUtils.h"

#include <cfloat>
#include <memory>

#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cImageUtils"

namespace ZoRedevi {

namespace {

const float kInv255 = 1.0f / 255.0f;      // 0.003921569
const float kInv65535 = 1.0f / 65535.0f;  // 1.5259022e-5

inline unsigned char *Row8(cBitmapBGR8 *b, int y) { return b->fData + static_cast<size_t>(y) * b->fStride; }
inline const unsigned char *Row8(const cBitmapBGR8 *b, int y) {
    return b->fData + static_cast<size_t>(y) * b->fStride;
}
inline uint16_t *Row16(cBitmapBGR16 *b, int y) {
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
    if (f > 1.0f) return 255;
    if (f >= 0.0f) return static_cast<unsigned char>(f * 255.0f);
    return 0;
}

inline uint16_t ToWord(float f) {
    if (f > 1.0f) return 65535;
    if (f >= 0.0f) return static_cast<uint16_t>(f * 65535.0f);
    return 0;
}

// The bitmaps of a creating form, released when the conversion throws.
template <class B, class F>
B *MakeAndConvert(B *created, const F &convert) {
    std::unique_ptr<B> holder(created);
    convert(holder.get());
    return holder.release();
}

}  // namespace

// ---- Conversions ----

void cImageUtils::BGR8ToBGR32(const cBitmapBGR8 *pSrcBGR8, cBitmapXYZ32 *pDstBGR32) {
    if (!pSrcBGR8) ZR_THROW(cArgumentNullException, "Argument pSrcBGR8 cannot be null.");
    if (!pDstBGR32) ZR_THROW(cArgumentNullException, "Argument pDstBGR32 cannot be null.");
    if (pDstBGR32->fWidth != pSrcBGR8->fWidth)
        ZR_THROW(cArgumentException, "Argument pDstBGR32->fWidth must be equal to pSrcBGR8->fWidth.");
    if (pDstBGR32->fHeight != pSrcBGR8->fHeight)
        ZR_THROW(cArgumentException, "Argument pDstBGR32->fHeight must be equal to pSrcBGR8->fHeight.");
    const int n = 3 * pSrcBGR8->fWidth;
    detail::ParallelRows(pSrcBGR8->fHeight, [&](int y) {
        const unsigned char *s = Row8(pSrcBGR8, y);
        float *d = RowF(pDstBGR32, y);
        for (int i = 0; i < n; ++i) d[i] = static_cast<float>(s[i]) * kInv255;
    });
}

void cImageUtils::BGR16ToBGR32(const cBitmapBGR16 *pSrcBGR16, cBitmapXYZ32 *pDstBGR32) {
    if (!pSrcBGR16) ZR_THROW(cArgumentNullException, "Argument pSrcBGR16 cannot be null.");
    if (!pDstBGR32) ZR_THROW(cArgumentNullException, "Argument pDstBGR32 cannot be null.");
    if (pDstBGR32->fWidth != pSrcBGR16->fWidth)
        ZR_THROW(cArgumentException, "Argument pDstBGR32->fWidth must be equal to pSrcBGR16->fWidth.");
    if (pDstBGR32->fHeight != pSrcBGR16->fHeight)
        ZR_THROW(cArgumentException, "Argument pDstBGR32->fHeight must be equal to pSrcBGR16->fHeight.");
    const int n = 3 * pSrcBGR16->fWidth;
    detail::ParallelRows(pSrcBGR16->fHeight, [&](int y) {
        const uint16_t *s = Row16(pSrcBGR16, y);
        float *d = RowF(pDstBGR32, y);
        for (int i = 0; i < n; ++i) d[i] = static_cast<float>(s[i]) * kInv65535;
    });
}

void cImageUtils::BGR32ToBGR8(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR8 *pDstBGR8) {
    if (!pSrcBGR32) ZR_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    if (!pDstBGR8) ZR_THROW(cArgumentNullException, "Argument pDstBGR8 cannot be null.");
    if (pSrcBGR32->fWidth != pDstBGR8->fWidth)
        ZR_THROW(cArgumentException, "Argument pSrcBGR32->fWidth must be equal to pDstBGR8->fWidth.");
    if (pSrcBGR32->fHeight != pDstBGR8->fHeight)
        ZR_THROW(cArgumentException, "Argument pSrcBGR32->fHeight must be equal to pDstBGR8->fHeight.");
    const int n = 3 * pSrcBGR32->fWidth;
    detail::ParallelRows(pSrcBGR32->fHeight, [&](int y) {
        const float *s = RowF(pSrcBGR32, y);
        unsigned char *d = Row8(pDstBGR8, y);
        for (int i = 0; i < n; ++i) d[i] = ToByte(s[i]);
    });
}

void cImageUtils::BGR32ToBGR16(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR16 *pDstBGR16) {
    if (!pSrcBGR32) ZR_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    if (!pDstBGR16) ZR_THROW(cArgumentNullException, "Argument pDstBGR16 cannot be null.");
    if (pSrcBGR32->fWidth != pDstBGR16->fWidth)
        ZR_THROW(cArgumentException, "Argument pSrcBGR32->fWidth must be equal to pDstBGR16->fWidth.");
    if (pSrcBGR32->fHeight != pDstBGR16->fHeight)
        ZR_THROW(cArgumentException, "Argument pSrcBGR32->fHeight must be equal to pDstBGR16->fHeight.");
    const int n = 3 * pSrcBGR32->fWidth;
    detail::ParallelRows(pSrcBGR32->fHeight, [&](int y) {
        const float *s = RowF(pSrcBGR32, y);
        uint16_t *d = Row16(pDstBGR16, y);
        for (int i = 0; i < n; ++i) d[i] = ToWord(s[i]);
    });
}


void cImageUtils::BGR8ToBGR32Linear(const cBitmapBGR8 *pSrcBGR8, cBitmapXYZ32 *pDstBGR32) {
    if (!pSrcBGR8) ZR_THROW(cArgumentNullException, "Argument pSrcBGR8 cannot be null.");
    if (!pDstBGR32) ZR_THROW(cArgumentNullException, "Argument pDstBGR32 cannot be null.");
    if (pDstBGR32->fWidth != pSrcBGR8->fWidth)
        ZR_THROW(cArgumentException, "Argument pDstBGR32->fWidth must be equal to pSrcBGR8->fWidth.");
    if (pDstBGR32->fHeight != pSrcBGR8->fHeight)
        ZR_THROW(cArgumentException, "Argument pDstBGR32->fHeight must be equal to pSrcBGR8->fHeight.");
    std::unique_ptr<cTransferLUT_I8F32> lut(
        new cTransferLUT_I8F32(pSrcBGR8->GetColorSpace()->GetToLinearTransfer()));
    const float *t = lut->fLUT;
    const int n = 3 * pSrcBGR8->fWidth;
    detail::ParallelRows(pSrcBGR8->fHeight, [&](int y) {
        const unsigned char *s = Row8(pSrcBGR8, y);
        float *d = RowF(pDstBGR32, y);
        for (int i = 0; i < n; ++i) d[i] = t[s[i]];
    });
}

void cImageUtils::BGR16ToBGR32Linear(const cBitmapBGR16 *pSrcBGR16, cBitmapXYZ32 *pDstBGR32) {
    if (!pSrcBGR16) ZR_THROW(cArgumentNullException, "Argument pSrcBGR16 cannot be null.");
    if (!pDstBGR32) ZR_THROW(cArgumentNullException, "Argument pDstBGR32 cannot be null.");
    if (pDstBGR32->fWidth != pSrcBGR16->fWidth)
        ZR_THROW(cArgumentException, "Argument pDstBGR32->fWidth must be equal to pSrcBGR16->fWidth.");
    if (pDstBGR32->fHeight != pSrcBGR16->fHeight)
        ZR_THROW(cArgumentException, "Argument pDstBGR32->fHeight must be equal to pSrcBGR16->fHeight.");
    std::unique_ptr<cTransferLUT_I16F32> lut(
        new cTransferLUT_I16F32(pSrcBGR16->GetColorSpace()->GetToLinearTransfer()));
    const float *t = lut->fLUT;
    const int n = 3 * pSrcBGR16->fWidth;
    detail::ParallelRows(pSrcBGR16->fHeight, [&](int y) {
        const uint16_t *s = Row16(pSrcBGR16, y);
        float *d = RowF(pDstBGR32, y);
        for (int i = 0; i < n; ++i) d[i] = t[s[i]];
    });
}

void cImageUtils::BGR32LinearToBGR8(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR8 *pDstBGR8) {
    if (!pSrcBGR32) ZR_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    if (!pDstBGR8) ZR_THROW(cArgumentNullException, "Argument pDstBGR8 cannot be null.");
    if (pSrcBGR32->fWidth != pDstBGR8->fWidth)
        ZR_THROW(cArgumentException, "Argument pSrcBGR32->fWidth must be equal to pDstBGR8->fWidth.");
    if (pSrcBGR32->fHeight != pDstBGR8->fHeight)
        ZR_THROW(cArgumentException, "Argument pSrcBGR32->fHeight must be equal to pDstBGR8->fHeight.");
    std::unique_ptr<cTransferLUT_F32I8> lut(
        new cTransferLUT_F32I8(pDstBGR8->GetColorSpace()->GetFromLinearTransfer()));
    const uint8_t *t = lut->fLUT;
    const int n = 3 * pSrcBGR32->fWidth;
    detail::ParallelRows(pSrcBGR32->fHeight, [&](int y) {
        const float *s = RowF(pSrcBGR32, y);
        unsigned char *d = Row8(pDstBGR8, y);
        for (int i = 0; i < n; ++i) d[i] = t[QuantizeIndex(s[i])];
    });
}

void cImageUtils::BGR32LinearToBGR16(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR16 *pDstBGR16) {
    if (!pSrcBGR32) ZR_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    if (!pDstBGR16) ZR_THROW(cArgumentNullException, "Argument pDstBGR16 cannot be null.");
    if (pSrcBGR32->fWidth != pDstBGR16->fWidth)
        ZR_THROW(cArgumentException, "Argument pSrcBGR32->fWidth must be equal to pDstBGR16->fWidth.");
    if (pSrcBGR32->fHeight != pDstBGR16->fHeight)
        ZR_THROW(cArgumentException, "Argument pSrcBGR32->fHeight must be equal to pDstBGR16->fHeight.");
    std::unique_ptr<cTransferLUT_F32I16> lut(
        new cTransferLUT_F32I16(pDstBGR16->GetColorSpace()->GetFromLinearTransfer()));
    const uint16_t *t = lut->fLUT;
    const int n = 3 * pSrcBGR32->fWidth;
    detail::ParallelRows(pSrcBGR32->fHeight, [&](int y) {
        const float *s = RowF(pSrcBGR32, y);
        uint16_t *d = Row16(pDstBGR16, y);
        for (int i = 0; i < n; ++i) d[i] = t[QuantizeIndex(s[i])];
    });
}

cBitmapXYZ32 *cImageUtils::BGR8ToBGR32(const cBitmapBGR8 *pSrcBGR8) {
    if (!pSrcBGR8) ZR_THROW(cArgumentNullException, "Argument pSrcBGR8 cannot be null.");
    return MakeAndConvert(new cBitmapXYZ32(pSrcBGR8->fWidth, pSrcBGR8->fHeight),
                          [&](cBitmapXYZ32 *d) { BGR8ToBGR32(pSrcBGR8, d); });
}

cBitmapXYZ32 *cImageUtils::BGR16ToBGR32(const cBitmapBGR16 *pSrcBGR16) {
    if (!pSrcBGR16) ZR_THROW(cArgumentNullException, "Argument pSrcBGR16 cannot be null.");
    return MakeAndConvert(new cBitmapXYZ32(pSrcBGR16->fWidth, pSrcBGR16->fHeight),
                          [&](cBitmapXYZ32 *d) { BGR16ToBGR32(pSrcBGR16, d); });
}

cBitmapXYZ32 *cImageUtils::BGR8ToBGR32Linear(const cBitmapBGR8 *pSrcBGR8) {
    if (!pSrcBGR8) ZR_THROW(cArgumentNullException, "Argument pSrcBGR8 cannot be null.");
    return MakeAndConvert(new cBitmapXYZ32(pSrcBGR8->fWidth, pSrcBGR8->fHeight),
                          [&](cBitmapXYZ32 *d) { BGR8ToBGR32Linear(pSrcBGR8, d); });
}

cBitmapXYZ32 *cImageUtils::BGR16ToBGR32Linear(const cBitmapBGR16 *pSrcBGR16) {
    if (!pSrcBGR16) ZR_THROW(cArgumentNullException, "Argument pSrcBGR16 cannot be null.");
    return MakeAndConvert(new cBitmapXYZ32(pSrcBGR16->fWidth, pSrcBGR16->fHeight),
                          [&](cBitmapXYZ32 *d) { BGR16ToBGR32Linear(pSrcBGR16, d); });
}

cBitmapBGR8 *cImageUtils::BGR32ToBGR8(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) ZR_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    return MakeAndConvert(new cBitmapBGR8(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID),
                          [&](cBitmapBGR8 *d) { BGR32ToBGR8(pSrcBGR32, d); });
}

cBitmapBGR8 *cImageUtils::BGR32LinearToBGR8(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) ZR_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    return MakeAndConvert(new cBitmapBGR8(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID),
                          [&](cBitmapBGR8 *d) { BGR32LinearToBGR8(pSrcBGR32, d); });
}

cBitmapBGR16 *cImageUtils::BGR32ToBGR16(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) ZR_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    return MakeAndConvert(new cBitmapBGR16(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID),
                          [&](cBitmapBGR16 *d) { BGR32ToBGR16(pSrcBGR32, d); });
}

cBitmapBGR16 *cImageUtils::BGR32LinearToBGR16(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID) {
    if (!pSrcBGR32) ZR_THROW(cArgumentNullException, "Argument pSrcBGR32 cannot be null.");
    return MakeAndConvert(new cBitmapBGR16(pSrcBGR32->fWidth, pSrcBGR32->fHeight, pColorSpaceID),
                          [&](cBitmapBGR16 *d) { BGR32LinearToBGR16(pSrcBGR32, d); });
}

void cImageUtils::BGR8ToFloat3(cBitmapBGR8 *pFromBGR8, cBitmapXYZ32 *pToXYZ32, cTransferLUT_I8F32 *pTransferLUT,
                               cMatrix33 pMatrix) {
    if (!pFromBGR8) ZR_THROW(cArgumentNullException, "Argument pFromBGR8 cannot be null.");
    if (!pToXYZ32) ZR_THROW(cArgumentNullException, "Argument pToXYZ32 cannot be null.");
    if (pFromBGR8->fWidth != pToXYZ32->fWidth)
        ZR_THROW(cArgumentException, "Argument pFromBGR8->fWidth must be equal to pToXYZ32->fWidth.");
    if (pFromBGR8->fHeight != pToXYZ32->fHeight)
        ZR_THROW(cArgumentException, "Argument pFromBGR8->fHeight must be equal to pToXYZ32->fHeight.");
    if (!pTransferLUT) ZR_THROW(cArgumentNullException, "Argument pTransferLUT cannot be null.");
    const float *t = pTransferLUT->fLUT;
    const int w = pFromBGR8->fWidth;
    const cMatrix33 m = pMatrix;
    detail::ParallelRows(pFromBGR8->fHeight, [&](int y) {
        const unsigned char *s = Row8(pFromBGR8, y);
        float *d = RowF(pToXYZ32, y);
        for (int x = 0; x < w; ++x) {
            const float r = t[s[3 * x + 2]], g = t[s[3 * x + 1]], b = t[s[3 * x]];
            m.Apply(r, g, b, d[3 * x], d[3 * x + 1], d[3 * x + 2]);
        }
    });
}

void cImageUtils::BGR16ToFloat3(cBitmapBGR16 *pFromBGR16, cBitmapXYZ32 *pToXYZ32, cTransferLUT_I16F32 *pTransferLUT,
                                cMatrix33 pMatrix) {
    if (!pFromBGR16) ZR_THROW(cArgumentNullException, "Argument pFromBGR16 cannot be null.");
    if (!pToXYZ32) ZR_THROW(cArgumentNullException, "Argument pToXYZ32 cannot be null.");
    if (pFromBGR16->fWidth != pToXYZ32->fWidth)
        ZR_THROW(cArgumentException, "Argument pFromBGR16->fWidth must be equal to pToXYZ32->fWidth.");
    if (pFromBGR16->fHeight != pToXYZ32->fHeight)
        ZR_THROW(cArgumentException, "Argument pFromBGR16->fHeight must be equal to pToXYZ32->fHeight.");
    if (!pTransferLUT) ZR_THROW(cArgumentNullException, "Argument pTransferLUT cannot be null.");
    const float *t = pTransferLUT->fLUT;
    const int w = pFromBGR16->fWidth;
    const cMatrix33 m = pMatrix;
    detail::ParallelRows(pFromBGR16->fHeight, [&](int y) {
        const uint16_t *s = Row16(pFromBGR16, y);
        float *d = RowF(pToXYZ32, y);
        for (int x = 0; x < w; ++x) {
            const float r = t[s[3 * x + 2]], g = t[s[3 * x + 1]], b = t[s[3 * x]];
            m.Apply(r, g, b, d[3 * x], d[3 * x + 1], d[3 * x + 2]);
        }
    });
}

void cImageUtils::Float3ToBGR8(cBitmapXYZ32 *pFromXYZ32, cBitmapBGR8 *pToBGR8, cTransferLUT_F32I8 *pTransfer,
                               cMatrix33 pMatrix) {
    if (!pFromXYZ32) ZR_THROW(cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
    if (!pToBGR8) ZR_THROW(cArgumentNullException, "Argument pToBGR8 cannot be null.");
    if (pFromXYZ32->fWidth != pToBGR8->fWidth)
        ZR_THROW(cArgumentException, "Argument pFromXYZ32->fWidth must be equal to pToBGR8->fWidth.");
    if (pFromXYZ32->fHeight != pToBGR8->fHeight)
        ZR_THROW(cArgumentException, "Argument pFromXYZ32->fHeight must be equal to pToBGR8->fHeight.");
    if (!pTransfer) ZR_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    const uint8_t *t = pTransfer->fLUT;
    const int w = pFromXYZ32->fWidth;
    const cMatrix33 m = pMatrix;
    detail::ParallelRows(pFromXYZ32->fHeight, [&](int y) {
        const float *s = RowF(pFromXYZ32, y);
        unsigned char *d = Row8(pToBGR8, y);
        for (int x = 0; x < w; ++x) {
            float c0, c1, c2;
            m.Apply(s[3 * x], s[3 * x + 1], s[3 * x + 2], c0, c1, c2);
            d[3 * x] = t[QuantizeIndex(c2)];
            d[3 * x + 1] = t[QuantizeIndex(c1)];
            d[3 * x + 2] = t[QuantizeIndex(c0)];
        }
    });
}

void cImageUtils::Float3ToBGR16(cBitmapXYZ32 *pFromXYZ32, cBitmapBGR16 *pToBGR16, cTransferLUT_F32I16 *pTransfer,
                                cMatrix33 pMatrix) {
    if (!pFromXYZ32) ZR_THROW(cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
    if (!pToBGR16) ZR_THROW(cArgumentNullException, "Argument pToBGR16 cannot be null.");
    if (pFromXYZ32->fWidth != pToBGR16->fWidth)
        ZR_THROW(cArgumentException, "Argument pFromXYZ32->fWidth must be equal to pToBGR16->fWidth.");
    if (pFromXYZ32->fHeight != pToBGR16->fHeight)
        ZR_THROW(cArgumentException, "Argument pFromXYZ32->fHeight must be equal to pToBGR16->fHeight.");
    if (!pTransfer) ZR_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
    const uint16_t *t = pTransfer->fLUT;
    const int w = pFromXYZ32->fWidth;
    const cMatrix33 m = pMatrix;
    detail::ParallelRows(pFromXYZ32->fHeight, [&](int y) {
        const float *s = RowF(pFromXYZ32, y);
        uint16_t *d = Row16(pToBGR16, y);
        for (int x = 0; x < w; ++x) {
            float c0, c1, c2;
            m.Apply(s[3 * x], s[3 * x + 1], s[3 * x + 2], c0, c1, c2);
            d[3 * x] = t[QuantizeIndex(c2)];
            d[3 * x + 1] = t[QuantizeIndex(c1)];
            d[3 * x + 2] = t[QuantizeIndex(c0)];
        }
    });
}

void cImageUtils::Convert(cBitmapBGR8 *pFromBGR8, cBitmapBGR16 *pToBGR16) {
    if (!pFromBGR8) ZR_THROW(cArgumentNullException, "Argument pFromBGR8 cannot be null.");
    if (!pToBGR16) ZR_THROW(cArgumentNullException, "Argument pToBGR16 cannot be null.");
    if (pFromBGR8->fWidth != pToBGR16->fWidth)
        ZR_THROW(cArgumentException, "Argument pFromBGR8->fWidth must be equal to pToBGR16->fWidth.");
    if (pFromBGR8->fHeight != pToBGR16->fHeight)
        ZR_THROW(cArgumentException, "Argument pFromBGR8->fHeight must be equal to pToBGR16->fHeight.");
    const int n = 3 * pFromBGR8->fWidth;
    detail::ParallelRows(pFromBGR8->fHeight, [&](int y) {
        const unsigned char *s = Row8(pFromBGR8, y);
        uint16_t *d = Row16(pToBGR16, y);
        for (int i = 0; i < n; ++i) d[i] = static_cast<uint16_t>(s[i] * 257);
    });
}

void cImageUtils::Convert(cBitmapBGR16 *pFromBGR16, cBitmapBGR8 *pToBGR8) {
    if (!pFromBGR16) ZR_THROW(cArgumentNullException, "Argument pFromBGR16 cannot be null.");
    if (!pToBGR8) ZR_THROW(cArgumentNullException, "Argument pToBGR8 cannot be null.");
    if (pFromBGR16->fWidth != pToBGR8->fWidth)
        ZR_THROW(cArgumentException, "Argument pFromBGR16->fWidth must be equal to pToBGR8->fWidth.");
    if (pFromBGR16->fHeight != pToBGR8->fHeight)
        ZR_THROW(cArgumentException, "Argument pFromBGR16->fHeight must be equal to pToBGR8->fHeight.");
    const int n = 3 * pFromBGR16->fWidth;
    detail::ParallelRows(pFromBGR16->fHeight, [&](int y) {
        const uint16_t *s = Row16(pFromBGR16, y);
        unsigned char *d = Row8(pToBGR8, y);
        for (int i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(s[i] / 257);
    });
}

// ---- Arithmetic and colour transforms ----

void cImageUtils::ColorTransform(const cBitmapXYZ32 *pSrcXYZ32, cBitmapXYZ32 *pDstXYZ32, cMatrix33 pMatrix) {
    if (!pSrcXYZ32) ZR_THROW(cArgumentNullException, "Argument pSrcXYZ32 cannot be null.");
    if (!pDstXYZ32) ZR_THROW(cArgumentNullException, "Argument pDstXYZ32 cannot be null.");
    if (pSrcXYZ32->fWidth != pDstXYZ32->fWidth)
        ZR_THROW(cArgumentException, "Argument pSrcXYZ32->fWidth must be equal to pDstXYZ32->fWidth.");
    if (pSrcXYZ32->fHeight != pDstXYZ32->fHeight)
        ZR_THROW(cArgumentException, "Argument pSrcXYZ32->fHeight must be equal to pDstXYZ32->fHeight.");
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
    if (!pXYZ32) ZR_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    ColorTransform(pXYZ32, pXYZ32, pMatrix);
}

void cImageUtils::TransformInPlace(cBitmapXYZ32 *pXYZ32, cMatrix33 pMatrix) {
    if (!pXYZ32) ZR_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    const int w = pXYZ32->fWidth;
    const cMatrix33 m = pMatrix;
    detail::ParallelRows(pXYZ32->fHeight, [&](int y) {
        float *d = RowF(pXYZ32, y);
        for (int x = 0; x < w; ++x) {
            const float a = d[3 * x], b = d[3 * x + 1], c = d[3 * x + 2];
            m.Apply(a, b, c, d[3 * x], d[3 * x + 1], d[3 * x + 2]);
        }
    });
}

void cImageUtils::Mul(const cBitmapXYZ32 *pSrc1, const cBitmapXYZ32 *pSrc2, cBitmapXYZ32 *pDst) {
    if (!pSrc1) ZR_THROW(cArgumentNullException, "Argument pSrc1 cannot be null.");
    if (!pSrc2) ZR_THROW(cArgumentNullException, "Argument pSrc2 cannot be null.");
    if (!pDst) ZR_THROW(cArgumentNullException, "Argument pDst cannot be null.");
    if (pSrc1->fWidth != pDst->fWidth) ZR_THROW(cArgumentException, "Argument pSrc1->fWidth must be equal to pDst->fWidth.");
    if (pSrc1->fHeight != pDst->fHeight)
        ZR_THROW(cArgumentException, "Argument pSrc1->fHeight must be equal to pDst->fHeight.");
    if (pSrc2->fWidth != pDst->fWidth) ZR_THROW(cArgumentException, "Argument pSrc2->fWidth must be equal to pDst->fWidth.");
    if (pSrc2->fHeight != pDst->fHeight)
        ZR_THROW(cArgumentException, "Argument pSrc2->fHeight must be equal to pDst->fHeight.");
    const int n = 3 * pDst->fWidth;
    detail::ParallelRows(pDst->fHeight, [&](int y) {
        const float *a = RowF(pSrc1, y);
        const float *b = RowF(pSrc2, y);
        float *d = RowF(pDst, y);
        for (int i = 0; i < n; ++i) d[i] = a[i] * b[i];
    });
}

void cImageUtils::Mul(const cBitmapXYZ32 *pSrc, cBitmapXYZ32 *pDst, float pFactor) {
    if (!pSrc) ZR_THROW(cArgumentNullException, "Argument pSrc cannot be null.");
    if (!pDst) ZR_THROW(cArgumentNullException, "Argument pDst cannot be null.");
    if (pSrc->fWidth != pDst->fWidth) ZR_THROW(cArgumentException, "Argument pSrc->fWidth must be equal to pDst->fWidth.");
    if (pSrc->fHeight != pDst->fHeight)
        ZR_THROW(cArgumentException, "Argument pSrc->fHeight must be equal to pDst->fHeight.");
    const int n = 3 * pDst->fWidth;
    detail::ParallelRows(pDst->fHeight, [&](int y) {
        const float *a = RowF(pSrc, y);
        float *d = RowF(pDst, y);
        for (int i = 0; i < n; ++i) d[i] = a[i] * pFactor;
    });
}

void cImageUtils::Mul(cBitmapXYZ32 *pXYZ32, float pFactor) {
    if (!pXYZ32) ZR_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    if (pFactor == 1.0f) return;
    const int n = 3 * pXYZ32->fWidth;
    detail::ParallelRows(pXYZ32->fHeight, [&](int y) {
        float *d = RowF(pXYZ32, y);
        for (int i = 0; i < n; ++i) d[i] *= pFactor;
    });
}

void cImageUtils::Sub(cBitmapXYZ32 *pSrc1, const cBitmapXYZ32 *pSrc2) {
    if (!pSrc1) ZR_THROW(cArgumentNullException, "Argument pSrc1 cannot be null.");
    if (!pSrc2) ZR_THROW(cArgumentNullException, "Argument pSrc2 cannot be null.");
    if (pSrc1->fWidth != pSrc2->fWidth)
        ZR_THROW(cArgumentException, "Argument pSrc1->fWidth must be equal to pSrc2->fWidth.");
    if (pSrc1->fHeight != pSrc2->fHeight)
        ZR_THROW(cArgumentException, "Argument pSrc1->fHeight must be equal to pSrc2->fHeight.");
    const int n = 3 * pSrc1->fWidth;
    detail::ParallelRows(pSrc1->fHeight, [&](int y) {
        float *a = RowF(pSrc1, y);
        const float *b = RowF(pSrc2, y);
        for (int i = 0; i < n; ++i) a[i] -= b[i];
    });
}

void cImageUtils::Fill(cBitmapXYZ32 *pXYZ32, float pA, float pB, float pC) {
    if (!pXYZ32) ZR_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    const int w = pXYZ32->fWidth;
    detail::ParallelRows(pXYZ32->fHeight, [&](int y) {
        float *d = RowF(pXYZ32, y);
        for (int x = 0; x < w; ++x) {
            d[3 * x] = pA;
            d[3 * x + 1] = pB;
            d[3 * x + 2] = pC;
        }
    });
}

void cImageUtils::Fill(cBitmapXYZ32 *pXYZ32, float pValue) { Fill(pXYZ32, pValue, pValue, pValue); }

void cImageUtils::Fill(cBitmapBGR16 *pBGR, uint16_t pR, uint16_t pG, uint16_t pB) {
    if (!pBGR) ZR_THROW(cArgumentNullException, "Argument pBGR cannot be null.");
    const int w = pBGR->fWidth;
    detail::ParallelRows(pBGR->fHeight, [&](int y) {
        uint16_t *d = Row16(pBGR, y);
        for (int x = 0; x < w; ++x) {
            d[3 * x] = pB;
            d[3 * x + 1] = pG;
            d[3 * x + 2] = pR;
        }
    });
}

void cImageUtils::Fill(cBitmapBGR16 *pBGR, uint16_t pValue) { Fill(pBGR, pValue, pValue, pValue); }

void cImageUtils::Fill(cBitmapBGR8 *pBGR, unsigned char pR, unsigned char pG, unsigned char pB) {
    if (!pBGR) ZR_THROW(cArgumentNullException, "Argument pBGR cannot be null.");
    const int w = pBGR->fWidth;
    detail::ParallelRows(pBGR->fHeight, [&](int y) {
        unsigned char *d = Row8(pBGR, y);
        for (int x = 0; x < w; ++x) {
            d[3 * x] = pB;
            d[3 * x + 1] = pG;
            d[3 * x + 2] = pR;
        }
    });
}

void cImageUtils::Fill(cBitmapBGR8 *pBGR, unsigned char pValue) { Fill(pBGR, pValue, pValue, pValue); }

void cImageUtils::Normalize(cBitmapXYZ32 *pXYZ32, bool pPerChannel) {
    if (!pXYZ32) ZR_THROW(cArgumentNullException, "Argument pXYZ32 cannot be null.");
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    const int w = pXYZ32->fWidth;
    for (int y = 0; y < pXYZ32->fHeight; ++y) {
        const float *s = RowF(pXYZ32, y);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const int c = pPerChannel ? k : 0;
                const float v = s[3 * x + k];
                if (v < lo[c]) lo[c] = v;
                if (v > hi[c]) hi[c] = v;
            }
    }
    if (!pPerChannel) {
        lo[1] = lo[2] = lo[0];
        hi[1] = hi[2] = hi[0];
    }
    float range[3];
    for (int k = 0; k < 3; ++k) {
        range[k] = hi[k] - lo[k];
        if (range[k] == 0.0f) {
            lo[k] -= 0.5f;
            range[k] = 1.0f;
        }
    }
    detail::ParallelRows(pXYZ32->fHeight, [&](int y) {
        float *d = RowF(pXYZ32, y);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) d[3 * x + k] = (d[3 * x + k] - lo[k]) / range[k];
    });
}

void cImageUtils::ClampLow(cBitmapXYZ32 *pSrcXYZ32, int pChannel, float pLow) {
    if (!pSrcXYZ32) ZR_THROW(cArgumentNullException, "Argument pSrcXYZ32 cannot be null.");
    if (pChannel < 0) ZR_THROW(cInvalidOperationException, "pChannel cannot be less than zero.");
    if (pChannel > 2) ZR_THROW(cInvalidOperationException, "pChannel cannot be greater than two.");
    const int w = pSrcXYZ32->fWidth;
    detail::ParallelRows(pSrcXYZ32->fHeight, [&](int y) {
        float *d = RowF(pSrcXYZ32, y) + pChannel;
        for (int x = 0; x < w; ++x)
            if (pLow > d[3 * x]) d[3 * x] = pLow;
    });
}

void cImageUtils::ExtractChannel(const cBitmapXYZ32 *pSrcXYZ32, float *pDest, int pChannel) {
    if (!pSrcXYZ32) ZR_THROW(cArgumentNullException, "Argument pSrcXYZ32 cannot be null.");
    if (!pDest) ZR_THROW(cArgumentNullException, "Argument pDest cannot be null.");
    if (pChannel < 0) ZR_THROW(cInvalidOperationException, "pChannel cannot be less than zero.");
    if (pChannel > 2) ZR_THROW(cInvalidOperationException, "pChannel cannot be greater than two.");
    const int w = pSrcXYZ32->fWidth;
    detail::ParallelRows(pSrcXYZ32->fHeight, [&](int y) {
        const float *s = RowF(pSrcXYZ32, y) + pChannel;
        float *d = pDest + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) d[x] = s[3 * x];
    });
}

void cImageUtils::ReplaceChannel(const float *pSrc, cBitmapXYZ32 *pDstXYZ32, int pChannel) {
    if (!pDstXYZ32) ZR_THROW(cArgumentNullException, "Argument pDstXYZ32 cannot be null.");
    if (!pSrc) ZR_THROW(cArgumentNullException, "Argument pSrc cannot be null.");
    if (pChannel < 0) ZR_THROW(cInvalidOperationException, "pChannel cannot be less than zero.");
    if (pChannel > 2) ZR_THROW(cInvalidOperationException, "pChannel cannot be greater than two.");
    const int w = pDstXYZ32->fWidth;
    detail::ParallelRows(pDstXYZ32->fHeight, [&](int y) {
        const float *s = pSrc + static_cast<size_t>(y) * w;
        float *d = RowF(pDstXYZ32, y) + pChannel;
        for (int x = 0; x < w; ++x) d[3 * x] = s[x];
    });
}

}  // namespace ZoRedevi
