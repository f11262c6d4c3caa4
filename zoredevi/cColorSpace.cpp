/*
 * Derives the matrices of an RGB space from the chromaticities of its primaries and white, and
 * pairs them with two transfer curves. Everything starts from RGBToXYZTransform: the PCS matrix is
 * that one followed by a Bradford adaptation, and the two reverse matrices are inverses. The
 * arithmetic runs in double and is narrowed to float at the end. The concrete spaces hand their
 * chromaticities to SetChromaticities and then create their curves, which the base destructor
 * deletes.
 */
#include "zoredevi/cColorSpace.h"

#include <memory>

#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cColorSpace"

namespace ZoRedevi {

namespace {

// Bradford cone-response matrix and the D50 white of the PCS, the latter
// from the single-precision chromaticity (0.34567, 0.3585).
cMatrixD33 Bradford() {
    cMatrixD33 b;
    const double v[3][3] = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) b.m[i][j] = v[i][j];
    return b;
}

// The XYZ of a chromaticity at Y = 1 is x/y, 1, (1-x-y)/y. Here 0.34567/0.3585 gives 0.96421 and
// 0.29583/0.3585 gives 0.82519.
const double kD50[3] = {0.9642120249418419, 1.0, 0.8251882243169657};

double Dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Chromatic adaptation from the white pFrom to the white pTo.
cMatrixD33 Adaptation(const double pFrom[3], const double pTo[3]) {
    // Goes to cone responses, scales each by the ratio of the target white to the source white,
    // and goes back. The white pFrom therefore lands on pTo, and other colours shift along with
    // it.
    const cMatrixD33 b = Bradford();
    cMatrixD33 bInv;
    b.GetInverse(bInv);
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = Dot(b.m[k], pTo) / Dot(b.m[k], pFrom);
    return bInv * cMatrixD33::Diagonal(c[0], c[1], c[2]) * b;
}

// Takes the caller's line and function name so that the exception points to the transform that
// failed and not to this helper.
cMatrixD33 Invert(const cMatrixD33 &m, int pLine, const char *pFunc) {
    cMatrixD33 inv;
    if (!m.GetInverse(inv))
        throw cArgumentException("The primaries and white point do not define a colour space.", pLine, ZR_UNIT,
                                 __TIMESTAMP__, pFunc);
    return inv;
}

}  // namespace

cColorSpace::cColorSpace() = default;

cColorSpace::cColorSpace(const cVector2 &pR, const cVector2 &pG, const cVector2 &pB, const cVector2 &pWhite) {
    SetChromaticities(pR, pG, pB, pWhite);
}

cColorSpace::~cColorSpace() {
    delete fToLinearTransfer;
    delete fFromLinearTransfer;
}

void cColorSpace::SetChromaticities(const cVector2 &pR, const cVector2 &pG, const cVector2 &pB,
                                    const cVector2 &pWhite) {
    // Float arguments select the float overloads, which widen to double. Each matrix is worked out
    // from the chromaticities again, so the inverses are not taken from matrices already rounded
    // to float. The chromaticities are stored last and stay as they were if a transform throws.
    fToXYZ = RGBToXYZTransform(pR.x, pR.y, pG.x, pG.y, pB.x, pB.y, pWhite.x, pWhite.y);
    fFromXYZ = XYZToRGBTransform(pR.x, pR.y, pG.x, pG.y, pB.x, pB.y, pWhite.x, pWhite.y);
    fToPCS = RGBToPCSTransform(pR.x, pR.y, pG.x, pG.y, pB.x, pB.y, pWhite.x, pWhite.y);
    fFromPCS = PCSToRGBTransform(pR.x, pR.y, pG.x, pG.y, pB.x, pB.y, pWhite.x, pWhite.y);
    fRPrimary = pR;
    fGPrimary = pG;
    fBPrimary = pB;
    fWhitePoint = pWhite;
}

cVector2 cColorSpace::GetWhiteBalance() const { return fWhitePoint; }

bool cColorSpace::IsRawColorSpace() const { return false; }

// The cast turns a negative id into a large unsigned number, so one comparison refuses both ends:
// -1 becomes 4294967295, which is above 2.
bool cColorSpace::IsColorSpaceIDValid(eColorSpaceID pID) { return static_cast<unsigned>(pID) <= 2u; }

