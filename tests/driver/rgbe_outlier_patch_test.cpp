// Saturated and black markers of a strip-merged Radiance file become grey
// pixels of the whole image's extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/rgbe_outlier_patch.h"
#include "imageio/imageio.h"
#include "scratch_dir.h"

using vztest::ScratchDir;

namespace {

using Bytes = std::vector<unsigned char>;

struct Pixel {
    unsigned char r, g, b, e;
};

// One row of planar RGBE pixels.
Bytes planarRow(const std::vector<Pixel> &px) {
    const size_t w = px.size();
    Bytes row(4 * w);
    for (size_t x = 0; x < w; ++x) {
        row[x] = px[x].r;
        row[w + x] = px[x].g;
        row[2 * w + x] = px[x].b;
        row[3 * w + x] = px[x].e;
    }
    return row;
}

// Inverse of planarRow; w must be the width the row was built with.
Pixel pixelAt(const Bytes &row, size_t w, size_t x) {
    return {row[x], row[w + x], row[2 * w + x], row[3 * w + x]};
}

}  // namespace

TEST(RgbeOutlierPatch, ReplacesMarkersWithExtremes) {
    ScratchDir dir;
    const std::string path = dir.file("merged.hdr");
    // The exponent alone marks a pixel: 255 is saturated and 0 is black, whatever the mantissas.
    // Exponents 1 and 254 are the nearest values that must be left alone.
    const std::vector<Pixel> px = {
            {10, 20, 30, 255},  // saturated
            {5, 6, 7, 0},       // black with stray mantissas
            {200, 100, 50, 1},  // kept
            {1, 2, 3, 254},     // kept
            {0, 0, 0, 0},       // black
    };
    const Bytes row = planarRow(px);
    const size_t w = px.size();
    ASSERT_EQ(1, bm_io_rgbe_write(path.c_str(), static_cast<int>(w), 1, nullptr, nullptr, "", row.data()));

    struct Case {
        std::vector<float> mins, maxs;
        Pixel lo, hi;
    };
    // A component decodes to mantissa * 2^(e - 136), so 128 at exponent 129 is 1.0, 128 at 126 is
    // 0.125 and 128 at 132 is 8.
    const Case cases[] = {
            // One strip: its own extremes. 0.75 is mantissa 192 at exponent 128.
            {{0.75f}, {1.0f}, {192, 192, 192, 128}, {128, 128, 128, 129}},
            // Several strips: the smallest minimum and the largest maximum.
            {{0.5f, 0.75f, 0.125f}, {3.0f, 8.0f, 1.0f}, {128, 128, 128, 126}, {128, 128, 128, 132}},
    };
    for (const Case &c : cases) {
        Bytes out(row.size(), 0);
        EXPECT_EQ(1, replaceOutliersWithMinMax(static_cast<int>(c.mins.size()), c.mins.data(), c.maxs.data(),
                                               path.c_str(), static_cast<int>(w), 1, out.data()));
        const Pixel got[] = {pixelAt(out, w, 0), pixelAt(out, w, 1), pixelAt(out, w, 4)};
        // The saturated pixel 0 takes the maximum, the black pixels 1 and 4 the minimum.
        const Pixel want[] = {c.hi, c.lo, c.lo};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(want[k].r, got[k].r) << k;
            EXPECT_EQ(want[k].g, got[k].g) << k;
            EXPECT_EQ(want[k].b, got[k].b) << k;
            EXPECT_EQ(want[k].e, got[k].e) << k;
        }
        // The other pixels are exactly as read.
        for (size_t x : {2u, 3u}) {
            const Pixel p = pixelAt(out, w, x);
            EXPECT_EQ(px[x].r, p.r);
            EXPECT_EQ(px[x].e, p.e);
        }
    }
    // The grey pixels decode to the extremes themselves.
    for (float v : {1.0f, 0.75f, 3.0f, 0.1f, 1234.5f}) {
        Bytes out(row.size(), 0);
        // Passing v as both minimum and maximum lets one marker pixel stand for either.
        ASSERT_EQ(1, replaceOutliersWithMinMax(1, &v, &v, path.c_str(), static_cast<int>(w), 1, out.data()));
        const Pixel p = pixelAt(out, w, 0);
        // 136 is the exponent bias of 128 plus the eight bits of the mantissa.
        const double decoded = std::ldexp(p.r, p.e - 136);
        // The mantissa is cut off, not rounded, so the result may not exceed v. Being at least
        // 128, it loses less than one part in 128: 1234.5 becomes 154 * 8 = 1232.
        EXPECT_NEAR(v, decoded, v / 128.0) << v;
        EXPECT_LE(decoded, v) << v;
    }
}

TEST(RgbeOutlierPatch, ReaderFailures) {
    ScratchDir dir;
    // Five pixels of four bytes, filled with a pattern that shows whether a failed call wrote to
    // the buffer.
    Bytes out(20, 0x5A);
    const float lo = 0.5f, hi = 2.0f;
    // Capturing stderr keeps messages of the expected failure out of the test log; the text itself
    // is not checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, replaceOutliersWithMinMax(1, &lo, &hi, dir.file("none.hdr").c_str(), 5, 1, out.data()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Bytes(20, 0x5A), out);

    // A file of another size.
    const std::string path = dir.file("other.hdr");
    const Bytes row(4 * 6, 0);
    ASSERT_EQ(1, bm_io_rgbe_write(path.c_str(), 6, 1, nullptr, nullptr, "", row.data()));
    testing::internal::CaptureStderr();
    // The file is six pixels wide but five are asked for. Its 24-byte row would not fit the
    // 20-byte buffer, so the mismatch must be found before anything is copied.
    EXPECT_EQ(-200, replaceOutliersWithMinMax(1, &lo, &hi, path.c_str(), 5, 1, out.data()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Bytes(20, 0x5A), out);
}
