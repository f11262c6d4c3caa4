// Resampling of labelled adjustment maps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/adjust_library.h"
#include "adjust/map_resample.h"

namespace {

using Map = std::vector<uint8_t>;

// Builds a map of two bytes per cell, value first and label second, row by row. The callback must
// set both v and l because they start uninitialised; the casts keep just their low bytes.
template <typename F>
Map makeMap(int w, int h, F cell) {
    Map m(2 * static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v, l;
            cell(x, y, v, l);
            m[2 * (static_cast<size_t>(y) * w + x)] = static_cast<uint8_t>(v);
            m[2 * (static_cast<size_t>(y) * w + x) + 1] = static_cast<uint8_t>(l);
        }
    return m;
}

int value(const Map &m, int w, int x, int y) { return m[2 * (static_cast<size_t>(y) * w + x)]; }
int label(const Map &m, int w, int x, int y) { return m[2 * (static_cast<size_t>(y) * w + x) + 1]; }

// Labels form a checkerboard of blocks 3 cells wide and 4 tall, so the resampling kernels meet
// label borders in both directions. Cell (3, 0), for example, has value 111 and label 1.
Map texture(int w, int h) {
    return makeMap(w, h, [](int x, int y, int &v, int &l) {
        v = (x * 37 + y * 91) % 256;
        l = (x / 3 + y / 4) % 2;
    });
}

}  // namespace

TEST(MapResample, RescaleChainsItsSteps) {
    struct Case {
        const char *what;
        int sw, sh, dw, dh;
        std::vector<int> chain;  // 0: bilinear step to the next size, 1: exact step
    };
    const Case cases[] = {
        {"16x12 to 5x4: to 10x8, one reduce", 16, 12, 5, 4, {0, 1}},
        {"16x12 to 4x3: two reduces", 16, 12, 4, 3, {1, 1}},
        {"16x12 to 9x7: one bilinear step", 16, 12, 9, 7, {0}},
        {"8x6 to 20x15: one doubling, one bilinear step", 8, 6, 20, 15, {1, 0}},
        {"8x6 to 32x24: two doublings", 8, 6, 32, 24, {1, 1}},
        {"8x6 to 11x7: one bilinear step", 8, 6, 11, 7, {0}},
    };
    for (const Case &c : cases) {
        const Map src = texture(c.sw, c.sh);
        Map out(2 * static_cast<size_t>(c.dw) * c.dh, 0);
        EXPECT_EQ(rescale_adjustment_map(c.sw, c.sh, c.dw, c.dh, 0, src.data(), out.data()), c.dh) << c.what;
        // The same chain by hand.
        const bool enlarge = c.dw > c.sw;
        Map cur = src;
        int w = c.sw, h = c.sh;
        // Counts the exact steps in the chain, taking off the one bilinear step if there is one:
        // {0, 1} gives 1, {1, 1} gives 2 and {0} gives 0.
        const int p = static_cast<int>(c.chain.size()) - (c.chain.front() == 0 || c.chain.back() == 0 ? 1 : 0);
        for (int step : c.chain) {
            int nw, nh;
            if (step == 1) {
                // An exact reduction rounds odd sizes up, so 5 cells become 3; an exact
                // enlargement doubles.
                nw = enlarge ? 2 * w : (w + 1) / 2;
                nh = enlarge ? 2 * h : (h + 1) / 2;
            } else if (enlarge) {
                // When enlarging, the bilinear step comes last and lands directly on the requested
                // size.
                nw = c.dw;
                nh = c.dh;
            } else {
                // When reducing, the bilinear step comes first and must leave a size that the
                // exact halvings bring to the target: for 5x4 with one halving that is 10x8.
                nw = c.dw << p;
                nh = c.dh << p;
            }
            Map next(2 * static_cast<size_t>(nw) * nh);
            if (enlarge)
                upsample_map_one_level(step, w, h, nw, nh, 0, cur.data(), next.data());
            else
                downsample_map_one_level(step, w, h, nw, nh, cur.data(), next.data());
            cur.swap(next);
            w = nw;
            h = nh;
        }
        // The sizes are checked before the cells, so a wrong chain in the table is reported as
        // such and not as a pixel difference.
        ASSERT_EQ(w, c.dw) << c.what;
        ASSERT_EQ(h, c.dh) << c.what;
        EXPECT_EQ(out, cur) << c.what;
    }
}

TEST(MapResample, MixedOrEqualSizesWriteNothing) {
    const Map src = texture(9, 9);
    Map out(2 * 9 * 12, 7);
    // Width shrinks while height grows, which neither chain covers. The result is 0 rows and the
    // sevens in the output survive, as they do for equal sizes below.
    EXPECT_EQ(rescale_adjustment_map(8, 8, 4, 12, 0, src.data(), out.data()), 0);
    EXPECT_EQ(rescale_adjustment_map(9, 9, 9, 9, 0, src.data(), out.data()), 0);
    for (uint8_t v : out) ASSERT_EQ(v, 7);
}

