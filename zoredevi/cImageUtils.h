// Whole-bitmap operations of the engine: conversions between the 8/16-bit
// bitmaps and the float bitmap, colour transforms and float arithmetic,
// statistics, rectangle copies and difference measures. Every member checks
// its arguments before anything is read or written; the conversions and
// transforms then run their rows on the OpenMP runtime's default team.
#pragma once
#include <cstdint>

#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cBitmapY8.h"
#include "zoredevi/cTransferLUT.h"

namespace ZoRedevi {

class cImageUtils {
public:
    // ---- Conversions ----
    static void BGR8ToBGR32(const cBitmapBGR8 *pSrcBGR8, cBitmapXYZ32 *pDstBGR32);
    static void BGR16ToBGR32(const cBitmapBGR16 *pSrcBGR16, cBitmapXYZ32 *pDstBGR32);
    static void BGR32ToBGR8(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR8 *pDstBGR8);
    static void BGR32ToBGR16(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR16 *pDstBGR16);
    static void BGR8ToBGR32Linear(const cBitmapBGR8 *pSrcBGR8, cBitmapXYZ32 *pDstBGR32);
    static void BGR16ToBGR32Linear(const cBitmapBGR16 *pSrcBGR16, cBitmapXYZ32 *pDstBGR32);
    static void BGR32LinearToBGR8(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR8 *pDstBGR8);
    static void BGR32LinearToBGR16(const cBitmapXYZ32 *pSrcBGR32, cBitmapBGR16 *pDstBGR16);

    // Creating forms: the new bitmap belongs to the caller.
    static cBitmapXYZ32 *BGR8ToBGR32(const cBitmapBGR8 *pSrcBGR8);
    static cBitmapXYZ32 *BGR16ToBGR32(const cBitmapBGR16 *pSrcBGR16);
    static cBitmapXYZ32 *BGR8ToBGR32Linear(const cBitmapBGR8 *pSrcBGR8);
    static cBitmapXYZ32 *BGR16ToBGR32Linear(const cBitmapBGR16 *pSrcBGR16);
    static cBitmapBGR8 *BGR32ToBGR8(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID);
    static cBitmapBGR8 *BGR32LinearToBGR8(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID);
    static cBitmapBGR16 *BGR32ToBGR16(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID);
    static cBitmapBGR16 *BGR32LinearToBGR16(const cBitmapXYZ32 *pSrcBGR32, eColorSpaceID pColorSpaceID);

    static void BGR8ToFloat3(cBitmapBGR8 *pFromBGR8, cBitmapXYZ32 *pToXYZ32, cTransferLUT_I8F32 *pTransferLUT,
                             cMatrix33 pMatrix);
    static void BGR16ToFloat3(cBitmapBGR16 *pFromBGR16, cBitmapXYZ32 *pToXYZ32, cTransferLUT_I16F32 *pTransferLUT,
                              cMatrix33 pMatrix);
    static void Float3ToBGR8(cBitmapXYZ32 *pFromXYZ32, cBitmapBGR8 *pToBGR8, cTransferLUT_F32I8 *pTransfer,
                             cMatrix33 pMatrix);
    static void Float3ToBGR16(cBitmapXYZ32 *pFromXYZ32, cBitmapBGR16 *pToBGR16, cTransferLUT_F32I16 *pTransfer,
                              cMatrix33 pMatrix);

    static void Convert(cBitmapBGR8 *pFromBGR8, cBitmapBGR16 *pToBGR16);
    static void Convert(cBitmapBGR16 *pFromBGR16, cBitmapBGR8 *pToBGR8);

    // Index of a float in a 65536-entry table: 0 below 0 or not a number,
    // 65535 above 1, else trunc(x * 65535) in single precision.
    static inline int QuantizeIndex(float pX) {
        if (pX > 1.0f) return 65535;
        if (pX >= 0.0f) return static_cast<int>(pX * 65535.0f);
        return 0;
    }