// Each call creates a new space that the caller must delete. An id outside 0 to 2 throws, so the
// result is not null.
cColorSpace *cColorSpace::FromID(eColorSpaceID pID) {
    switch (static_cast<int>(pID)) {
    case 0: return new cColorSpace_sRGB();
    case 1: return new cColorSpace_AdobeRGB98();
    case 2: return new cColorSpace_ProPhotoRGB();
    default: ZR_THROW(cArgumentException, "Argument pID refers to an unknown color space.");
    }
}

cMatrixD33 cColorSpace::RGBToXYZTransform(double pRx, double pRy, double pGx, double pGy, double pBx, double pBy,
                                          double pWx, double pWy) {
    // The columns hold the x, y, z of red, green and blue, with z filled in as 1-x-y. They fix the
    // direction of each primary but not yet its strength.
    cMatrixD33 p;
    p.m[0][0] = pRx;
    p.m[0][1] = pGx;
    p.m[0][2] = pBx;
    p.m[1][0] = pRy;
    p.m[1][1] = pGy;
    p.m[1][2] = pBy;
    p.m[2][0] = 1 - pRx - pRy;
    p.m[2][1] = 1 - pGx - pGy;
    p.m[2][2] = 1 - pBx - pBy;
    // The white as XYZ at Y = 1, so pWy must not be zero. For the sRGB white (0.31271, 0.32902)
    // this is about (0.95043, 1, 1.0889).
    const double w[3] = {pWx / pWy, 1.0, (1 - pWx - pWy) / pWy};
    const cMatrixD33 pInv = Invert(p, __LINE__, __PRETTY_FUNCTION__);
    double s[3];
    // Solves for the strength of each primary at which the three add up to the white. Scaling the
    // columns by these makes RGB (1, 1, 1) map to the white point.
    pInv.Apply(w, s);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.m[i][j] *= s[j];
    return p;
}

cMatrix33 cColorSpace::RGBToXYZTransform(float pRx, float pRy, float pGx, float pGy, float pBx, float pBy, float pWx,
                                         float pWy) {
    return cMatrix33::FromDouble(RGBToXYZTransform(double(pRx), double(pRy), double(pGx), double(pGy), double(pBx),
                                                   double(pBy), double(pWx), double(pWy)));
}

cMatrixD33 cColorSpace::XYZToRGBTransform(double pRx, double pRy, double pGx, double pGy, double pBx, double pBy,
                                          double pWx, double pWy) {
    return Invert(RGBToXYZTransform(pRx, pRy, pGx, pGy, pBx, pBy, pWx, pWy), __LINE__, __PRETTY_FUNCTION__);
}

cMatrix33 cColorSpace::XYZToRGBTransform(float pRx, float pRy, float pGx, float pGy, float pBx, float pBy, float pWx,
                                         float pWy) {
    return cMatrix33::FromDouble(XYZToRGBTransform(double(pRx), double(pRy), double(pGx), double(pGy), double(pBx),
                                                   double(pBy), double(pWx), double(pWy)));
}

cMatrixD33 cColorSpace::RGBToPCSTransform(double pRx, double pRy, double pGx, double pGy, double pBx, double pBy,
                                          double pWx, double pWy) {
    // The shortcut below compares exactly, so it is taken for a white that came from the floats
    // 0.34567f and 0.3585f. The double literals 0.34567 and 0.3585 differ in their last digits and
    // go through the adaptation, which is then close to the identity.
    const cMatrixD33 m = RGBToXYZTransform(pRx, pRy, pGx, pGy, pBx, pBy, pWx, pWy);
    // The PCS white itself (the widened single-precision D50) needs no
    // adaptation.
    if (pWx == 0.34567001461982727 && pWy == 0.35850000381469727) return m;
    const double ws[3] = {pWx / pWy, 1.0, (1 - pWx - pWy) / pWy};
    // The adaptation stands on the left because it acts on XYZ, after the RGB values have been
    // converted.
    return Adaptation(ws, kD50) * m;
}

