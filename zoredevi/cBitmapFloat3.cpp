/*
 * Checks and stores the size of the float images, and checks a caller's rows before handing them
 * to the derived class's CopyRows. A derived constructor has to set the size first and allocate
 * next, because CopyFromXYZ32 compares against the stored size and writes into existing storage.
 */
#include "zoredevi/cBitmapFloat3.h"

#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cBitmapXYZ32T.h"
#include "zoredevi/zr_internal.h"

namespace ZoRedevi {

namespace {

// The unit named in exceptions.
template <typename Derived>
struct Float3Unit;
template <>
struct Float3Unit<cBitmapXYZ32> {
    static constexpr const char *kName = "cBitmapXYZ32";
};
template <>
struct Float3Unit<cBitmapXYZ32T> {
    static constexpr const char *kName = "cBitmapXYZ32T";
};

}  // namespace

// Depends on D, so the throwing macros can be used just inside templates that name their parameter
// D.
#define ZR_UNIT (Float3Unit<D>::kName)

template <typename D>
void cBitmapFloat3<D>::SetSize(int pWidth, int pHeight) {
    if (pWidth <= 0) ZR_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
    if (pHeight <= 0) ZR_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
    fWidth = pWidth;
    fHeight = pHeight;
}

// The size is taken over without a range check.
template <typename D>
void cBitmapFloat3<D>::SetSizeOf(const cBitmapXYZ32 *pFrom) {
    ZR_REQUIRE_ARGUMENT(pFrom);
    fWidth = pFrom->fWidth;
    fHeight = pFrom->fHeight;
}

template <typename D>
void cBitmapFloat3<D>::CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride, const float *pFromXYZ32) {
    if (pFromWidth != fWidth) ZR_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
    if (pFromHeight != fHeight) ZR_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
    const size_t rowBytes = 12 * static_cast<size_t>(fWidth);
    // The sign is tested first, because a negative stride cast to size_t would become huge and
    // pass the comparison.
    if (pFromStride < 0 || static_cast<size_t>(pFromStride) < rowBytes)
        ZR_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 12*this->fWidth.");
    // Rows start on whole floats; any other stride would shear the image.
    if (pFromStride % 4 != 0) ZR_THROW(cArgumentException, "Argument pFromStride must be a multiple of 4.");
    ZR_REQUIRE_ARGUMENT(pFromXYZ32);
    // A compile-time dispatch: block or tiles, the derived class knows where its rows lie.
    static_cast<D *>(this)->CopyRows(pFromStride, pFromXYZ32, rowBytes);
}

// The member bodies are visible here alone, so each derived class needs its own instantiation, and
// a Float3Unit specialisation for its exceptions.
template class cBitmapFloat3<cBitmapXYZ32>;
template class cBitmapFloat3<cBitmapXYZ32T>;

}  // namespace ZoRedevi
