// Row copies with depth conversion and channel swapping, row widening, and
// the move of a crop into a bracket slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hdrmerge/hdrmerge_library.h"

namespace {
using Bytes = std::vector<unsigned char>;
using Words = std::vector<unsigned short>;
}  // namespace

TEST(RowConversion, CopiesAndWidening) {
    const Bytes src = {1, 2, 3, 9, 4, 5, 6, 9};
    Bytes dst(10, 0);
    EXPECT_EQ(copyImageRows(2, 3, 4, 5, src.data(), dst.data()), 2);
    EXPECT_EQ(dst, (Bytes{1, 2, 3, 0, 0, 4, 5, 6, 0, 0}));

    // Packed rows of 3 pixels of 16 bits widened to 5 pixels in place; the
    // gaps are zeroed.
    Bytes buf(3 * 10, 0xEE);
    for (int k = 0; k < 18; ++k) buf[k] = static_cast<unsigned char>(k + 1);
    EXPECT_EQ(fillRowStride(0, 3, 0, 16, 3, 5, buf.data(), buf.data()), 3);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 10; ++k) EXPECT_EQ(buf[r * 10 + k], k < 6 ? r * 6 + k + 1 : 0) << r << " " << k;
    // Equal lengths: copied as they are, 1.
    Bytes same(6, 0);
    EXPECT_EQ(fillRowStride(0, 2, 0, 8, 3, 3, src.data(), same.data()), 1);
    EXPECT_EQ(same, (Bytes{1, 2, 3, 9, 4, 5}));
    EXPECT_EQ(fillRowStride(0, 2, 0, 8, 3, 2, src.data(), same.data()), -1);

    // 16-bit samples to high bytes: srcStride in samples, dstStride in bytes.
    const Words w16 = {0x1234, 0x5678, 0xFFFF, 0x0100, 0xABCD, 0x0000};
    Bytes hi(8, 0);
    EXPECT_EQ(generateOriginalFrom16Bit(1, 2, 3, 4, 3, w16.data(), hi.data()), 2);
    EXPECT_EQ(hi, (Bytes{0x12, 0x56, 0xFF, 0, 0x01, 0xAB, 0x00, 0}));
}

TEST(RowConversion, DepthConversionAndSwap) {
    const Bytes p8 = {10, 20, 30, 40, 50, 60};
    const Words p16 = {1000, 2000, 3000, 0x1234, 0xFFFF, 0x0080};
    // 8 -> 16 shifts left by 8, 16 -> 8 keeps the high byte.
    Words up(6, 0);
    EXPECT_EQ(copyAndConvertImageRowsAndBps(1, 2, 3, 3, 3, 8, 16, p8.data(), up.data()), 2);
    EXPECT_EQ(up, (Words{10 << 8, 20 << 8, 30 << 8, 40 << 8, 50 << 8, 60 << 8}));
    Bytes down(6, 0);
    EXPECT_EQ(copyAndConvertImageRowsAndBps(1, 2, 3, 3, 3, 16, 8, p16.data(), down.data()), 2);
    EXPECT_EQ(down, (Bytes{3, 7, 11, 0x12, 0xFF, 0x00}));
    // Equal 16-bit depths copy whole samples (strides in samples) and return 0.
    Words copy(8, 7);
    EXPECT_EQ(copyAndConvertImageRowsAndBps(1, 2, 3, 4, 3, 16, 16, p16.data(), copy.data()), 0);
    EXPECT_EQ(copy, (Words{1000, 2000, 3000, 7, 0x1234, 0xFFFF, 0x0080, 7}));
    EXPECT_EQ(copyAndConvertImageRowsAndBps(1, 2, 3, 3, 3, 12, 8, p16.data(), down.data()), -1);

    // Swap: a 16-bit pixel (1000, 2000, 3000) becomes (3000, 2000, 1000).
    Words sw(6, 0);
    EXPECT_EQ(copyAndConvertImageRows(1, 2, 3, 3, 3, 16, 1, p16.data(), sw.data()), 2);
    EXPECT_EQ(sw, (Words{3000, 2000, 1000, 0x0080, 0xFFFF, 0x1234}));
    Bytes sw8(6, 0);
    EXPECT_EQ(copyAndConvertImageRowsBpsAndSwap(2, 1, 6, 6, 3, 16, 8, 1, p16.data(), sw8.data()), 1);
    EXPECT_EQ(sw8, (Bytes{11, 7, 3, 0x00, 0xFF, 0x12}));
    Words sw16(6, 0);
    EXPECT_EQ(copyAndConvertImageRowsBpsAndSwap(2, 1, 6, 6, 3, 8, 16, 1, p8.data(), sw16.data()), 1);
    EXPECT_EQ(sw16, (Words{30 << 8, 20 << 8, 10 << 8, 60 << 8, 50 << 8, 40 << 8}));

    // Refused without writing.
    struct Bad {
        int spp, src, dst, swap;
    } bad[] = {{4, 8, 8, 1}, {3, 32, 32, 1}, {3, 12, 8, 0}, {3, 8, 12, 0}, {3, 12, 12, 0}};
    for (const Bad &b : bad) {
        Bytes out(24, 0xEE);
        EXPECT_EQ(copyAndConvertImageRowsBpsAndSwap(1, 1, 4, 4, b.spp, b.src, b.dst, b.swap, p8.data(), out.data()),
                  -1);
        EXPECT_EQ(out, Bytes(24, 0xEE));
    }
    // Equal 32-bit depths without swap: whole samples.
    const std::vector<float> f = {1.5f, 2.5f, 3.5f, 4.5f};
    std::vector<float> g(4, 0.0f);
    EXPECT_EQ(copyAndConvertImageRows(1, 2, 2, 2, 1, 32, 0, f.data(), g.data()), 2);
    EXPECT_EQ(g, f);
}

