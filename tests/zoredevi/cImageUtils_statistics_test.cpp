// Means, extremes, rectangle copies and differences of bitmaps.
#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <vector>

#include "zoredevi/cBitmap.h"
#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cBitmapY8.h"
#include "zoredevi/cException.h"
#include "zoredevi/cImageUtils.h"

using namespace ZoRedevi;

namespace {

// Checks the measurements taken over bitmaps (means, extremes and differences) and the copying of
// rectangles, along with the order in which bad arguments are reported. MessageOf runs a call and
// turns its outcome into one string, kind and message together, or a fixed text when nothing is
// thrown. Tables of cases can thus hold failures and successes side by side, and one row can be
// played against several overloads. Pixel data is chosen so that a wrong channel, row or sign
// gives a visibly different number.
template <class F>
std::string MessageOf(F f) {
    try {
        // Only engine exceptions become text; another type passes through and fails the running
        // test.
        f();
    } catch (const cException &e) {
        return std::string(e.GetType()) + ": " + e.GetMessage();
    }
    return "nothing thrown";
}

TEST(ImageUtilsStatistics, MeanDoesNotDependOnTheThreadCount) {
    // With a single pixel the mean must be that pixel exactly, negative component included.
    cBitmapXYZ32 one(1, 1);
    one.Row(0)[0] = 0.25f, one.Row(0)[1] = -2.0f, one.Row(0)[2] = 7.0f;
    float m0, m1, m2;
    cImageUtils::Mean(&one, m0, m1, m2);
    EXPECT_EQ(0.25f, m0);
    EXPECT_EQ(-2.0f, m1);
    EXPECT_EQ(7.0f, m2);

    // Component 0 is 1 on half of the pixels; component 1 a value whose sum
    // rounds differently when the order changes.
    const int w = 36, h = 131;
    cBitmapXYZ32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float *p = b.Row(y) + 3 * x;
            p[0] = (x + y) % 2 == 0 ? 1.0f : 0.0f;
            p[1] = 0.1f + 1e-3f * static_cast<float>((x * 7919 + y * 104729) % 1000);
            p[2] = 3.0f;
        }
    float ref[3];
    // One thread gives the reference. The later runs are compared with EXPECT_EQ and no tolerance,
    // so the sum must be put together in an order that does not depend on how rows are dealt out
    // to threads.
    omp_set_num_threads(1);
    cImageUtils::Mean(&b, ref[0], ref[1], ref[2]);
    EXPECT_EQ(0.5f, ref[0]);
    EXPECT_EQ(3.0f, ref[2]);
    for (int threads : {2, 3, 8}) {
        omp_set_num_threads(threads);
        float m[3];
        cImageUtils::Mean(&b, m[0], m[1], m[2]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(ref[k], m[k]) << threads << " threads, component " << k;
    }
    // The OpenMP thread count outlives this test, so it is set back to the processor count for the
    // tests that follow.
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ("cArgumentNullException: Argument pSrc cannot be null.",
              MessageOf([&] { cImageUtils::Mean(nullptr, m0, m1, m2); }));
}

TEST(ImageUtilsStatistics, ExtremesOfOneComponent) {
    cBitmapXYZ32 b(3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            float *p = b.Row(y) + 3 * x;
            // Components 0 and 1 lie far outside the range of component 2. Reading a wrong channel
            // would give -100 or 100 instead of -3 and 5.
            p[0] = -100.0f;
            p[1] = 100.0f;
            p[2] = static_cast<float>(y * 3 + x) - 3.0f;  // -3 .. 5
        }
    float mn, mx;
    cImageUtils::GetMinMax(&b, 2, mn, mx);
    EXPECT_EQ(-3.0f, mn);
    EXPECT_EQ(5.0f, mx);
    EXPECT_EQ(-3.0f, cImageUtils::GetMin(&b, 2));
    EXPECT_EQ(5.0f, cImageUtils::GetMax(&b, 2));
    EXPECT_EQ(100.0f, cImageUtils::GetMin(&b, 1));

    cBitmapXYZ32 one(1, 1);
    one.Row(0)[1] = 4.5f;
    EXPECT_EQ(4.5f, cImageUtils::GetMin(&one, 1));
    EXPECT_EQ(4.5f, cImageUtils::GetMax(&one, 1));

    // The first row is wrong twice, with a null bitmap and channel 5, and fixes the order: the
    // pointer is checked before the channel.
    const struct {
        const cBitmapXYZ32 *bitmap;
        int channel;
        const char *message;
    } cases[] = {{nullptr, 5, "cArgumentNullException: Argument pSrcXYZ32 cannot be null."},
                 {&one, -1, "cInvalidOperationException: pChannel cannot be less than zero."},
                 {&one, 3, "cInvalidOperationException: pChannel cannot be greater than two."}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.message, MessageOf([&] { cImageUtils::GetMin(c.bitmap, c.channel); }));
        EXPECT_EQ(c.message, MessageOf([&] { cImageUtils::GetMax(c.bitmap, c.channel); }));
        EXPECT_EQ(c.message, MessageOf([&] { cImageUtils::GetMinMax(c.bitmap, c.channel, mn, mx); }));
    }
}

