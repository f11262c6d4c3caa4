// Zoomed display bitmaps: the bilinear reference and its faster variants,
// the traces they print, HDR sources, and the reuse of the bitmap on scroll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "rgbe_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Product table of a linear blend: T[a * 256 + f] = a * f / 255.
Bytes productTable() {
    Bytes t(65536);
    for (int a = 0; a < 256; ++a)
        for (int f = 0; f < 256; ++f) t[a * 256 + f] = static_cast<unsigned char>(a * f / 255);
    return t;
}

Bytes noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (auto &b : v) b = static_cast<unsigned char>(rng());
    return v;
}

// Smooth test image (blurred noise would do; a sum of ramps is enough).
Bytes smoothImage(int w, int h) {
    Bytes img(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = img.data() + (static_cast<size_t>(y) * w + x) * 3;
            p[0] = static_cast<unsigned char>((3 * x + y) % 256);
            p[1] = static_cast<unsigned char>((x * y) % 256);
            p[2] = static_cast<unsigned char>(255 - (2 * y) % 256);
        }
    return img;
}

template <typename F>
std::string stdoutOf(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(DisplayBitmapScaled, ReferenceBilinear) {
    // 2 x 2 image, values 0 and 100 across, 0 and 200 down (first sample);
    // zoom 2 into a 5 x 5 view: 4 x 4 covered.
    const Bytes img = {0, 0, 0, 100, 0, 0, 200, 0, 0, 100, 0, 0};
    Bytes bm(15 * 5, 0);
    EXPECT_EQ(copyScaledBitmapFromBufferUnOptimized(5, 5, 2, 2, 0, 0, 2.0f, 15, 6, bm.data(), img.data()), 1);
    // Row 0: columns at 0, 0.5, 1, 1.5 -> 0, 50, 100, 100 (the last column
    // stands in for the missing neighbour).
    const int row0[4] = {0, 50, 100, 100};
    // Row 1 (y 0.5): halfway to row 1, whose values are 200 and 100.
    const int row1[4] = {100, 100, 100, 100};
    for (int u = 0; u < 4; ++u) {
        EXPECT_EQ(bm[u * 3], row0[u]) << u;
        EXPECT_EQ(bm[15 + u * 3], row1[u]) << u;
        EXPECT_EQ(bm[45 + u * 3], u == 0 ? 200 : (u == 1 ? 150 : 100)) << u;  // row 3 at y 1.5: the last row
    }
    for (int v = 0; v < 5; ++v) EXPECT_EQ(bm[v * 15 + 12], DISPLAY_BACKGROUND) << "uncovered column";
    for (int u = 0; u < 15; ++u) EXPECT_EQ(bm[60 + u], DISPLAY_BACKGROUND) << "uncovered row";
}

TEST(DisplayBitmapScaled, VariantsFollowTheReference) {
    const int w = 37, h = 29;
    const Bytes img = smoothImage(w, h);
    const Bytes t = productTable();
    for (float zoom : {0.37f, 0.5f, 1.6f, 2.0f, 3.3f}) {
        for (int offset : {0, 7}) {
            const int vw = 50, vh = 40, bm = 3 * vw;
            Bytes ref(static_cast<size_t>(bm) * vh);
            copyScaledBitmapFromBufferUnOptimized(vw, vh, w, h, offset, offset, zoom, bm, 3 * w, ref.data(),
                                                  img.data());
            struct Variant {
                const char *name;
                int tolerance;
                Bytes out;
            } variants[] = {{"slightly", 1, {}}, {"test", 5, {}}, {"test2", 3, {}}, {"8bits", 3, {}}};
            for (auto &v : variants) v.out.assign(ref.size(), 0);
            copyScaledBitmapFromBufferSlightlyOptimized(vw, vh, w, h, offset, offset, zoom, bm, 3 * w,
                                                        variants[0].out.data(), img.data());
            copyScaledBitmapFromBufferTest(vw, vh, w, h, offset, offset, zoom, bm, 3 * w, variants[1].out.data(),
                                           img.data());
            copyScaledBitmapFromBufferTest2(vw, vh, w, h, offset, offset, zoom, bm, 3 * w, variants[2].out.data(),
                                            img.data(), t.data());
            stdoutOf([&] {
                copyScaledBitmapFromBuffer8bits(vw, vh, w, h, offset, offset, zoom, bm, 3 * w, 3,
                                                variants[3].out.data(), img.data(), t.data());
            });
            for (const auto &v : variants)
                for (size_t k = 0; k < ref.size(); ++k)
                    ASSERT_NEAR(v.out[k], ref[k], v.tolerance) << v.name << " zoom " << zoom << " byte " << k;
        }
    }
}

TEST(DisplayBitmapScaled, SixteenBitGreyAndTraces) {
    const Bytes t = productTable();
    // 16-bit image: the high bytes as an 8-bit image would give.
    const int w = 9, h = 7;
    const Bytes lo = smoothImage(w, h);
    std::vector<unsigned short> hi(lo.size());
    for (size_t k = 0; k < lo.size(); ++k) hi[k] = static_cast<unsigned short>(lo[k] << 8 | 0x5A);
    Bytes a(30 * 12), b(30 * 12);
    const std::string said8 = stdoutOf([&] {
        copyScaledBitmapFromBuffer(10, 12, w, h, 1, 2, 1.5f, 30, 3 * w, 3, 8, a.data(), lo.data(), t.data());
    });
    const std::string said16 = stdoutOf([&] {
        copyScaledBitmapFromBuffer(10, 12, w, h, 1, 2, 1.5f, 30, 3 * w, 3, 16, b.data(), hi.data(), t.data());
    });
    EXPECT_EQ(a, b);
    EXPECT_EQ(said8, "bm=30,bf=27,spp=3\n");
    EXPECT_EQ(said16, "");

    // Grey images: the grey value in all three bytes.
    const Bytes grey = {10, 20, 30, 40};
    Bytes g(9 * 2);
    stdoutOf(
            [&] { copyScaledBitmapFromBuffer8bits(3, 2, 2, 2, 0, 0, 1.5f, 9, 2, 1, g.data(), grey.data(), t.data()); });
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(g[p * 3], g[p * 3 + 1]);
        EXPECT_EQ(g[p * 3], g[p * 3 + 2]);
    }
    EXPECT_EQ(g[0], 10);
}

