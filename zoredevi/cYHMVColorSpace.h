// Luminance / hue / ratio representation of working-space colours (linear
// ProPhoto RGB), so that luminance can change while hue and saturation
// stay. A colour is Y * (m + (M - m) * T[hue]) with T the pure colour of
// the hue. The object is the hue-to-colour table; records live in tiled
// 16-bit bitmaps: YHMV (7 planes: Y float, hue uint16, m float, M float)
// and HMV (5 planes: hue, minimum float, maximum float).
#pragma once
#include <cstdint>
#include <cstring>

#include "zoredevi/cBitmap.h"
#include "zoredevi/cBitmapU16T.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cMatrix.h"

namespace ZoRedevi {

class cYHMVColorSpace {
public:
    static const int kYHMVPlanes = 7;
    static const int kHMVPlanes = 5;

    cYHMVColorSpace();

    void ComputeHMVToRGBLUT();
    void UpdateHMVToRGBLUT(const float *pHueToSaturation, const uint16_t *pHueToHue);

    static void RGBToHMV(float pR, float pG, float pB, float &pHue, float &pMin, float &pMax);
    // Any hue is taken round the circle into [0, 1) first.
    static void HMVToRGB(float pHue, float pMin, float pMax, float &pR, float &pG, float &pB);

    static void XYZToYHMV(const bool *pCancelRequest, bool *pCancelled, const cBitmapXYZ32 *pXYZ32,
                          cBitmapU16T *pYHMV);
    static void RGBToHMV(const bool *pCancelRequest, bool *pCancelled, const cBitmapLDR *pRGB, cBitmapU16T *pHMV);

    void YHMVToRGB(const cBitmapU16T *pYHMV, cBitmapLDR *pOut, const uint16_t *pEncoding, float pExposure, float pLow,
                   float pHigh, cMatrix33 pMatrix, const float *pContrast, const float *pHueToLightness) const;
    void HMVToRGB(const cBitmapU16T *pHMV, cBitmapLDR *pOut, const uint16_t *pEncoding, cMatrix33 pMatrix,
                  const float *pHueToLightness) const;

    // Row converters: records of one row into one output row of pCount
    // pixels, pBits 8 or 16, stored blue, green, red.
    void YHMVRowSimple(const uint16_t *pRecords, void *pOutRow, int pCount, int pBits, const uint16_t *pEncoding,
                       float pExposure, float pScale, float pLow, const cMatrix33 &pMatrix,
                       const float *pContrast) const;
    void YHMVToRGB_RowRef(const uint16_t *pRecords, void *pOutRow, int pCount, int pBits, const uint16_t *pEncoding,
                          float pExposure, const cMatrix33 &pMatrix, const float *pContrast,
                          const float *pHueToLightness) const;
    void YHMVToRGB_RowSSE(const uint16_t *pRecords, void *pOutRow, int pCount, int pBits, const uint16_t *pEncoding,
                          float pExposure, const cMatrix33 &pMatrix, const float *pContrast,
                          const float *pHueToLightness) const;
    void HMVToRGB_RowRef(const uint16_t *pRecords, void *pOutRow, int pCount, int pBits, const uint16_t *pEncoding,
                         const cMatrix33 &pMatrix, const float *pHueToLightness) const;
    void HMVToRGB_RowSSE(const uint16_t *pRecords, void *pOutRow, int pCount, int pBits, const uint16_t *pEncoding,
                         const cMatrix33 &pMatrix, const float *pHueToLightness) const;

    const float *GetHueTable() const { return fHueToRGB; }

    // Record access (the floats sit unaligned inside the 16-bit planes).
    // Defined here so that per-pixel callers elsewhere inline them.
    static float GetFloat(const uint16_t *pAt) {
        float v;
        std::memcpy(&v, pAt, 4);
        return v;
    }
    static void SetFloat(uint16_t *pAt, float pValue) { std::memcpy(pAt, &pValue, 4); }

private:
    float fHueToRGB[65536 * 3];
};

}  // namespace ZoRedevi
