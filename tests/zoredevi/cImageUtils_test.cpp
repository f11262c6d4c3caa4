// Whole-bitmap conversions, transforms and arithmetic.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cColorSpace.h"
#include "zoredevi/cException.h"
#include "zoredevi/cImageUtils.h"
#include "zoredevi/cMatrix.h"
#include "zoredevi/cTransfer.h"
#include "zoredevi/cTransferLUT.h"

using namespace ZoRedevi;

namespace {

// Covers whole-bitmap work: changing between 8-bit, 16-bit and float pixels, applying matrices and
// transfer tables, simple arithmetic, and moving single channels in and out. Most tests fill a
// small bitmap with values whose results can be worked out by hand, run one operation and read
// chosen samples back. Float to integer conversion cuts off the fraction, and several of the
// expected numbers rest on that. The thread test and the full 16-bit sweep look at larger bitmaps,
// where row padding and the division of work matter.
TEST(ImageUtils, FloatToIntegerQuantisation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The product is cut, not rounded: 0.999 * 255 = 254.745 gives 254, and 0.5 * 65535 = 32767.5
    // gives 32767. Values beyond the range stop at its ends, infinity included, and NaN becomes 0.
    const struct {
        float f;
        int v8, v16;
    } cases[] = {{1.0f, 255, 65535}, {0.999f, 254, 65469}, {0.5f, 127, 32767}, {-0.0f, 0, 0},
                 {-3.0f, 0, 0},      {1.0001f, 255, 65535}, {inf, 255, 65535}, {nan, 0, 0}};
    const int n = sizeof cases / sizeof cases[0];
    cBitmapXYZ32 f(n, 1);
    for (int i = 0; i < n; ++i) f.Row(0)[3 * i] = f.Row(0)[3 * i + 1] = f.Row(0)[3 * i + 2] = cases[i].f;
    std::unique_ptr<cBitmapBGR8> b8(cImageUtils::BGR32ToBGR8(&f, eColorSpace_sRGB));
    std::unique_ptr<cBitmapBGR16> b16(cImageUtils::BGR32ToBGR16(&f, eColorSpace_sRGB));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(cases[i].v8, b8->GetBGR8()[3 * i]) << cases[i].f;
        EXPECT_EQ(cases[i].v16, b16->GetImageData()[3 * i]) << cases[i].f;
    }
}

TEST(ImageUtils, RoundTripsBetweenDepths) {
    cBitmapBGR8 all8(256, 1, eColorSpace_sRGB);
    for (int i = 0; i < 768; ++i) all8.GetBGR8()[i] = static_cast<unsigned char>(i / 3);
    std::unique_ptr<cBitmapXYZ32> f(cImageUtils::BGR8ToBGR32(&all8));
    EXPECT_FLOAT_EQ(0.50196081f, f->Row(0)[3 * 128]);
    cBitmapBGR8 back(256, 1, eColorSpace_sRGB);
    cImageUtils::BGR32ToBGR8(f.get(), &back);
    // All 256 codes survive the trip through float, although the way back truncates.
    for (int i = 0; i < 768; ++i) ASSERT_EQ(all8.GetBGR8()[i], back.GetBGR8()[i]) << i;

    cBitmapBGR16 w(1, 1, eColorSpace_sRGB);
    const uint16_t v[3] = {257, 512, 65535};
    w.CopyFromBGR16(1, 1, 6, reinterpret_cast<const unsigned char *>(v));
    std::unique_ptr<cBitmapXYZ32> fw(cImageUtils::BGR16ToBGR32(&w));
    cImageUtils::BGR32ToBGR16(fw.get(), &w);
    EXPECT_EQ(256, w.GetImageData()[0]);  // not exact in single precision
    EXPECT_EQ(65535, w.GetImageData()[2]);

    // Going down divides by 257 and drops the rest: 256 gives 0, 257 gives 1, and 65534 still
    // gives 254. Going up multiplies by 257, which is why code 1 becomes 257 further down.
    const struct {
        uint16_t in;
        unsigned char out;
    } down[] = {{256, 0}, {257, 1}, {65534, 254}, {65535, 255}};
    cBitmapBGR16 d16(4, 1, eColorSpace_sRGB);
    for (int i = 0; i < 4; ++i) d16.GetImageData()[3 * i] = down[i].in;
    cBitmapBGR8 d8(4, 1, eColorSpace_sRGB);
    cImageUtils::Convert(&d16, &d8);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(down[i].out, d8.GetBGR8()[3 * i]);
    d8.GetBGR8()[0] = 1;
    cImageUtils::Convert(&d8, &d16);
    EXPECT_EQ(257, d16.GetImageData()[0]);
}

