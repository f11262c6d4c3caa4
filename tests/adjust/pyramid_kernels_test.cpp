// Pyramid reduce and expand kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/adjust_library.h"

namespace {

// Reduces a single-channel 16-bit level of w x h holding one impulse.
std::vector<int16_t> reduceImpulse(int w, int h, int y, int x, int wrap, int16_t value = 9600) {
    // The buffer holds the fine level followed by the half-size one, whose sides are rounded up.
    // The reduction reads from offset 0 and writes at w * h; the returned copy is the coarse part
    // alone.
    const int w2 = (w + 1) / 2, h2 = (h + 1) / 2;
    std::vector<int16_t> buf(static_cast<size_t>(w * h + w2 * h2), 0);
    buf[static_cast<size_t>(y * w + x)] = value;
    bm_short_downsample(w, h, w2, h2, 1, wrap, 0, w * h, buf.data());
    return std::vector<int16_t>(buf.begin() + w * h, buf.end());
}

TEST(ShortDownsample, ImpulseResponseInTheInterior) {
    const int w = 12, h = 12, w2 = 6;
    // Output (2, 3) is centred on input (4, 6). The centre weighs 4/16, giving 2400; an input
    // between two centres weighs 2/16 in each, one between four centres 1/16. The value 9600
    // divides by 16, so no rounding interferes.
    auto out = reduceImpulse(w, h, 4, 6, 0);
    EXPECT_EQ(out[2 * w2 + 3], 2400);
    out = reduceImpulse(w, h, 5, 6, 0);
    EXPECT_EQ(out[2 * w2 + 3], 1200);
    EXPECT_EQ(out[3 * w2 + 3], 1200);
    out = reduceImpulse(w, h, 5, 7, 0);
    for (int idx : {2 * w2 + 3, 2 * w2 + 4, 3 * w2 + 3, 3 * w2 + 4}) EXPECT_EQ(out[idx], 600);
    int sum = 0;
    for (int16_t v : out) sum += v;
    // An interior impulse hands on a quarter of its value wherever it lies, since the coarse grid
    // has a quarter of the samples; uneven weights would brighten or darken fine patterns.
    EXPECT_EQ(sum, 2400);
}

TEST(ShortDownsample, ClampedCornerAndWrappedBorderRow) {
    // Clamping repeats the corner sample for its missing left, upper and diagonal neighbours, so
    // it weighs 4 + 2 + 2 + 1 = 9 of 16: 9600 * 9 / 16 = 5400.
    EXPECT_EQ(reduceImpulse(12, 12, 0, 0, 0)[0], 5400);
    const int w2 = 6;
    // With wrap the border row leaves out the missing row above, and the weights are out of 12:
    // 9600 * 2 / 12 = 1600 and 9600 / 12 = 800. The centre yields 3196 rather than 3200, and that
    // exact value is pinned.
    EXPECT_EQ(reduceImpulse(12, 12, 0, 6, 1)[3], 3196);
    EXPECT_EQ(reduceImpulse(12, 12, 0, 5, 1)[3], 1600);
    EXPECT_EQ(reduceImpulse(12, 12, 0, 7, 1)[3], 1600);
    EXPECT_EQ(reduceImpulse(12, 12, 1, 6, 1)[3], 1600);
    EXPECT_EQ(reduceImpulse(12, 12, 1, 5, 1)[3], 800);
    // An interior row with wrap uses the plain kernel.
    EXPECT_EQ(reduceImpulse(12, 12, 4, 6, 1)[2 * w2 + 3], 2400);
}

TEST(ShortDownsample, WrapReadsTheOppositeColumn) {
    // Odd width: last output column (centre 10) reads column 0 on its right.
    auto out = reduceImpulse(11, 8, 4, 0, 1);
    EXPECT_EQ(out[2 * 6 + 5], 1200);  // right neighbour of centre (4, 10)
    EXPECT_EQ(out[2 * 6 + 0], 2400);
    // Even width: the last output column (centre 10) does not read column 0,
    // while output column 0 reads column 11 as its left neighbour.
    out = reduceImpulse(12, 8, 4, 0, 1);
    EXPECT_EQ(out[2 * 6 + 5], 0);
    // Column 11 lies between centre 10 and, across the seam, centre 0, so both outputs take it at
    // the edge weight of 2/16.
    out = reduceImpulse(12, 8, 4, 11, 1);
    EXPECT_EQ(out[2 * 6 + 0], 1200);
    EXPECT_EQ(out[2 * 6 + 5], 1200);
    // Without wrap the last column is its own right neighbour.
    out = reduceImpulse(11, 8, 4, 0, 0);
    EXPECT_EQ(out[2 * 6 + 5], 0);
}

TEST(ShortDownsample, SizesAndResults) {
    struct Case {
        int side, half, result;
    };
    // The result is the side halved and rounded down, not the number of rows written: side 7 gives
    // 3 although 4 rows are filled.
    for (Case c : {Case{7, 4, 3}, Case{6, 3, 3}, Case{2, 1, 1}, Case{3, 2, 1}, Case{9, 5, 4}}) {
        std::vector<int16_t> buf(static_cast<size_t>(c.side * c.side + c.half * c.half) + 1, 1000);
        buf.back() = -7;  // sentinel past the destination
        EXPECT_EQ(bm_short_downsample(c.side, c.side, c.half, c.half, 1, 0, 0, c.side * c.side, buf.data()), c.result);
        for (int i = 0; i < c.half * c.half; ++i) EXPECT_EQ(buf[static_cast<size_t>(c.side * c.side + i)], 1000);
        EXPECT_EQ(buf.back(), -7);
    }
}

TEST(UcharDownsample, RoundsToNearestWithHalvesDown) {
    // Centre (2, 2) of a 6x6 level with two edge neighbours and two corners
    // at 255 and a third corner d: S = 4M + 2E + D = 2550 + d.
    auto run = [](int d) {
        std::vector<uint8_t> buf(36 + 9, 0);
        // These are the centre, the edges above and to the left, and the two upper corners; the
        // lower left corner takes d.
        for (int idx : {2 * 6 + 2, 1 * 6 + 2, 2 * 6 + 1, 1 * 6 + 1, 1 * 6 + 3}) buf[static_cast<size_t>(idx)] = 255;
        buf[3 * 6 + 1] = static_cast<uint8_t>(d);
        bm_uchar_downsample(6, 6, 3, 3, 1, 0, 0, 36, buf.data());
        return static_cast<int>(buf[36 + 1 * 3 + 1]);
    };
    EXPECT_EQ(run(18), 160);   // 2568 / 16 = 160.5 rounds down
    EXPECT_EQ(run(19), 161);   // 2569
    EXPECT_EQ(run(100), 166);  // 165.625
    // Flat 8-bit level stays flat, including wrapped border rows.
    std::vector<uint8_t> flat(49 + 16, 200);
    // Height 7 has a border row at the top and another at the bottom, where centre 6 has no row
    // below; a weight sum short of one would give 199 there.
    bm_uchar_downsample(7, 7, 4, 4, 1, 1, 0, 49, flat.data());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(flat[static_cast<size_t>(49 + i)], 200) << i;
}

TEST(ShortExpand, OneByOneFillsTwoByTwo) {
    const int16_t coarse[3] = {100, -200, 300};
    int16_t out[12];
    // A 1 x 1 level has no second pixel to blend with, so the missing neighbours fall back to the
    // same one. Three different samples show that channels are not mixed.
    EXPECT_EQ(bm_short_upsample(2, 2, 1, 1, 3, 0, coarse, out), 2);
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[p * 3 + c], coarse[c]);
}