TEST(MapResample, ExactReduceKernelAndRounding) {
    // One label: the 1-2-1 kernel; remainders above 8 round up, 8 down.
    const struct {
        int centre, expected;
    } cases[] = {{160, 40}, {3, 1}, {2, 0}, {255, 64}};
    // The centre weighs 4 of 16. 160 gives 640 / 16 = 40; 3 gives 12, remainder 12, so 1; 2 gives
    // 8, which still rounds down to 0; 255 gives 1020 = 63 * 16 + 12, so 64.
    for (const auto &c : cases) {
        const Map src = makeMap(5, 5, [&](int x, int y, int &v, int &l) {
            v = x == 2 && y == 2 ? c.centre : 0;
            l = 0;
        });
        Map out(2 * 3 * 3);
        // The target size is passed as 0, 0 because an exact step derives its own: (5 + 1) / 2 = 3
        // rows. Output cell (1, 1) is centred on source cell (2, 2).
        EXPECT_EQ(downsample_map_one_level(1, 5, 5, 0, 0, src.data(), out.data()), 3);
        EXPECT_EQ(value(out, 3, 1, 1), c.expected) << c.centre;
        EXPECT_EQ(value(out, 3, 0, 0), 0);
    }
    // A constant map stays constant, borders included.
    const Map flat = makeMap(7, 4, [](int, int, int &v, int &l) { v = 90, l = 3; });
    Map out(2 * 4 * 2);
    downsample_map_one_level(1, 7, 4, 0, 0, flat.data(), out.data());
    for (size_t i = 0; i < out.size(); i += 2) {
        EXPECT_EQ(out[i], 90);
        EXPECT_EQ(out[i + 1], 3);
    }
}

TEST(MapResample, LabelsNeverMix) {
    // A cell whose neighbours all carry another label keeps its value.
    const Map src = makeMap(5, 5, [](int x, int y, int &v, int &l) {
        const bool centre = x == 2 && y == 2;
        v = centre ? 200 : 10;
        l = centre ? 1 : 2;
    });
    Map out(2 * 3 * 3);
    downsample_map_one_level(1, 5, 5, 0, 0, src.data(), out.data());
    // Neighbours with a different label are left out of the mean. Mixing them in would give (4 *
    // 200 + 12 * 10) / 16, about 57.
    EXPECT_EQ(value(out, 3, 1, 1), 200);
    EXPECT_EQ(label(out, 3, 1, 1), 1);
    EXPECT_EQ(value(out, 3, 0, 0), 10);

    Map big(2 * 10 * 10);
    upsample_map_one_level(1, 5, 5, 0, 0, 0, src.data(), big.data());
    // Source cell (2, 2) covers output cells 4 and 5 in both directions, and each of these four
    // takes its label and value.
    for (int y = 4; y < 6; ++y)
        for (int x = 4; x < 6; ++x) {
            EXPECT_EQ(value(big, 10, x, y), 200) << x << "," << y;
            EXPECT_EQ(label(big, 10, x, y), 1);
        }

    // Bilinear step with fx = fy = 0.5: the reference is (iy, ix).
    const Map three = makeMap(3, 3, [](int x, int y, int &v, int &l) {
        v = x == 1 && y == 1 ? 100 : 40;
        l = x == 1 && y == 1 ? 5 : 6;
    });
    // Output cell (1, 1) samples source position 1.5, between cells 1 and 2. Of the four cells
    // around it only (1, 1) carries label 5, so 100 survives where a plain mean would give 55.
    Map two(2 * 2 * 2);
    downsample_map_one_level(0, 3, 3, 2, 2, three.data(), two.data());
    EXPECT_EQ(value(two, 2, 1, 1), 100);
    EXPECT_EQ(label(two, 2, 1, 1), 5);
    upsample_map_one_level(0, 3, 3, 2, 2, 0, three.data(), two.data());
    EXPECT_EQ(value(two, 2, 1, 1), 100);
}

TEST(MapResample, EnlargeSubdivisionAndWrap) {
    const Map flat = makeMap(4, 3, [](int, int, int &v, int &l) { v = 100, l = 0; });
    Map out(2 * 8 * 6);
    EXPECT_EQ(upsample_map_one_level(1, 4, 3, 0, 0, 0, flat.data(), out.data()), 6);
    for (size_t i = 0; i < out.size(); i += 2) EXPECT_EQ(out[i], 100);

    // A single bright column 0: without wrap the far right ignores it, with
    // wrap the last column's right neighbour is column 0.
    const Map edge = makeMap(4, 3, [](int x, int, int &v, int &l) { v = x == 0 ? 160 : 0, l = 0; });
    upsample_map_one_level(1, 4, 3, 0, 0, 0, edge.data(), out.data());
    // Output column 7 comes from source column 3. Without wrap it has no neighbour to the right
    // and column 0 cannot reach it.
    EXPECT_EQ(value(out, 8, 7, 2), 0);
    // 0.5626 * 160 + 0.09375 * (160 + 0 + 160 + 160) + 0.0156 * (160 + 0 + 160 + 0)
    EXPECT_EQ(value(out, 8, 0, 2), 140);
    // The flag before the data pointers turns on horizontal wrap. Top and bottom do not wrap.
    upsample_map_one_level(1, 4, 3, 0, 0, 1, edge.data(), out.data());
    EXPECT_EQ(value(out, 8, 7, 2), 80);  // 0.375 (0 + 160) + 0.0625 (0 + 160 + 0 + 160)
    // The weights depend on whether the output column and row are odd or even; with both odd, the
    // cell is the plain mean of four source cells.
    EXPECT_EQ(value(out, 8, 1, 3), 80);  // 0.25 (160 + 0 + 160 + 0)
}