TEST(ImageUtils, LinearConversionsAndFloat3ChannelOrder) {
    cBitmapXYZ32 f(3, 1);
    // The first pixel lies at and beyond the limits: 1 and 2 both end at 255, and -1 ends at 0.
    // The second has three different values, so the channel order shows.
    const float v[9] = {1.0f, 2.0f, -1.0f, 0.25f, 0.5f, 0.75f, 0, 0, 0};
    for (int i = 0; i < 9; ++i) f.Row(0)[i] = v[i];
    std::unique_ptr<cBitmapBGR8> s8(cImageUtils::BGR32LinearToBGR8(&f, eColorSpace_sRGB));
    EXPECT_EQ(255, s8->GetBGR8()[0]);
    EXPECT_EQ(255, s8->GetBGR8()[1]);
    EXPECT_EQ(0, s8->GetBGR8()[2]);

    // Identity matrix: component 0 becomes red, stored last.
    cTransferLUT_F32I8 id8(std::unique_ptr<cTransfer>(new cTransferGamma(1.0f)).get());
    cBitmapBGR8 out(3, 1, eColorSpace_sRGB);
    cImageUtils::Float3ToBGR8(&f, &out, &id8, cMatrix33::Identity());
    // Bytes 3 to 5 are the second pixel. Component 2 (0.75) comes first as blue and component 0
    // (0.25) last as red, the reverse of BGR32LinearToBGR8 above, which keeps the component order.
    // The expected byte is read from the table itself, so only order and indexing are tested.
    EXPECT_EQ(id8.fLUT[cImageUtils::QuantizeIndex(0.75f)], out.GetBGR8()[3]);
    EXPECT_EQ(id8.fLUT[cImageUtils::QuantizeIndex(0.25f)], out.GetBGR8()[5]);
    cBitmapBGR8 wrong(2, 1, eColorSpace_sRGB);
    try {
        cImageUtils::Float3ToBGR8(&f, &out, nullptr, cMatrix33::Identity());
        FAIL();
    } catch (const cArgumentNullException &e) {
        EXPECT_STREQ("Argument pTransfer cannot be null.", e.GetMessage());
    }
    try {
        cImageUtils::Float3ToBGR8(&f, &wrong, nullptr, cMatrix33::Identity());  // sizes before the table
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pFromXYZ32->fWidth must be equal to pToBGR8->fWidth.", e.GetMessage());
    }
    cBitmapBGR8 two(2, 2, eColorSpace_sRGB);
    EXPECT_THROW(cImageUtils::BGR8ToBGR32Linear(&two, &f), cArgumentException);
}

TEST(ImageUtils, TransformsInPlaceAndArithmetic) {
    cBitmapXYZ32 f(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 6; ++i) f.Row(y)[i] = static_cast<float>(10 * y + i);
    cMatrix33 rotate;  // (a, b, c) -> (c, a, b)
    rotate.m[0][2] = rotate.m[1][0] = rotate.m[2][1] = 1.0f;
    // Source and result are the same pixel, so all three inputs must be read before one is
    // overwritten. The first pixel goes from (0, 1, 2) to (2, 0, 1).
    cImageUtils::ColorTransform(&f, rotate);
    EXPECT_EQ(2.0f, f.Row(0)[0]);
    EXPECT_EQ(0.0f, f.Row(0)[1]);
    EXPECT_EQ(1.0f, f.Row(0)[2]);
    f.Row(1)[5] = std::numeric_limits<float>::quiet_NaN();
    cImageUtils::Mul(&f, 1.0f);
    // NaN passes through arithmetic unchanged; only the conversion to integers turns it into 0.
    EXPECT_TRUE(std::isnan(f.Row(1)[5]));
    cImageUtils::Fill(&f, 2.0f, 4.0f, 2.0f);
    // With false, one range serves all components: the lowest value 2 maps to 0 and the highest
    // value 4 to 1.
    cImageUtils::Normalize(&f, false);
    EXPECT_EQ(0.0f, f.Row(0)[0]);
    EXPECT_EQ(1.0f, f.Row(1)[4]);
    cImageUtils::Fill(&f, 7.0f);
    f.Row(0)[0] = 1.0f;
    f.Row(1)[2] = -1.0f;
    // With true, each component has its own range. Component 0 runs from 1 to 7, so its 1 becomes
    // 0; a shared range of -1 to 7 would give 0.25. A component without any spread becomes 0.5,
    // which avoids dividing by zero.
    cImageUtils::Normalize(&f, true);
    EXPECT_EQ(0.5f, f.Row(1)[4]);  // component 1 held 7 everywhere
    EXPECT_EQ(0.0f, f.Row(0)[0]);
    EXPECT_EQ(0.0f, f.Row(1)[2]);

    cBitmapXYZ32 g(2, 2);
    cImageUtils::Fill(&g, 3.0f);
    // Both factors may be the same bitmap: 3 * 3 = 9. Sub then writes into its first argument,
    // leaving 9 - 3 = 6.
    cImageUtils::Mul(&g, &g, &f);
    EXPECT_EQ(9.0f, f.Row(1)[3]);
    cImageUtils::Sub(&f, &g);
    EXPECT_EQ(6.0f, f.Row(0)[1]);
    cImageUtils::Fill(&g, -0.5f, 0.25f, -0.5f);
    // Only the named channel is raised to the limit, so the equal value in component 0 stays at
    // -0.5.
    cImageUtils::ClampLow(&g, 2, 0.0f);
    EXPECT_EQ(-0.5f, g.Row(0)[0]);
    EXPECT_EQ(0.25f, g.Row(0)[1]);
    EXPECT_EQ(0.0f, g.Row(0)[2]);

    cBitmapBGR8 b(1, 1, eColorSpace_sRGB);
    // The colour is given as red, green, blue but stored blue first, so the last argument lands in
    // byte 0.
    cImageUtils::Fill(&b, 10, 20, 30);
    EXPECT_EQ(30, b.GetBGR8()[0]);
    EXPECT_EQ(10, b.GetBGR8()[2]);

    const struct {
        int channel;
        const char *message;
    } channels[] = {{3, "pChannel cannot be greater than two."}, {-1, "pChannel cannot be less than zero."}};
    float plane[4];
    for (const auto &c : channels) {
        try {
            cImageUtils::ExtractChannel(&g, plane, c.channel);
            FAIL();
        } catch (const cInvalidOperationException &e) {
            EXPECT_STREQ(c.message, e.GetMessage());
        }
    }
    try {
        cImageUtils::ReplaceChannel(nullptr, nullptr, 0);
        FAIL();
    } catch (const cArgumentNullException &e) {
        EXPECT_STREQ("Argument pDstXYZ32 cannot be null.", e.GetMessage());
    }
}