TEST(ImageUtilsStatistics, RectangleTests) {
    cBitmapBGR8 s(4, 3, eColorSpace_sRGB), d(4, 3, eColorSpace_sRGB);
    // Checks run in a fixed order: size, then the source rectangle, then the destination. With
    // bitmaps of 4 by 3, a source row of 3 is already outside, and a destination x of 1 with width
    // 4 would end at 5. In the row with width 0x7fffffff, adding x = 2 would overflow a 32-bit
    // int, and the rectangle must still be refused.
    const struct {
        int sx, sy, dx, dy, w, h;
        const char *message;
    } cases[] = {
        {0, 0, 0, 0, 0, 1, "cArgumentNullException: Argument pWidth must be greater than zero."},
        {0, 0, 0, 0, 1, 0, "cArgumentNullException: Argument pHeight must be greater than zero."},
        {-1, 0, 0, 0, 1, 1, "cArgumentException: Top/Left corner of source rectangle is out of range."},
        {0, 3, 0, 0, 1, 1, "cArgumentException: Top/Left corner of source rectangle is out of range."},
        {0, 0, 0, 0, 5, 1, "cArgumentException: Bottom/Right corner of source rectangle is out of range."},
        {2, 0, 0, 0, 0x7fffffff, 1, "cArgumentException: Bottom/Right corner of source rectangle is out of range."},
        {0, 0, 4, 0, 1, 1, "cArgumentException: Top/Left corner of destination rectangle is out of range."},
        {0, 0, 1, 1, 4, 1, "cArgumentException: Bottom/Right corner of destination rectangle is out of range."},
        {0, 0, 0, 0, 4, 3, "nothing thrown"},  // ends exactly at the edges
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.message, MessageOf([&] { cImageUtils::Copy(&s, &d, c.sx, c.sy, c.dx, c.dy, c.w, c.h); }))
            << c.sx << " " << c.w;
    cBitmapY8 y(2, 2);
    EXPECT_EQ("cArgumentNullException: Argument pSrcY8 cannot be null.",
              MessageOf([&] { cImageUtils::Copy(static_cast<const cBitmapY8 *>(nullptr), &y, 0, 0, 0, 0, 1, 1); }));
    // The size is zero as well, yet the null destination is what gets reported. The cast picks the
    // overload, since a bare nullptr has no bitmap type.
    EXPECT_EQ("cArgumentNullException: Argument pDstBGR cannot be null.",
              MessageOf([&] { cImageUtils::Copy(&s, static_cast<cBitmapBGR8 *>(nullptr), 0, 0, 0, 0, 0, 0); }));
    cBitmapBGR16 w16(4, 3, eColorSpace_sRGB);
    EXPECT_EQ("cArgumentException: Argument pSrcBGR and pDstBGR must have the same bit depth.",
              MessageOf([&] {
                  // Called through the base type, which both depths share, so the mismatch can
                  // only show at run time. It is reported ahead of the zero size.
                  cImageUtils::Copy(static_cast<const cBitmapLDR *>(&s), static_cast<cBitmapLDR *>(&w16), 0, 0, 0, 0,
                                    0, 0);
              }));
}

TEST(ImageUtilsStatistics, CopiesLandOnTheirRows) {
    // A 16-bit destination whose stride is wider than its pixels.
    cBitmapBGR16 src(3, 2, eColorSpace_sRGB), dst(5, 12, eColorSpace_sRGB);
    // A precondition of the test: five pixels fill 30 bytes, and the row must be longer than that,
    // or a copy that ignored the stride would still pass.
    ASSERT_GT(dst.fStride, 6 * dst.fWidth);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) src.GetImageData()[y * src.fStride / 2 + i] = static_cast<uint16_t>(1000 * y + i + 1);
    cImageUtils::Fill(&dst, uint16_t(7));
    cImageUtils::Copy(static_cast<const cBitmapLDR *>(&src), static_cast<cBitmapLDR *>(&dst), 1, 0, 2, 10, 2, 2);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint16_t got = dst.GetImageData()[y * dst.fStride / 2 + 3 * x + c];
                const bool inside = y >= 10 && x >= 2 && x < 4;
                // Undoes the shift of the copy, from source (1, 0) to destination (2, 10). For x =
                // 3, y = 11, c = 2 this gives 1000 + 6 + 2 + 1 = 1009, the last sample of the
                // source's second row. Outside the rectangle the fill value 7 must survive,
                // padding aside.
                const uint16_t want = inside ? static_cast<uint16_t>(1000 * (y - 10) + 3 * (x - 1) + c + 1) : 7;
                ASSERT_EQ(want, got) << x << "," << y << " c" << c;
            }

    cBitmapY8 a(3, 3), b(3, 3);
    // Each value spells its row and column, so 11 and 22 below show that the block starting at (1,
    // 1) moved to the origin.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a.Row(i)[j] = static_cast<unsigned char>(10 * i + j), b.Row(i)[j] = 0;
    cImageUtils::Copy(&a, &b, 1, 1, 0, 0, 2, 2);
    EXPECT_EQ(11, b.Row(0)[0]);
    EXPECT_EQ(22, b.Row(1)[1]);
    EXPECT_EQ(0, b.Row(2)[2]);
}

