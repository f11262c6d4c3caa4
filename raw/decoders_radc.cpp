// The Kodak RADC and Apple QuickTake 100 decoders: both rebuild a small
// image from predictions and coded steps and map it through an output
// curve.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raw/bit_reader.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// There is no range check here, so the decoders compare width and height with the raw size first.
inline uint16_t &RAW(unsigned row, unsigned col) {
    return state.raw_image[size_t(row) * state.raw_width + col];
}

// The RADC code tables 0 to 17 as (length, value) pairs, table after table,
// each table's lengths filling its 256 entries exactly. The values are this
// module's own: tables 1 to 8 name the next table (0 starts a run of
// repeated predictions), table 9 counts repetitions, table 10 gives steps,
// and tables 11 to 17 give signed corrections. Camera files need the
// tables their format fixes, which are not reproduced here.
const signed char kRadcPairs[130][2] = {
        // table 0: unused by the decoder, two codes
        {1, 0},
        {1, 1},
        // tables 1 to 8: the next table
        {2, 1},
        {2, 0},
        {3, 2},
        {3, 3},
        {4, 4},
        {4, 5},
        {4, 6},
        {5, 7},
        {5, 8},
        {2, 2},
        {2, 1},
        {3, 0},
        {3, 3},
        {4, 4},
        {4, 5},
        {4, 6},
        {5, 7},
        {5, 8},
        {2, 3},
        {2, 2},
        {3, 1},
        {3, 4},
        {4, 0},
        {4, 5},
        {4, 6},
        {5, 7},
        {5, 8},
        {2, 4},
        {2, 3},
        {3, 5},
        {3, 2},
        {4, 1},
        {4, 0},
        {4, 6},
        {5, 7},
        {5, 8},
        {2, 5},
        {2, 4},
        {3, 6},
        {3, 3},
        {4, 2},
        {4, 1},
        {4, 0},
        {5, 7},
        {5, 8},
        {2, 6},
        {2, 5},
        {3, 7},
        {3, 4},
        {4, 3},
        {4, 2},
        {4, 1},
        {5, 0},
        {5, 8},
        {2, 7},
        {2, 6},
        {3, 8},
        {3, 5},
        {4, 4},
        {4, 3},
        {4, 2},
        {5, 1},
        {5, 0},
        {2, 8},
        {2, 7},
        {3, 6},
        {3, 5},
        {4, 4},
        {4, 3},
        {4, 2},
        {5, 1},
        {5, 0},
        // table 9: repetitions minus one
        {2, 0},
        {2, 1},
        {3, 2},
        {3, 8},
        {4, 3},
        {4, 4},
        {4, 5},
        {5, 6},
        {5, 7},
        // table 10: steps
        {2, 0},
        {2, 1},
        {3, -1},
        {3, 2},
        {4, -2},
        {4, 4},
        {4, -4},
        {5, 8},
        {5, -8},
        // tables 11 to 13: corrections, six codes each
        {2, 0},
        {2, 1},
        {2, -1},
        {3, 2},
        {4, -2},
        {4, 3},
        {2, 0},
        {2, 2},
        {2, -2},
        {3, 4},
        {4, -4},
        {4, 6},
        {2, 0},
        {2, 3},
        {2, -3},
        {3, 6},
        {4, -6},
        {4, 9},
        // tables 14 to 17: corrections, five codes each
        {1, 0},
        {2, 4},
        {3, -4},
        {4, 8},
        {4, -8},
        {1, 0},
        {2, 6},
        {3, -6},
        {4, 12},
        {4, -12},
        {1, 0},
        {2, 9},
        {3, -9},
        {4, 18},
        {4, -18},
        {1, 0},
        {2, 14},
        {3, -14},
        {4, 28},
        {4, -28}};

