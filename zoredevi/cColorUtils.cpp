/*
 * Converts single colours between chromaticities, XYZ, HSB, encoded sRGB and ProPhoto, and the
 * linear RGB of a given space. The sRGB and ProPhoto functions decode, apply a fixed matrix and
 * encode again, while those with a pSpace argument use the matrices of that space and expect
 * linear values. The scalar forms take their inputs by value, so an output may be the same
 * variable as an input. The vector forms call the scalar ones.
 */
#include "zoredevi/cColorUtils.h"

#include <cmath>

namespace ZoRedevi {

namespace {

// Takes the values row by row, so each group of three yields one output component.
cMatrix33 Make(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
    cMatrix33 m;
    m.m[0][0] = a, m.m[0][1] = b, m.m[0][2] = c;
    m.m[1][0] = d, m.m[1][1] = e, m.m[1][2] = f;
    m.m[2][0] = g, m.m[2][1] = h, m.m[2][2] = i;
    return m;
}

// A single-precision power taken in double on the widened operands.
inline float Pow(float x, float e) { return static_cast<float>(std::pow(double(x), double(e))); }

// NaN fails both comparisons and is returned unchanged.
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

inline float SRGBDecode(float c) {
    // The factors are 1/1.055 and 1/12.92. For 0.5, 0.555 * 0.94786733 is 0.52607, and its power
    // 2.4 is about 0.214. Negative values take the straight branch and stay finite.
    return c > 0.04045f ? Pow((c + 0.055f) * 0.94786733f, 2.4f) : c * 0.07739938f;
}
inline float SRGBEncode(float c) {
    // The threshold matches the one for decoding: 0.04045 / 12.92 is about 0.0031308.
    return c > 0.0031308f ? 1.055f * Pow(c, 1.0f / 2.4f) - 0.055f : c * 12.92f;
}

// Clamps each result to [0, 1]. In gamut (true) only when nothing had to
// move.
bool ClampAll(float &r, float &g, float &b) {
    // Must be judged before the clamps, which would hide any excursion. A NaN makes it false.
    const bool inside = r >= 0.0f && r <= 1.0f && g >= 0.0f && g <= 1.0f && b >= 0.0f && b <= 1.0f;
    r = Clamp01(r);
    g = Clamp01(g);
    b = Clamp01(b);
    return inside;
}

}  // namespace

// These matrices act on linear values. Each row sums to one component of the D50 white, here
// 0.96421, 1 and 0.82519, so RGB (1, 1, 1) gives that white.
const cMatrix33 cColorUtils::ksRGBToPCS = Make(0.4360219f, 0.3851089f, 0.1430812f, 0.2224752f, 0.7169066f, 0.06061822f,
                                               0.01392813f, 0.09710152f, 0.7141586f);
const cMatrix33 cColorUtils::kPCSTosRGB = Make(3.134312f, -1.617233f, -0.4906858f, -0.9787438f, 1.916114f, 0.0334498f,
                                               0.07194818f, -0.2289864f, 1.405271f);
const cMatrix33 cColorUtils::kProPhotoToPCS = Make(0.7976673f, 0.1351922f, 0.03135253f, 0.2880374f, 0.7118769f,
                                                   8.566264e-5f, -3.23565e-8f, 1.26223e-8f, 0.8251882f);
const cMatrix33 cColorUtils::kPCSToProPhoto = Make(1.345956f, -0.25561f, -0.05111226f, -0.5445967f, 1.508161f,
                                                   0.02053506f, 6.11067e-8f, -3.3092e-8f, 1.211845f);
// The direct matrices save the detour through the PCS. Their rows sum to 1 within rounding, so
// neutral colours stay neutral.
const cMatrix33 cColorUtils::kProPhotoTosRGB = Make(2.0343146f, -0.72753626f, -0.30677804f, -0.22879943f, 1.2317188f,
                                                    -0.002919575f, -0.008565982f, -0.15328328f, 1.1618491f);
const cMatrix33 cColorUtils::ksRGBToProPhoto = Make(0.5292875f, 0.33012807f, 0.14058411f, 0.09835835f, 0.87347555f,
                                                    0.028165776f, 0.016878754f, 0.11767199f, 0.86544955f);

void cColorUtils::xyYToXYZ(float pY, float px, float py, float &pX, float &pYOut, float &pZ) {
    // py must not be zero. With Y = 0.6 and (x, y) = (0.3, 0.6), X is 0.3 and Z is 0.1 * 0.6 / 0.6
    // = 0.1.
    pX = pY * px / py;
    pYOut = pY;
    pZ = (1.0f - px - py) * pY / py;
}

void cColorUtils::xyToXYZ(float px, float py, float &pX, float &pY, float &pZ) { xyYToXYZ(1.0f, px, py, pX, pY, pZ); }

cVector3 cColorUtils::xyToXYZ(cVector2 pxy) {
    cVector3 v;
    xyToXYZ(pxy.x, pxy.y, v.x, v.y, v.z);
    return v;
}

void cColorUtils::XYZToxyz(float pX, float pY, float pZ, float &px, float &py, float &pz) {
    // Black has no chromaticity: its sum is zero and the results become NaN. The same holds for
    // the two functions below.
    const float k = 1.0f / (pX + pY + pZ);
    px = pX * k;
    py = pY * k;
    pz = pZ * k;
}

void cColorUtils::XYZToxyY(float pX, float pY, float pZ, float &px, float &py, float &pYOut) {
    const float s = pX + pY + pZ;
    px = pX / s;
    py = pY / s;
    pYOut = pY;
}

void cColorUtils::XYZToxy(float pX, float pY, float pZ, float &px, float &py) {
    const float s = pX + pY + pZ;
    px = pX / s;
    py = pY / s;
}

cVector2 cColorUtils::XYZToxy(cVector3 pXYZ) {
    cVector2 v;
    XYZToxy(pXYZ.x, pXYZ.y, pXYZ.z, v.x, v.y);
    return v;
}

void cColorUtils::RGBToHSB(float pR, float pG, float pB, float &pH, float &pS, float &pBr) {
    // Clamping first keeps brightness and saturation within 0 to 1.
    const float r = Clamp01(pR), g = Clamp01(pG), b = Clamp01(pB);
    const float M = std::fmax(r, std::fmax(g, b));
    const float m = std::fmin(r, std::fmin(g, b));
    // The largest channel picks a 120 degree section and the other two the offset in it. (1, 0.5,
    // 0) gives 60 * 0.5 = 30. With red on top and blue above green the offset is negative, so 360
    // is added: (1, 0, 0.5) gives -30 + 360 = 330.
    float h;
    // Ties go to red first, then green.
    if (M == m)
        h = 0.0f;
    else if (M == r)
        h = 60.0f * (g - b) / (M - m) + (b > g ? 360.0f : 0.0f);
    else if (M == g)
        h = 60.0f * (b - r) / (M - m) + 120.0f;
    else
        h = 60.0f * (r - g) / (M - m) + 240.0f;
    pH = h;
    // Black is caught here because the ratio would divide by zero.
    pS = M == 0.0f ? 0.0f : 1.0f - m / M;
    pBr = M;
}

cVector3 cColorUtils::RGBToHSB(cVector3 pRGB) {
    cVector3 v;
    RGBToHSB(pRGB.x, pRGB.y, pRGB.z, v.x, v.y, v.z);
    return v;
}

void cColorUtils::HSBToRGB(float pH, float pS, float pBr, float &pR, float &pG, float &pB) {
    // Brings any finite hue into one turn: 390 becomes 30 and -30 becomes 330. A negative multiple
    // such as -360 ends at 360 and not 0, which the remainder by 6 below sends back to sector 0.
    float h = pH;
    if (h >= 0.0f)
        h = h - 360.0f * std::floor(h / 360.0f);
    else
        h = h + 360.0f * (std::floor(-h / 360.0f) + 1.0f);
    const float s = Clamp01(pS), v = Clamp01(pBr);
    const float e = h / 60.0f;
    const float i = std::floor(e);
    const int sector = static_cast<int>(i) % 6;
    const float f = e - i;
    // p is the lowest channel, q falls and t rises across the sector. For hue 30 at full
    // saturation and brightness, f is 0.5, p is 0 and t is 0.5, which gives (1, 0.5, 0), the
    // reverse of RGBToHSB.
    const float p = (1.0f - s) * v;
    const float q = (1.0f - f * s) * v;
    const float t = (1.0f - (1.0f - f) * s) * v;
    float r, g, b;
    switch (sector) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
    pR = Clamp01(r);
    pG = Clamp01(g);
    pB = Clamp01(b);
}

cVector3 cColorUtils::HSBToRGB(cVector3 pHSB) {
    cVector3 v;
    HSBToRGB(pHSB.x, pHSB.y, pHSB.z, v.x, v.y, v.z);
    return v;
}

void cColorUtils::sRGBToLinear(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut) {
    pROut = SRGBDecode(pR);
    pGOut = SRGBDecode(pG);
    pBOut = SRGBDecode(pB);
}

void cColorUtils::sRGBFromLinear(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut) {
    pROut = SRGBEncode(pR);
    pGOut = SRGBEncode(pG);
    pBOut = SRGBEncode(pB);
}

void cColorUtils::ProPhotoToLinear(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut) {
    // A pure power without a straight part near zero, so the inputs must not be negative.
    pROut = Pow(pR, 1.8f);
    pGOut = Pow(pG, 1.8f);
    pBOut = Pow(pB, 1.8f);
}

void cColorUtils::ProPhotoFromLinear(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut) {
    const float e = 0.5555556f;
    pROut = Pow(pR, e);
    pGOut = Pow(pG, e);
    pBOut = Pow(pB, e);
}

void cColorUtils::sRGBToPCS(float pR, float pG, float pB, float &pX, float &pY, float &pZ) {
    float r, g, b;
    sRGBToLinear(pR, pG, pB, r, g, b);
    ksRGBToPCS.Apply(r, g, b, pX, pY, pZ);
}

cVector3 cColorUtils::sRGBToPCS(cVector3 pRGB) {
    cVector3 v;
    sRGBToPCS(pRGB.x, pRGB.y, pRGB.z, v.x, v.y, v.z);
    return v;
}

void cColorUtils::sRGBFromPCS(float pX, float pY, float pZ, float &pR, float &pG, float &pB) {
    float r, g, b;
    // The result is not clamped: a colour outside sRGB comes back with channels below 0 or above
    // 1.
    kPCSTosRGB.Apply(pX, pY, pZ, r, g, b);
    sRGBFromLinear(r, g, b, pR, pG, pB);
}

cVector3 cColorUtils::sRGBFromPCS(cVector3 pXYZ) {
    cVector3 v;
    sRGBFromPCS(pXYZ.x, pXYZ.y, pXYZ.z, v.x, v.y, v.z);
    return v;
}

void cColorUtils::ProPhotoToPCS(float pR, float pG, float pB, float &pX, float &pY, float &pZ) {
    float r, g, b;
    ProPhotoToLinear(pR, pG, pB, r, g, b);
    kProPhotoToPCS.Apply(r, g, b, pX, pY, pZ);
}

cVector3 cColorUtils::ProPhotoToPCS(cVector3 pRGB) {
    cVector3 v;
    ProPhotoToPCS(pRGB.x, pRGB.y, pRGB.z, v.x, v.y, v.z);
    return v;
}

void cColorUtils::ProPhotoFromPCS(float pX, float pY, float pZ, float &pR, float &pG, float &pB) {
    float r, g, b;
    kPCSToProPhoto.Apply(pX, pY, pZ, r, g, b);
    ProPhotoFromLinear(r, g, b, pR, pG, pB);
}

cVector3 cColorUtils::ProPhotoFromPCS(cVector3 pXYZ) {
    cVector3 v;
    ProPhotoFromPCS(pXYZ.x, pXYZ.y, pXYZ.z, v.x, v.y, v.z);
    return v;
}

void cColorUtils::ProPhotoTosRGB(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut) {
    float r, g, b, sr, sg, sb;
    ProPhotoToLinear(pR, pG, pB, r, g, b);
    kProPhotoTosRGB.Apply(r, g, b, sr, sg, sb);
    // Clamped while still linear, since saturated ProPhoto colours fall outside sRGB: pure green
    // has a red part of -0.7275. Such colours do not survive a round trip.
    sRGBFromLinear(Clamp01(sr), Clamp01(sg), Clamp01(sb), pROut, pGOut, pBOut);
}

void cColorUtils::sRGBToProPhoto(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut) {
    float r, g, b, pr, pg, pb;
    sRGBToLinear(pR, pG, pB, r, g, b);
    // All entries of this matrix are positive, so non-negative linear sRGB cannot produce a
    // negative base for the power that follows.
    ksRGBToProPhoto.Apply(r, g, b, pr, pg, pb);
    ProPhotoFromLinear(pr, pg, pb, pROut, pGOut, pBOut);
}

void cColorUtils::RGBLinearToPCS(const cColorSpace *pSpace, float pR, float pG, float pB, float &pX, float &pY,
                                 float &pZ) {
    // The result is relative to D50, whereas RGBLinearToXYZ keeps the space's own white.
    pSpace->GetToPCSTransform().Apply(pR, pG, pB, pX, pY, pZ);
}

void cColorUtils::RGBLinearToXYZ(const cColorSpace *pSpace, float pR, float pG, float pB, float &pX, float &pY,
                                 float &pZ) {
    pSpace->GetToXYZTransform().Apply(pR, pG, pB, pX, pY, pZ);
}

void cColorUtils::RGBLinearToxy(const cColorSpace *pSpace, float pR, float pG, float pB, float &px, float &py) {
    float X, Y, Z;
    // Goes through XYZ and not the PCS, so equal channels give the white point of the space
    // itself.
    RGBLinearToXYZ(pSpace, pR, pG, pB, X, Y, Z);
    XYZToxy(X, Y, Z, px, py);
}

bool cColorUtils::RGBLinearToRGBLinear(const cColorSpace *pSrcSpace, const cColorSpace *pDstSpace, float pR, float pG,
                                       float pB, float &pROut, float &pGOut, float &pBOut) {
    // The PCS is the common ground, so whites map to whites. The product is formed anew for each
    // colour.
    const cMatrix33 m = pDstSpace->GetFromPCSTransform() * pSrcSpace->GetToPCSTransform();
    m.Apply(pR, pG, pB, pROut, pGOut, pBOut);
    return ClampAll(pROut, pGOut, pBOut);
}

bool cColorUtils::xyToRGBLinear(const cColorSpace *pSpace, float px, float py, float &pR, float &pG, float &pB) {
    const float X = px / py, Y = 1.0f, Z = (1.0f - px - py) / py;
    float r, g, b;
    pSpace->GetFromXYZTransform().Apply(X, Y, Z, r, g, b);
    // Noted before negatives are cut to zero: a negative channel means the chromaticity lies
    // outside the triangle of the primaries. Values above 1 do not count, because the scaling
    // below removes them.
    const bool noneNegative = !(r < 0.0f) && !(g < 0.0f) && !(b < 0.0f);
    r = r < 0.0f ? 0.0f : r;
    g = g < 0.0f ? 0.0f : g;
    b = b < 0.0f ? 0.0f : b;
    const float top = std::fmax(r, std::fmax(g, b));
    // Scales the largest channel to 1, so the result carries the chromaticity but no luminance.
    // Raw values (2, 1, -0.5) become (1, 0.5, 0) with a false return. The test avoids dividing
    // zero by zero.
    if (top != 0.0f) {
        r /= top;
        g /= top;
        b /= top;
    }
    pR = r;
    pG = g;
    pB = b;
    return noneNegative;
}

bool cColorUtils::UprimeVprimeToRGBLinear(const cColorSpace *pSpace, float pU, float pV, float &pR, float &pG,
                                          float &pB) {
    // Turns u', v' back into x, y. For (0.1978, 0.4683), d is 5.694, which gives about (0.3126,
    // 0.3290). pV must not be zero, since y would be zero too and is divided by.
    const float d = 6.0f * pU - 16.0f * pV + 12.0f;
    return xyToRGBLinear(pSpace, 9.0f * pU / d, 4.0f * pV / d, pR, pG, pB);
}

bool cColorUtils::xyYToRGBLinear(const cColorSpace *pSpace, float pY, float px, float py, float &pR, float &pG,
                                 float &pB) {
    float X, Y, Z;
    xyYToXYZ(pY, px, py, X, Y, Z);
    pSpace->GetFromXYZTransform().Apply(X, Y, Z, pR, pG, pB);
    // Luminance is kept here, so a chromaticity inside the gamut can still clip. The sRGB red at Y
    // = 1 needs a red channel of about 4.7, is cut to 1 and returns false.
    return ClampAll(pR, pG, pB);
}

}  // namespace ZoRedevi
