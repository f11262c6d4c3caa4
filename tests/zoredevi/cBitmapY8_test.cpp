// The 8-bit grey bitmap: luma of the colour bitmaps, halving, copy back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapY8.h"
#include "zoredevi/cException.h"

using namespace ZoRedevi;

namespace {

// Turns 8-bit and 16-bit colour rows into one grey byte per pixel, checks that the general entry
// point picks the matching conversion, then halves a grey image and expands one back to three
// equal channels. The factories and Halve hand back raw pointers that the caller must delete,
// hence the smart pointers and the deletes inside the failing calls. The last test ties each
// refused argument to its exact message.
TEST(BitmapY8, LumaOfEightAndSixteenBitPixels) {
    // B, G, R in memory order.
    const struct {
        // The results lose their fraction: with the usual luma weights pure green is 0.587 * 255 =
        // 149.685, and 149 is expected. White comes out as 254 here but as 255 from 16-bit input,
        // so the two tables can't share their expected values.
        unsigned char b, g, r, y;
    } cases8[] = {{255, 255, 255, 254}, {0, 0, 255, 76}, {255, 0, 0, 29}, {0, 255, 0, 149}, {0, 0, 0, 0}};
    const int n = sizeof cases8 / sizeof cases8[0];
    // Five pixels take 15 bytes and the stride is 20.
    std::vector<unsigned char> row(3 * n + 5);  // the stride is larger than the pixels
    for (int i = 0; i < n; ++i) {
        row[3 * i] = cases8[i].b;
        row[3 * i + 1] = cases8[i].g;
        row[3 * i + 2] = cases8[i].r;
    }
    std::unique_ptr<cBitmapY8> y8(cBitmapY8::FromBGR8(row.data(), n, 1, static_cast<int>(row.size())));
    for (int i = 0; i < n; ++i) EXPECT_EQ(cases8[i].y, y8->Row(0)[i]) << i;

    const struct {
        uint16_t b, g, r;
        unsigned char y;
    } cases16[] = {{65535, 65535, 65535, 255}, {0, 0, 65535, 76}, {65535, 0, 0, 29}, {0, 0, 0, 0}};
    const int m = sizeof cases16 / sizeof cases16[0];
    std::vector<uint16_t> words(6 * m);  // two rows, the second a copy
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < m; ++i) {
            words[3 * (y * m + i)] = cases16[i].b;
            words[3 * (y * m + i) + 1] = cases16[i].g;
            words[3 * (y * m + i) + 2] = cases16[i].r;
        }
    // The stride is in bytes although the buffer holds 16-bit words: four pixels make 12 words, so
    // 24 bytes a row.
    std::unique_ptr<cBitmapY8> y16(cBitmapY8::FromBGR16(words.data(), m, 2, 6 * m));
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < m; ++i) EXPECT_EQ(cases16[i].y, y16->Row(y)[i]) << y << " " << i;
}

TEST(BitmapY8, FromBitmapLDRPicksTheDepth) {
    cBitmapBGR16 b16(3, 2, eColorSpace_sRGB);
    // fStride counts bytes, so it is halved to index 16-bit words. The largest value, 7000 * 8 + 1
    // = 56001, still fits in 16 bits.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) b16.GetImageData()[y * b16.fStride / 2 + i] = static_cast<uint16_t>(7000 * i + y);
    std::unique_ptr<cBitmapY8> a(cBitmapY8::FromBitmapLDR(&b16));
    // The direct 16-bit conversion of the same pixels serves as the reference, so this test needs
    // no luma values of its own.
    std::unique_ptr<cBitmapY8> b(cBitmapY8::FromBGR16(b16.GetImageData(), 3, 2, b16.fStride));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(b->Row(y)[x], a->Row(y)[x]);

    cBitmapBGR8 b8(2, 1, eColorSpace_sRGB);
    const unsigned char px[6] = {0, 0, 255, 255, 255, 255};
    b8.CopyFromBGR8(2, 1, 6, px);
    std::unique_ptr<cBitmapY8> c(cBitmapY8::FromBitmapLDR(&b8));
    EXPECT_EQ(76, c->Row(0)[0]);
    // White as 254 instead of 255 is the mark of the 8-bit conversion.
    EXPECT_EQ(254, c->Row(0)[1]);
}

