// Bilinear resize, decimation, quarter turns and planar-RGBE decoding.
#include "adjust/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Shows that only the first dw - 1 columns and dh - 1 rows are interpolated, while the last column
// and row repeat their neighbour. At 4 to 2 that leaves pixel (0, 0) alone, which reads source
// value 1, and the other three copy it. The return value is the count of interpolated rows, dh - 1
// = 1.
TEST(BmDownsample, FourByFourToTwoByTwoCopiesTheAnchorRowAndColumn) {
    std::vector<uint8_t> src(16);
    // The ramp gives every source pixel its own value (1 to 151), so a result taken from any other
    // pixel would show.
    for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(10 * i + 1);
    std::vector<uint8_t> dst(4, 0);
    EXPECT_EQ(bm_downsample(4, 4, 4, 2, 2, 2, 1, 8, src.data(), dst.data()), 1);
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(BmDownsample, SixBySixToFourByFourMixesFourNeighbours) {
    std::vector<uint8_t> src(36);
    // The step is 6 / 4 = 1.5, so odd destination indices fall halfway between source pixels and
    // even ones land on a pixel. The ramp 40 * y + 4 * x tops out at 220 and fits a byte.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) src[y * 6 + x] = static_cast<uint8_t>(40 * y + 4 * x);
    std::vector<uint8_t> dst(16, 0);
    EXPECT_EQ(bm_downsample(6, 6, 6, 4, 4, 4, 1, 8, src.data(), dst.data()), 3);
    // (1, 1) sits at source (1.5, 1.5): mean of 44, 48, 84, 88.
    EXPECT_EQ(dst[1 * 4 + 1], 66);
    // (2, 2) sits at (3, 3) exactly.
    EXPECT_EQ(dst[2 * 4 + 2], 132);
    // Column 3 is a copy of column 2 in the three interpolated rows. Row 3 is then checked against
    // row 2 over its full width, including that copied column.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(dst[y * 4 + 3], dst[y * 4 + 2]);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[3 * 4 + x], dst[2 * 4 + x]);
}

TEST(BmDownsample, SixteenBitKeepsDepthUnlessTheMarkerAsksForBytes) {
    std::vector<uint16_t> src(4 * 4 * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(1000 + 500 * i);
    std::vector<uint16_t> wide(2 * 2 * 3, 0);
    // Strides count samples, not bytes: 12 is 4 pixels of 3 samples although each sample takes two
    // bytes.
    EXPECT_EQ(bm_downsample(4, 4, 12, 2, 2, 6, 3, 16, src.data(), wide.data()), 1);
    EXPECT_EQ(wide[0], 1000);
    EXPECT_EQ(wide[2], 2000);

    std::vector<uint8_t> narrow(2 * 2 * 3, 0);
    // With type 16, a first destination byte of 168 before the call asks for 8-bit output. The
    // result overwrites that byte, so the marker has to be set again before every call that wants
    // bytes.
    narrow[0] = 168;
    EXPECT_EQ(bm_downsample(4, 4, 12, 2, 2, 6, 3, 16, src.data(), narrow.data()), 1);
    // The narrowing keeps the high byte: 1000 >> 8 = 3 and 2000 >> 8 = 7.
    EXPECT_EQ(narrow[0], 1000 >> 8);
    EXPECT_EQ(narrow[2], 2000 >> 8);
    EXPECT_EQ(narrow[11], 2000 >> 8);  // copied last row and column
}

TEST(BmDownsample, FourSamplesKeepTheirChannelPositions) {
    // RGBA-like pixels: each channel keeps its own value after the resize.
    std::vector<uint8_t> src(4 * 4 * 4);
    // Four distinct constants make a swapped or skipped channel visible, the fourth sample
    // included, whichever source pixels are mixed.
    for (size_t i = 0; i < src.size(); i += 4) {
        src[i] = 10;
        src[i + 1] = 20;
        src[i + 2] = 30;
        src[i + 3] = 40;
    }
    // 4 to 2 lands on whole source pixels, so truncation loses nothing.
    std::vector<uint8_t> dst(2 * 2 * 4, 0);
    bm_downsample(4, 4, 16, 2, 2, 8, 4, 8, src.data(), dst.data());
    for (size_t i = 0; i < dst.size(); i += 4) {
        EXPECT_EQ(dst[i], 10);
        EXPECT_EQ(dst[i + 1], 20);
        EXPECT_EQ(dst[i + 2], 30);
        EXPECT_EQ(dst[i + 3], 40);
    }
}

// Planar RGBE row of n pixels, every pixel (r, g, b, e).
std::vector<uint8_t> planarRow(int n, uint8_t r, uint8_t g, uint8_t b, uint8_t e) {
    // A row takes 4 * n bytes with the planes one after another: n red bytes, then n green, n blue
    // and n exponent bytes. For n = 2 the exponent of pixel 1 is at index 3 * 2 + 1 = 7.
    std::vector<uint8_t> row(4 * n);
    for (int x = 0; x < n; ++x) {
        row[x] = r;
        row[n + x] = g;
        row[2 * n + x] = b;
        row[3 * n + x] = e;
    }
    return row;
}

TEST(BmDownsample, PlanarRgbe) {
    // Uniform (128, 64, 32) at exponent 129: a uniform image stays exact.
    std::vector<uint8_t> src;
    for (int y = 0; y < 4; ++y) {
        std::vector<uint8_t> row = planarRow(4, 128, 64, 32, 129);
        src.insert(src.end(), row.begin(), row.end());
    }
    // The fill of 7 occurs in neither expected result, so a byte the call failed to write would be
    // noticed.
    std::vector<uint8_t> dst(2 * 4 * 2, 7);
    // Both strides are passed as 0 for planar data. The rows are still found 16 source bytes and 8
    // destination bytes apart, four bytes per pixel.
    EXPECT_EQ(bm_downsample(4, 4, 0, 2, 2, 0, 3, 32, src.data(), dst.data()), 1);
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(std::vector<uint8_t>(dst.begin() + y * 8, dst.begin() + y * 8 + 8), planarRow(2, 128, 64, 32, 129));

    // Neighbours all with exponent 0 give four zero bytes.
    std::vector<uint8_t> black;
    for (int y = 0; y < 4; ++y) {
        // The mantissas are deliberately not zero: exponent byte 0 means black whatever they hold,
        // and they must not leak into the output.
        std::vector<uint8_t> row = planarRow(4, 200, 100, 50, 0);
        black.insert(black.end(), row.begin(), row.end());
    }
    // The buffer still holds the previous result, so it is refilled before the second call.
    std::fill(dst.begin(), dst.end(), 7);
    bm_downsample(4, 4, 0, 2, 2, 0, 3, 32, black.data(), dst.data());
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0));
}

