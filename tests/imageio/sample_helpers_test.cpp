// Pixel helpers and quarter-turn rotations.
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

TEST(SampleHelpers, RoundingAndLimits) {
    // A tie goes down here, so 2.5 gives 2 while 2.51 gives 3. For negatives, -2.7 gives -2 and
    // not the nearer -3, and NaN gives 0.
    EXPECT_EQ(arrondi(2.51f), 3);
    EXPECT_EQ(arrondi(2.5f), 2);
    EXPECT_EQ(arrondi(2.49f), 2);
    EXPECT_EQ(arrondi(-2.7f), -2);
    EXPECT_EQ(arrondi(NAN), 0);

    EXPECT_EQ(plafond(3, -4), -4);
    // The float is cut, not rounded, so 9.9 gives 9. NaN yields the limit itself, and -1e20, which
    // no int can hold, ends at INT32_MIN instead of an undefined conversion.
    EXPECT_EQ(coupeh(10, 9.9f), 9);
    EXPECT_EQ(coupeh(10, 10.0f), 10);
    EXPECT_EQ(coupeh(10, NAN), 10);
    EXPECT_EQ(coupeh(10, -1e20f), INT32_MIN);

    EXPECT_EQ(lim8(256), 255);
    EXPECT_EQ(lim8(-1), 0);
    EXPECT_EQ(lim8int(77), 77);
    EXPECT_EQ(lim16(70000), 65535);
    EXPECT_EQ(lim16(-5), 0);
    EXPECT_EQ(lim16(1234), 1234);

    // The pairs cover both clamps, zero, NaN (which must give 0) and the cut of the fraction:
    // 254.99 stays 254 and is not rounded up to 255.
    struct F {
        float in;
        int out;
    };
    for (const F &c : {F{255.0f, 255}, F{300.0f, 255}, F{-1.0f, 0}, F{0.0f, 0}, F{NAN, 0}, F{254.99f, 254}})
        EXPECT_EQ(lim8f(c.in), c.out) << c.in;
}

TEST(SampleHelpers, BigEndianReaders) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Thirteen bytes are 4 + 8 + 1. The first four give 0x12345678, the next eight are -2 in two's
    // complement, and the last 0x01 is left alone for the short read.
    const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x01};
    std::fwrite(bytes, 1, sizeof bytes, f);
    std::rewind(f);
    EXPECT_EQ(fget4m(f), 0x12345678);
    EXPECT_EQ(fget8m(f), -2);
    // One byte left: the missing ones read as zero.
    EXPECT_EQ(fget4m(f), 0x01000000);
    std::fclose(f);
}

TEST(SampleHelpers, ExponentTable) {
    std::vector<float> t(256);
    // The call fills all 256 entries, and entry i holds 2^(i - 136). So entry 136 is 1, entry 128
    // is 2^-8 = 1/256 and entry 255 is 2^119.
    EXPECT_EQ(exp_lut_old(t.data()), 256);
    EXPECT_EQ(t[136], 1.0f);
    EXPECT_EQ(t[128], 1.0f / 256.0f);
    EXPECT_EQ(t[255], std::ldexp(1.0f, 119));
    EXPECT_GT(t[0], 0.0f);  // 2^-136 is a subnormal float, not zero
}

TEST(SampleHelpers, SixteenToEightBits) {
    // The samples are little-endian, 0x1234 and 0x5678. The conversion works in place and keeps
    // the second byte of each pair, packing the results at the front of the buffer.
    unsigned char buf[] = {0x34, 0x12, 0x78, 0x56};
    EXPECT_EQ(from16to8(0, 1, 0, 4, buf), 1);
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x56);

    const unsigned char src[] = {1, 10, 2, 20, 3, 30, 4, 40};
    unsigned char dst[4] = {0, 0, 0, 0};
    // Two rows of four bytes hold two samples each, so four packed bytes come out and the return
    // value is the row count, 2. An empty row range gives 0.
    EXPECT_EQ(from16to8copy(0, 2, 0, 4, src, dst), 2);
    EXPECT_EQ(std::vector<unsigned char>(dst, dst + 4), (std::vector<unsigned char>{10, 20, 30, 40}));
    EXPECT_EQ(from16to8copy(0, 0, 0, 4, src, dst), 0);

    // An odd row length never reads past rows * rowBytes.
    const unsigned char odd[3] = {1, 9, 2};
    // Three bytes hold one whole pair, so one output byte is written. The preset 7 in the second
    // place shows that the unpaired byte 2 produced nothing.
    unsigned char out[2] = {7, 7};
    EXPECT_EQ(from16to8copy(0, 1, 0, 3, odd, out), 1);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[1], 7);
}

