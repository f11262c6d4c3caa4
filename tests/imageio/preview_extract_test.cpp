// Slot copies, row loading, reduced previews (the image halved a whole
// number of times) and crops of single images and stacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "rgbe_fixture.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Words = std::vector<unsigned short>;

// Pixel (x, y) of a coded image: samples x, y and x + y (mod 256), then 0xAB
// for a fourth sample.
Bytes coded(int w, int h, int spp) {
    Bytes img(static_cast<size_t>(w) * h * spp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = img.data() + (static_cast<size_t>(y) * w + x) * spp;
            const unsigned char v[4] = {static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                                        static_cast<unsigned char>(x + y), 0xAB};
            for (int c = 0; c < spp; ++c) p[c] = v[c];
        }
    return img;
}

bool bitAt(const Bytes &plane, size_t bit) {
    return (plane[bit >> 3] >> (7 - (bit & 7))) & 1;
}

}  // namespace

TEST(PreviewExtract, SlotCopiesAndRowLoading) {
    Bytes buf = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Bytes slot(3);
    EXPECT_EQ(extractbuf(2, 3, buf.data(), slot.data()), 1);
    EXPECT_EQ(slot, (Bytes{6, 7, 8}));
    EXPECT_EQ(loadbuf(1, 3, slot.data(), buf.data()), 1);
    EXPECT_EQ(buf, (Bytes{0, 1, 2, 6, 7, 8, 6, 7, 8, 9}));
    EXPECT_EQ(copybufat(buf.data(), 1, buf.data(), 0, 4), 1);  // overlapping ranges
    EXPECT_EQ(buf, (Bytes{0, 0, 1, 2, 6, 8, 6, 7, 8, 9}));

    // Rows of 2 RGB pixels from a source with 8-sample rows, into slot 1 of a
    // packed stack of 3-row images.
    const Bytes src = coded(4, 3, 2);  // rows of 8 bytes
    Bytes stack(2 * 3 * 6, 0xEE);
    EXPECT_EQ(loadrows(1, 2, 3, 8, 3, 8, src.data(), stack.data()), 3);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(0, std::memcmp(stack.data() + 18 + r * 6, src.data() + r * 8, 6)) << r;
    EXPECT_EQ(stack[17], 0xEE) << "slot 0 untouched";

    const Words w16 = {0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x1111, 0x2222};
    Bytes low(2 * 3, 0);
    EXPECT_EQ(load16to8(1, 1, 1, 3, 3, w16.data() + 3, low.data()), 1);
    EXPECT_EQ(low, (Bytes{0, 0, 0, 0xDE, 0x11, 0x22}));
}

TEST(PreviewExtract, BasePreviewSizes) {
    struct Case {
        int w, h, pw, ph, result;
    } cases[] = {
            {1000, 700, 250, 175, 175},                         // halved twice: step 4
            {1000, 700, 500, 350, 350},                         // once
            {1000, 700, 1000, 700, 700},                        // the image itself
            {1001, 701, 126, 88, 88},                           // halvings round up: 501x351, 251x176, 126x88
            {1000, 700, 300, 200, -5},                          // not a halving of the image
            {1000, 700, 250, 176, -5},   {4, 700, 4, 700, -1},  // sizes of 4 or less
            {1000, 700, 250, 4, -1},
    };
    for (const Case &c : cases) {
        const Bytes img = coded(c.w, c.h, 3);
        Bytes out(static_cast<size_t>(std::max(c.pw, 1)) * std::max(c.ph, 1) * 3, 0);
        EXPECT_EQ(extract_basepreview(8, c.w, c.h, 3, 3 * c.w, c.pw, c.ph, 0, img.data(), 0, out.data()), c.result)
                << c.w << "x" << c.h << " to " << c.pw << "x" << c.ph;
    }
    const Bytes img = coded(40, 40, 3);
    Bytes out(20 * 20 * 3);
    EXPECT_EQ(extract_basepreview(12, 40, 40, 3, 120, 20, 20, 0, img.data(), 0, out.data()), 0);
    EXPECT_EQ(extract_basepreview(8, 40, 40, 3, 100, 20, 20, 0, img.data(), 0, out.data()), -1)
            << "source row shorter than the pixels";
}