TEST(BmDownsample, FloatsToFloatsAndToPlanarRgbe) {
    std::vector<float> src(4 * 4 * 3);
    for (size_t i = 0; i < src.size(); i += 3) {
        src[i] = 1.0f;
        src[i + 1] = 0.5f;
        src[i + 2] = 0.25f;
    }
    std::vector<float> f(2 * 2 * 3, 0);
    // Type 3232 reads floats and writes floats, and type 323 below reads floats and writes planar
    // RGBE. Constant channels survive interpolation exactly, so plain equality is enough.
    EXPECT_EQ(bm_downsample(4, 4, 12, 2, 2, 6, 3, 3232, src.data(), f.data()), 1);
    EXPECT_EQ(f[3], 1.0f);
    // Index 11 is the blue sample of the last pixel, which comes from the copied row and column.
    EXPECT_EQ(f[11], 0.25f);

    std::vector<uint8_t> rgbe(2 * 2 * 4, 0);
    EXPECT_EQ(bm_downsample(4, 4, 12, 2, 2, 0, 3, 323, src.data(), rgbe.data()), 1);
    // 1.0 = 0.5 * 2^1: mantissas 128, 64, 32 at exponent byte 129.
    EXPECT_EQ(std::vector<uint8_t>(rgbe.begin(), rgbe.begin() + 8), planarRow(2, 128, 64, 32, 129));
}