TEST(ImageUtilsStatistics, Differences) {
    cBitmapBGR8 a(2, 2, eColorSpace_sRGB), b(2, 2, eColorSpace_sRGB);
    cImageUtils::Fill(&a, 50);
    cImageUtils::Fill(&b, 50);
    EXPECT_EQ(0, cImageUtils::MaxDiff(&a, &b));
    b.GetBGR8()[0] += 3;                  // blue of (0, 0)
    b.GetBGR8()[b.fStride + 5] -= 7;      // red of (1, 1)
    // The change of -7 outweighs the one of +3, so sizes are compared without their sign.
    EXPECT_EQ(7, cImageUtils::MaxDiff(&a, &b));

    cBitmapBGR8 p(1, 1, eColorSpace_sRGB), q(1, 1, eColorSpace_sRGB);
    const unsigned char pp[3] = {10, 20, 30}, qq[3] = {13, 20, 20};
    p.CopyFromBGR8(1, 1, 3, pp);
    q.CopyFromBGR8(1, 1, 3, qq);
    double d0, d1, d2;
    cImageUtils::Diff(&p, &q, d0, d1, d2);
    EXPECT_EQ(3.0, d0);
    EXPECT_EQ(0.0, d1);
    EXPECT_EQ(10.0, d2);
    // The single-value form adds the three components: 3 + 0 + 10.
    EXPECT_EQ(13.0, cImageUtils::Diff(&p, &q));

    cBitmapBGR16 u(1, 1, eColorSpace_sRGB), v(1, 1, eColorSpace_sRGB);
    cImageUtils::Fill(&u, uint16_t(65535), uint16_t(0), uint16_t(5));
    cImageUtils::Fill(&v, uint16_t(0), uint16_t(0), uint16_t(9));
    EXPECT_EQ(65535, cImageUtils::MaxDiff(&u, &v));
    // 65535 + 0 + 4 does not fit in 16 bits, so the total must be gathered in a wider type.
    EXPECT_EQ(65539.0, cImageUtils::Diff(&u, &v));

    cBitmapXYZ32 f(1, 1), g(1, 1);
    // These values are exact in binary, so the differences can be compared without a tolerance.
    cImageUtils::Fill(&f, 0.5f, -1.0f, 2.0f);
    cImageUtils::Fill(&g, 0.25f, 1.0f, 2.0f);
    cImageUtils::Diff(&f, &g, d0, d1, d2);
    EXPECT_EQ(0.25, d0);
    EXPECT_EQ(2.0, d1);
    EXPECT_EQ(0.0, d2);

    cBitmapBGR8 wide(3, 2, eColorSpace_sRGB), tall(2, 3, eColorSpace_sRGB);
    const struct {
        const cBitmapBGR8 *a, *b;
        const char *message;
    } cases[] = {{nullptr, nullptr, "cArgumentNullException: Argument pSrc1 cannot be null."},
                 {&a, nullptr, "cArgumentNullException: Argument pSrc2 cannot be null."},
                 {&a, &wide, "cArgumentException: Argument pSrc1->fWidth must be equal to pSrc2->fWidth."},
                 {&a, &tall, "cArgumentException: Argument pSrc1->fHeight must be equal to pSrc2->fHeight."}};
    // Three entry points share one set of checks, in this order: first pointer, second pointer,
    // width, height.
    for (const auto &c : cases) {
        EXPECT_EQ(c.message, MessageOf([&] { cImageUtils::MaxDiff(c.a, c.b); }));
        EXPECT_EQ(c.message, MessageOf([&] { cImageUtils::Diff(c.a, c.b); }));
        EXPECT_EQ(c.message, MessageOf([&] { cImageUtils::Diff(c.a, c.b, d0, d1, d2); }));
    }
}

}  // namespace
