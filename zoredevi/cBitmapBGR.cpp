/*
 * Implements the 8-bit and 16-bit BGR bitmaps from one template: creation, copying in of raw rows,
 * and conversion to and from float bitmaps. The shared code checks arguments and takes the
 * transfer curve and matrix from the bitmap's colour space, then a traits type picked by the
 * derived class forwards to the matching cImageUtils routine. A bitmap owns its pixel memory and
 * its colour space, and both are released in the destructor.
 */
#include "zoredevi/cBitmapBGR.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cImageUtils.h"
#include "zoredevi/cMemUtils.h"
#include "zoredevi/zr_internal.h"

namespace ZoRedevi {

namespace {

// What differs between the two sample sizes besides the types: the unit
// named in exceptions, the messages that name the sizes, the conversions.
template <typename Derived>
struct BGRTraits;

// The 8-bit and 16-bit specialisations must offer the same member names, because the template
// calls them without knowing which it has.
template <>
struct BGRTraits<cBitmapBGR8> {
    static constexpr const char *kUnit = "cBitmapBGR8";
    static constexpr const char *kShortStride = "Argument pFromStride must be greater than or equal to 3*this->fWidth.";
    static constexpr const char *kFromNull = "Argument pFromBGR8 cannot be null.";
    static void ToFloat3(cBitmapBGR8 *b, cBitmapXYZ32 *x, cTransferLUT_I8F32 *lut, cMatrix33 m) {
        cImageUtils::BGR8ToFloat3(b, x, lut, m);
    }
    static void FromFloat3(cBitmapXYZ32 *x, cBitmapBGR8 *b, cTransferLUT_F32I8 *lut, cMatrix33 m) {
        cImageUtils::Float3ToBGR8(x, b, lut, m);
    }
    static void ToLinear(const cBitmapBGR8 *b, cBitmapXYZ32 *x) { cImageUtils::BGR8ToBGR32Linear(b, x); }
};

template <>
struct BGRTraits<cBitmapBGR16> {
    static constexpr const char *kUnit = "cBitmapBGR16";
    static constexpr const char *kShortStride =
            "Argument pFromStride must be greater than or equal to 2*3*this->fWidth.";
    static constexpr const char *kFromNull = "Argument pFromBGR16 cannot be null.";
    static void ToFloat3(cBitmapBGR16 *b, cBitmapXYZ32 *x, cTransferLUT_I16F32 *lut, cMatrix33 m) {
        cImageUtils::BGR16ToFloat3(b, x, lut, m);
    }
    static void FromFloat3(cBitmapXYZ32 *x, cBitmapBGR16 *b, cTransferLUT_F32I16 *lut, cMatrix33 m) {
        cImageUtils::Float3ToBGR16(x, b, lut, m);
    }
    static void ToLinear(const cBitmapBGR16 *b, cBitmapXYZ32 *x) { cImageUtils::BGR16ToBGR32Linear(b, x); }
};

}  // namespace

// Depends on the template parameter D, so ZR_THROW works below only inside a template that has a
// D.
#define ZR_UNIT (BGRTraits<D>::kUnit)
#define ZR_BGR_TEMPLATE template <typename D, typename S, typename TL, typename FL>
#define ZR_BGR cBitmapBGR<D, S, TL, FL>

ZR_BGR_TEMPLATE void ZR_BGR::Construct(int pWidth, int pHeight) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    fWidth = pWidth;
    fHeight = pHeight;
    fData = D::AllocBitmapData(pWidth, pHeight, fStride);
}

ZR_BGR_TEMPLATE ZR_BGR::cBitmapBGR(int pWidth, int pHeight, eColorSpaceID pColorSpaceID) {
    Construct(pWidth, pHeight);
    // When a constructor throws, its own destructor does not run, so the pixel memory has to be
    // freed here before the error goes on.
    try {
        fColorSpace = cColorSpace::FromID(pColorSpaceID);
    } catch (...) {
        D::FreeBitmapData(fData);
        throw;
    }
}

ZR_BGR_TEMPLATE ZR_BGR::cBitmapBGR(int pWidth, int pHeight, cColorSpace *pReferentColorSpace) {
    // Construct tests the sizes again; testing them here first means that a bad size is reported
    // before a null colour space, and both before any memory is taken.
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    ZR_REQUIRE_ARGUMENT(pReferentColorSpace);
    Construct(pWidth, pHeight);
    try {
        fColorSpace = pReferentColorSpace->Clone();
    } catch (...) {
        D::FreeBitmapData(fData);
        throw;
    }
}

ZR_BGR_TEMPLATE ZR_BGR::~cBitmapBGR() {
    if (fData) cMemUtils::BitmapFree(fData);
    delete fColorSpace;
}

