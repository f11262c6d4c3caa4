// The tile grid of the feature pass, its windows, and the pass itself.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "registration/tile_features.h"
#include "registration_fixture.h"

TEST(TileFeaturesTest, GridLayout) {
    struct Case {
        int w, h, maxMatches;
        int columns, rows, tileW, tileH, quota;
        int x0Last, y0Last;
    };
    // A remainder above 256 gets a tile of its own: 3522 = 3 * 1024 + 450 makes 4 columns and 2348
    // = 2 * 1024 + 300 makes 3 rows. A smaller one shifts the grid, columns by half of it and rows
    // by all of it. The quota is more than an even share: 12 tiles get 61 each, although 366 / 12
    // is 30.5.
    const Case cases[] = {
            {800, 600, 87, 1, 1, 800, 600, 87, 0, 0},
            {1280, 600, 117, 1, 1, 1024, 600, 117, 128, 0},       // remainder 256: centred
            {1281, 600, 117, 2, 1, 1024, 600, 117, 1024, 0},      // remainder 257: its own column
            {900, 2200, 193, 1, 2, 900, 1024, 96, 0, 1176},       // rows moved down by 152
            {3522, 2348, 366, 4, 3, 1024, 1024, 61, 3072, 2048},  // last row and column clipped
    };
    for (const Case &c : cases) {
        const TileGrid g = makeTileGrid(c.w, c.h, c.maxMatches);
        EXPECT_EQ(g.columns, c.columns) << c.w << " x " << c.h;
        EXPECT_EQ(g.rows, c.rows) << c.w << " x " << c.h;
        EXPECT_EQ(g.tileWidth, c.tileW);
        EXPECT_EQ(g.tileHeight, c.tileH);
        EXPECT_EQ(g.quota, c.quota) << c.w << " x " << c.h;
        // The last tile lies in the last column and the last row, so its origin checks both
        // directions at once.
        EXPECT_EQ(g.x0[g.tiles - 1], c.x0Last) << c.w << " x " << c.h;
        EXPECT_EQ(g.y0[g.tiles - 1], c.y0Last) << c.w << " x " << c.h;
    }
    // H = 2200: the first row starts at 152.
    EXPECT_EQ(makeTileGrid(900, 2200, 193).y0[0], 152);
}

TEST(TileFeaturesTest, WindowsReachIntoTheirNeighbours) {
    // This size gives two columns and two rows. Tiles are numbered row by row, so index 3 is
    // column 1 of row 1.
    const TileGrid g = makeTileGrid(1281, 2200, 217);
    int l, t, ww, wh;
    g.window(0, &l, &t, &ww, &wh);
    EXPECT_EQ(l, 0);
    // The window also reaches 20 pixels upwards where no tile lies above, because the strip of 152
    // rows belongs to the image. On the left the image ends, so nothing is added there.
    EXPECT_EQ(t, 152 - 20);
    EXPECT_EQ(ww, 1024 + 20);
    EXPECT_EQ(wh, 20 + 1024 + 20);
    g.window(3, &l, &t, &ww, &wh);  // second column of the second row
    EXPECT_EQ(l, 1004);
    EXPECT_EQ(ww, 1281 - 1004);  // clipped to the image
    EXPECT_EQ(t, 1176 - 20);
    EXPECT_EQ(wh, 2200 - (1176 - 20));
}

namespace {
struct PassResult {
    std::vector<int32_t> counts;
    std::vector<int32_t> mx1, my1, mx2, my2;
    int gathered;
};

// Runs the steps in the order they depend on: the pass fills the tables, the retry works on tiles
// with few matches, and gathering packs the result.
PassResult runPass(const std::vector<uint8_t> &bracket, int w, int h, int threads, int *calls) {
    // The progress lambda has no captures and can still reach a static local. It keeps its value
    // between calls, hence the reset below.
    static int progressCalls = 0;
    progressCalls = 0;
    const TileGrid grid = makeTileGrid(w, h, (w + h) >> 4);
    TilePassTables tables;
    tables.allocate(grid);
    // The bracket stores the later image first, so this order names the earlier image, at index 1,
    // before it.
    const int32_t order[2] = {1, 0};
    TilePassInput in{1,
                     2,
                     order,
                     w * 15 / 100,
                     h * 15 / 100,
                     bracket.data(),
                     w,
                     h,
                     3,
                     8,
                     1,
                     [](float, int *) { ++progressCalls; },
                     nullptr,
                     0};
    std::atomic<int> error{0}, stop{0};
    runTilePass(in, grid, tables, threads, &error, &stop);
    EXPECT_EQ(error.load(), 0);
    EXPECT_EQ(stop.load(), 0);
    retryPoorTiles(in, grid, tables);
    PassResult r;
    // The counts per tile are saved before gatherMatches, which is free to move entries in the
    // tables.
    r.counts = tables.matchCount;
    for (int t = 0; t < grid.tiles; ++t) EXPECT_LE(tables.matchCount[t], grid.quota);
    r.gathered = gatherMatches(grid, tables);
    // Only the first gathered entries are valid after packing; the rest of the table is cut off.
    r.mx1.assign(tables.mx1.begin(), tables.mx1.begin() + r.gathered);
    r.my1.assign(tables.my1.begin(), tables.my1.begin() + r.gathered);
    r.mx2.assign(tables.mx2.begin(), tables.mx2.begin() + r.gathered);
    r.my2.assign(tables.my2.begin(), tables.my2.begin() + r.gathered);
    *calls = progressCalls;
    return r;
}
}  // namespace

TEST(TileFeaturesTest, PassMatchesTheSameForAnyWorkerCount) {
    // 2400 x 1100: two columns of 1024 and one for the remainder of 352.
    const int w = 2400, h = 1100;
    const auto scene = vztest::texturedScene(w, h, 4);
    // The later image is moved by (6, -4) and also darker, so the matching has to cope with a
    // change of exposure as well.
    auto later = vztest::exposeScene(vztest::shiftScene(scene, w, h, 6, -4), 3, 8, 0.6f);
    const auto earlier = vztest::exposeScene(scene, 3, 8, 1.0f);
    std::vector<uint8_t> bracket = later;
    bracket.insert(bracket.end(), earlier.begin(), earlier.end());
    int calls1 = 0, calls4 = 0;
    const PassResult a = runPass(bracket, w, h, 1, &calls1);
    const PassResult b = runPass(bracket, w, h, 4, &calls4);
    // The height 1100 leaves a remainder of 76, too small for a second row. That makes 3 tiles,
    // and progress is reported once for each on any number of threads.
    EXPECT_EQ(calls1, 3);
    EXPECT_EQ(calls4, 3);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_EQ(a.mx1, b.mx1);
    EXPECT_EQ(a.my2, b.my2);
    ASSERT_GT(a.gathered, 30);
    // Almost every match follows the true displacement.
    int good = 0;
    for (int k = 0; k < a.gathered; ++k)
        if (a.mx2[k] - a.mx1[k] == 6 && a.my2[k] - a.my1[k] == -4) ++good;
    // With 40 matches the limit is 36, so at least 37 would have to follow the shift exactly.
    EXPECT_GT(good, a.gathered * 9 / 10);
}