TEST(BmDownsample, OddTypesAndDegenerateSizes) {
    std::vector<uint8_t> src(16, 9), dst(16, 0);
    // Type 12 is not supported: the call returns 0 and leaves the destination as it was. The
    // return value alone does not tell this apart from a one-row destination, which also returns
    // 0.
    EXPECT_EQ(bm_downsample(4, 4, 4, 2, 2, 2, 1, 12, src.data(), dst.data()), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0));
    // A single destination row is still filled from the top source row.
    EXPECT_EQ(bm_downsample(4, 4, 4, 2, 1, 2, 1, 8, src.data(), dst.data()), 0);
    EXPECT_EQ(dst[0], 9);
    EXPECT_EQ(dst[1], 9);
    // Enlarging stays inside the source.
    std::vector<uint8_t> one = {50, 60};
    std::vector<uint8_t> big(4 * 4, 0);
    // Going from 2 to 4 columns steps by 0.5, so column 2 lands on source column 1, the last one,
    // where no right-hand neighbour exists. The single source row likewise has nothing below it
    // for the fractional rows 0.25 and 0.5.
    EXPECT_EQ(bm_downsample(2, 1, 2, 4, 4, 4, 1, 8, one.data(), big.data()), 3);
    EXPECT_EQ(big[0], 50);
    EXPECT_EQ(big[2], 60);
    EXPECT_EQ(big[15], 60);
}

TEST(BmDownsample, EveryTypeGivesTheSameBytesForAnyWorkerCount) {
    // Large enough for the destination rows to be shared out.
    const int sw = 900, sh = 700, dw = 610, dh = 430;
    // Sixteen bytes per pixel is more than any byte or 16-bit case below reads, so one buffer
    // serves them all.
    std::vector<uint8_t> bytes(static_cast<size_t>(sw) * sh * 4 * 4);
    uint32_t seed = 99;
    for (uint8_t &b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator modulo 2^32 repeat after short
        // periods.
        b = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<float> floats(static_cast<size_t>(sw) * sh * 3);
    // The floats are computed from the bytes, not reinterpreted from them, so they are finite and
    // positive (0.01 to about 94.4) and no NaN can upset the comparison.
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(bytes[i]) * 0.37f + 0.01f;
    struct Case {
        int type, spp, srcStride, dstStride;
        size_t dstBytes;
        const void *src;
        uint8_t first;  // the destination's first byte before the call
    };
    const Case cases[] = {
            {8, 3, sw * 3, dw * 3, size_t(dw) * dh * 3, bytes.data(), 0},
            {16, 3, sw * 3, dw * 3, size_t(dw) * dh * 6, bytes.data(), 0},
            {16, 3, sw * 3, dw * 3, size_t(dw) * dh * 6, bytes.data(), 168},
            {3232, 3, sw * 3, dw * 3, size_t(dw) * dh * 12, floats.data(), 0},
            {32, 4, sw * 4, dw * 4, size_t(dw) * dh * 4, bytes.data(), 0},
            {323, 3, sw * 3, dw * 4, size_t(dw) * dh * 4, floats.data(), 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> one(c.dstBytes, 0), many(c.dstBytes, 0);
        // The marker case depends on this byte, so both buffers must start alike.
        one[0] = many[0] = c.first;
        // The reference run leaves the worker count at its default, and each explicit count must
        // return the same value and the same bytes.
        const int r1 = bm_downsample(sw, sh, c.srcStride, dw, dh, c.dstStride, c.spp, c.type, c.src, one.data());
        for (int workers : {2, 5, 8}) {
            // Clearing removes the previous worker count's result, which would otherwise hide rows
            // that a later run failed to write.
            std::fill(many.begin(), many.end(), 0);
            many[0] = c.first;
            EXPECT_EQ(r1, bm_downsample(sw, sh, c.srcStride, dw, dh, c.dstStride, c.spp, c.type, c.src, many.data(),
                                        workers));
            EXPECT_TRUE(one == many) << "type " << c.type << " marker " << int(c.first) << " workers " << workers;
        }
    }
}

TEST(Rgbe2Float, DecodesWithTable) {
    std::vector<float> table(256);
    // The bias of 136 is 128 for the exponent plus 8 for mantissas read as integers out of 256.
    // Exponent byte 137 gives a factor of 2.
    for (int e = 0; e < 256; ++e) table[e] = std::ldexp(1.0f, e - 136);
    // A planar row of two pixels: pixel 0 is all zero and pixel 1 is (128, 64, 32) at exponent
    // 137. The offsets 2, 4 and 6 passed below are where the green, blue and exponent planes
    // begin.
    const std::vector<uint8_t> row = {0, 128, 0, 64, 0, 32, 0, 137};
    float rgb[3] = {-1, -1, -1};
    rgbe2float(row.data(), table.data(), 2, 4, 6, 1, rgb);
    // 128 * 2 = 256, and likewise 64 and 32 double to 128 and 64.
    EXPECT_EQ(rgb[0], 256.0f);
    EXPECT_EQ(rgb[1], 128.0f);
    EXPECT_EQ(rgb[2], 64.0f);
    rgbe2float(row.data(), table.data(), 2, 4, 6, 0, rgb);
    EXPECT_EQ(rgb[0], 0.0f);
}

TEST(DownsampleDecimate, BytesSixteenBitsAndBitPlanes) {
    std::vector<uint8_t> src(4 * 4 * 3);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) src[i * 3 + c] = static_cast<uint8_t>(i * 10 + c);
    std::vector<uint8_t> dst(2 * 2 * 3, 0);
    // Decimation picks every second pixel and row without mixing. The return value is the number
    // of rows written, here 2, unlike bm_downsample, which returns one less.
    EXPECT_EQ(downsample_decimate(4, 4, 2, 2, 3, 3, 8, 0, 0, 0, src.data(), dst.data()), 2);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[3], 20);       // source (2, 0)
    EXPECT_EQ(dst[6 + 4], 101);  // source (2, 2) green

    std::vector<uint16_t> wide = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
    std::vector<uint8_t> narrow(2, 0);
    // 16-bit input is narrowed to its high bytes: pixels 0 and 2 are taken, giving 0x12 and 0x9A.
    EXPECT_EQ(downsample_decimate(4, 1, 2, 1, 1, 1, 16, 0, 0, 0, wide.data(), narrow.data()), 1);
    EXPECT_EQ(narrow, (std::vector<uint8_t>{0x12, 0x9A}));

    // 4 x 4 plane with only pixel (2, 2) set, decimated to 2 x 2: bit 3.
    std::vector<uint8_t> bits(2, 0);
    // Bits run from the most significant down, and rows follow each other without padding. Pixel
    // (2, 2) is bit 10, so byte 1, mask 0x80 >> 2 = 0x20.
    bits[(2 * 4 + 2) >> 3] = static_cast<uint8_t>(0x80 >> ((2 * 4 + 2) & 7));
    std::vector<uint8_t> out(1, 0);
    EXPECT_EQ(downsample_decimate(4, 4, 2, 2, 1, 1, 1, 0, 0, 0, bits.data(), out.data()), 2);
    // The set pixel becomes (1, 1), bit 1 * 2 + 1 = 3 of the output: 0x80 >> 3 = 0x10. Both output
    // rows share this one byte.
    EXPECT_EQ(out[0], 0x10);

    // An unsupported depth gives -1, whereas an empty destination is no error and gives 0 rows.
    EXPECT_EQ(downsample_decimate(4, 4, 2, 2, 1, 1, 32, 0, 0, 0, bits.data(), out.data()), -1);
    EXPECT_EQ(downsample_decimate(4, 4, 2, 0, 1, 1, 8, 0, 0, 0, bits.data(), out.data()), 0);
}