TEST(DisplayBitmapScaled, HdrNeighboursGoThroughTheExposureRule) {
    std::vector<float> table(256);
    exp_lut_old(table.data());
    const Bytes t = productTable();
    // Two pixels: (64, 128, 255) at E = 136 and black (E = 0). At zoom 2 the
    // middle column blends the first with black.
    Bytes rgbe = {64, 0, 128, 0, 255, 0, 136, 0};
    Bytes bm(12 * 1);
    copyScaledBitmapFromBufferHdr(4, 1, 2, 1, 0, 0, 2.0f, 0.0f, 12, bm.data(), rgbe.data(), table.data(), t.data());
    EXPECT_EQ(bm[0], 255);  // B
    EXPECT_EQ(bm[1], 128);  // G
    EXPECT_EQ(bm[2], 64);   // R
    EXPECT_NEAR(bm[3], 127, 1);
    EXPECT_NEAR(bm[4], 64, 1);
    EXPECT_NEAR(bm[5], 32, 1);
    EXPECT_EQ(bm[6], 0);
    EXPECT_EQ(bm[9], 0);
}

TEST(DisplayBitmapScaled, ScrollReusesWhatStaysVisible) {
    const int w = 120, h = 90, vw = 40, vh = 30, bm = 3 * vw + 2;
    const float zoom = 1.5f;
    const Bytes t = productTable();
    const Bytes img = noise(static_cast<size_t>(w) * h * 3, 5);
    // A second image: what a re-rendered pixel would show instead.
    const Bytes other = noise(static_cast<size_t>(w) * h * 3, 6);
    const auto render = [&](const Bytes &src, int x, int y) {
        Bytes out(static_cast<size_t>(bm) * vh, 0);
        stdoutOf([&] {
            copyScaledBitmapFromBufferOptimized(vw, vh, w, h, bm, 3 * w, zoom, 0, 3, 8, -999, -999, x, y, out.data(),
                                                src.data(), t.data(), nullptr, nullptr, 0, "");
        });
        return out;
    };
    const Bytes start = render(img, 30, 40);

    struct Case {
        int dx, dy;
        int keptRows, keptCols;  // of the old rendering, at the new place
    } cases[] = {
            {0, 10, 20, 40},  // down by 10: only the 10 bottom rows are new
            {0, -7, 23, 40},  // up by 7: the 7 top rows
            {12, 0, 30, 28},  // right by 12: the 12 right columns
            {-5, 0, 30, 35},  // left by 5
            {0, 30, 0, 0},    // by the view height: everything new
            {3, 4, 0, 0},     // diagonal: everything new
    };
    for (const Case &c : cases) {
        Bytes bitmap = start;
        stdoutOf([&] {
            copyScaledBitmapFromBufferOptimized(vw, vh, w, h, bm, 3 * w, zoom, 0, 3, 8, 30, 40, 30 + c.dx, 40 + c.dy,
                                                bitmap.data(), other.data(), t.data(), nullptr, nullptr, 0, "");
        });
        const Bytes fromImg = render(img, 30 + c.dx, 40 + c.dy);
        const Bytes fromOther = render(other, 30 + c.dx, 40 + c.dy);
        for (int v = 0; v < vh; ++v) {
            for (int u = 0; u < vw; ++u) {
                const bool kept = c.keptRows > 0 &&
                                  (c.dy > 0   ? v < c.keptRows
                                   : c.dy < 0 ? v >= vh - c.keptRows
                                              : true) &&
                                  (c.dx > 0   ? u < c.keptCols
                                   : c.dx < 0 ? u >= vw - c.keptCols
                                              : true);
                const Bytes &expect = kept ? fromImg : fromOther;
                ASSERT_EQ(0, std::memcmp(bitmap.data() + v * bm + u * 3, expect.data() + v * bm + u * 3, 3))
                        << c.dx << "," << c.dy << " at " << u << "," << v << (kept ? " kept" : " new");
            }
        }
    }
}

TEST(DisplayBitmapScaled, ZoomOneIsTheUnscaledCopy) {
    const int w = 20, h = 10;
    const Bytes img = noise(static_cast<size_t>(w) * h * 3, 9);
    Bytes a(3 * 8 * 6), b(3 * 8 * 6);
    copyScaledBitmapFromBufferOptimized(8, 6, w, h, 24, 3 * w, 1.0f, 0, 3, 8, 0, 0, 5, 3, a.data(), img.data(), nullptr,
                                        nullptr, nullptr, 0, "");
    copyBitmapParts(8, 6, w, h, 5, 3, 24, 3 * w, 3, 8, b.data(), img.data());
    EXPECT_EQ(a, b);
}