TEST(PreviewExtract, BasePreviewTakesEveryStepPixel) {
    // 8-bit, four samples per pixel: samples 0, 1 and 3 move, at the
    // destination's own sample stride.
    const int w = 40, h = 24;
    const Bytes img = coded(w, h, 4);
    Bytes out(10 * 6 * 4, 0xEE);
    ASSERT_EQ(extract_basepreview(8, w, h, 4, 4 * w, 10, 6, 0, img.data(), 0, out.data()), 6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 10; ++j) {
            const unsigned char *p = out.data() + (i * 10 + j) * 4;
            EXPECT_EQ(p[0], 4 * j);
            EXPECT_EQ(p[1], 4 * i);
            EXPECT_EQ(p[2], 0xEE);
            EXPECT_EQ(p[3], 0xAB);
        }

    // 16-bit, whole or as high bytes.
    Words w16(static_cast<size_t>(w) * h * 3);
    for (size_t k = 0; k < w16.size(); ++k) w16[k] = static_cast<unsigned short>(k * 37);
    Words o16(20 * 12 * 3);
    Bytes o8(20 * 12 * 3);
    ASSERT_EQ(extract_basepreview(16, w, h, 3, 3 * w, 20, 12, 0, w16.data(), 0, o16.data()), 12);
    ASSERT_EQ(extract_basepreview(16, w, h, 3, 3 * w, 20, 12, 1, w16.data(), 0, o8.data()), 12);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 20; ++j)
            for (int c = 0; c < 3; ++c) {
                const unsigned short s = w16[(static_cast<size_t>(2 * i) * w + 2 * j) * 3 + c];
                EXPECT_EQ(o16[(i * 20 + j) * 3 + c], s);
                EXPECT_EQ(o8[(i * 20 + j) * 3 + c], s >> 8);
            }

    // Bit planes: bits OR-ed into a cleared destination.
    Bytes plane(w * h / 8, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x + y) % 3 == 0) plane[(y * w + x) >> 3] |= 0x80 >> ((y * w + x) & 7);
    Bytes bits(10 * 6 / 8 + 1, 0);
    ASSERT_EQ(extract_basepreview(1, w, h, 1, w, 10, 6, 0, plane.data(), 0, bits.data()), 6);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 10; ++j) EXPECT_EQ(bitAt(bits, i * 10 + j), (4 * j + 4 * i) % 3 == 0);

    // Planar RGBE rows: all four bytes of each sampled pixel.
    const std::vector<uint8_t> rgbe = vztest::makeRgbe(w, h, [](int x, int y, float *c) {
        c[0] = 1.0f + x;
        c[1] = 1.0f + y;
        c[2] = 0.5f;
    });
    Bytes orgbe(4 * 20 * 12);
    ASSERT_EQ(extract_basepreview(32, w, h, 3, 0, 20, 12, 0, rgbe.data(), 0, orgbe.data()), 12);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 20; ++j)
            for (int plane4 = 0; plane4 < 4; ++plane4)
                EXPECT_EQ(orgbe[i * 80 + plane4 * 20 + j],
                          rgbe[static_cast<size_t>(2 * i) * 4 * w + plane4 * w + 2 * j]);
}

