// Histograms, channel swaps, zooms with a colour matrix, resizes and crops of
// interleaved 8- and 16-bit images.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Words = std::vector<unsigned short>;

// Image whose pixel (x, y) has samples (base + x, base + 10 * y, base + c).
Bytes ramp(int w, int h, int step, int rowLength, int fill = 0) {
    Bytes img(static_cast<size_t>(rowLength) * h, static_cast<unsigned char>(fill));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < step; ++c)
                img[static_cast<size_t>(y) * rowLength + x * step + c] = static_cast<unsigned char>(c == 0   ? x
                                                                                                    : c == 1 ? 10 * y
                                                                                                             : 100 + c);
    return img;
}

}  // namespace

TEST(LdrPreview, ColourAndLuminanceHistograms) {
    // Two RGB pixels in a row of 8 samples (2 of them padding).
    const Bytes img = {10, 20, 30, 40, 50, 60, 99, 99};
    std::vector<int> h0(256, 0), h1(256, 0), h2(256, 0);
    h0[30] = 5;  // added to, not cleared
    EXPECT_EQ(histcolors(2, 1, 8, 3, 8, img.data(), h0.data(), h1.data(), h2.data()), 1);
    EXPECT_EQ(h0[30], 6);  // sample 2 into the first histogram
    EXPECT_EQ(h0[60], 1);
    EXPECT_EQ(h1[20], 1);
    EXPECT_EQ(h1[50], 1);
    EXPECT_EQ(h2[10], 1);  // sample 0 into the third
    EXPECT_EQ(h2[40], 1);
    EXPECT_EQ(h2[99], 0) << "padding is not counted";

    // 16-bit by the high byte; a grey image counts its sample three times.
    const Words grey = {0x1234, 0xFF00};
    std::vector<int> g0(256, 0), g1(256, 0), g2(256, 0);
    EXPECT_EQ(histcolors(2, 1, 2, 1, 16, grey.data(), g0.data(), g1.data(), g2.data()), 1);
    for (const auto *h : {&g0, &g1, &g2}) {
        EXPECT_EQ((*h)[0x12], 1);
        EXPECT_EQ((*h)[0xFF], 1);
    }
    EXPECT_EQ(histcolors(2, 1, 8, 3, 12, img.data(), h0.data(), h1.data(), h2.data()), 0);

    // Luminance bins (19 s0 + 183 s1 + 54 s2) >> 8; a row length below the
    // pixels counts as packed rows.
    std::vector<int> lum(256, 0);
    EXPECT_EQ(histlum(2, 1, 8, 3, 8, img.data(), lum.data()), 1);
    EXPECT_EQ(lum[(19 * 10 + 183 * 20 + 54 * 30) >> 8], 1);
    EXPECT_EQ(lum[(19 * 40 + 183 * 50 + 54 * 60) >> 8], 1);
    std::vector<int> packed(256, 0);
    const Bytes two = {0, 0, 0, 255, 255, 255};  // two rows of one pixel
    EXPECT_EQ(histlum(1, 2, 1, 3, 8, two.data(), packed.data()), 2);
    EXPECT_EQ(packed[0], 1);
    EXPECT_EQ(packed[255], 1);
    EXPECT_EQ(histlum(1, 2, 1, 3, 32, two.data(), packed.data()), 0);
}

TEST(LdrPreview, SixteenBitHistogramAndRange) {
    // d = 19 s0 + 183 s1 + 54 s2: bin d >> 15, range d >> 8.
    const Words img = {1000, 2000, 3000, 65535, 65535, 65535};
    std::vector<int> hist(512, 0);
    float range[2];
    EXPECT_EQ(hist16(2, 1, 6, 3, img.data(), range, hist.data()), 1);
    const unsigned d0 = 19 * 1000 + 183 * 2000 + 54 * 3000, d1 = 256u * 65535;
    EXPECT_EQ(hist[d0 >> 15], 1);
    EXPECT_EQ(hist[d1 >> 15], 1);
    EXPECT_EQ(hist[511], 1);
    EXPECT_EQ(range[0], static_cast<float>(d0 >> 8));
    EXPECT_EQ(range[1], 65535.0f);

    // Grey: the one sample stands for all three.
    std::vector<int> g(512, 0);
    const Words grey = {32768};
    hist16(1, 1, 1, 1, grey.data(), range, g.data());
    EXPECT_EQ(g[(256u * 32768) >> 15], 1);

    // Nothing counted: 65535 and 0.
    hist16(0, 0, 0, 3, img.data(), range, g.data());
    EXPECT_EQ(range[0], 65535.0f);
    EXPECT_EQ(range[1], 0.0f);
}