TEST(BitmapY8, HalveAndCopyBack) {
    cBitmapY8 b(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) b.Row(y)[x] = 200;  // the odd column and row are not used
    // These four pixels form the second 2x2 block. Their sum is 101, and 101 / 4 = 25.25 is stored
    // as 25.
    b.Row(0)[2] = 10;
    b.Row(0)[3] = 20;
    b.Row(1)[2] = 30;
    b.Row(1)[3] = 41;
    std::unique_ptr<cBitmapY8> h(b.Halve());
    // Sizes are halved with the remainder dropped: 5 gives 2 and 3 gives 1.
    EXPECT_EQ(2, h->fWidth);
    EXPECT_EQ(1, h->fHeight);
    EXPECT_EQ(200, h->Row(0)[0]);
    EXPECT_EQ(25, h->Row(0)[1]);

    // A width of 1 halves to 0, so the error concerns the width of the new bitmap, not that of the
    // source.
    cBitmapY8 thin(1, 8);
    try {
        delete thin.Halve();
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pWidth must be greater than zero.", e.GetMessage());
    }

    cBitmapY8 g(2, 2);
    g.Row(0)[0] = 7;
    g.Row(0)[1] = 8;
    g.Row(1)[0] = 9;
    g.Row(1)[1] = 10;
    // Each row holds 6 pixel bytes and 4 bytes of padding. The 0xAA fill shows that the copy
    // leaves the padding alone.
    std::vector<unsigned char> out(2 * 10, 0xAA);
    g.CopyToBGR8(out.data(), 2, 2, 10);
    const unsigned char expected[20] = {7, 7, 7, 8, 8, 8, 0xAA, 0xAA, 0xAA, 0xAA, 9, 9, 9, 10, 10, 10, 0xAA, 0xAA, 0xAA, 0xAA};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(expected[i], out[i]) << i;
}

// Several calls break more than one rule at once, such as a null source with zero sizes. The
// expected message is then that of the check that runs first, so reordering the checks in the
// bitmap class fails this test.
TEST(BitmapY8, ArgumentChecksInOrder) {
    struct Case {
        const char *message;
        void (*call)();
    };
    // Static storage lets the lambdas use the buffers without capturing them. A lambda with
    // captures would not convert to the plain function pointer in Case.
    static unsigned char buf[64];
    static uint16_t words[64];
    // The refused strides sit one byte under the limit for two pixels: 5 against 6 for 8-bit
    // pixels, 11 against 12 for 16-bit ones.
    const Case cases[] = {
        {"Argument pSrcBGR8 cannot be null.", [] { delete cBitmapY8::FromBGR8(nullptr, 0, 0, 0); }},
        {"Argument pSrcWidth must be greater than zero.", [] { delete cBitmapY8::FromBGR8(buf, 0, 0, 0); }},
        {"Argument pSrcHeight must be greater than zero.", [] { delete cBitmapY8::FromBGR8(buf, 2, 0, 0); }},
        {"Argument pSrcStride must be greater than or equal to 3*pSrcWidth.",
         [] { delete cBitmapY8::FromBGR8(buf, 2, 1, 5); }},
        {"Argument pSrcBGR16 cannot be null.", [] { delete cBitmapY8::FromBGR16(nullptr, 0, 0, 0); }},
        {"Argument pSrcStride must be greater than or equal to 6*pSrcWidth.",
         [] { delete cBitmapY8::FromBGR16(words, 2, 1, 11); }},
        {"Argument pSrcLDR cannot be null.", [] { delete cBitmapY8::FromBitmapLDR(nullptr); }},
        {"Argument pDstBGR8 cannot be null.", [] { cBitmapY8(2, 2).CopyToBGR8(nullptr, 3, 3, 0); }},
        {"Argument pDstWidth must be equal to this->fWidth.", [] { cBitmapY8(2, 2).CopyToBGR8(buf, 3, 2, 6); }},
        {"Argument pDstHeight must be equal to this->fHeight.", [] { cBitmapY8(2, 2).CopyToBGR8(buf, 2, 3, 6); }},
        {"Argument pDstStride must be greater than or equal to 3*pDstWidth.",
         [] { cBitmapY8(2, 2).CopyToBGR8(buf, 2, 2, 5); }},
        {"Argument pHeight must be greater than zero.", [] { cBitmapY8(1, 0); }},
        {"Argument 'pY8' cannot be null.", [] { cBitmapY8::FreeBitmapData(nullptr); }},
    };
    for (const Case &c : cases) {
        try {
            c.call();
            // Reached when the call did not throw. It records a failure without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << c.message;
        } catch (const cException &e) {
            EXPECT_STREQ(c.message, e.GetMessage());
            EXPECT_STREQ("cBitmapY8", e.GetFile());
        }
    }
}

}  // namespace
