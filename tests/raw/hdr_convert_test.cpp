// 16-bit RGB to RGBE (Radiance file and planar rows) and bilinear
// resampling at 8, 16 and 32 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raw/raw_library.h"
#include "scratch_dir.h"

using namespace vzraw;

namespace {

// Checks the RGBE writers and the resampler with images small enough to work out by hand. The RGBE
// tests write a file into a scratch directory, read it back and compare its pixels, either as
// bytes or as numbers through rgbe_value. The resampling tests compare output samples with the
// source positions they come from and check the returned row index. tif2hdr stores the four bytes
// of a pixel together, whereas tif2exrbuf and the 32-bit resampler keep four separate runs per
// row, so the index arithmetic differs.
float rgbe_value(const uint8_t *p, int c) {
    // 136 is the exponent bias 128 plus 8 mantissa bits, and the added half takes the middle of a
    // mantissa step. Bytes 128 and 129 give 128.5 / 128, about 1.004. Exponent 0 stands for zero.
    return p[3] ? std::ldexp(p[c] + 0.5f, p[3] - 136) : 0;
}

}  // namespace

TEST(Tif2hdr, HeaderPixelsAndNoBlackSamples) {
    vztest::ScratchDir dir;
    const std::string path = dir.file("out.hdr");
    const uint16_t px[2 * 3] = {0, 0, 0, 4096, 4096, 4096};
    ASSERT_EQ(tif2hdr(px, 2, 1, 3, 1, path.c_str()), 1);
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string head =
            "#?RADIANCE\n# Converted by Zudizozide Pro 2.2 from " + path + "\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n";
    // Two pixels of four bytes each follow the header directly, without run-length codes.
    ASSERT_EQ(all.size(), head.size() + 8);
    EXPECT_EQ(all.substr(0, head.size()), head);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(all.data() + head.size());
    // Zero samples take the value of 1: 1/4096 is 0.5 x 2^-11.
    EXPECT_EQ(p[0], 128);
    // The mantissa byte is 0.5 x 256 = 128 and the exponent byte is 128 - 11 = 117.
    EXPECT_EQ(p[3], 128 - 11);
    // Linear 4096 is 1.0: mantissa 0.5, exponent 1.
    EXPECT_EQ(p[4], 128);
    EXPECT_EQ(p[6], 128);
    EXPECT_EQ(p[7], 129);
    // An image without rows gives 0, and a file that cannot be created gives -1.
    EXPECT_EQ(tif2hdr(px, 2, 0, 3, 1, path.c_str()), 0);
    EXPECT_EQ(tif2hdr(px, 2, 1, 3, 1, dir.file("no/such/dir.hdr").c_str()), -1);
}

TEST(Tif2hdr, PlanarRowsDifferByTheGammaScale) {
    vztest::ScratchDir dir;
    // One grey sample per pixel, taken three times.
    const uint16_t px[4] = {1000, 20000, 40000, 65535};
    std::vector<uint8_t> planar(4 * 4 * 1);
    ASSERT_EQ(tif2exrbuf(px, 4, 1, 1, 0, planar.data()), 1);
    const std::string path = dir.file("g.hdr");
    ASSERT_EQ(tif2hdr(px, 4, 1, 1, 0, path.c_str()), 1);
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The pixels are the last 4 x 4 bytes, so the length of the header need not be known.
    const uint8_t *file = reinterpret_cast<const uint8_t *>(all.data() + all.size() - 16);
    for (int x = 0; x < 4; x++) {
        // In the planar row, all reds come first, then greens, blues and exponents, each run 4
        // bytes long.
        const uint8_t pl[4] = {planar[x], planar[4 + x], planar[8 + x], planar[12 + x]};
        EXPECT_EQ(pl[0], pl[1]);
        EXPECT_EQ(pl[1], pl[2]);
        // 16 is 65536 / 4096, the ratio of the two white levels, raised to the gamma 2.2: about
        // 446. The tolerance covers the rounding of two 8-bit mantissas.
        const double ratio = rgbe_value(file + 4 * x, 0) / rgbe_value(pl, 0);
        EXPECT_NEAR(ratio / std::pow(16.0, 2.2), 1.0, 0.02) << x;
    }
}

