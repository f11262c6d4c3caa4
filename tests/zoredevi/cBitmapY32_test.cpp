// The single-channel float bitmap holds its padded array.
#include <gtest/gtest.h>

#include "zoredevi/cBitmapY32.h"
#include "zoredevi/cException.h"

using namespace ZoRedevi;

namespace {

TEST(BitmapY32, LayoutAndChecks) {
    cBitmapY32 b(5, 3);
    EXPECT_EQ(4 * 8, b.fStride);  // four bytes a pixel, width rounded up to 8
    b.fData[3 * (b.fStride / 4) + 4] = 1.5f;  // the padded fourth row exists
    try {
        cBitmapY32 bad(0, 3);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pWidth must be greater than zero.", e.GetMessage());
        EXPECT_STREQ("cBitmapY32", e.GetFile());
    }
    try {
        cBitmapY32::FreeBitmapData(nullptr);
        FAIL();
    } catch (const cArgumentNullException &e) {
        EXPECT_STREQ("Argument 'pY32' cannot be null.", e.GetMessage());
    }
}

}  // namespace