TEST(BmRotate, QuarterTurnsOfTwoPixels) {
    const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};  // A = (1,2,3), B = (4,5,6), one row
    std::vector<uint8_t> d(6, 0);
    // The return value is the source width, which is the number of destination rows after a
    // quarter turn.
    EXPECT_EQ(bm_rotate(90, 2, 1, 3, 8, src.data(), d.data()), 2);
    EXPECT_EQ(d, src);  // A above B
    EXPECT_EQ(bm_rotate(270, 2, 1, 3, 8, src.data(), d.data()), 2);
    EXPECT_EQ(d, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(bm_rotate(-90, 2, 1, 3, 8, src.data(), d.data()), 2);
    EXPECT_EQ(d, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(bm_rotate(90, 0, 1, 3, 8, src.data(), d.data()), 0);

    // 2 x 2 planar RGBE, angle 90: destination row 0 = column 0 bottom-up.
    const std::vector<uint8_t> p = {1, 2, 11, 12, 21, 22, 31, 32,   // row 0: pixels a b
                                    3, 4, 13, 14, 23, 24, 33, 34};  // row 1: pixels c d
    std::vector<uint8_t> q(16, 0);
    bm_rotate(90, 2, 2, 3, 32, p.data(), q.data());
    EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 8), (std::vector<uint8_t>{3, 1, 13, 11, 23, 21, 33, 31}));
}

// Sample v of a deterministic pseudo-random fill.
uint32_t turnFill(uint32_t v) {
    // Unsigned arithmetic wraps by definition. The shift then folds higher bits into the low ones,
    // since the callers keep only the low 8 or 16 bits.
    v = v * 2654435761u + 12345u;
    return v ^ (v >> 13);
}