TEST(Downsample, SameSizeCopiesAndRepeatsTheLastColumnAndRow) {
    const int w = 5, h = 4, spp = 4;
    // The target is filled with 7, which is no multiple of 37, so an unwritten sample can be told
    // from a copied one.
    std::vector<uint16_t> src(size_t(w) * h * spp), dst(src.size(), 7);
    for (size_t i = 0; i < src.size(); i++) src[i] = uint16_t(i * 37);
    EXPECT_EQ(downsample(w, h, w * spp, w, h, w * spp, spp, 16, src.data(), dst.data()), h - 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 4; c++) {
                // With 5 columns, column 4 repeats column 3; with 4 rows, row 3 repeats row 2.
                const int sy = y == h - 1 ? h - 2 : y, sx = x == w - 1 ? w - 2 : x;
                const uint16_t got = dst[(size_t(y) * w + x) * spp + c];
                if (c == 3)
                    EXPECT_EQ(got, 7) << "a fourth sample is not written";
                else
                    EXPECT_EQ(got, src[(size_t(sy) * w + sx) * spp + c]) << y << "," << x << "," << c;
            }
}

TEST(Downsample, HalvesAtEightBitsAndRgbe) {
    const int sw = 8, sh = 6, dw = 4, dh = 3;
    std::vector<uint8_t> src(size_t(sw) * sh), dst(size_t(dw) * dh, 0);
    for (int y = 0; y < sh; y++)
        for (int x = 0; x < sw; x++) src[size_t(y) * sw + x] = uint8_t(10 * x + y);
    EXPECT_EQ(downsample(sw, sh, sw, dw, dh, dw, 1, 8, src.data(), dst.data()), dh - 1);
    // The scale is exactly 2 both ways, so output (1, 1) falls on source (2, 2), whose value is 10
    // x 2 + 2 = 22.
    EXPECT_EQ(dst[1 * dw + 1], src[2 * sw + 2]) << "whole source positions are copied";
    // RGBE: a flat field stays flat; exponent-0 pixels contribute nothing.
    std::vector<uint8_t> rgbe(size_t(sw) * sh * 4), out(size_t(dw) * dh * 4, 0);
    for (int y = 0; y < sh; y++)
        for (int x = 0; x < sw; x++) {
            uint8_t *row = rgbe.data() + size_t(y) * sw * 4;
            row[x] = 128;
            row[sw + x] = 64;
            row[2 * sw + x] = 200;
            row[3 * sw + x] = 130;
        }
    // The row lengths are passed as 0; at 32 bits the rows are still found, at four bytes per
    // pixel of width.
    EXPECT_EQ(downsample(sw, sh, 0, dw, dh, 0, 3, 32, rgbe.data(), out.data()), dh - 1);
    for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++) {
            const uint8_t *row = out.data() + size_t(y) * dw * 4;
            EXPECT_EQ(row[x], 128);
            EXPECT_EQ(row[3 * dw + x], 130);
        }
    EXPECT_EQ(downsample(sw, sh, sw, dw, 1, dw, 1, 8, src.data(), dst.data()), 0);
    // 12 is not one of the supported depths 8, 16 and 32, so the call returns 0.
    EXPECT_EQ(downsample(sw, sh, sw, dw, dh, dw, 1, 12, src.data(), dst.data()), 0);
}

TEST(Downsample, UpsamplingNeverReadsPastTheSource) {
    // A 2 x 2 source into 5 x 5: positions past the last source column and
    // row use the last ones.
    const uint16_t src[4] = {100, 200, 300, 400};
    std::vector<uint16_t> dst(25, 0);
    EXPECT_EQ(downsample(2, 2, 2, 5, 5, 5, 1, 16, src, dst.data()), 4);
    EXPECT_EQ(dst[0], 100);
    // One output step is 2 / 5 = 0.4 source steps, so index 3 lands at 1.2, beyond the last source
    // index 1. No blend of source samples can exceed 400.
    EXPECT_LE(dst[3 * 5 + 3], 400);
}