TEST(RotLdr, ThreeByTwoRgb) {
    // Pixel (x, y) has samples {10x + y, 100 + x, 200 + y}.
    const int w = 3, h = 2, spp = 3;
    std::vector<unsigned char> src(w * h * spp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = &src[(y * w + x) * spp];
            // With x up to 2 and y up to 1 the first sample runs from 0 to 21 and differs for each
            // pixel, so it tells where a pixel came from.
            p[0] = static_cast<unsigned char>(10 * x + y);
            p[1] = static_cast<unsigned char>(100 + x);
            p[2] = static_cast<unsigned char>(200 + y);
        }
    // The turned image is h pixels wide, so its rows are h pixels apart and not w.
    auto at = [&](const std::vector<unsigned char> &d, int row, int col) { return d[(row * h + col) * spp]; };

    std::vector<unsigned char> d90(w * h * spp, 0);
    // Both strides count samples: 9 per source row and 6 per destination row. The return value is
    // the number of destination rows, which is the source width.
    EXPECT_EQ(rot_ldr(90, 8, w, h, w * spp, spp, h * spp, src.data(), d90.data()), w);
    // A turn by 90 sends source (x, y) to row x, column h - 1 - y, so (0, 0) lands in row 0,
    // column 1.
    EXPECT_EQ(at(d90, 0, 1), 0);   // source (0, 0)
    EXPECT_EQ(at(d90, 2, 0), 21);  // source (2, 1)
    EXPECT_EQ(d90[(2 * h + 0) * spp + 2], 201);

    std::vector<unsigned char> d270(w * h * spp, 0);
    EXPECT_EQ(rot_ldr(270, 8, w, h, w * spp, spp, h * spp, src.data(), d270.data()), w);
    // A turn by 270 sends source (x, y) to row w - 1 - x, column y, so (0, 0) lands in row 2,
    // column 0.
    EXPECT_EQ(at(d270, 2, 0), 0);  // source (0, 0)
    EXPECT_EQ(at(d270, 0, 1), 21);

    EXPECT_EQ(rot_ldr(90, 8, 0, h, 0, spp, 0, src.data(), d90.data()), 0);
}

TEST(RotLdr, SixteenBitKeepsTheFourthSample) {
    const int w = 2, h = 1, spp = 4;
    // With a height of 1 the turn by 90 keeps the pixel order, so the one difference from a plain
    // copy is the fourth sample, left at 999.
    std::vector<uint16_t> src = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint16_t> dst(8, 999);
    rot_ldr(90, 16, w, h, w * spp, spp, h * spp, src.data(), dst.data());
    EXPECT_EQ(dst, (std::vector<uint16_t>{1, 2, 3, 999, 5, 6, 7, 999}));
    // Unsupported depth copies nothing.
    std::vector<uint16_t> untouched(8, 999);
    rot_ldr(90, 12, w, h, w * spp, spp, h * spp, src.data(), untouched.data());
    EXPECT_EQ(untouched, std::vector<uint16_t>(8, 999));
}

TEST(RotHdr, OneColumnAndPlanes) {
    // Width 1, height 3: rows of four planes of one byte.
    const unsigned char src[] = {1, 11, 21, 31, 2, 12, 22, 32, 3, 13, 23, 33};
    // The result is one row with four planes of three bytes. At 90 degrees the bottom source row
    // comes first (3, 2, 1), at 270 the top one (1, 2, 3).
    unsigned char d90[12], d270[12];
    EXPECT_EQ(rot_hdr(90, 1, 3, src, d90), 1);
    EXPECT_EQ(std::vector<unsigned char>(d90, d90 + 12),
              (std::vector<unsigned char>{3, 2, 1, 13, 12, 11, 23, 22, 21, 33, 32, 31}));
    rot_hdr(270, 1, 3, src, d270);
    EXPECT_EQ(std::vector<unsigned char>(d270, d270 + 12),
              (std::vector<unsigned char>{1, 2, 3, 11, 12, 13, 21, 22, 23, 31, 32, 33}));
}

TEST(RotHdr, MatchesInterleavedRotation) {
    // A 3 x 2 planar image and the same pixels interleaved rotate alike.
    const int w = 3, h = 2;
    std::vector<unsigned char> planar(4 * w * h), inter(4 * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                // 10 * x + y stays at or below 21, under the step of 40 between planes, and the
                // largest value is 141. No two samples are equal, so a misplaced one shows.
                const unsigned char v = static_cast<unsigned char>(40 * c + 10 * x + y);
                planar[y * 4 * w + c * w + x] = v;
                inter[(y * w + x) * 4 + c] = v;
            }
    for (int angle : {90, 270}) {
        std::vector<unsigned char> p(4 * w * h), i(4 * w * h, 0);
        rot_hdr(angle, w, h, planar.data(), p.data());
        rot_ldr(angle, 8, w, h, 4 * w, 4, 4 * h, inter.data(), i.data());
        for (int row = 0; row < w; ++row)
            for (int col = 0; col < h; ++col)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(p[row * 4 * h + c * h + col], i[(row * h + col) * 4 + c]) << angle;
    }
}

