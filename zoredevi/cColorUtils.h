// Conversions of single colours: chromaticity forms and XYZ, HSB and RGB,
// the sRGB and ProPhoto RGB encodings and the profile connection space (PCS,
// XYZ relative to D50), and linear RGB of any colour space. Pure functions in
// single precision; nothing is checked, so a zero denominator gives the IEEE
// infinity or not-a-number.
#pragma once
#include "zoredevi/cColorSpace.h"
#include "zoredevi/cMatrix.h"
#include "zoredevi/cVector.h"

namespace ZoRedevi {

class cColorUtils {
public:
    // Luminance first: (Y, x, y) to (X, Y, Z).
    static void xyYToXYZ(float pY, float px, float py, float &pX, float &pYOut, float &pZ);
    static void xyToXYZ(float px, float py, float &pX, float &pY, float &pZ);
    static cVector3 xyToXYZ(cVector2 pxy);
    static void XYZToxyz(float pX, float pY, float pZ, float &px, float &py, float &pz);
    static void XYZToxyY(float pX, float pY, float pZ, float &px, float &py, float &pYOut);
    static void XYZToxy(float pX, float pY, float pZ, float &px, float &py);
    static cVector2 XYZToxy(cVector3 pXYZ);

    // Hue in degrees [0, 360), saturation and brightness in [0, 1].
    static void RGBToHSB(float pR, float pG, float pB, float &pH, float &pS, float &pBr);
    static cVector3 RGBToHSB(cVector3 pRGB);
    static void HSBToRGB(float pH, float pS, float pBr, float &pR, float &pG, float &pB);
    static cVector3 HSBToRGB(cVector3 pHSB);

    static void sRGBToLinear(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut);
    static void sRGBFromLinear(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut);
    static void ProPhotoToLinear(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut);
    static void ProPhotoFromLinear(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut);

    static void sRGBToPCS(float pR, float pG, float pB, float &pX, float &pY, float &pZ);
    static cVector3 sRGBToPCS(cVector3 pRGB);
    static void sRGBFromPCS(float pX, float pY, float pZ, float &pR, float &pG, float &pB);
    static cVector3 sRGBFromPCS(cVector3 pXYZ);
    static void ProPhotoToPCS(float pR, float pG, float pB, float &pX, float &pY, float &pZ);
    static cVector3 ProPhotoToPCS(cVector3 pRGB);
    static void ProPhotoFromPCS(float pX, float pY, float pZ, float &pR, float &pG, float &pB);
    static cVector3 ProPhotoFromPCS(cVector3 pXYZ);
    // Through linear light; the sRGB result is clamped to [0, 1] before it
    // is encoded.
    static void ProPhotoTosRGB(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut);
    static void sRGBToProPhoto(float pR, float pG, float pB, float &pROut, float &pGOut, float &pBOut);

    static void RGBLinearToPCS(const cColorSpace *pSpace, float pR, float pG, float pB, float &pX, float &pY,
                               float &pZ);
    static void RGBLinearToXYZ(const cColorSpace *pSpace, float pR, float pG, float pB, float &pX, float &pY,
                               float &pZ);
    static void RGBLinearToxy(const cColorSpace *pSpace, float pR, float pG, float pB, float &px, float &py);
    // The results are clamped to [0, 1]; the bool tells whether all three
    // already lay there (the colour is inside the destination's gamut).
    static bool RGBLinearToRGBLinear(const cColorSpace *pSrcSpace, const cColorSpace *pDstSpace, float pR, float pG,
                                     float pB, float &pROut, float &pGOut, float &pBOut);
    // The colour of a chromaticity, scaled so that its brightest component is
    // 1; the bool tells whether no component was negative.
    static bool xyToRGBLinear(const cColorSpace *pSpace, float px, float py, float &pR, float &pG, float &pB);
    static bool UprimeVprimeToRGBLinear(const cColorSpace *pSpace, float pU, float pV, float &pR, float &pG,
                                        float &pB);
    // Luminance first; clamped to [0, 1] like RGBLinearToRGBLinear.
    static bool xyYToRGBLinear(const cColorSpace *pSpace, float pY, float px, float py, float &pR, float &pG,
                               float &pB);

    static const cMatrix33 ksRGBToPCS;
    static const cMatrix33 kPCSTosRGB;
    static const cMatrix33 kProPhotoToPCS;
    static const cMatrix33 kPCSToProPhoto;
    static const cMatrix33 kProPhotoTosRGB;
    static const cMatrix33 ksRGBToProPhoto;
};

}  // namespace ZoRedevi