TEST(PreviewExtract, CropsOfOneImageAndOfAStack) {
    const int w = 20, h = 12;
    const Bytes img = coded(w, h, 3);
    struct Case {
        int x, y, cw, ch;
        int result, firstColumn, firstRow;
    } cases[] = {
            {3, 2, 6, 5, 5, 3, 2},   {18, 10, 6, 5, 5, 14, 7},  // runs past the corner: moved back in
            {20, 2, 6, 5, -2, 0, 0},                            // x equal to the width
            {3, -1, 6, 5, -2, 0, 0}, {0, 0, 21, 5, -2, 0, 0},   // wider than the image
            {3, 2, 4, 5, -1, 0, 0},                             // a size below 5
    };
    for (const Case &c : cases) {
        Bytes out(static_cast<size_t>(c.cw) * c.ch * 3, 0);
        EXPECT_EQ(extract_crop(1, w, h, 3, 3 * w, 8, c.cw, c.ch, c.x, c.y, img.data(), out.data()), c.result)
                << c.x << "," << c.y;
        if (c.result < 0) continue;
        for (int v = 0; v < c.ch; ++v)
            for (int u = 0; u < c.cw; ++u) {
                EXPECT_EQ(out[(v * c.cw + u) * 3], c.firstColumn + u);
                EXPECT_EQ(out[(v * c.cw + u) * 3 + 1], c.firstRow + v);
            }
    }

    // A stack of three 16-bit images: consecutive packed 8-bit crops of the
    // high bytes; the result is y + crop height.
    Words stack(3 * static_cast<size_t>(w) * h * 3);
    for (size_t k = 0; k < stack.size(); ++k) stack[k] = static_cast<unsigned short>(k << 4);
    Bytes crops(3 * 6 * 5 * 3);
    EXPECT_EQ(extract_crop(3, w, h, 3, 3 * w, 16, 6, 5, 4, 3, stack.data(), crops.data()), 3 + 5);
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 5; ++v)
            for (int u = 0; u < 6; ++u)
                for (int c = 0; c < 3; ++c) {
                    const size_t s = static_cast<size_t>(k) * w * h * 3 + ((3 + v) * w + 4 + u) * 3 + c;
                    EXPECT_EQ(crops[static_cast<size_t>(k) * 90 + (v * 6 + u) * 3 + c], stack[s] >> 8);
                }
    EXPECT_EQ(extract_crop(2, w, h, 3, 3 * w, 32, 6, 5, 4, 3, stack.data(), crops.data()), 0);

    // Planar RGBE crop.
    const std::vector<uint8_t> rgbe = vztest::makeRgbe(w, h, [](int x, int y, float *c) {
        c[0] = 1.0f + x;
        c[1] = 1.0f + y;
        c[2] = 0.25f;
    });
    Bytes orgbe(4 * 6 * 5);
    EXPECT_EQ(extract_crop(1, w, h, 3, 0, 32, 6, 5, 4, 3, rgbe.data(), orgbe.data()), 5);
    for (int v = 0; v < 5; ++v)
        EXPECT_EQ(0, std::memcmp(orgbe.data() + v * 24 + 18,
                                 rgbe.data() + static_cast<size_t>(3 + v) * 4 * w + 3 * w + 4, 6));
}

TEST(PreviewExtractRealFiles, HalvedPreviewOfARealHdrImage) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string path = vztest::sharedTestData() + "/hdr/openexr-samples/Desk.exr";
    int w = 0, h = 0;
    std::vector<uint8_t> img;
    ASSERT_TRUE(vztest::loadHdrFile(path, w, h, img)) << path;
    ASSERT_EQ(w, 644);
    ASSERT_EQ(h, 874);
    // Halved twice, rounding up: 161 x 219.
    Bytes prev(4 * 161 * 219);
    ASSERT_EQ(extract_basepreview(32, w, h, 3, 0, 161, 219, 0, img.data(), 0, prev.data()), 219);
    for (int i = 0; i < 219; i += 7)
        for (int j = 0; j < 161; j += 5)
            for (int p = 0; p < 4; ++p)
                ASSERT_EQ(prev[static_cast<size_t>(i) * 4 * 161 + p * 161 + j],
                          img[static_cast<size_t>(4 * i) * 4 * w + p * w + 4 * j]);
    // Shown with the exposure preview (the mean luminance at about 60 before
    // the gamma), both look alike at a quarter scale.
    float mn, mx, mean;
    hdrMinMaxNew(w, h, img.data(), &mn, &mx, &mean);
    const float exposure = mean * 128.0f / 60.0f;
    Bytes shownPrev(3 * 161 * 219), shownFull(3 * static_cast<size_t>(w) * h);
    rgbe_rep(161, 219, 3 * 161, prev.data(), shownPrev.data(), exposure);
    rgbe_rep(w, h, 3 * w, img.data(), shownFull.data(), exposure);
    vztest::writePreviewPpm("preview_Desk", 161, 219, 3 * 161, shownPrev.data(), true);
    vztest::writePreviewPpm("exposure_Desk", w, h, 3 * w, shownFull.data(), true);
    for (int i = 0; i < 219; i += 11)
        for (int j = 0; j < 161; j += 13)
            ASSERT_EQ(0, std::memcmp(shownPrev.data() + (static_cast<size_t>(i) * 161 + j) * 3,
                                     shownFull.data() + (static_cast<size_t>(4 * i) * w + 4 * j) * 3, 3));
}