// Source pixel (column, row) that destination pixel (k, i) of a quarter turn
// shows: 90 clockwise, 270 and -90 counter-clockwise, any other angle the
// first row's pixel i.
void turnSource(int angle, size_t w, size_t h, size_t i, size_t k, size_t *drow, size_t *sx, size_t *sy) {
    // Here i is a source column and k a position within a destination row, which is h pixels long.
    // For 5 x 3 with i = 1, k = 0, angle 90 gives destination row 1 from source (1, 2), and 270
    // gives destination row 3 from source (1, 0).
    if (angle == 90) {
        *drow = i, *sx = i, *sy = h - 1 - k;
    } else if (angle == 270 || angle == -90) {
        *drow = w - 1 - i, *sx = i, *sy = k;
    } else {
        *drow = i, *sx = i, *sy = 0;
    }
}

// Compares bm_rotate with a pixel-by-pixel reference built from turnSource. The whole buffer is
// compared, so samples the turn must leave alone are checked as well as those it moves.
template <typename T>
void checkBmRotate(int type, int w, int h, int spp, int angle) {
    SCOPED_TRACE(::testing::Message() << "type " << type << " " << w << "x" << h << " spp " << spp << " angle "
                                      << angle);
    const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h), S = static_cast<size_t>(spp);
    std::vector<T> src(W * H * S);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<T>(turnFill(static_cast<uint32_t>(i)));
    std::vector<T> expected(W * H * S);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<T>(turnFill(static_cast<uint32_t>(i) + 555u));
    // The copy has to be taken before the reference is filled in. Otherwise the destination would
    // already hold the answer and a call that did nothing would pass.
    std::vector<T> dst = expected;
    // The samples a turn moves are the first, the middle and the last. With 4 samples these are 0,
    // 1 and 3, so sample 2 keeps its old fill; with 1 or 2 samples some indices coincide, which
    // only repeats an assignment.
    const size_t chans[3] = {0, (S - 1) / 2, S - 1};
    for (size_t i = 0; i < W; ++i)
        for (size_t k = 0; k < H; ++k) {
            size_t drow, sx, sy;
            turnSource(angle, W, H, i, k, &drow, &sx, &sy);
            for (size_t c : chans) expected[(drow * H + k) * S + c] = src[(sy * W + sx) * S + c];
        }
    EXPECT_EQ(bm_rotate(angle, w, h, spp, type, src.data(), dst.data()), w);
    EXPECT_EQ(dst, expected);
}

TEST(BmRotate, MatchesPixelReferenceOnOddSizes) {
    // Single-row, single-column and odd sizes exercise the ends of any loop that works in blocks.
    const struct { int w, h; } sizes[] = {{5, 3}, {1, 7}, {7, 1}, {3, 3}};
    for (const auto &s : sizes)
        for (int angle : {90, 270, -90, 0, 180}) {
            for (int spp = 1; spp <= 4; ++spp) {
                checkBmRotate<uint8_t>(8, s.w, s.h, spp, angle);
                checkBmRotate<uint16_t>(16, s.w, s.h, spp, angle);
            }
            // Planar RGBE rows: all four planes move.
            SCOPED_TRACE(::testing::Message() << "planar " << s.w << "x" << s.h << " angle " << angle);
            const size_t W = static_cast<size_t>(s.w), H = static_cast<size_t>(s.h);
            std::vector<uint8_t> src(4 * W * H), expected(4 * W * H);
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(turnFill(static_cast<uint32_t>(i)));
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<uint8_t>(turnFill(static_cast<uint32_t>(i) + 3u));
            std::vector<uint8_t> dst = expected;
            for (size_t i = 0; i < W; ++i)
                for (size_t k = 0; k < H; ++k) {
                    size_t drow, sx, sy;
                    turnSource(angle, W, H, i, k, &drow, &sx, &sy);
                    // Source planes are W bytes long and destination planes H bytes, because the
                    // turn swaps the sides. Both kinds of row hold four planes.
                    for (size_t p = 0; p < 4; ++p) expected[drow * 4 * H + p * H + k] = src[sy * 4 * W + p * W + sx];
                }
            // The sample count is passed as 0, and all four planes must still move.
            EXPECT_EQ(bm_rotate(angle, s.w, s.h, 0, 32, src.data(), dst.data()), s.w);
            EXPECT_EQ(dst, expected);
        }
}

}  // namespace
