// The float working image: layout, copies, quantisation to bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zoredevi/cBitmapFloat3.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cBitmapXYZ32T.h"
#include "zoredevi/cException.h"
#include "zoredevi/cMatrix.h"

using namespace ZoRedevi;

namespace {

// Fills a padded float bitmap row by row and requires the same floats back from a copy, a tiled
// copy and an import with its own stride, then converts floats to bytes. Rows are compared through
// their own pointers, since each layout may place them differently.
TEST(BitmapXYZ32, LayoutCopyAndStrides) {
    cBitmapXYZ32 a(5, 3);
    // Five pixels of 12 bytes need 60 bytes, but a row takes 96, room for eight pixels. Code that
    // steps by 3 * width floats would land in the padding.
    EXPECT_EQ(96, a.GetStride());
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i) a.Row(y)[i] = static_cast<float>(100 * y + i);
    cBitmapXYZ32 b(&a);
    EXPECT_EQ(a.GetStride(), b.GetStride());
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i) EXPECT_EQ(a.Row(y)[i], b.Row(y)[i]);
    cBitmapXYZ32T tiled(&a);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i) EXPECT_EQ(a.Row(y)[i], tiled.GetScanline(y)[i]);

    // Rows 64 bytes apart in the caller's buffer.
    std::vector<float> src(16 * 3, -1.0f);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i) src[16 * y + i] = static_cast<float>(y);
    b.CopyFromXYZ32(5, 3, 64, src.data());
    EXPECT_EQ(2.0f, b.Row(2)[14]);
    // A stride that is not whole floats, or is too short, is refused.
    EXPECT_THROW(b.CopyFromXYZ32(5, 3, 62, src.data()), cArgumentException);
    try {
        // 56 is a whole number of floats, so it passes that check, but five pixels need 60 bytes.
        b.CopyFromXYZ32(5, 3, 56, src.data());
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pFromStride must be greater than or equal to 12*this->fWidth.", e.GetMessage());
    }
    EXPECT_THROW(b.CopyFromXYZ32(4, 3, 64, src.data()), cArgumentException);
    EXPECT_THROW(b.CopyFromXYZ32(5, 3, 64, nullptr), cArgumentNullException);
    EXPECT_THROW(cBitmapXYZ32(nullptr), cArgumentNullException);
}

TEST(BitmapXYZ32, FloatsToBytes) {
    cBitmapXYZ32 a(2, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float v[6] = {1.0f, 0.5f, -0.1f, 1.5f, 0.999f, nan};
    for (int i = 0; i < 6; ++i) a.Row(0)[i] = v[i];
    unsigned char out[6] = {};
    a.BGRFloatToBGR8Data(2, 1, 6, out);
    // Scaling by 255 drops the fraction: 0.5 gives 127.5 and becomes 127, 0.999 gives 254.745 and
    // becomes 254. Values outside 0 to 1 saturate, and NaN becomes 0.
    const unsigned char expected[6] = {255, 127, 0, 255, 254, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], out[i]) << i;
    try {
        a.BGRFloatToBGR8Data(3, 1, 9, out);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pToWidth must be equal to  this->fWidth.", e.GetMessage());
    }
    a.Transform(cMatrix33::Identity());
    EXPECT_EQ(0.5f, a.Row(0)[1]);
}

}  // namespace