cMatrix33 cColorSpace::RGBToPCSTransform(float pRx, float pRy, float pGx, float pGy, float pBx, float pBy, float pWx,
                                         float pWy) {
    return cMatrix33::FromDouble(RGBToPCSTransform(double(pRx), double(pRy), double(pGx), double(pGy), double(pBx),
                                                   double(pBy), double(pWx), double(pWy)));
}

cMatrixD33 cColorSpace::PCSToRGBTransform(double pRx, double pRy, double pGx, double pGy, double pBx, double pBy,
                                          double pWx, double pWy) {
    return Invert(RGBToPCSTransform(pRx, pRy, pGx, pGy, pBx, pBy, pWx, pWy), __LINE__, __PRETTY_FUNCTION__);
}

cMatrix33 cColorSpace::PCSToRGBTransform(float pRx, float pRy, float pGx, float pGy, float pBx, float pBy, float pWx,
                                         float pWy) {
    return cMatrix33::FromDouble(PCSToRGBTransform(double(pRx), double(pRy), double(pGx), double(pGy), double(pBx),
                                                   double(pBy), double(pWx), double(pWy)));
}

// ---- Built-in spaces ----

cColorSpace_sRGB::cColorSpace_sRGB()
    : cColorSpace(cVector2(0.64f, 0.33f), cVector2(0.30f, 0.60f), cVector2(0.15f, 0.06f),
                  cVector2(0.31271f, 0.32902f)) {
    // Holds the first curve until the second exists, so that it is freed if the second allocation
    // throws. The other constructors follow the same pattern.
    std::unique_ptr<cTransfer> toLinear(new cTransfer_sRGBToLinear());
    fFromLinearTransfer = new cTransferLinearTo_sRGB();
    fToLinearTransfer = toLinear.release();
}

// Builds the copy from the constructor's constants, with curves of its own. The caller owns it.
cColorSpace *cColorSpace_sRGB::Clone() const { return new cColorSpace_sRGB(); }

const char *cColorSpace_sRGB::GetName() const { return "sRGB IEC61966-2.1"; }

void cColorSpace_sRGB::GetICCProfile(const unsigned char *&pProfile, unsigned int &pSize) {
    // The bytes belong to a static table in the library, so the caller must not free them.
    pProfile = detail::BuiltInProfile(0, pSize);
}

cColorSpace_AdobeRGB98::cColorSpace_AdobeRGB98()
    : cColorSpace(cVector2(0.64f, 0.33f), cVector2(0.21f, 0.71f), cVector2(0.15f, 0.06f),
                  cVector2(0.31271f, 0.32902f)) {
    // The to-linear curve takes the reciprocal of the from-linear gamma: 1/2.2 is 0.4545454.
    // ProPhoto does the same with 1/1.8, or 0.5555556.
    std::unique_ptr<cTransfer> toLinear(new cTransferGamma(0.45454544f));
    fFromLinearTransfer = new cTransferGamma(2.2f);
    fToLinearTransfer = toLinear.release();
}

cColorSpace *cColorSpace_AdobeRGB98::Clone() const { return new cColorSpace_AdobeRGB98(); }

const char *cColorSpace_AdobeRGB98::GetName() const { return "Adobe RGB (1998)"; }

void cColorSpace_AdobeRGB98::GetICCProfile(const unsigned char *&pProfile, unsigned int &pSize) {
    pProfile = detail::BuiltInProfile(1, pSize);
}

cColorSpace_ProPhotoRGB::cColorSpace_ProPhotoRGB()
    : cColorSpace(cVector2(0.7347f, 0.2653f), cVector2(0.1596f, 0.8404f), cVector2(0.0366f, 0.0001f),
                  cVector2(0.34567f, 0.3585f)) {
    std::unique_ptr<cTransfer> toLinear(new cTransferGamma(0.5555556f));
    fFromLinearTransfer = new cTransferGamma(1.8f);
    fToLinearTransfer = toLinear.release();
}

cColorSpace *cColorSpace_ProPhotoRGB::Clone() const { return new cColorSpace_ProPhotoRGB(); }

const char *cColorSpace_ProPhotoRGB::GetName() const { return "ProPhoto RGB"; }