// Output levels of the QuickTake grid values: a monotone cubic through the
// levels 0, 84, 223, 500 and 1023 at 0, 80, 144, 221 and 255.
std::array<uint16_t, 256> make_quicktake_curve() {
    const double x[5] = {0, 80, 144, 221, 255}, y[5] = {0, 84, 223, 500, 1023};
    double slope[4], m[5];
    // Slope of each straight piece, the base for the tangents at the knots. The first two are 1.05
    // and about 2.17, which gives a tangent of about 1.42 at 80.
    for (int i = 0; i < 4; i++) slope[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    m[0] = slope[0];
    m[4] = slope[3];
    for (int i = 1; i < 4; i++) m[i] = 2 / (1 / slope[i - 1] + 1 / slope[i]);  // harmonic mean keeps it monotone
    std::array<uint16_t, 256> curve{};
    for (int v = 0; v < 256; v++) {
        // Finds the piece holding v. A value right on a knot stays in the left piece with t = 1,
        // so 80 gives exactly 84.
        int i = 0;
        while (i < 3 && v > x[i + 1]) i++;
        const double h = x[i + 1] - x[i], t = (v - x[i]) / h;
        const double t2 = t * t, t3 = t2 * t;
        // The cubic Hermite form: two end levels and two end tangents, the latter scaled by the
        // piece's width h.
        const double f = (2 * t3 - 3 * t2 + 1) * y[i] + (t3 - 2 * t2 + t) * h * m[i] + (-2 * t3 + 3 * t2) * y[i + 1] +
                         (t3 - t2) * h * m[i + 1];
        curve[size_t(v)] = uint16_t(std::lround(f < 0 ? 0 : f > 1023 ? 1023 : f));
    }
    return curve;
}

}  // namespace