TEST(ImageUtils, ChannelPlanesRoundTripOverPaddedRows) {
    cBitmapXYZ32 f(5, 3);  // rows padded to 8 pixels
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i) f.Row(y)[i] = static_cast<float>(y * 100 + i);
    cBitmapXYZ32 copy(&f);
    // The plane is tightly packed, 5 * 3 floats with no padding. Index 5 is therefore the first
    // pixel of row 1, whose component 1 holds 101.
    std::vector<float> plane(15, -1.0f);
    cImageUtils::ExtractChannel(&f, plane.data(), 1);
    EXPECT_EQ(101.0f, plane[5]);
    cImageUtils::Fill(&f, 0.0f);
    cImageUtils::ReplaceChannel(plane.data(), &f, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(copy.Row(y)[3 * x + 1], f.Row(y)[3 * x + 1]);
}

TEST(ImageUtils, ThreadCountDoesNotChangeResults) {
    cBitmapXYZ32 f(37, 23);
    // The factor 1.3 pushes some values beyond 1 and the sine makes others negative, so clamping
    // is part of what is compared.
    for (int y = 0; y < 23; ++y)
        for (int i = 0; i < 111; ++i) f.Row(y)[i] = std::sin(0.37f * (y * 111 + i)) * 1.3f;
    cColorSpace_sRGB s;
    std::vector<std::vector<unsigned char>> results;
    const int before = omp_get_max_threads();
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        // Each run needs its own copy, because the transform overwrites its input.
        cBitmapXYZ32 g(&f);
        cImageUtils::TransformInPlace(&g, s.GetFromPCSTransform());
        std::unique_ptr<cBitmapBGR8> b(cImageUtils::BGR32LinearToBGR8(&g, eColorSpace_sRGB));
        std::vector<unsigned char> pixels;
        for (int y = 0; y < 23; ++y) {
            const unsigned char *row = b->GetBGR8() + static_cast<size_t>(b->GetStride()) * y;
            // Only the 3 * 37 pixel bytes of a row are collected. Padding bytes say nothing about
            // the result and could differ between runs.
            pixels.insert(pixels.end(), row, row + 3 * 37);
        }
        results.push_back(pixels);
    }
    omp_set_num_threads(before);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

}  // namespace

namespace {

// Every 16-bit value through float and back: single precision loses one
// code for 512 of the 65536 values, never more.
TEST(ImageUtils, SixteenBitRoundTripLosesOneCodeFor512Values) {
    cBitmapBGR16 all(65536 / 4, 4, eColorSpace_sRGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16384; ++x) {
            uint16_t *p = all.GetImageData() + y * all.fStride / 2 + 3 * x;
            p[0] = p[1] = p[2] = static_cast<uint16_t>(y * 16384 + x);
        }
    std::unique_ptr<cBitmapXYZ32> f(cImageUtils::BGR16ToBGR32(&all));
    std::unique_ptr<cBitmapBGR16> back(cImageUtils::BGR32ToBGR16(f.get(), eColorSpace_sRGB));
    int lower = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16384; ++x) {
            const int v = y * 16384 + x;
            const int got = back->GetImageData()[y * back->fStride / 2 + 3 * x];
            // Truncation can lose a code but not gain one, so v - 1 is the only other value
            // allowed.
            ASSERT_TRUE(got == v || got == v - 1) << v;
            lower += got == v - 1;
        }
    EXPECT_EQ(512, lower);
    EXPECT_EQ(256, back->GetImageData()[3 * 257]);
}

}  // namespace