TEST(RowConversion, CropIntoABracketSlot) {
    // 16-bit RGB source 4 pixels wide; copy 2 x 2 pixels starting at pixel 1
    // of row 0 into slot 1 as 8-bit.
    Words src(4 * 3 * 3);
    for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<unsigned short>((k + 1) << 8);
    Bytes dst(2 * 2 * 2 * 3, 0xEE);
    EXPECT_EQ(cropAndMoveImage(src.data(), dst.data(), 2, 2, 4, 0, 3, 1, 16, 8, 3, 3), 0);
    const Bytes expect = {4, 5, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21};
    EXPECT_EQ(Bytes(dst.begin() + 12, dst.end()), expect);
    EXPECT_EQ(dst[11], 0xEE) << "slot 0 untouched";
    // As 16-bit samples when the destination is not 8-bit.
    Words dst16(2 * 2 * 3, 0);
    cropAndMoveImage(src.data(), dst16.data(), 2, 2, 4, 0, 3, 0, 16, 16, 3, 3);
    EXPECT_EQ(dst16[0], 4 << 8);
    EXPECT_EQ(dst16[6], 16 << 8);
    // Grey destination: sample 0 of each pixel; grey source: one sample to all three.
    Bytes grey(4, 0);
    const Bytes rgb8 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    cropAndMoveImage(rgb8.data(), grey.data(), 2, 2, 2, 0, 0, 0, 8, 8, 3, 1);
    EXPECT_EQ(grey, (Bytes{1, 4, 7, 10}));
    Bytes three(6, 0);
    const Bytes g8 = {50, 60};
    cropAndMoveImage(g8.data(), three.data(), 2, 1, 2, 0, 0, 0, 8, 8, 1, 3);
    EXPECT_EQ(three, (Bytes{50, 50, 50, 60, 60, 60}));
    // Planar RGBE rows: the first width pixels of each row, all four planes,
    // from a * slot * srcWidth bytes in.
    Bytes rgbe(2 * 4 * 3);
    for (size_t k = 0; k < rgbe.size(); ++k) rgbe[k] = static_cast<unsigned char>(k);
    Bytes out(2 * 4 * 2, 0xEE);
    cropAndMoveImage(rgbe.data(), out.data(), 2, 1, 3, 4, 0, 1, 32, 32, 3, 3);
    EXPECT_EQ(out, (Bytes{12, 13, 15, 16, 18, 19, 21, 22, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    // A width past the source row: the missing pixels are zero.
    Bytes wide(4 * 4, 0xEE);
    cropAndMoveImage(rgbe.data(), wide.data(), 4, 1, 3, 0, 0, 0, 32, 32, 3, 3);
    EXPECT_EQ(wide, (Bytes{0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0}));
}