void kodak_radc_load_raw() {
    RawState &s = state;
    // Work rows of 386 values hold half of at most 768 columns; the bands
    // are four rows high.
    const unsigned h4 = (unsigned(s.height) + 3) & ~3u;
    // Bands write four rows even when the height is no multiple of 4, so the raw buffer must hold
    // the rounded-up height.
    if (!s.raw_image || s.width > 768 || s.width > s.raw_width || h4 > s.raw_height) {
        derror();
        return;
    }
    // Pairs of input and output for a curve of straight pieces: 0 to 0, 1280 to 1344, and so on up
    // to 4095 to 16383, then flat. An input of 640 lies halfway along the first piece and gives
    // 672.
    static const int pt[] = {0, 0, 1280, 1344, 2320, 3616, 3328, 8000, 4095, 16383, 65535, 16383};
    for (int i = 2; i < 12; i += 2)
        for (int c = pt[i - 2]; c <= pt[i]; c++)
            s.curve[c] =
                    uint16_t(float(c - pt[i - 2]) / (pt[i] - pt[i - 2]) * (pt[i + 1] - pt[i - 1]) + pt[i - 1] + 0.5f);
    uint16_t huff[19][256];
    {
        // Each code of length n fills 256 >> n entries, so an 8-bit peek finds it whatever bits
        // follow: {3, 2} fills 32 entries with 0x0302. Tables are split by position alone, so a
        // wrong length would shift all tables behind it.
        size_t k = 0;
        uint16_t *flat = &huff[0][0];
        for (const auto &p : kRadcPairs)
            for (int c = 0; c < (256 >> p[0]) && k < 18 * 256; c++) flat[k++] = uint16_t(p[0] << 8 | uint8_t(p[1]));
        const int sh = s.kodak_cbpp == 243 ? 2 : 3;
        // Table 18 holds plain levels of 8 - sh bits, each set to the middle of its step: with sh
        // = 3, 0xB7 becomes 0xB4 and uses 5 bits.
        for (int c = 0; c < 256; c++) huff[18][c] = uint16_t((8 - sh) << 8 | c >> sh << sh | 1 << (sh - 1));
    }
    // The entry's low byte is read back as signed, which restores negative corrections. Levels
    // from table 18 are cast to uint8_t where they are used.
    auto token = [&huff](int tree) { return int(int8_t(getbithuff(8, huff[tree]))); };
    getbits(-1);
    int16_t buf[3][3][386];
    for (auto &plane : buf)
        for (auto &row : plane)
            for (auto &v : row) v = 2048;
    // The multipliers of the band before. Stored values are in units of their plane's multiplier,
    // so a change of multiplier calls for a rescale.
    int16_t last[3] = {16, 16, 16}, mul[3];
    const int w = s.width, half = w / 2;
    for (int row = 0; row < s.height; row += 4) {
        // Each four-row band begins with one 6-bit multiplier per plane, read before any tokens.
        for (int c = 0; c < 3; c++) mul[c] = int16_t(getbits(6));
        // Carries the kept rows over to the new multiplier, with val as the ratio new to old in
        // 4096ths: 16 to 16 gives 256 * 16 = 4096, and the shift by 12 leaves the values
        // unchanged.
        for (int c = 0; c < 3; c++) {
            // A multiplier of 0 would divide by zero: it scales to 0.
            int val = last[c] ? ((0x1000000 / last[c] + 0x7FF) >> 12) * mul[c] : 0;
            const int sh = val > 65564 ? 10 : 12;
            const int x0 = (1 << (sh - 1)) - 1;
            val <<= 12 - sh;
            for (auto &r : buf[c])
                for (auto &v : r) v = int16_t((v * val + x0) >> sh);
            last[c] = mul[c];
            // Plane 0 takes two passes of two rows each per band, planes 1 and 2 take one.
            for (int r = 0; r <= !c; r++) {
                // Seeds the column right of the data, since decoding runs from right to left and
                // the first prediction reads it. 128 times the multiplier comes out as 2048, the
                // middle level.
                buf[c][1][half] = buf[c][2][half] = int16_t(mul[c] * 128);
                // Reads the row above and the value to the right, so both must be done first. That
                // is why the loops below go down in y and backwards in x.
                auto predict = [&](int y, int x) {
                    return c ? (buf[c][y - 1][x] + buf[c][y][x + 1]) / 2
                             : (buf[c][y - 1][x + 1] + 2 * buf[c][y - 1][x] + buf[c][y][x + 1]) / 4;
                };
                // Works in 2 by 2 blocks; each token names the table for the next one, and 0
                // starts a run. After a run tree is still 0, so the next token comes from table 0.
                for (int tree = 1, col = half; col > 0;) {
                    if ((tree = token(tree))) {
                        col -= 2;
                        // Table number 8 means plain levels without prediction. Any other number
                        // adds a correction from tables 11 to 17 to the prediction.
                        for (int y = 1; y < 3; y++)
                            for (int x = col + 1; x >= col; x--)
                                buf[c][y][x] = int16_t(tree == 8 ? uint8_t(token(18)) * mul[c]
                                                                 : token(tree + 10) * 16 + predict(y, x));
                    } else {
                        int nreps;
                        do {
                            // The last block needs no count. A count of 9 stands for eight
                            // repetitions with another count to follow.
                            nreps = col > 2 ? token(9) + 1 : 1;
                            for (int rep = 0; rep < 8 && rep < nreps && col > 0; rep++) {
                                col -= 2;
                                for (int y = 1; y < 3; y++)
                                    for (int x = col + 1; x >= col; x--) buf[c][y][x] = int16_t(predict(y, x));
                                // Every second repetition also reads one step, which is added to
                                // all four values of that block.
                                if (rep & 1) {
                                    const int step = token(10) * 16;
                                    for (int y = 1; y < 3; y++)
                                        for (int x = col + 1; x >= col; x--)
                                            buf[c][y][x] = int16_t(buf[c][y][x] + step);
                                }
                            }
                        } while (nreps == 9);
                    }
                }
                for (int y = 0; y < 2; y++)
                    for (int x = 0; x < half; x++) {
                        // Takes the multiplier out again: 128 * mul * 16 / mul is 2048.
                        int v = mul[c] ? (buf[c][y + 1][x] * 16) / mul[c] : 0;
                        if (v < 0) v = 0;
                        // Plane 0 lands where row plus column is even. Planes 1 and 2 fill the odd
                        // places, on even and odd rows respectively.
                        if (c)
                            RAW(unsigned(row + y * 2 + c - 1), unsigned(x * 2 + 2 - c)) = uint16_t(v);
                        else
                            RAW(unsigned(row + r * 2 + y), unsigned(x * 2 + y)) = uint16_t(v);
                    }
                // The last row becomes the row above for the next pass. Plane 0 rows are staggered
                // by one pixel, so its copy moves up one entry; that way x and x + 1 again name
                // the two nearest values above.
                std::memmove(buf[c][0] + !c, buf[c][2], sizeof buf[c][0] - 2 * !c);
            }
        }
        // Planes 1 and 2 hold differences from plane 0 around 2048. With 2100 between 1000 and
        // 1200 the result is 104 + 1100 = 1204. Working in place is fine because the neighbours
        // read here are plane 0 values, which this loop leaves alone.
        for (int y = row; y < row + 4; y++)
            for (int x = 0; x < w; x++)
                if ((x + y) & 1) {
                    const int l = x ? x - 1 : x + 1;
                    const int rr = x + 1 < w ? x + 1 : x - 1;
                    int v = (RAW(unsigned(y), unsigned(x)) - 2048) * 2 +
                            (RAW(unsigned(y), unsigned(l)) + RAW(unsigned(y), unsigned(rr))) / 2;
                    if (v < 0) v = 0;
                    RAW(unsigned(y), unsigned(x)) = uint16_t(v);
                }
    }
    for (size_t i = 0; i < size_t(s.height) * s.width; i++) s.raw_image[i] = s.curve[s.raw_image[i]];
    // The highest output of the curve, 16383.
    s.maximum = 0x3FFF;
}