void cColorSpace_ProPhotoRGB::GetICCProfile(const unsigned char *&pProfile, unsigned int &pSize) {
    pProfile = detail::BuiltInProfile(2, pSize);
}

// ---- Generic space ----

cColorSpace_GenericRGB::cColorSpace_GenericRGB() = default;

cColorSpace_GenericRGB::cColorSpace_GenericRGB(const cVector2 &pR, const cVector2 &pG, const cVector2 &pB,
                                               const cVector2 &pWhite, float pGamma)
    : cColorSpace(pR, pG, pB, pWhite) {
    // pGamma is the from-linear value, as in the built-in gamma spaces, and must not be zero
    // because its reciprocal is taken.
    std::unique_ptr<cTransfer> toLinear(new cTransferGamma(1.0f / pGamma));
    fFromLinearTransfer = new cTransferGamma(pGamma);
    fToLinearTransfer = toLinear.release();
}

cColorSpace_GenericRGB::cColorSpace_GenericRGB(const cMatrix33 &pColorants, const cVector3 &pWhiteXYZ,
                                               const uint16_t *pToLinearTable, int pToLinearTableSize,
                                               const uint16_t *pFromLinearTable, int pFromLinearTableSize) {
    // Undo the D50 adaptation of the colorants to find the primaries
    // relative to the profile's own white.
    const double w[3] = {pWhiteXYZ.x, pWhiteXYZ.y, pWhiteXYZ.z};
    // The luminance of pWhiteXYZ does not matter: scaling it scales every adapted colorant alike,
    // and the chromaticities below divide that factor out.
    const cMatrixD33 a = Adaptation(kD50, w);
    cMatrixD33 mc;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) mc.m[i][j] = pColorants.m[i][j];
    const cMatrixD33 n = a * mc;
    // Projects XYZ to x and y by dividing by the sum, which must not be zero. A colorant (0.4125,
    // 0.2127, 0.0193) sums to 0.6445 and gives (0.64, 0.33). The strengths lost here are found
    // again from the white in SetChromaticities.
    auto chroma = [](double x, double y, double z) {
        const double s = x + y + z;
        return cVector2(static_cast<float>(x / s), static_cast<float>(y / s));
    };
    const cVector2 white = chroma(w[0], w[1], w[2]);
    const cVector2 r = chroma(n.m[0][0], n.m[1][0], n.m[2][0]);
    const cVector2 g = chroma(n.m[0][1], n.m[1][1], n.m[2][1]);
    const cVector2 b = chroma(n.m[0][2], n.m[1][2], n.m[2][2]);
    SetChromaticities(r, g, b, white);
    std::unique_ptr<cTransfer> toLinear(new cTransfer_Table(pToLinearTable, pToLinearTableSize));
    fFromLinearTransfer = new cTransfer_Table(pFromLinearTable, pFromLinearTableSize);
    fToLinearTransfer = toLinear.release();
}

// Copies the stored results instead of calling a public constructor, because the curves may be
// gammas or tables and only their own Clone knows which.
cColorSpace *cColorSpace_GenericRGB::Clone() const {
    cColorSpace_GenericRGB *copy = new cColorSpace_GenericRGB();
    copy->fRPrimary = fRPrimary;
    copy->fGPrimary = fGPrimary;
    copy->fBPrimary = fBPrimary;
    copy->fWhitePoint = fWhitePoint;
    copy->fToXYZ = fToXYZ;
    copy->fFromXYZ = fFromXYZ;
    copy->fToPCS = fToPCS;
    copy->fFromPCS = fFromPCS;
    try {
        // The copy ends up with both curves or, if either Clone throws, with neither. Users of a
        // clone must therefore expect null curves.
        copy->fToLinearTransfer = fToLinearTransfer ? fToLinearTransfer->Clone() : nullptr;
        copy->fFromLinearTransfer = fFromLinearTransfer ? fFromLinearTransfer->Clone() : nullptr;
    } catch (...) {
        // A clone without its curves rather than none at all.
        delete copy->fToLinearTransfer;
        copy->fToLinearTransfer = nullptr;
        copy->fFromLinearTransfer = nullptr;
    }
    return copy;
}

const char *cColorSpace_GenericRGB::GetName() const { return "Generic RGB"; }

}  // namespace ZoRedevi
