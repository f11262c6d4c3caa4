/*
 * Converts pixels to records of hue, smallest and largest channel, with luminance kept apart in
 * the YHMV form, and back to 8- or 16-bit output. The way back reads a table of 65536 colours, one
 * per hue code, which the constructor fills and UpdateHMVToRGBLUT can replace to shift hue or
 * saturation. A row converter rebuilds the working-space colour from that table, applies the
 * matrix and encodes the result by a second table. The converters only read the object, so rows
 * can share it, but the hue table must not be rebuilt while they run.
 */
#include "zoredevi/cYHMVColorSpace.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "zoredevi/cColorSpace.h"
#include "zoredevi/cTransferLUT.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cYHMVColorSpace"

namespace ZoRedevi {

namespace {

const float kHueScale = 182.04167f;                 // 65535 / 360
const float kSmallestNormal = 1.17549435e-38f;      // 2^-126

// Hue in degrees of a colour with the given extremes; 0 for grey.
inline float HueDegrees(float r, float g, float b, float mx, float mn) {
    // Grey has no hue, and this return also keeps the divisions below away from a zero spread.
    if (mx == mn) return 0.0f;
    const float d = mx - mn;
    // Red wins ties for the largest channel. When blue exceeds green the angle would be negative,
    // so a full turn is added: (1, 0, 0.5) gives -30 + 360 = 330.
    if (r == mx) return 60.0f * (g - b) / d + (g < b ? 360.0f : 0.0f);
    if (g == mx) return 60.0f * (b - r) / d + 120.0f;
    return 60.0f * (r - g) / d + 240.0f;
}

inline uint16_t HueCode(float degrees) {
    // 360 degrees maps to 65535 and fractions are cut: 120 gives 21845, 60 gives 10922.
    const float v = degrees * kHueScale;
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return static_cast<uint16_t>(v);
}

// Scalar table index: 0 below 0 (and for not-a-number), 65535 above 1.
inline int ScalarIndex(float v) {
    if (v > 1.0f) return 65535;
    if (v >= 0.0f) return static_cast<int>(v * 65535.0f);
    return 0;
}

// Four-pixel table index from the bit pattern of v + 1 in [1, 2): its top
// 16 mantissa bits are floor(v * 65536).
inline int BitIndex(float v) {
    // Adding 1 to a value in [0, 1) fixes the exponent, so the mantissa alone holds the value. 0.5
    // becomes 1.5 and gives 32768, where ScalarIndex gives 32767.
    float t = v + 1.0f;
    if (!(t >= 1.0f)) t = 1.0f;
    // The limit is the largest float below 2. At 2 itself the exponent changes and the mantissa
    // bits would read as index 0 instead of 65535.
    if (t > 1.9999999f) t = 1.9999999f;
    uint32_t bits;
    std::memcpy(&bits, &t, 4);
    return static_cast<int>((bits >> 7) & 0xFFFFu);
}

inline void Store(void *row, int x, int bits, uint16_t b, uint16_t g, uint16_t r) {
    if (bits == 16) {
        uint16_t *p = static_cast<uint16_t *>(row) + 3 * static_cast<size_t>(x);
        p[0] = b;
        p[1] = g;
        p[2] = r;
    } else {
        uint8_t *p = static_cast<uint8_t *>(row) + 3 * static_cast<size_t>(x);
        // Eight-bit output keeps the high byte, so 0x80FF is stored as 0x80 without rounding.
        p[0] = static_cast<uint8_t>(b >> 8);
        p[1] = static_cast<uint8_t>(g >> 8);
        p[2] = static_cast<uint8_t>(r >> 8);
    }
}

inline void *OutRow(cBitmapLDR *out, int y) {
    return static_cast<unsigned char *>(out->GetBitmapArray()) + static_cast<size_t>(y) * out->GetStride();
}

}  // namespace

cYHMVColorSpace::cYHMVColorSpace() { ComputeHMVToRGBLUT(); }

void cYHMVColorSpace::ComputeHMVToRGBLUT() {
    // Minimum 0 and maximum 1 give the pure colour of each hue. Entry 65535 has hue 1, which wraps
    // to 0, so both ends of the table are red.
    for (int i = 0; i < 65536; ++i)
        HMVToRGB(static_cast<float>(i) / 65535.0f, 0.0f, 1.0f, fHueToRGB[3 * i], fHueToRGB[3 * i + 1],
                 fHueToRGB[3 * i + 2]);
}

void cYHMVColorSpace::UpdateHMVToRGBLUT(const float *pHueToSaturation, const uint16_t *pHueToHue) {
    for (int i = 0; i < 65536; ++i) {
        // An entry of 32767 leaves the hue where it is. The remainder is taken twice because C++
        // keeps the sign of a negative value: i = 0 with entry 0 gives -32767, then 32769.
        const int shifted = ((static_cast<int>(pHueToHue[i]) + i - 32767) % 65536 + 65536) % 65536;
        // A saturation entry of 0.5 gives minimum 0, the plain pure colour. An entry of 0 gives
        // minimum 1, so the table holds white and the pixel turns grey; above 0.5 the minimum is
        // negative and saturation rises.
        HMVToRGB(static_cast<float>(shifted) / 65535.0f, 1.0f - 2.0f * pHueToSaturation[i], 1.0f, fHueToRGB[3 * i],
                 fHueToRGB[3 * i + 1], fHueToRGB[3 * i + 2]);
    }
}

void cYHMVColorSpace::RGBToHMV(float pR, float pG, float pB, float &pHue, float &pMin, float &pMax) {
    const float mx = std::fmax(pR, std::fmax(pG, pB));
    const float mn = std::fmin(pR, std::fmin(pG, pB));
    pHue = HueDegrees(pR, pG, pB, mx, mn) / 360.0f;
    pMin = mn;
    pMax = mx;
}

void cYHMVColorSpace::HMVToRGB(float pHue, float pMin, float pMax, float &pR, float &pG, float &pB) {
    float h = pHue - std::floor(pHue);
    // A tiny negative hue can round to exactly 1 once its floor is taken off, and an infinite one
    // gives not-a-number; both become hue 0.
    if (!(h >= 0.0f && h < 1.0f)) h = 0.0f;
    const float x = 6.0f * h;
    int i = static_cast<int>(std::floor(x));
    if (i > 5) i = 5;
    // The circle has six sectors and f is the position within one; t rises from minimum to maximum
    // while q falls. Hue 0.25 with range 0 to 1 gives sector 1, f = 0.5 and the colour (0.5, 1,
    // 0).
    const float f = x - static_cast<float>(i);
    const float m = pMin, v = pMax;
    const float t = m + (v - m) * f;
    const float q = v + (m - v) * f;
    switch (i) {
    case 0: pR = v; pG = t; pB = m; break;
    case 1: pR = q; pG = v; pB = m; break;
    case 2: pR = m; pG = v; pB = t; break;
    case 3: pR = m; pG = q; pB = v; break;
    case 4: pR = t; pG = m; pB = v; break;
    default: pR = v; pG = m; pB = q; break;
    }
}

void cYHMVColorSpace::XYZToYHMV(const bool *, bool *, const cBitmapXYZ32 *pXYZ32, cBitmapU16T *pYHMV) {
    const cMatrix33 p = std::unique_ptr<cColorSpace>(new cColorSpace_ProPhotoRGB())->GetFromPCSTransform();
    const int w = pXYZ32->fWidth;
    detail::ParallelRows(pXYZ32->fHeight, [&](int y) {
        const float *s = pXYZ32->Row(y);
        uint16_t *d = pYHMV->GetScanline(y);
        for (int x = 0; x < w; ++x, d += kYHMVPlanes) {
            const float X = s[3 * x], Y = s[3 * x + 1], Z = s[3 * x + 2];
            // Zero, negative and not-a-number luminance cannot serve as a divisor, so such a pixel
            // becomes a very dark grey with minimum and maximum both 1.
            if (!(Y > 0.0f)) {
                SetFloat(d, 0.000001f);
                d[2] = 0;
                SetFloat(d + 3, 1.0f);
                SetFloat(d + 5, 1.0f);
                continue;
            }
            float r, g, b;
            // Dividing by Y takes luminance out of the colour, so the stored minimum and maximum
            // are ratios that the converters multiply by luminance again.
            p.Apply(X / Y, 1.0f, Z / Y, r, g, b);
            const float mx = std::fmax(r, std::fmax(g, b));
            const float mn = std::fmin(r, std::fmin(g, b));
            SetFloat(d, Y);
            d[2] = HueCode(HueDegrees(r, g, b, mx, mn));
            // Converters that use the lightness table divide the minimum by the maximum. A maximum
            // of 0 or less is therefore replaced by the smallest normal float, with minimum 0,
            // which makes that ratio 0.
            SetFloat(d + 3, mx > 0.0f ? mn : 0.0f);
            SetFloat(d + 5, mx > 0.0f ? mx : kSmallestNormal);
        }
    });
}

void cYHMVColorSpace::RGBToHMV(const bool *, bool *, const cBitmapLDR *pRGB, cBitmapU16T *pHMV) {
    cBitmapLDR *src = const_cast<cBitmapLDR *>(pRGB);
    const cColorSpace *space = src->GetColorSpace();
    const cMatrix33 w =
        std::unique_ptr<cColorSpace>(new cColorSpace_ProPhotoRGB())->GetFromPCSTransform() * space->GetToPCSTransform();
    std::unique_ptr<cTransferLUT_I8F32> lut8;
    std::unique_ptr<cTransferLUT_I16F32> lut16;
    // Only the table for the bitmap's depth is built; it must stay alive while the rows read it
    // through t.
    const bool sixteen = src->GetBitsPerChannel() == 16;
    if (sixteen)
        lut16.reset(new cTransferLUT_I16F32(space->GetToLinearTransfer()));
    else
        lut8.reset(new cTransferLUT_I8F32(space->GetToLinearTransfer()));
    const float *t = sixteen ? lut16->fLUT : lut8->fLUT;
    const int width = src->fWidth;
    detail::ParallelRows(src->fHeight, [&](int y) {
        const unsigned char *row = static_cast<const unsigned char *>(src->GetBitmapArray()) +
                                   static_cast<size_t>(y) * src->GetStride();
        uint16_t *d = pHMV->GetScanline(y);
        for (int x = 0; x < width; ++x, d += kHMVPlanes) {
            float B, G, R;
            if (sixteen) {
                const uint16_t *p = reinterpret_cast<const uint16_t *>(row) + 3 * static_cast<size_t>(x);
                B = t[p[0]];
                G = t[p[1]];
                R = t[p[2]];
            } else {
                const unsigned char *p = row + 3 * static_cast<size_t>(x);
                B = t[p[0]];
                G = t[p[1]];
                R = t[p[2]];
            }
            float r, g, b;
            w.Apply(R, G, B, r, g, b);
            // Colours outside ProPhoto RGB have negative channels, which are cut to 0, so the
            // minimum stored here is not negative as it can be in XYZToYHMV. fmax also turns
            // not-a-number into 0.
            r = std::fmax(r, 0.0f);
            g = std::fmax(g, 0.0f);
            b = std::fmax(b, 0.0f);
            const float mx = std::fmax(r, std::fmax(g, b));
            const float mn = std::fmin(r, std::fmin(g, b));
            // HMV records have no luminance field, so minimum and maximum carry the brightness of
            // the pixel themselves.
            d[0] = HueCode(HueDegrees(r, g, b, mx, mn));
            SetFloat(d + 1, mx > 0.0f ? mn : 0.0f);
            SetFloat(d + 3, mx > 0.0f ? mx : kSmallestNormal);
        }
    });
}

void cYHMVColorSpace::YHMVRowSimple(const uint16_t *pRecords, void *pOutRow, int pCount, int pBits,
                                    const uint16_t *pEncoding, float pExposure, float pScale, float pLow,
                                    const cMatrix33 &pMatrix, const float *pContrast) const {
    // A scale of 1 selects exposure; any other scale stretches luminance from pLow and leaves
    // pExposure out. With low 0.2 and scale 2, a Y of 0.45 becomes 0.5.
    const bool plain = pScale == 1.0f;
    for (int x = 0; x < pCount; ++x, pRecords += kYHMVPlanes) {
        const float Y = GetFloat(pRecords);
        const float m = GetFloat(pRecords + 3), M = GetFloat(pRecords + 5);
        const float *T = fHueToRGB + 3 * static_cast<size_t>(pRecords[2]);
        const float L = plain ? Y * pExposure : std::fmax(0.0f, (Y - pLow) * pScale);
        const float lo = m * L, hi = M * L, span = hi - lo;
        // Contrast acts on working-space channels before the matrix, encoding on output channels
        // after it. ScalarIndex limits both lookups to 0 to 65535, so each table needs 65536
        // entries.
        const float r = pContrast[ScalarIndex(lo + span * T[0])];
        const float g = pContrast[ScalarIndex(lo + span * T[1])];
        const float b = pContrast[ScalarIndex(lo + span * T[2])];
        float o0, o1, o2;
        pMatrix.Apply(r, g, b, o0, o1, o2);
        Store(pOutRow, x, pBits, pEncoding[ScalarIndex(o2)], pEncoding[ScalarIndex(o1)], pEncoding[ScalarIndex(o0)]);
    }
}

void cYHMVColorSpace::YHMVToRGB_RowRef(const uint16_t *pRecords, void *pOutRow, int pCount, int pBits,
                                       const uint16_t *pEncoding, float pExposure, const cMatrix33 &pMatrix,
                                       const float *pContrast, const float *pHueToLightness) const {
    for (int x = 0; x < pCount; ++x, pRecords += kYHMVPlanes) {
        const float Y = GetFloat(pRecords);
        const float m = GetFloat(pRecords + 3), M = GetFloat(pRecords + 5);
        const uint16_t hue = pRecords[2];
        const float *T = fHueToRGB + 3 * static_cast<size_t>(hue);
        // A lightness entry of 0.5 is neutral. Its effect grows with saturation, 1 - m / M: a grey
        // is unchanged, while a colour with m = 0 is doubled by entry 1 and turned black by entry
        // 0.
        const float L = Y * pExposure * (1.0f + 2.0f * (1.0f - m / M) * (pHueToLightness[hue] - 0.5f));
        const float lo = m * L, hi = M * L, span = hi - lo;
        const float r = pContrast[ScalarIndex(lo + span * T[0])];
        const float g = pContrast[ScalarIndex(lo + span * T[1])];
        const float b = pContrast[ScalarIndex(lo + span * T[2])];
        float o0, o1, o2;
        pMatrix.Apply(r, g, b, o0, o1, o2);
        Store(pOutRow, x, pBits, pEncoding[ScalarIndex(o2)], pEncoding[ScalarIndex(o1)], pEncoding[ScalarIndex(o0)]);
    }
}

void cYHMVColorSpace::YHMVToRGB_RowSSE(const uint16_t *pRecords, void *pOutRow, int pCount, int pBits,
                                       const uint16_t *pEncoding, float pExposure, const cMatrix33 &pMatrix,
                                       const float *pContrast, const float *pHueToLightness) const {
    // Four pixels per step in lane arrays the compiler keeps in vector
    // registers; the last group converts only the pixels that exist.
    for (int x0 = 0; x0 < pCount; x0 += 4) {
        const int n = pCount - x0 < 4 ? pCount - x0 : 4;
        // Unused lanes of the last group stay at zero with a valid colour pointer, so the
        // four-lane lookup below reads contrast entry 0 for them instead of stray memory.
        float c[3][4] = {}, L[4] = {}, lo[4] = {}, span[4] = {};
        const float *T[4] = {fHueToRGB, fHueToRGB, fHueToRGB, fHueToRGB};
        for (int k = 0; k < n; ++k) {
            const uint16_t *rec = pRecords + kYHMVPlanes * static_cast<size_t>(x0 + k);
            const float Y = GetFloat(rec), m = GetFloat(rec + 3), M = GetFloat(rec + 5);
            T[k] = fHueToRGB + 3 * static_cast<size_t>(rec[2]);
            L[k] = Y * pExposure * (1.0f + 2.0f * (1.0f - m / M) * (pHueToLightness[rec[2]] - 0.5f));
            lo[k] = m * L[k];
            span[k] = M * L[k] - lo[k];
        }
        for (int ch = 0; ch < 3; ++ch)
            for (int k = 0; k < 4; ++k) c[ch][k] = pContrast[BitIndex(lo[k] + span[k] * T[k][ch])];
        for (int k = 0; k < n; ++k) {
            float o0, o1, o2;
            pMatrix.Apply(c[0][k], c[1][k], c[2][k], o0, o1, o2);
            Store(pOutRow, x0 + k, pBits, pEncoding[BitIndex(o2)], pEncoding[BitIndex(o1)], pEncoding[BitIndex(o0)]);
        }
    }
}

void cYHMVColorSpace::HMVToRGB_RowRef(const uint16_t *pRecords, void *pOutRow, int pCount, int pBits,
                                      const uint16_t *pEncoding, const cMatrix33 &pMatrix,
                                      const float *pHueToLightness) const {
    for (int x = 0; x < pCount; ++x, pRecords += kHMVPlanes) {
        const uint16_t hue = pRecords[0];
        const float m = GetFloat(pRecords + 1), M = GetFloat(pRecords + 3);
        const float *T = fHueToRGB + 3 * static_cast<size_t>(hue);
        const float L = 1.0f + 2.0f * (1.0f - m / M) * (pHueToLightness[hue] - 0.5f);
        const float lo = m * L, span = M * L - lo;
        // There is no contrast table here whose index would limit the channels, so they are
        // clamped to [0, 1] before the matrix.
        const float r = std::fmin(1.0f, std::fmax(0.0f, lo + span * T[0]));
        const float g = std::fmin(1.0f, std::fmax(0.0f, lo + span * T[1]));
        const float b = std::fmin(1.0f, std::fmax(0.0f, lo + span * T[2]));
        float o0, o1, o2;
        pMatrix.Apply(r, g, b, o0, o1, o2);
        Store(pOutRow, x, pBits, pEncoding[ScalarIndex(o2)], pEncoding[ScalarIndex(o1)], pEncoding[ScalarIndex(o0)]);
    }
}

void cYHMVColorSpace::HMVToRGB_RowSSE(const uint16_t *pRecords, void *pOutRow, int pCount, int pBits,
                                      const uint16_t *pEncoding, const cMatrix33 &pMatrix,
                                      const float *pHueToLightness) const {
    for (int x0 = 0; x0 < pCount; x0 += 4) {
        const int n = pCount - x0 < 4 ? pCount - x0 : 4;
        float c[3][4] = {};
        for (int k = 0; k < n; ++k) {
            const uint16_t *rec = pRecords + kHMVPlanes * static_cast<size_t>(x0 + k);
            const uint16_t hue = rec[0];
            const float m = GetFloat(rec + 1), M = GetFloat(rec + 3);
            const float *T = fHueToRGB + 3 * static_cast<size_t>(hue);
            const float L = 1.0f + 2.0f * (1.0f - m / M) * (pHueToLightness[hue] - 0.5f);
            const float lo = m * L, span = M * L - lo;
            for (int ch = 0; ch < 3; ++ch) c[ch][k] = std::fmin(1.0f, std::fmax(0.0f, lo + span * T[ch]));
        }
        for (int k = 0; k < n; ++k) {
            float o0, o1, o2;
            pMatrix.Apply(c[0][k], c[1][k], c[2][k], o0, o1, o2);
            // The colours are formed as in HMVToRGB_RowRef; only the encoding index differs, since
            // BitIndex can land one entry away from ScalarIndex.
            Store(pOutRow, x0 + k, pBits, pEncoding[BitIndex(o2)], pEncoding[BitIndex(o1)], pEncoding[BitIndex(o0)]);
        }
    }
}

void cYHMVColorSpace::YHMVToRGB(const cBitmapU16T *pYHMV, cBitmapLDR *pOut, const uint16_t *pEncoding,
                                float pExposure, float pLow, float pHigh, cMatrix33 pMatrix, const float *pContrast,
                                const float *) const {
    // An empty or reversed range gives scale 1, which avoids a division by zero and makes
    // YHMVRowSimple use the exposure.
    const float scale = pHigh > pLow ? 1.0f / (pHigh - pLow) : 1.0f;
    const int bits = pOut->GetBitsPerChannel();
    const int w = pOut->fWidth;
    detail::ParallelRows(pOut->fHeight, [&](int y) {
        YHMVRowSimple(pYHMV->GetScanline(y), OutRow(pOut, y), w, bits, pEncoding, pExposure, scale, pLow, pMatrix,
                      pContrast);
    });
}

void cYHMVColorSpace::HMVToRGB(const cBitmapU16T *pHMV, cBitmapLDR *pOut, const uint16_t *pEncoding,
                               cMatrix33 pMatrix, const float *pHueToLightness) const {
    const int bits = pOut->GetBitsPerChannel();
    const int w = pOut->fWidth;
    // Width and height come from the output bitmap, so the records must cover at least that area.
    detail::ParallelRows(pOut->fHeight, [&](int y) {
        HMVToRGB_RowSSE(pHMV->GetScanline(y), OutRow(pOut, y), w, bits, pEncoding, pMatrix, pHueToLightness);
    });
}

}  // namespace ZoRedevi