void quicktake_100_load_raw() {
    RawState &s = state;
    // The grid holds frames of at most 640 by 480.
    if (!s.raw_image || s.width > 640 || s.height > 480 || s.width > s.raw_width || s.height > s.raw_height) {
        derror();
        return;
    }
    // Signed steps for the first pass, chosen by 4 bits.
    static const short gstep[16] = {-89, -60, -44, -32, -22, -15, -8, -2, 2, 8, 15, 22, 32, 44, 60, 89};
    // Steps for the second pass: the row follows from how busy the surroundings are, the column
    // from 2 bits.
    static const short rstep[6][4] = {{-3, -1, 1, 3},   {-5, -1, 1, 5},   {-8, -2, 2, 8},
                                      {-13, -3, 3, 13}, {-19, -4, 4, 19}, {-28, -6, 6, 28}};
    static const std::array<uint16_t, 256> out = make_quicktake_curve();
    // The frame sits two samples in from each edge, so neighbours can be read without edge tests.
    // The mid level 0x80 fills what is not yet written.
    std::vector<uint8_t> grid(size_t(484) * 644, 0x80);
    auto px = [&](int r, int c) -> uint8_t & { return grid[size_t(r) * 644 + size_t(c)]; };
    auto lim = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    const int w = s.width, h = s.height;
    getbits(-1);
    int val = 0;
    // First pass: fills the places where row plus column is even. Each value is predicted from the
    // upper left, the upper right with double weight, and the left; with all three at 128, step 15
    // gives 128 + 89 = 217.
    for (int row = 2; row < h + 2; row++) {
        int col;
        for (col = 2 + (row & 1); col < w + 2; col += 2) {
            val = ((px(row - 1, col - 1) + 2 * px(row - 1, col + 1) + px(row, col - 2)) >> 2) + gstep[getbits(4)];
            px(row, col) = uint8_t(val = lim(val));
            // Puts the row's first value into the left border of this row and the next, where
            // their predictions look for a left neighbour.
            if (col < 4) px(row, col - 2) = px(row + 1, ~row & 1) = uint8_t(val);
            // The top row has no row above, so its latest value is written there for the next
            // column to read.
            if (row == 2) px(row - 1, col + 1) = px(row - 1, col + 3) = uint8_t(val);
        }
        // Here col is just past the right edge. The next row reads this place as its upper right
        // neighbour.
        px(row, col) = uint8_t(val);
    }
    // Second pass: fills the other half of the grid, first the even rows, then the odd ones.
    // Predictions use values two rows up and two columns left, so the two sets don't mix.
    for (int rb = 0; rb < 2; rb++)
        for (int row = 2 + rb; row < h + 2; row += 2)
            for (int col = 3 - (row & 1); col < w + 2; col += 2) {
                int sharp;
                // Along the top and left edges the neighbours are border values, so a middle step
                // row is used instead of a measured one.
                if (row < 4 || col < 4)
                    sharp = 2;
                else {
                    // Sums the differences among the three neighbours: above 100, left 110 and
                    // upper left 104 give 4 + 6 + 10 = 20, which picks step row 3.
                    val = std::abs(px(row - 2, col) - px(row, col - 2)) +
                          std::abs(px(row - 2, col) - px(row - 2, col - 2)) +
                          std::abs(px(row, col - 2) - px(row - 2, col - 2));
                    sharp = val < 4 ? 0 : val < 8 ? 1 : val < 16 ? 2 : val < 32 ? 3 : val < 48 ? 4 : 5;
                }
                val = ((px(row - 2, col) + px(row, col - 2)) >> 1) + rstep[sharp][getbits(2)];
                px(row, col) = uint8_t(val = lim(val));
                // Extends the top and left edges into the border, so the next value along the row
                // or down the column finds a neighbour.
                if (row < 4) px(row - 2, col + 2) = uint8_t(val);
                if (col < 4) px(row + 2, col - 2) = uint8_t(val);
            }
    // Third pass: turns the second half from differences around 128 into levels. 140 between two
    // values of 100 gives (100 + 560 + 100) / 2 - 256 = 124. It reads first-pass neighbours, which
    // it does not change.
    for (int row = 2; row < h + 2; row++)
        for (int col = 3 - (row & 1); col < w + 2; col += 2) {
            val = ((px(row, col - 1) + (px(row, col) << 2) + px(row, col + 1)) >> 1) - 0x100;
            px(row, col) = uint8_t(lim(val));
        }
    // Leaves the two-sample border behind and maps 8-bit levels to the curve's 0 to 1023.
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) RAW(unsigned(row), unsigned(col)) = out[px(row + 2, col + 2)];
    s.maximum = 0x3FF;
}

}  // namespace vzraw
