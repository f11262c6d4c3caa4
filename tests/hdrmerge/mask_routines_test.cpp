// Bit-plane routines, the range-limited smoothing and the gradient mask.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hdrmerge/hdrmerge_library.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool bitAt(const Bytes &plane, int64_t bit) {
    return (plane[static_cast<size_t>(bit >> 3)] >> (7 - (bit & 7))) & 1;
}

// RGB image whose every pixel has the grey value g(x, y) in all three samples.
template <typename G>
Bytes greyRgb(int w, int h, int rowBytes, G g) {
    Bytes img(static_cast<size_t>(rowBytes) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) img[static_cast<size_t>(y) * rowBytes + 3 * x + c] = g(x, y);
    return img;
}

}  // namespace

TEST(MaskRoutines, BitwiseOrAndComparison) {
    const Bytes src = {0x0F, 0xF0, 0x00};
    Bytes dst = {0x10, 0x01, 0xAA};
    EXPECT_EQ(mergeBlocksWithOr(2, src.data(), dst.data()), 2);
    EXPECT_EQ(dst, (Bytes{0x1F, 0xF1, 0xAA}));
    EXPECT_EQ(mergeBlocksWithOr(0, src.data(), dst.data()), 0);

    // 1 when the blocks differ, 0 when they are equal.
    const Bytes a = {1, 2, 3, 4}, b = {1, 2, 3, 5};
    struct Case {
        const Bytes *x, *y;
        size_t n;
        int result;
    } cases[] = {{&a, &a, 4, 0}, {&a, &b, 4, 1}, {&a, &b, 3, 0}, {&a, &b, 0, 0}};
    for (const Case &c : cases) EXPECT_EQ(memBlocksEqual(c.x->data(), c.y->data(), c.n), c.result) << c.n;
}

TEST(MaskRoutines, RangeLimitedSmoothing) {
    const int w = 60, h = 50;
    // A uniform grey gives the same grey everywhere.
    {
        const Bytes img = greyRgb(w, h, 3 * w, [](int, int) { return 90; });
        Bytes grey(static_cast<size_t>(w) * h, 0);
        EXPECT_EQ(smooth_image(w, h, 3, 3 * w, img.data(), grey.data()), h);
        for (unsigned char g : grey) ASSERT_EQ(g, 90);
    }
    // Two levels 150 apart: each side averages only its own level, so the
    // edge stays sharp. Source rows with padding.
    {
        const Bytes img = greyRgb(w, h, 3 * w + 5, [](int x, int) { return x < 30 ? 40 : 190; });
        Bytes grey(static_cast<size_t>(w) * h, 0);
        EXPECT_EQ(smooth_image(w, h, 3, 3 * w + 5, img.data(), grey.data()), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(grey[y * w + x], x < 30 ? 40 : 190) << x << "," << y;
    }
    // Noise within +-30 is averaged over the 41 x 41 window.
    {
        std::mt19937 rng(4);
        const Bytes img = greyRgb(w, h, 3 * w, [&](int, int) { return 100 + static_cast<int>(rng() % 21) - 10; });
        Bytes grey(static_cast<size_t>(w) * h, 0);
        smooth_image(w, h, 3, 3 * w, img.data(), grey.data());
        for (int y = 0; y < h - 1; ++y)
            for (int x = 0; x < w; ++x) ASSERT_NEAR(grey[y * w + x], 100, 2);
    }
    // The bottom row never enters a window: a bottom row far from the rest
    // finds no value in its range and is left as it was.
    {
        const Bytes img = greyRgb(w, h, 3 * w, [&](int, int y) { return y == h - 1 ? 200 : 20; });
        Bytes grey(static_cast<size_t>(w) * h, 7);
        smooth_image(w, h, 3, 3 * w, img.data(), grey.data());
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(grey[(h - 1) * w + x], 7);
            EXPECT_EQ(grey[(h - 2) * w + x], 20);
        }
    }
    // Grey weights 0.2, 0.65, 0.15 of samples 0, (spp - 1) / 2, spp - 1.
    {
        Bytes img(static_cast<size_t>(w) * h * 4);
        for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
            img[4 * p] = 100;
            img[4 * p + 1] = 200;
            img[4 * p + 2] = 0;
            img[4 * p + 3] = 50;
        }
        Bytes grey(static_cast<size_t>(w) * h, 0);
        smooth_image(w, h, 4, 0, img.data(), grey.data());
        EXPECT_EQ(grey[0], static_cast<int>(0.2 * 100 + 0.65 * 200 + 0.15 * 50));
    }
    Bytes tiny(40 * 41 * 3), out(40 * 41);
    EXPECT_EQ(smooth_image(40, 41, 3, 120, tiny.data(), out.data()), -5);
    EXPECT_EQ(smooth_image(41, 40, 3, 123, tiny.data(), out.data()), -5);
}

TEST(MaskRoutines, GradientMask) {
    // 16 x 6 grey image with a vertical step of 40 between columns 7 and 8.
    const int w = 16, h = 6;
    Bytes grey(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) grey[y * w + x] = x < 8 ? 10 : 50;
    for (int threshold : {5, 40}) {
        Bytes mask(w * h / 8, 0);
        EXPECT_EQ(thresholded_gradient_mask(threshold, w, h, grey.data(), mask.data()), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Column 8 differs by 40 from its left and upper-left
                // neighbours (80 in all), column 7 by 40 from its upper
                // right one.
                bool expect = x == 0 || x == w - 1 || y == 0 || y == h - 1;  // borders (first and last w / 8 bytes)
                if (y >= 1 && x == 8) expect = expect || 80 > 4 * threshold;
                if (y >= 1 && x == 7) expect = expect || 40 > 4 * threshold;
                ASSERT_EQ(bitAt(mask, y * w + x), expect) << threshold << " at " << x << "," << y;
            }
    }
    // Bits already set stay set; height 0 does nothing.
    Bytes mask(w * h / 8, 0xFF);
    thresholded_gradient_mask(1000, w, h, grey.data(), mask.data());
    for (unsigned char b : mask) EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(thresholded_gradient_mask(1, w, 0, grey.data(), mask.data()), 0);
    // Narrower than 8: only the first and last bit of each row.
    Bytes small(2, 0);
    const Bytes flat(12, 9);
    thresholded_gradient_mask(1, 4, 3, flat.data(), small.data());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(bitAt(small, y * 4 + x), x == 0 || x == 3);
}