// Sample v of a deterministic pseudo-random fill.
uint32_t fillValue(uint32_t v) {
    v = v * 2654435761u + 12345u;
    // The low byte of the product alone would repeat every 256 values. Folding higher bits in
    // breaks that period, which matters when T is eight bits wide.
    return v ^ (v >> 13);
}

// Quarter turns of interleaved images against a pixel-by-pixel reference,
// over odd sizes, padded rows, every sample count and both depths; angles
// other than 90 and 270 leave the destination as it was. Samples that the
// turn does not write (row padding, a fourth sample) keep the destination's
// fill.
template <typename T>
void checkRotLdr(int bits, int w, int h, int spp, int angle) {
    SCOPED_TRACE(::testing::Message() << bits << "-bit " << w << "x" << h << " spp " << spp << " angle " << angle);
    // The two paddings differ, so a mixed-up stride shows. At 5 x 3 with three samples the source
    // rows take 17 samples and the destination rows 10.
    const int srcRow = w * spp + 2, dstRow = h * spp + 1;
    std::vector<T> src(static_cast<size_t>(srcRow) * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<T>(fillValue(static_cast<uint32_t>(i)));
    std::vector<T> expected(static_cast<size_t>(dstRow) * w);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<T>(fillValue(static_cast<uint32_t>(i) + 7777u));
    // This copy must be taken before the reference loop changes expected. Comparing the whole
    // buffers then also catches writes to places the turn should leave alone.
    std::vector<T> dst = expected;
    const int copied = spp == 1 ? 1 : (spp < 3 ? spp : 3);
    if (angle == 90 || angle == 270)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // At 5 x 3, source pixel (4, 0) goes to row 4, column 2 for 90 degrees and to row
                // 0, column 0 for 270.
                const int row = angle == 90 ? x : w - 1 - x;
                const int col = angle == 90 ? h - 1 - y : y;
                for (int c = 0; c < copied; ++c)
                    expected[static_cast<size_t>(row) * dstRow + col * spp + c] =
                            src[static_cast<size_t>(y) * srcRow + x * spp + c];
            }
    // The width is returned for angles that copy nothing as well.
    EXPECT_EQ(rot_ldr(angle, bits, w, h, srcRow, spp, dstRow, src.data(), dst.data()), w);
    EXPECT_EQ(dst, expected);
}

TEST(RotLdr, MatchesPixelReferenceOnOddSizes) {
    const struct { int w, h; } sizes[] = {{5, 3}, {1, 7}, {7, 1}, {3, 3}};
    for (const auto &s : sizes)
        for (int spp = 1; spp <= 4; ++spp)
            for (int angle : {90, 270, 0, 180, -90}) {
                // T must match the bits argument, since the buffers are allocated as T while the
                // strides count samples at both depths.
                checkRotLdr<uint8_t>(8, s.w, s.h, spp, angle);
                checkRotLdr<uint16_t>(16, s.w, s.h, spp, angle);
            }
}

// Quarter turns of planar RGBE rows against a pixel-by-pixel reference.
TEST(RotHdr, MatchesPixelReferenceOnOddSizes) {
    const struct { int w, h; } sizes[] = {{5, 3}, {1, 7}, {7, 1}, {3, 3}};
    for (const auto &s : sizes)
        for (int angle : {90, 270, 0, 180, -90}) {
            SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " angle " << angle);
            const size_t w = static_cast<size_t>(s.w), h = static_cast<size_t>(s.h);
            std::vector<unsigned char> src(4 * w * h), expected(4 * w * h);
            for (size_t i = 0; i < src.size(); ++i)
                src[i] = static_cast<unsigned char>(fillValue(static_cast<uint32_t>(i)));
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<unsigned char>(fillValue(static_cast<uint32_t>(i) + 99u));
            std::vector<unsigned char> dst = expected;
            if (angle == 90 || angle == 270)
                for (size_t y = 0; y < h; ++y)
                    for (size_t x = 0; x < w; ++x) {
                        const size_t row = angle == 90 ? x : w - 1 - x;
                        const size_t col = angle == 90 ? h - 1 - y : y;
                        // Planes are w bytes apart in a source row and h bytes apart in a turned
                        // one. All four are copied, unlike the fourth sample of an interleaved
                        // image.
                        for (size_t p = 0; p < 4; ++p) expected[row * 4 * h + p * h + col] = src[y * 4 * w + p * w + x];
                    }
            EXPECT_EQ(rot_hdr(angle, s.w, s.h, src.data(), dst.data()), s.w);
            EXPECT_EQ(dst, expected);
        }
}

}  // namespace
