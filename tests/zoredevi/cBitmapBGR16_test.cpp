// 16-bit bitmaps: layout, byte-swapping copy and 8/16-bit conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "zoredevi/cBitmapBGR.h"
#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cException.h"

using namespace ZoRedevi;

namespace {

TEST(BitmapBGR16, LayoutAndDataFactory) {
    // The stride counts bytes and fits a width rounded up to four pixels: 5 becomes 8, and 8 * 3
    // samples * 2 bytes = 48.
    EXPECT_EQ(48, cBitmapBGR16(5, 5, eColorSpace_sRGB).GetStride());
    std::vector<uint16_t> px(6, 0);
    for (int i = 0; i < 6; ++i) px[i] = static_cast<uint16_t>(1000 * (i + 1));
    // The factory hands back a raw pointer that the caller owns. Stride 12 is the tight row of 2
    // pixels * 3 samples * 2 bytes.
    std::unique_ptr<cBitmapBGR16> b(
        cBitmapBGR16::FromBGR16Data(2, 1, 12, reinterpret_cast<const unsigned char *>(px.data()), eColorSpace_sRGB));
    EXPECT_EQ(6000, b->GetImageData()[5]);
    try {
        // One byte short of the 12 a row needs, so the call has to throw before it returns a
        // bitmap.
        cBitmapBGR16::FromBGR16Data(2, 1, 11, reinterpret_cast<const unsigned char *>(px.data()), eColorSpace_sRGB);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pFromStride must be greater than or equal to 2*3*pFromWidth.", e.GetMessage());
    }
}

TEST(BitmapBGR16, LittleEndianRGBBecomesHostBGR) {
    cBitmapBGR16 b(1, 1, eColorSpace_sRGB);
    const unsigned char bytes[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    uint16_t words[3];
    std::memcpy(words, bytes, 6);
    // The stride is in bytes although the source is a uint16_t pointer. Bytes 05 06 are the third
    // sample, blue, so they read as 0x0605 and land at index 0.
    b.CopyFromLittleEndianRGB16(1, 1, 6, words);
    EXPECT_EQ(0x0605, b.GetImageData()[0]);
    EXPECT_EQ(0x0403, b.GetImageData()[1]);
    EXPECT_EQ(0x0201, b.GetImageData()[2]);
    // A byte stride between two samples has no row start: refused.
    EXPECT_THROW(b.CopyFromLittleEndianRGB16(1, 1, 7, words), cArgumentException);
    EXPECT_THROW(b.CopyFromLittleEndianRGB16(1, 1, 6, nullptr), cArgumentNullException);
}

TEST(BitmapBGR16, ToAndFromEightBits) {
    cBitmapBGR16 b(2, 1, eColorSpace_sRGB);
    // Expected values are v / 257 rounded down, not the high byte: 256 gives 0 where a shift by 8
    // would give 1, and 65534 gives 254.
    const uint16_t v[6] = {0, 256, 257, 65534, 65535, 1000};
    b.CopyFromBGR16(2, 1, 12, reinterpret_cast<const unsigned char *>(v));
    cBitmapBGR8 e(2, 1, eColorSpace_sRGB);
    b.ToBGR8(&e);
    const unsigned char expected8[6] = {0, 0, 1, 254, 255, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(expected8[i], e.GetBGR8()[i]) << i;
    b.FromBGR8(&e);
    // Multiplying by 257 maps 255 back to 65535, but the narrowing lost detail: 1000 became 3 and
    // returns as 771.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(expected8[i] * 257, b.GetImageData()[i]) << i;
    cBitmapBGR8 other(3, 1, eColorSpace_sRGB);
    try {
        b.ToBGR8(&other);
        FAIL();
    } catch (const cArgumentException &e2) {
        EXPECT_STREQ("Argument pToBGR8->fWidth must be equal to this->fWidth.", e2.GetMessage());
    }
    cBitmapXYZ32 xyz(2, 1);
    // b now holds the widened 8-bit values. The tolerance of 64 is about a quarter of one 8-bit
    // step of 257.
    b.ToXYZ32(&xyz);
    cBitmapBGR16 back(2, 1, eColorSpace_sRGB);
    back.FromXYZ32(&xyz);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(b.GetImageData()[i], back.GetImageData()[i], 64) << i;
}

}  // namespace