TEST(ShortExpand, InterpolatesAndWraps) {
    const int16_t coarse[4] = {10, 21, -3, 40};  // 2x2
    int16_t out[16];
    bm_short_upsample(4, 4, 2, 2, 1, 0, coarse, out);
    // Even positions copy a coarse sample, odd ones average two, and positions odd in both
    // directions average four: (10 + 21 - 3 + 40) >> 2 = 17. The last column and row repeat their
    // own sample for lack of a neighbour.
    const int16_t expected[16] = {10, 15, 21, 21, 3, 17, 30, 30, -3, 18, 40, 40, -3, 18, 40, 40};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    bm_short_upsample(4, 4, 2, 2, 1, 1, coarse, out);
    EXPECT_EQ(out[3], (21 + 10) >> 1);
    EXPECT_EQ(out[7], (21 + 10 + 40 - 3) >> 2);  // diagonal: first pixel of next row
    EXPECT_EQ(out[4], (10 - 3) >> 1);            // rounds toward minus infinity when negative
    EXPECT_EQ(out[5], (10 + 21 - 3 + 40) >> 2);
}

TEST(ShortExpand, DiffThenUpsampleRestores) {
    std::mt19937 rng(3);
    const int w = 9, h = 7, w2 = 5, h2 = 4;
    for (int spp : {1, 3}) {
        for (int wrap : {0, 1}) {
            std::vector<int16_t> coarse(static_cast<size_t>(w2 * h2 * spp)), fine(static_cast<size_t>(w * h * spp));
            // The full 16-bit range makes differences overflow. With fine 30000 and upsampled
            // -30000, the difference 60000 is stored as -5536; adding -30000 gives -35536, which
            // the cast below turns back into 30000.
            for (auto &v : coarse) v = static_cast<int16_t>(rng() % 65536 - 32768);
            for (auto &v : fine) v = static_cast<int16_t>(rng() % 65536 - 32768);
            auto orig = fine;
            std::vector<int16_t> up(fine.size());
            EXPECT_EQ(bm_short_diff(w, h, w2, h2, spp, wrap, coarse.data(), fine.data()), h);
            EXPECT_EQ(bm_short_upsample(w, h, w2, h2, spp, wrap, coarse.data(), up.data()), h);
            for (size_t i = 0; i < fine.size(); ++i) EXPECT_EQ(static_cast<int16_t>(fine[i] + up[i]), orig[i]);

            std::vector<uint8_t> c8(coarse.size()), f8(fine.size()), u8(fine.size());
            for (size_t i = 0; i < c8.size(); ++i) c8[i] = static_cast<uint8_t>(rng());
            for (size_t i = 0; i < f8.size(); ++i) f8[i] = static_cast<uint8_t>(rng());
            auto o8 = f8;
            EXPECT_EQ(bm_uchar_diff(w, h, w2, h2, spp, wrap, c8.data(), f8.data()), h);
            EXPECT_EQ(bm_uchar_upsample(w, h, w2, h2, spp, wrap, c8.data(), u8.data()), h);
            for (size_t i = 0; i < f8.size(); ++i) EXPECT_EQ(static_cast<uint8_t>(f8[i] + u8[i]), o8[i]);
        }
    }
}