    // ---- Arithmetic and colour transforms ----
    static void ColorTransform(const cBitmapXYZ32 *pSrcXYZ32, cBitmapXYZ32 *pDstXYZ32, cMatrix33 pMatrix);
    static void ColorTransform(cBitmapXYZ32 *pXYZ32, cMatrix33 pMatrix);
    static void TransformInPlace(cBitmapXYZ32 *pXYZ32, cMatrix33 pMatrix);
    static void Mul(const cBitmapXYZ32 *pSrc1, const cBitmapXYZ32 *pSrc2, cBitmapXYZ32 *pDst);
    static void Mul(const cBitmapXYZ32 *pSrc, cBitmapXYZ32 *pDst, float pFactor);
    static void Mul(cBitmapXYZ32 *pXYZ32, float pFactor);
    static void Sub(cBitmapXYZ32 *pSrc1, const cBitmapXYZ32 *pSrc2);
    static void Fill(cBitmapXYZ32 *pXYZ32, float pA, float pB, float pC);
    static void Fill(cBitmapXYZ32 *pXYZ32, float pValue);
    static void Fill(cBitmapBGR16 *pBGR, uint16_t pR, uint16_t pG, uint16_t pB);
    static void Fill(cBitmapBGR16 *pBGR, uint16_t pValue);
    static void Fill(cBitmapBGR8 *pBGR, unsigned char pR, unsigned char pG, unsigned char pB);
    static void Fill(cBitmapBGR8 *pBGR, unsigned char pValue);
    static void Normalize(cBitmapXYZ32 *pXYZ32, bool pPerChannel);
    static void ClampLow(cBitmapXYZ32 *pSrcXYZ32, int pChannel, float pLow);
    static void ExtractChannel(const cBitmapXYZ32 *pSrcXYZ32, float *pDest, int pChannel);
    static void ReplaceChannel(const float *pSrc, cBitmapXYZ32 *pDstXYZ32, int pChannel);

    // ---- Statistics, rectangle copies and differences ----
    // Means of components 0, 1 and 2. The sums are kept per block of rows in
    // double and added in block order, so the result does not depend on the
    // number of threads.
    static void Mean(const cBitmapXYZ32 *pSrc, float &pMean0, float &pMean1, float &pMean2);
    static float GetMin(const cBitmapXYZ32 *pSrcXYZ32, int pChannel);
    static float GetMax(const cBitmapXYZ32 *pSrcXYZ32, int pChannel);
    static void GetMinMax(const cBitmapXYZ32 *pSrcXYZ32, int pChannel, float &pMin, float &pMax);
    // Copies the pWidth x pHeight rectangle at (pSrcX, pSrcY) of the source
    // to (pDstX, pDstY) of the destination; it must lie inside both.
    static void Copy(const cBitmapY8 *pSrcY8, cBitmapY8 *pDstY8, int pSrcX, int pSrcY, int pDstX, int pDstY,
                     int pWidth, int pHeight);
    static void Copy(const cBitmapBGR8 *pSrcBGR, cBitmapBGR8 *pDstBGR, int pSrcX, int pSrcY, int pDstX, int pDstY,
                     int pWidth, int pHeight);
    static void Copy(const cBitmapBGR16 *pSrcBGR, cBitmapBGR16 *pDstBGR, int pSrcX, int pSrcY, int pDstX, int pDstY,
                     int pWidth, int pHeight);
    static void Copy(const cBitmapLDR *pSrcBGR, cBitmapLDR *pDstBGR, int pSrcX, int pSrcY, int pDstX, int pDstY,
                     int pWidth, int pHeight);
    static int MaxDiff(const cBitmapBGR8 *pSrc1, const cBitmapBGR8 *pSrc2);
    static int MaxDiff(const cBitmapBGR16 *pSrc1, const cBitmapBGR16 *pSrc2);
    // Sums of absolute differences of components 0, 1 and 2.
    static void Diff(const cBitmapBGR8 *pSrc1, const cBitmapBGR8 *pSrc2, double &pDiff0, double &pDiff1,
                     double &pDiff2);
    static void Diff(const cBitmapBGR16 *pSrc1, const cBitmapBGR16 *pSrc2, double &pDiff0, double &pDiff1,
                     double &pDiff2);
    static void Diff(const cBitmapXYZ32 *pSrc1, const cBitmapXYZ32 *pSrc2, double &pDiff0, double &pDiff1,
                     double &pDiff2);
    // The total of the three sums.
    static double Diff(const cBitmapBGR8 *pSrc1, const cBitmapBGR8 *pSrc2);
    static double Diff(const cBitmapBGR16 *pSrc1, const cBitmapBGR16 *pSrc2);
    static double Diff(const cBitmapXYZ32 *pSrc1, const cBitmapXYZ32 *pSrc2);
};

}  // namespace ZoRedevi
