// 8-bit bitmaps: layout, construction checks, copies in and out.
#include <gtest/gtest.h>

#include <vector>

#include "zoredevi/cBitmapBGR.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cColorSpace.h"
#include "zoredevi/cException.h"

using namespace ZoRedevi;

namespace {

TEST(BitmapBGR8, LayoutAndConstructionChecks) {
    const struct {
        int w, h, stride;
    } sizes[] = {{5, 5, 24}, {1, 1, 12}, {8, 3, 24}};
    // Strides fit a width rounded up to four pixels, three bytes each: 5 becomes 8 and gives 24, 1
    // becomes 4 and gives 12, and 8 stays at 24.
    for (const auto &s : sizes) EXPECT_EQ(s.stride, cBitmapBGR8(s.w, s.h, eColorSpace_sRGB).GetStride());
    const struct {
        int w, h;
        const char *message;
    } refused[] = {{0, 5, "Argument pWidth must be greater than zero."},
                   {1, 0, "Argument pHeight must be greater than zero."}};
    // Each case has just one zero dimension, so the message shows which argument was refused.
    for (const auto &r : refused) {
        try {
            cBitmapBGR8 b(r.w, r.h, eColorSpace_sRGB);
            FAIL();
        } catch (const cArgumentException &e) {
            EXPECT_STREQ(r.message, e.GetMessage());
        }
    }
    EXPECT_THROW(cBitmapBGR8(2, 2, static_cast<eColorSpaceID>(9)), cArgumentException);
    // The cast selects the constructor that takes a colour space object rather than an ID.
    EXPECT_THROW(cBitmapBGR8(2, 2, static_cast<cColorSpace *>(nullptr)), cArgumentNullException);
    const unsigned char px[6] = {};
    try {
        // Two pixels need 6 bytes a row, so 5 is the largest stride that must fail.
        cBitmapBGR8 b(2, 1, 5, px, eColorSpace_sRGB);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pFromStride must be greater than or equal to 3*pFromWidth.", e.GetMessage());
    }
}

TEST(BitmapBGR8, CopiesInAndOut) {
    // Same stride: padding bytes come along; the last row stops at its pixels.
    std::vector<unsigned char> src(24 * 2 + 15);
    // The values 0 to 62 are all distinct, so a byte copied to the wrong place shows up.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i);
    cBitmapBGR8 b(5, 3, 24, src.data(), eColorSpace_sRGB);
    for (int i = 0; i < 24 * 2 + 15; ++i) EXPECT_EQ(src[i], b.GetBGR8()[i]) << i;
    // A wider stride copies 3 * width bytes a row.
    std::vector<unsigned char> wide(40 * 3, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 15; ++x) wide[40 * y + x] = static_cast<unsigned char>(100 + y);
    b.CopyFromBGR8(5, 3, 40, wide.data());
    // The source rows start 40 bytes apart but the bitmap's start 24 apart, so byte 24 is the
    // start of row 1 and 48 + 14 the last pixel byte of row 2.
    EXPECT_EQ(101, b.GetBGR8()[24]);
    EXPECT_EQ(102, b.GetBGR8()[48 + 14]);

    // With 15 pixel bytes in a stride of 20, bytes 15 to 19 of each row are padding that the copy
    // must leave alone; out[15] checks this, and row 2 starts at 40.
    std::vector<unsigned char> out(3 * 20, 0);
    b.CopyToBGR8(out.data(), 5, 3, 20);
    EXPECT_EQ(100, out[14]);
    EXPECT_EQ(0, out[15]);
    EXPECT_EQ(102, out[40]);
    try {
        b.CopyToBGR8(nullptr, 6, 3, 20);  // null reported before the width
        FAIL();
    } catch (const cArgumentNullException &e) {
        EXPECT_STREQ("Argument pDstBGR8 cannot be null.", e.GetMessage());
    }
    EXPECT_THROW(b.CopyFromBGR8(5, 3, 14, wide.data()), cArgumentException);
    EXPECT_THROW(b.CopyFromBGR8(5, 3, 40, nullptr), cArgumentNullException);
    EXPECT_THROW(cBitmapBGR8::FreeBitmapData(nullptr), cArgumentNullException);
}

TEST(BitmapBGR8, ConvertsThroughItsColourSpace) {
    cBitmapBGR8 b(2, 1, eColorSpace_sRGB);
    const unsigned char px[6] = {0, 0, 255, 255, 255, 255};  // red, white
    b.CopyFromBGR8(2, 1, 6, px);
    cBitmapXYZ32 xyz(2, 1);
    b.ToXYZ32(&xyz);
    cColorSpace_sRGB s;
    // A row holds three floats a pixel, so index 1 is Y of the first pixel and 4 is Y of the
    // second. Full red is 1 in linear light, which leaves just the matrix entry for red in Y.
    EXPECT_NEAR(s.GetToPCSTransform().m[1][0], xyz.Row(0)[1], 1e-6f);  // Y of pure red
    EXPECT_NEAR(1.0f, xyz.Row(0)[4], 1e-5f);                           // Y of white
    cBitmapBGR8 back(2, 1, eColorSpace_sRGB);
    back.FromXYZ32(&xyz);
    // One step of slack allows for rounding on the way through floats.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(px[i], back.GetBGR8()[i], 1) << i;
    // The width matches and only the height differs, so the height check is the one that throws.
    cBitmapXYZ32 shorter(2, 2);
    EXPECT_THROW(b.ToXYZ32(nullptr), cArgumentNullException);
    try {
        back.FromXYZ32(&shorter);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pFromXYZ32->fHeight must be equal to this->fHeight.", e.GetMessage());
    }
    cBitmapXYZ32 lin(2, 1);
    b.ToBGR32Linear(&lin);
    // The linear values stay in blue, green, red order, scaled to 0 .. 1: red's 255 becomes 1 at
    // index 2.
    EXPECT_FLOAT_EQ(1.0f, lin.Row(0)[2]);
    EXPECT_FLOAT_EQ(0.0f, lin.Row(0)[0]);
}

}  // namespace