TEST(ShortExpand, RejectsOtherSampleCounts) {
    int16_t coarse[4] = {1, 2, 3, 4}, fine[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    uint8_t c8[4] = {1, 2, 3, 4}, f8[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    // Sample counts 2 and 4 are refused with -1 and no write. A height of 0 with a valid count is
    // not an error: the last call returns 0 rows.
    EXPECT_EQ(bm_short_diff(2, 2, 1, 1, 2, 0, coarse, fine), -1);
    EXPECT_EQ(bm_short_upsample(2, 2, 1, 1, 4, 0, coarse, fine), -1);
    EXPECT_EQ(bm_uchar_diff(2, 2, 1, 1, 2, 0, c8, f8), -1);
    EXPECT_EQ(bm_uchar_upsample(2, 2, 1, 1, 2, 0, c8, f8), -1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(fine[i], 5);
        EXPECT_EQ(f8[i], 5);
    }
    EXPECT_EQ(bm_short_diff(2, 0, 1, 1, 1, 0, coarse, fine), 0);
}

// The row pieces give the whole steps' bytes: rows in any grouping, and
// single rows from source rows held anywhere.
TEST(PyramidRows, PiecesMatchTheWholeStep) {
    std::mt19937 rng(3);
    for (int wrap : {0, 1})
        for (int spp : {1, 3})
            for (int W : {5, 8, 13}) {
                // These widths with H = W + 4 give both odd and even sizes; only an odd height has
                // a last centre row without a row below it.
                const int H = W + 4, w2 = (W + 1) / 2, h2 = (H + 1) / 2;
                const size_t level = static_cast<size_t>(W) * H * spp, half = static_cast<size_t>(w2) * h2 * spp;
                std::vector<int16_t> s(level + half);
                std::vector<uint8_t> u(level + half);
                for (size_t i = 0; i < level; ++i) {
                    s[i] = static_cast<int16_t>(rng() % 32768);
                    u[i] = static_cast<uint8_t>(rng() % 256);
                }
                std::vector<int16_t> s2(s);
                std::vector<uint8_t> u2(u);
                bm_short_downsample(W, H, w2, h2, spp, wrap, 0, static_cast<int64_t>(level), s.data());
                bm_uchar_downsample(W, H, w2, h2, spp, wrap, 0, static_cast<int64_t>(level), u.data());
                for (int y0 = 0; y0 < h2; y0 += 2) {
                    // With an odd h2, such as 5 for H = 9, the last group is a single row.
                    const int y1 = std::min(h2, y0 + 2);
                    bm_short_downsample_rows(W, H, w2, spp, wrap, 0, static_cast<int64_t>(level), s2.data(), y0, y1);
                    bm_uchar_downsample_rows(W, H, w2, spp, wrap, 0, static_cast<int64_t>(level), u2.data(), y0, y1);
                }
                EXPECT_EQ(s, s2) << W << " " << spp << " " << wrap;
                EXPECT_EQ(u, u2) << W << " " << spp << " " << wrap;
                // One row from three rows copied elsewhere.
                const size_t row = static_cast<size_t>(W) * spp;
                for (int y = 0; y < h2; ++y) {
                    const int cy = 2 * y;
                    // At the top there is no row above, so row 0 is passed in its place; dy below
                    // does the same for the last row of an odd height. The caller does this
                    // clamping by choosing which rows to hand over.
                    std::vector<int16_t> up(s.begin() + (cy > 0 ? cy - 1 : cy) * row,
                                            s.begin() + (cy > 0 ? cy : cy + 1) * row);
                    std::vector<int16_t> mid(s.begin() + cy * row, s.begin() + (cy + 1) * row);
                    const int dy = cy + 1 < H ? cy + 1 : cy;
                    std::vector<int16_t> down(s.begin() + dy * row, s.begin() + (dy + 1) * row);
                    std::vector<int16_t> out(static_cast<size_t>(w2) * spp);
                    bm_short_downsample_row(W, H, w2, spp, wrap, y, up.data(), mid.data(), down.data(), out.data());
                    EXPECT_TRUE(std::equal(out.begin(), out.end(), s.begin() + static_cast<long>(level) +
                                                                       static_cast<long>(y) * w2 * spp))
                            << W << " row " << y;
                }
                // The expansion, row by row.
                std::vector<int16_t> whole(level), one(row);
                bm_short_upsample(W, H, w2, h2, spp, wrap, s.data() + level, whole.data());
                for (int y = 0; y < H; ++y) {
                    // The output row is reused, so a row that was not fully written would still
                    // hold samples of the previous one.
                    bm_short_upsample_row(W, w2, h2, spp, wrap, s.data() + level, y, one.data());
                    EXPECT_TRUE(std::equal(one.begin(), one.end(), whole.begin() + static_cast<long>(y * row)))
                            << W << " expanded row " << y;
                }
            }
}

}  // namespace
