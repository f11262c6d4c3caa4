// 8-bit views of planar RGBE rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hdrmerge/hdrmerge_library.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "rgbe_fixture.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One factor for each value of the exponent byte: 128 gives 1/256, 130 gives 1/64 and 136 gives 1.
std::vector<float> table() {
    std::vector<float> t(256);
    exp_lut_old(t.data());  // 2^(E - 136)
    return t;
}

// One-row image of the given pixels (r, g, b, e).
Bytes row(const std::vector<std::vector<int>> &px) {
    const size_t w = px.size();
    Bytes img(4 * w);
    // The row is planar: all r bytes, then all g, b and e. With two pixels, the exponent of pixel
    // 1 is byte 3 * 2 + 1 = 7.
    for (size_t x = 0; x < w; ++x)
        for (int p = 0; p < 4; ++p) img[p * w + x] = static_cast<unsigned char>(px[x][p]);
    return img;
}

}  // namespace

TEST(HdrViews, ChannelCurve) {
    // (int) min(255, max(0, 256 * (k * table[E] * m)^g)), written B, G, R.
    const std::vector<float> t = table();
    struct Case {
        std::vector<int> px;  // r, g, b, e
        float scale, exponent;
        Bytes bgr;
    } cases[] = {
            {{10, 20, 30, 128}, 1.0f, 1.0f, {30, 20, 10}},      // 256 * m / 256
            {{16, 64, 255, 130}, 1.0f, 0.5f, {255, 255, 128}},  // sqrt of 1/4, 1, 255/64
            {{16, 64, 255, 130}, 0.25f, 0.5f, {255, 128, 64}},
            {{200, 200, 200, 0}, 1.0f, 1.0f, {0, 0, 0}},  // E = 0 is black
            {{0, 0, 0, 200}, 1.0f, 0.45f, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        const Bytes img = row({c.px});
        // The pixel takes 3 of the 5 row bytes; the 0xEE fill shows whether the function writes
        // past them.
        Bytes out(5, 0xEE);
        // The exponent is passed before the scale. In the third case 16 becomes 0.25 * 16 / 64 =
        // 1/16, its root is 1/4, and 256 times that is 64.
        EXPECT_EQ(generateOriginalFromHDR(1, 1, 5, 0, t.data(), img.data(), c.exponent, 0.0f, c.scale, out.data()), 1);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), c.bgr) << c.px[0] << " " << c.scale << " " << c.exponent;
        EXPECT_EQ(out[3], 0xEE);
    }
    Bytes out(6);
    // Two pixels need 6 bytes and the row length given is 5.
    EXPECT_EQ(generateOriginalFromHDR(2, 1, 5, 0, t.data(), row({{1, 1, 1, 1}, {1, 1, 1, 1}}).data(), 1, 0, 1,
                                      out.data()),
              -1)
            << "rows shorter than 3 * width bytes";
}

TEST(HdrViews, FixedCurvesAndRowLayouts) {
    const std::vector<float> t = table();
    const Bytes img = [] {
        Bytes b(4 * 2 * 2);
        const int px[4][4] = {{100, 50, 25, 136}, {255, 0, 0, 140}, {1, 2, 3, 120}, {0, 0, 0, 0}};
        // Planes repeat within each row, not over the whole image: row 1 starts at byte 8 and its
        // exponents at byte 14.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                for (int p = 0; p < 4; ++p) b[y * 8 + p * 2 + x] = static_cast<unsigned char>(px[y * 2 + x][p]);
        return b;
    }();
    const auto expect = [&](float k, float g, int m, int e) {
        // Exponent 0 means black and needs its own branch, as the table entry is tiny but not
        // zero.
        if (e == 0) return 0;
        const double v = 256.0 * std::pow(k * t[e] * m, g);
        return static_cast<int>(std::min(255.0, std::max(0.0, v)));
    };
    // applyGammaToHDR: k 0.6004653, g 0.45, rows of 3 * width bytes plus the pad.
    Bytes a(2 * (6 + 3), 0xEE);
    EXPECT_EQ(applyGammaToHDR(2, 2, t.data(), 3, img.data(), a.data()), 2);
    // Index 0 is blue, index 2 red. The tolerance of 1 is there because this curve is computed in
    // double and truncated, so a tiny difference can move the result to the next integer.
    EXPECT_NEAR(a[0], expect(0.6004653f, 0.45f, 25, 136), 1);
    EXPECT_NEAR(a[2], expect(0.6004653f, 0.45f, 100, 136), 1);
    EXPECT_EQ(a[6], 0xEE);
    // Row 1 starts at byte 9, which is 6 bytes of pixels plus 3 of padding.
    EXPECT_NEAR(a[9 + 2], expect(0.6004653f, 0.45f, 1, 120), 1);
    EXPECT_EQ(a[9 + 3], 0);
    // getTonemappedRep: k the exposure, g 1/2.2, packed rows.
    Bytes r(12, 0xEE);
    EXPECT_EQ(getTonemappedRep(2, 2, t.data(), img.data(), r.data(), 0.5f), 2);
    // Red of the second pixel: 0.5 * 16 * 255 = 2040, far above 1, so the result is clipped to
    // 255.
    EXPECT_NEAR(r[3 + 2], expect(0.5f, 0.45454544f, 255, 140), 1);
    EXPECT_NEAR(r[1], expect(0.5f, 0.45454544f, 50, 136), 1);
    EXPECT_EQ(r[6 + 3], 0);
}

TEST(HdrViewsRealFiles, ViewOfARealHdrImage) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string path = vztest::sharedTestData() + "/formats/vampyre/Tigers.hdr";
    int w = 0, h = 0;
    std::vector<uint8_t> img;
    ASSERT_TRUE(vztest::loadHdrFile(path, w, h, img)) << path;
    const std::vector<float> t = table();
    Bytes out(3 * static_cast<size_t>(w) * h);
    ASSERT_EQ(getTonemappedRep(w, h, t.data(), img.data(), out.data(), 1.0f), h);
    vztest::writePreviewPpm("view_Tigers", w, h, 3 * w, out.data(), true);
    // Against the curve evaluated per pixel (the function tabulates it).
    for (int y = 0; y < h; y += 17)
        for (int x = 0; x < w; x += 13) {
            const uint8_t *rowp = img.data() + 4 * static_cast<size_t>(w) * y;
            const int e = rowp[3 * w + x];
            for (int c = 0; c < 3; ++c) {
                // Output runs B, G, R while the planes run r, g, b, hence 2 - c.
                const int m = rowp[(2 - c) * w + x];
                // Kept in float, unlike the lambda above, because the comparison below is exact.
                const float v = e == 0 ? 0.0f : 256.0f * std::pow(1.0f * t[e] * static_cast<float>(m), 0.45454544f);
                const int expect = static_cast<int>(std::min(255.0f, std::max(0.0f, v)));
                ASSERT_EQ(out[(static_cast<size_t>(y) * w + x) * 3 + c], expect);
            }
        }
}
