// What the float working images of three floats per pixel have in common,
// whether held in one block (cBitmapXYZ32) or in tiles (cBitmapXYZ32T):
// the size checks and the copy from a caller's rows. `Derived` is the bitmap
// class itself, which stores the rows (CopyRows).
#pragma once
#include <cstddef>

#include "zoredevi/cBitmap.h"

namespace ZoRedevi {

class cBitmapXYZ32;

template <typename Derived>
class cBitmapFloat3 : public cBitmap {
public:
    void CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride, const float *pFromXYZ32);

protected:
    cBitmapFloat3() = default;
    // Checks and takes the size; the storage is the derived class's.
    void SetSize(int pWidth, int pHeight);
    void SetSizeOf(const cBitmapXYZ32 *pFrom);
};

}  // namespace ZoRedevi