TEST(LdrPreview, ChannelSwap) {
    Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(bgr2rgb(2, 1, 8, 4, 8, rgba.data()), 1);
    EXPECT_EQ(rgba, (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
    Words w16 = {100, 200, 300, 400, 500, 600};
    EXPECT_EQ(bgr2rgb(1, 2, 3, 3, 16, w16.data()), 2);
    EXPECT_EQ(w16, (Words{300, 200, 100, 600, 500, 400}));
    // A grey image has nothing to swap; other depths return 0.
    Bytes grey = {1, 2, 3};
    EXPECT_EQ(bgr2rgb(3, 1, 3, 1, 8, grey.data()), 1);
    EXPECT_EQ(grey, (Bytes{1, 2, 3}));
    EXPECT_EQ(bgr2rgb(3, 1, 3, 3, 32, grey.data()), 0);
}

TEST(LdrPreview, ZoomPicksNearestPixelsAndClamps) {
    // 4 x 3 RGB image; factor 2 into 3 x 3: source columns 0, 2, 4 -> 3 (the
    // last one), rows 0, 2, 4 -> 2.
    const Bytes img = ramp(4, 3, 3, 12);
    Bytes out(3 * 9, 0);
    EXPECT_EQ(zoom2(0, 3, 12, 3, 3, 9, 2.0f, 3, 8, img.data(), out.data()), 3);
    const int cols[3] = {0, 2, 3}, rows[3] = {0, 2, 2};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(out[i * 9 + j * 3], cols[j]);
            EXPECT_EQ(out[i * 9 + j * 3 + 1], 10 * rows[i]);
        }

    // 16-bit keeps the high byte.
    const Words w16 = {0x1122, 0x3344, 0x5566};
    Bytes o16(3);
    EXPECT_EQ(zoom2(0, 1, 3, 1, 1, 3, 1.0f, 3, 16, w16.data(), o16.data()), 1);
    EXPECT_EQ(o16, (Bytes{0x11, 0x33, 0x55}));

    // Geometry the destination cannot hold, and other depths.
    EXPECT_EQ(zoom2(0, 3, 12, 3, 3, 8, 2.0f, 3, 8, img.data(), out.data()), -1);
    EXPECT_EQ(zoom2(0, 3, 12, 3, 3, 9, -1.0f, 3, 8, img.data(), out.data()), -1);
    EXPECT_EQ(zoom2(0, 3, 12, 3, 3, 9, 2.0f, 3, 32, img.data(), out.data()), 0);
}

TEST(LdrPreview, ZoomColourMatrix) {
    // Samples read as R = sample step - 1, G = (step - 1) / 2, B = 0; the
    // results go back to the same places. Entries in ten-thousandths,
    // integer arithmetic, negative sums 0 and sums of 256 or more 255.
    const Bytes bgr = {30, 60, 90};  // B, G, R
    struct Case {
        float m[9];
        Bytes expect;  // B, G, R
    } cases[] = {
            {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {30, 60, 90}},                  // identity
            {{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f}, {15, 30, 45}},         // halving
            {{0.0001f, 0, 1, 0, 1, 0, 1, 0, 0}, {90, 60, 30}},            // red and blue exchanged; m0 > 0
            {{3, 0, 0, 0, -2, 0, 0.333f, 0.333f, 0.333f}, {59, 0, 255}},  // clamped both ways; 0.333 * 180 = 59.94
    };
    for (const Case &c : cases) {
        Bytes out(3, 0);
        EXPECT_EQ(zoom_cm(0, 1, 3, 1, 1, 3, 1.0f, 3, 8, c.m, bgr.data(), out.data()), 1);
        EXPECT_EQ(out, c.expect);
    }
    // matrix[0] not positive: a plain copy.
    const float off[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes out(3, 0);
    zoom_cm(0, 1, 3, 1, 1, 3, 1.0f, 3, 8, off, bgr.data(), out.data());
    EXPECT_EQ(out, bgr);
}

TEST(LdrPreview, Resize) {
    // 4 x 4 grey-coded RGB image: halving takes rows and columns 0 and 2.
    const Bytes img = ramp(4, 4, 3, 12);
    Bytes out(2 * 6, 0);
    EXPECT_EQ(retaille(4, 4, 12, 2, 2, 6, 3, img.data(), out.data()), 2);
    EXPECT_EQ(out, (Bytes{0, 0, 102, 2, 0, 102, 0, 20, 102, 2, 20, 102}));
    // Enlarging repeats pixels: 2 x 1 to 4 x 2.
    const Bytes small = ramp(2, 1, 3, 6);
    Bytes big(4 * 3 * 2, 0);
    EXPECT_EQ(retaille(2, 1, 6, 4, 2, 12, 3, small.data(), big.data()), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(big[y * 12 + x * 3], x / 2);
    EXPECT_EQ(retaille(0, 1, 6, 4, 2, 12, 3, small.data(), big.data()), 0);
}

TEST(LdrPreview, CropIsClampedToTheImage) {
    // 6 x 4 image of four samples per pixel; three samples per pixel move.
    const int w = 6, h = 4, step = 4, rl = w * step;
    const Bytes img = ramp(w, h, step, rl);
    struct Case {
        int x, y, cw, ch;
        int firstColumn, firstRow;
    } cases[] = {
            {1, 1, 3, 2, 1, 1},
            {-2, -5, 3, 2, 0, 0},  // negative: from the image's corner
            {5, 0, 3, 2, 3, 0},    // past the right edge: moved back in
    };
    for (const Case &c : cases) {
        Bytes out(static_cast<size_t>(c.cw) * c.ch * step, 0xEE);
        EXPECT_EQ(crop_ldr(8, rl, c.cw, c.ch, c.cw * step, step, c.x, c.y, img.data(), out.data()), c.ch);
        for (int v = 0; v < c.ch; ++v)
            for (int u = 0; u < c.cw; ++u) {
                const unsigned char *p = out.data() + (v * c.cw + u) * step;
                EXPECT_EQ(p[0], c.firstColumn + u);
                EXPECT_EQ(p[1], 10 * (c.firstRow + v));
                EXPECT_EQ(p[2], 102);
                EXPECT_EQ(p[3], 0xEE) << "the fourth sample is not moved";
            }
    }
    // 16-bit samples move whole.
    const Words w16 = {1, 2, 3, 1000, 2000, 3000};
    Words o16(3, 0);
    EXPECT_EQ(crop_ldr(16, 6, 1, 1, 3, 3, 1, 0, w16.data(), o16.data()), 1);
    EXPECT_EQ(o16, (Words{1000, 2000, 3000}));
    EXPECT_EQ(crop_ldr(32, 6, 1, 1, 3, 3, 1, 0, w16.data(), o16.data()), 0);
    EXPECT_EQ(crop_ldr(16, 6, 0, 1, 3, 3, 1, 0, w16.data(), o16.data()), 0);
}