ZR_BGR_TEMPLATE void ZR_BGR::CopyFromRows(int pFromWidth, int pFromHeight, int pFromStride,
                                          const unsigned char *pFrom) {
    if (pFromWidth != fWidth) ZR_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
    if (pFromHeight != fHeight) ZR_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
    const size_t rowBytes = 3 * sizeof(S) * static_cast<size_t>(fWidth);
    // The sign is tested first, since a negative stride cast to size_t would become huge and pass.
    // A width of 5 needs 15 bytes a row with 8-bit samples and 30 with 16-bit ones.
    if (pFromStride < 0 || static_cast<size_t>(pFromStride) < rowBytes)
        ZR_THROW(cArgumentException, BGRTraits<D>::kShortStride);
    if (!pFrom) ZR_THROW(cArgumentNullException, BGRTraits<D>::kFromNull);
    unsigned char *dst = reinterpret_cast<unsigned char *>(fData);
    // With equal strides the padding between rows is copied along, but not the padding after the
    // last row: width 5, stride 16 and height 3 with 8-bit samples copy 2 * 16 + 15 = 47 bytes.
    if (pFromStride == fStride) {
        // One block, but never past the end of the caller's last row.
        std::memcpy(dst, pFrom, static_cast<size_t>(fHeight - 1) * fStride + rowBytes);
        return;
    }
    for (int y = 0; y < fHeight; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * fStride, pFrom + static_cast<size_t>(y) * pFromStride, rowBytes);
}

ZR_BGR_TEMPLATE void ZR_BGR::ToXYZ32(cBitmapXYZ32 *pToXYZ32) {
    ZR_REQUIRE_ARGUMENT(pToXYZ32);
    if (pToXYZ32->fWidth != fWidth)
        ZR_THROW(cArgumentException, "Argument pToXYZ32->fWidth must be equal to this->fWidth.");
    if (pToXYZ32->fHeight != fHeight)
        ZR_THROW(cArgumentException, "Argument pToXYZ32->fHeight must be equal to this->fHeight.");
    // The table is built anew on each call, so a colour space assigned in the meantime takes
    // effect. The unique_ptr releases it also when the conversion throws.
    std::unique_ptr<TL> lut(new TL(fColorSpace->GetToLinearTransfer()));
    // The cast down to D is valid because D itself derives from this template.
    BGRTraits<D>::ToFloat3(static_cast<D *>(this), pToXYZ32, lut.get(), fColorSpace->GetToPCSTransform());
}

ZR_BGR_TEMPLATE void ZR_BGR::FromXYZ32(cBitmapXYZ32 *pFromXYZ32) {
    ZR_REQUIRE_ARGUMENT(pFromXYZ32);
    if (pFromXYZ32->fWidth != fWidth)
        ZR_THROW(cArgumentException, "Argument pFromXYZ32->fWidth must be equal to this->fWidth.");
    if (pFromXYZ32->fHeight != fHeight)
        ZR_THROW(cArgumentException, "Argument pFromXYZ32->fHeight must be equal to this->fHeight.");
    // The reverse way needs its own table type, from float to samples, and the inverse pair of
    // transfer and matrix from the colour space.
    std::unique_ptr<FL> lut(new FL(fColorSpace->GetFromLinearTransfer()));
    BGRTraits<D>::FromFloat3(pFromXYZ32, static_cast<D *>(this), lut.get(), fColorSpace->GetFromPCSTransform());
}

// Here the caller's table and matrix replace those of the colour space, which is not consulted.
// The table stays the caller's and is not deleted.
ZR_BGR_TEMPLATE void ZR_BGR::FromXYZ32(cBitmapXYZ32 *pFromXYZ32, FL *pCustomTransferLUT, cMatrix33 pMatrix) {
    ZR_REQUIRE_ARGUMENT(pFromXYZ32);
    if (pFromXYZ32->fWidth != fWidth)
        ZR_THROW(cArgumentException, "Argument pFromXYZ32->fWidth must be equal to this->fWidth.");
    if (pFromXYZ32->fHeight != fHeight)
        ZR_THROW(cArgumentException, "Argument pFromXYZ32->fHeight must be equal to this->fHeight.");
    ZR_REQUIRE_ARGUMENT(pCustomTransferLUT);
    BGRTraits<D>::FromFloat3(pFromXYZ32, static_cast<D *>(this), pCustomTransferLUT, pMatrix);
}

ZR_BGR_TEMPLATE void ZR_BGR::ToBGR32Linear(cBitmapXYZ32 *pToBGR32) {
    BGRTraits<D>::ToLinear(static_cast<const D *>(this), pToBGR32);
}

// The member bodies are defined in this file, so other files can link only to the versions
// instantiated here. A further sample type needs a line here and its own BGRTraits.
template class cBitmapBGR<cBitmapBGR8, unsigned char, cTransferLUT_I8F32, cTransferLUT_F32I8>;
template class cBitmapBGR<cBitmapBGR16, unsigned short, cTransferLUT_I16F32, cTransferLUT_F32I16>;

}  // namespace ZoRedevi
