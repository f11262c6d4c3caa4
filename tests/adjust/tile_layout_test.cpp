#include <gtest/gtest.h>

#include "adjust/adjust.h"
#include "adjust/adjust_library.h"
#include "adjust/tile_layout.h"

TEST(DenoiseTileInfo, LayoutsOfTheTiledPasses) {
    struct Case {
        int w, h, tile, threads, margin, overlap;
        int nx, ny, tw, th, bufW, bufH, pw, ph;
    } cases[] = {
            // Smaller than two tiles: one tile, the whole padded image.
            {1000, 700, 512, 4, 8, 32, 1, 1, 512, 512, 1016, 716, 1016, 716},
            // 6000 wide, 4 threads: 11 tiles leave 368 columns (over a quarter
            // tile), so there are 12 tiles of 501; the buffer holds a tile
            // and both overlaps.
            {6000, 100, 512, 4, 8, 32, 12, 1, 501, 116, 565, 116, 6016, 116},
            // One thread keeps the leftover in the last tile: 3952 columns
            // plus overlap and margin.
            {6000, 100, 2048, 1, 8, 32, 2, 1, 2048, 116, 3992, 116, 6016, 116},
            // The smoothing's layout: no margin, the radius as overlap.
            {700, 520, 256, 8, 0, 12, 3, 2, 233, 256, 257, 280, 700, 520},
    };
    for (const Case &c : cases) {
        int nx, ny, tw, th, bw, bh, pw, ph;
        getDenoiseTileInfo(c.w, c.h, c.tile, c.threads, c.margin, c.overlap, &nx, &ny, &tw, &th, &bw, &bh, &pw, &ph);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " tile " << c.tile);
        EXPECT_EQ(nx, c.nx);
        EXPECT_EQ(ny, c.ny);
        EXPECT_EQ(tw, c.tw);
        EXPECT_EQ(th, c.th);
        EXPECT_EQ(bw, c.bufW);
        EXPECT_EQ(bh, c.bufH);
        EXPECT_EQ(pw, c.pw);
        EXPECT_EQ(ph, c.ph);
        // Every tile, the last one with the leftover included, fits the buffer.
        EXPECT_GE(bw, pw - (nx - 1) * tw);
        EXPECT_GE(bh, ph - (ny - 1) * th);
    }
}

TEST(DenoiseTileInfo, DegenerateSizesGiveOneTile) {
    int nx, ny, tw, th, bw, bh, pw, ph;
    getDenoiseTileInfo(0, 5, 0, 4, 0, 3, &nx, &ny, &tw, &th, &bw, &bh, &pw, &ph);
    EXPECT_EQ(nx, 1);
    EXPECT_EQ(ny, 1);
    EXPECT_GE(tw, 1);
}

TEST(DenoiseTileInfo, PyramidLengthAndWorkMemory) {
    EXPECT_EQ(len_pyram(0, 7, 5), 35);
    // 7x5, 4x3, 2x2, 1x1.
    EXPECT_EQ(len_pyram(3, 7, 5), 35 + 12 + 4 + 1);
    EXPECT_EQ(len_pyram(1, 1, 1), 2);
    EXPECT_EQ(len_pyram(3, 100000, 100000), -1);

    // One tile: the padded image itself, for every thread.
    const int64_t pw = 1016, ph = 716;
    EXPECT_EQ(mem4denoise(1000, 700, 512, 4), 24 * (len_pyram(3, pw, ph) + pw * ph) * 4);
    // 6000 wide with 4 threads: tiles of 501 plus two overlaps.
    int nx, ny, tw, th, bw, bh, pww, phh;
    getDenoiseTileInfo(6000, 4000, 512, 4, 8, 32, &nx, &ny, &tw, &th, &bw, &bh, &pww, &phh);
    EXPECT_EQ(bw, 565);
    EXPECT_EQ(mem4denoise(6000, 4000, 512, 4), 24 * (len_pyram(3, bw, bh) + static_cast<int64_t>(bw) * bh) * 4);
    // Thread counts are limited to 1..32, tiles below 64 taken as 64.
    EXPECT_EQ(mem4denoise(1000, 700, 512, 0), mem4denoise(1000, 700, 512, 1));
    EXPECT_EQ(mem4denoise(1000, 700, 512, 99), mem4denoise(1000, 700, 512, 32));
    EXPECT_EQ(mem4denoise(1000, 700, 3, 4), mem4denoise(1000, 700, 64, 4));
    // A need beyond an int is refused rather than wrapped.
    EXPECT_EQ(mem4denoise(40000, 30000, 65536, 32), -4);
}
