// RGB colour spaces: primaries, white point and two transfers, with the
// matrices to CIE XYZ (relative to the space's white) and to the profile
// connection space (PCS: XYZ relative to D50, by Bradford adaptation).
#pragma once
#include <cstdint>

#include "zoredevi/cMatrix.h"
#include "zoredevi/cTransfer.h"
#include "zoredevi/cVector.h"

namespace ZoRedevi {

// Fixed to int so that any number a caller hands over is a value of the type
// and can be refused: without it only 0 to 3 are, and holding another (an
// id read from outside, or -1) in the type is undefined.
enum eColorSpaceID : int { eColorSpace_sRGB = 0, eColorSpace_AdobeRGB98 = 1, eColorSpace_ProPhotoRGB = 2 };

class cColorSpace {
public:
    virtual ~cColorSpace();
    virtual cColorSpace *Clone() const = 0;
    virtual cVector2 GetWhiteBalance() const;
    virtual bool IsRawColorSpace() const;
    virtual const char *GetName() const = 0;

    static bool IsColorSpaceIDValid(eColorSpaceID pID);
    static cColorSpace *FromID(eColorSpaceID pID);

    // The eight arguments are red x, red y, green x, green y, blue x,
    // blue y, white x, white y. Collinear primaries have no matrix and are
    // refused with cArgumentException.
    static cMatrixD33 RGBToXYZTransform(double pRx, double pRy, double pGx, double pGy, double pBx, double pBy,
                                        double pWx, double pWy);
    static cMatrix33 RGBToXYZTransform(float pRx, float pRy, float pGx, float pGy, float pBx, float pBy, float pWx,
                                       float pWy);
    static cMatrixD33 XYZToRGBTransform(double pRx, double pRy, double pGx, double pGy, double pBx, double pBy,
                                        double pWx, double pWy);
    static cMatrix33 XYZToRGBTransform(float pRx, float pRy, float pGx, float pGy, float pBx, float pBy, float pWx,
                                       float pWy);
    static cMatrixD33 RGBToPCSTransform(double pRx, double pRy, double pGx, double pGy, double pBx, double pBy,
                                        double pWx, double pWy);
    static cMatrix33 RGBToPCSTransform(float pRx, float pRy, float pGx, float pGy, float pBx, float pBy, float pWx,
                                       float pWy);
    static cMatrixD33 PCSToRGBTransform(double pRx, double pRy, double pGx, double pGy, double pBx, double pBy,
                                        double pWx, double pWy);
    static cMatrix33 PCSToRGBTransform(float pRx, float pRy, float pGx, float pGy, float pBx, float pBy, float pWx,
                                       float pWy);

    cVector2 GetRPrimary() const { return fRPrimary; }
    cVector2 GetGPrimary() const { return fGPrimary; }
    cVector2 GetBPrimary() const { return fBPrimary; }
    cVector2 GetWhitePoint() const { return fWhitePoint; }
    cTransfer *GetToLinearTransfer() const { return fToLinearTransfer; }
    cTransfer *GetFromLinearTransfer() const { return fFromLinearTransfer; }
    cMatrix33 GetToXYZTransform() const { return fToXYZ; }
    cMatrix33 GetFromXYZTransform() const { return fFromXYZ; }
    cMatrix33 GetToPCSTransform() const { return fToPCS; }
    cMatrix33 GetFromPCSTransform() const { return fFromPCS; }

protected:
    cColorSpace();
    cColorSpace(const cVector2 &pR, const cVector2 &pG, const cVector2 &pB, const cVector2 &pWhite);
    cColorSpace(const cColorSpace &) = delete;
    cColorSpace &operator=(const cColorSpace &) = delete;
    // Sets the chromaticities and computes the four matrices from them.
    void SetChromaticities(const cVector2 &pR, const cVector2 &pG, const cVector2 &pB, const cVector2 &pWhite);

    cVector2 fRPrimary, fGPrimary, fBPrimary;
    cVector2 fWhitePoint;
    cTransfer *fToLinearTransfer = nullptr;
    cTransfer *fFromLinearTransfer = nullptr;
    cMatrix33 fToXYZ, fFromXYZ, fToPCS, fFromPCS;

    friend class cColorSpace_GenericRGB;
};

class cColorSpace_sRGB : public cColorSpace {
public:
    cColorSpace_sRGB();
    cColorSpace *Clone() const override;
    const char *GetName() const override;
    static void GetICCProfile(const unsigned char *&pProfile, unsigned int &pSize);
};

class cColorSpace_AdobeRGB98 : public cColorSpace {
public:
    cColorSpace_AdobeRGB98();
    cColorSpace *Clone() const override;
    const char *GetName() const override;
    static void GetICCProfile(const unsigned char *&pProfile, unsigned int &pSize);
};

class cColorSpace_ProPhotoRGB : public cColorSpace {
public:
    cColorSpace_ProPhotoRGB();
    cColorSpace *Clone() const override;
    const char *GetName() const override;
    static void GetICCProfile(const unsigned char *&pProfile, unsigned int &pSize);
    cVector2 GetRPrimary() const { return fRPrimary; }
    cVector2 GetGPrimary() const { return fGPrimary; }
    cVector2 GetBPrimary() const { return fBPrimary; }
};

class cColorSpace_GenericRGB : public cColorSpace {
public:
    cColorSpace_GenericRGB(const cVector2 &pR, const cVector2 &pG, const cVector2 &pB, const cVector2 &pWhite,
                           float pGamma);
    // From a matrix-and-curve ICC profile: colorants (columns, XYZ relative
    // to D50), the media white in XYZ, and the two tone tables.
    cColorSpace_GenericRGB(const cMatrix33 &pColorants, const cVector3 &pWhiteXYZ, const uint16_t *pToLinearTable,
                           int pToLinearTableSize, const uint16_t *pFromLinearTable, int pFromLinearTableSize);
    cColorSpace *Clone() const override;
    const char *GetName() const override;

private:
    cColorSpace_GenericRGB();
};

namespace detail {
// The ICC profile bytes of the three built-in spaces (id 0, 1, 2).
const unsigned char *BuiltInProfile(int pID, unsigned int &pSize);
}  // namespace detail

}  // namespace ZoRedevi
