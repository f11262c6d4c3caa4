// The bitmap base and the colour space an 8/16-bit bitmap carries.
#include <gtest/gtest.h>

#include "zoredevi/cBitmap.h"
#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapU16T.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cColorSpace.h"
#include "zoredevi/cException.h"

using namespace ZoRedevi;

namespace {

// Replaces the colour space of an 8-bit bitmap, by object and by identifier, and reads the result
// back through its name and white point. It also checks that a refused operation leaves the
// bitmap's state as it was.
TEST(Bitmap, ColourSpaceAssignment) {
    cBitmapBGR8 b(5, 5, eColorSpace_sRGB);
    b.AssignColorSpace(b.GetColorSpace());  // its own space: cloned first
    EXPECT_STREQ("sRGB IEC61966-2.1", b.GetColorSpace()->GetName());
    b.AssignColorSpace(eColorSpace_ProPhotoRGB);
    float x = 0, y = 0;
    b.GetWhiteBalance(&x, &y);
    EXPECT_FLOAT_EQ(0.34567f, x);
    EXPECT_FLOAT_EQ(0.3585f, y);
    // 7 is no known identifier. The call must throw before the current space is given up, which
    // the name check below confirms.
    EXPECT_THROW(b.AssignColorSpace(static_cast<eColorSpaceID>(7)), cArgumentException);
    EXPECT_STREQ("ProPhoto RGB", b.GetColorSpace()->GetName());
}

TEST(Bitmap, NoBitmapSwapsWidthAndHeight) {
    cBitmapBGR16 b16(2, 3, eColorSpace_sRGB);
    cBitmapXYZ32 f(2, 3);
    cBitmapU16T t(2, 3, 7);
    cBitmap *all[3] = {&b16, &f, &t};
    // Called through the base class, so each type's own behaviour is tested.
    for (cBitmap *b : all) {
        EXPECT_THROW(b->SwapWidthHeight(), cInvalidOperationException);
        EXPECT_EQ(2, b->GetWidth());
        EXPECT_EQ(3, b->GetHeight());
    }
}

}  // namespace
