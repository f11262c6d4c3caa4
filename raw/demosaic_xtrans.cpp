// Markesteijn demosaicing of the 6 x 6 X-Trans pattern: green in four (or
// eight) hexagonal directions bounded by the surrounding greens, red and blue
// from colour differences, and per pixel the mean of the directions whose
// CIELab neighbourhood is the most homogeneous. Tiles of 512 x 512 pixels
// overlap by 16 pixels; a tile reads the bounds and results of the tiles
// before it, so they run in order.
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Side of a tile, and also the row stride of the working planes: an offset of TS is one row down,
// and TS * TS is the plane of the next direction.
constexpr int TS = 512;

// At even d, (kOrth[d], kOrth[d + 2]) steps to a direct neighbour: down, left, up, right, then
// down again so that a run can wrap round. The four entries from d on also form the matrix that
// rotates kPatt by d / 2 quarter turns.
const short kOrth[12] = {1, 0, 0, 1, -1, 0, 0, -1, 1, 0, 0, 1};
// Neighbours as (row, column) pairs before rotation, first for red and blue pixels, then for green
// ones. In the green set, entries 2k and 2k + 1 lie on opposite sides of the pixel on one line.
const short kPatt[2][16] = {{0, 1, 0, -1, 2, 0, -1, 0, 1, 1, 1, -1, 0, 0, 0, 0},
                            {0, 1, 0, -2, 1, 0, -2, 0, 1, 1, -2, -2, 1, -1, -1, 1}};
// One step along each direction: horizontal, vertical and the two diagonals. The order must match
// that of the rgb planes, because plane d is differentiated along kDir[d & 3].
const short kDir[4] = {1, TS, TS + 1, TS - 1};

// The remainder keeps the sign of its dividend, so -1 becomes 5 here. The hexagon set-up needs
// this, as it asks for row -1 and column -1.
inline int xcol(int row, int col) {
    int r = row % 6, c = col % 6;
    if (r < 0) r += 6;
    if (c < 0) c += 6;
    return state.xtrans[r][c];
}

// max(lo, min(x, hi)), in that order.
inline int lim(int x, int lo, int hi) {
    const int t = x < hi ? x : hi;
    return lo > t ? lo : t;
}

// Sixty-four bits are needed: a second difference of 16-bit Lab values can reach 131072, whose
// square is 17179869184.
inline int64_t sqr64(int64_t v) {
    return v * v;
}

}  // namespace

// Works in place on s.image: the bounds of the missing greens go into the image first, then each
// tile is interpolated in a private buffer and its inner part written back. With more than one
// pass, planes 0 to 3 keep the first estimate and planes 4 to 7 hold the refined one.
void xtrans_interpolate(int passes) {
    RawState &s = state;
    if (!s.image) return;
    if (s.verbose) std::fprintf(stderr, "%d-pass X-Trans interpolation...\n", passes);
    cielab(nullptr, nullptr);
    const int ndir = passes > 1 ? 8 : 4;
    const int w = s.width, h = s.height;
    // Per tile pixel, rgb takes ndir * 6 bytes, lab 6, drv ndir * 4 and homo ndir, together ndir *
    // 11 + 6; eight directions need 94 bytes. This sum and the offsets below must change together.
    char *buffer = static_cast<char *>(std::malloc(size_t(TS) * TS * (ndir * 11 + 6)));
    merror(buffer, "xtrans_interpolate()");
    uint16_t(*rgb)[TS][TS][3] = reinterpret_cast<uint16_t(*)[TS][TS][3]>(buffer);
    int16_t(*lab)[TS][3] = reinterpret_cast<int16_t(*)[TS][3]>(buffer + size_t(TS) * TS * (ndir * 6));
    float(*drv)[TS][TS] = reinterpret_cast<float(*)[TS][TS]>(buffer + size_t(TS) * TS * (ndir * 6 + 6));
    char(*homo)[TS][TS] = reinterpret_cast<char(*)[TS][TS]>(buffer + size_t(TS) * TS * (ndir * 10 + 6));

    // Hexagon of neighbours per position of the 3 x 3 repeat: image offsets
    // and tile offsets; and the position of the solitary green.
    short allhex[3][3][2][8];
    std::memset(allhex, 0, sizeof allhex);
    int sgrow = 0, sgcol = 0;
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) {
            const int g = xcol(row, col) == 1;
            int ng = 0;
            for (int d = 0; d < 10; d += 2) {
                if (xcol(row + kOrth[d], col + kOrth[d + 2]) == 1)
                    ng = 0;
                else
                    ng++;
                // Four non-green neighbours in a row mark the solitary green. Its position modulo
                // 3 later tells the pixel classes apart.
                if (ng == 4) {
                    sgrow = row;
                    sgcol = col;
                }
                // A red or blue pixel has one non-green neighbour and a green inside a 2 x 2 block
                // has two adjacent ones, so a run of g + 1 fixes the rotation.
                if (ng == g + 1)
                    for (int c = 0; c < 8; c++) {
                        const int v = kOrth[d] * kPatt[g][c * 2] + kOrth[d + 1] * kPatt[g][c * 2 + 1];
                        const int hh = kOrth[d + 2] * kPatt[g][c * 2] + kOrth[d + 3] * kPatt[g][c * 2 + 1];
                        // An odd quarter turn exchanges the horizontal and vertical pairs of a
                        // green hexagon. The XOR with 2 swaps them back, so entries 0 and 1 stay
                        // horizontal whatever the rotation.
                        allhex[row][col][0][c ^ (g * 2 & d)] = short(hh + v * w);
                        allhex[row][col][1][c ^ (g * 2 & d)] = short(hh + v * TS);
                    }
            }
        }

    // Bounds of each non-green pixel's green: channel 1 the smallest and
    // channel 3 the largest of its nearest greens.
    for (int row = 2; row < h - 2; row++) {
        // A max of 0 doubles as the mark that no bounds are gathered yet.
        int min = 65535, max = 0;
        for (int col = 2; col < w - 2; col++) {
            if (xcol(row, col) == 1) {
                min = 65535;
                max = 0;
                continue;
            }
            uint16_t(*pix)[4] = s.image + size_t(row) * w + col;
            const short *hex = allhex[row % 3][col % 3][0];
            if (!max)
                for (int c = 0; c < 6; c++) {
                    const int val = pix[hex[c]][1];
                    if (min > val) min = val;
                    if (max < val) max = val;
                }
            pix[0][1] = uint16_t(min);
            pix[0][3] = uint16_t(max);
            // Red and blue pixels come in adjacent pairs that share the same six greens, so the
            // second one reuses the bounds. Side by side, the column loop does this unaided. For
            // an upright pair, case 1 steps down to the partner in the same column; case 2 then
            // clears the bounds, skips the two greens and climbs back. The clearing is done here
            // because the skipped greens can't do it.
            switch ((row - sgrow) % 3) {
                case 1:
                    if (row < h - 3) {
                        row++;
                        col--;
                    }
                    break;
                case 2:
                    min = 65535;
                    max = 0;
                    if ((col += 2) < w - 3 && row > 2) row--;
            }
        }
    }

    for (int top = 3; top < h - 19; top += TS - 16)
        for (int left = 3; left < w - 19; left += TS - 16) {
            // The ends are exclusive. With h = 1000 the tiles start at rows 3 and 499, and the
            // second stops at 997. The margin of 3 lets the green filters reach three pixels out.
            int mrow = top + TS < h - 3 ? top + TS : h - 3;
            int mcol = left + TS < w - 3 ? left + TS : w - 3;
            // Six bytes are three channels: the upper bound in channel 3 stays behind in the
            // image.
            for (int row = top; row < mrow; row++)
                for (int col = left; col < mcol; col++)
                    std::memcpy(rgb[0][row - top][col - left], s.image[size_t(row) * w + col], 6);
            for (int c = 0; c < 3; c++) std::memcpy(rgb[c + 1], rgb[0], sizeof *rgb);

            // Green in four directions.
            for (int row = top; row < mrow; row++)
                for (int col = left; col < mcol; col++) {
                    const int f = xcol(row, col);
                    if (f == 1) continue;
                    const uint16_t(*pix)[4] = s.image + size_t(row) * w + col;
                    const short *hex = allhex[row % 3][col % 3][0];
                    // Each filter's weights add up to 256, hence the shift by 8; the first has 2 *
                    // 174 - 2 * 46. Overshoot from the negative weights is cut off by the stored
                    // bounds.
                    int color[4];
                    color[0] = 174 * (pix[hex[1]][1] + pix[hex[0]][1]) - 46 * (pix[2 * hex[1]][1] + pix[2 * hex[0]][1]);
                    color[1] = 223 * pix[hex[3]][1] + pix[hex[2]][1] * 33 + 92 * (pix[0][f] - pix[-hex[2]][f]);
                    for (int c = 0; c < 2; c++)
                        color[2 + c] = 164 * pix[hex[4 + c]][1] + 92 * pix[-2 * hex[4 + c]][1] +
                                       33 * (2 * pix[0][f] - pix[3 * hex[4 + c]][f] - pix[-3 * hex[4 + c]][f]);
                    // On rows with solitary greens the red and blue pairs lie flat, which turns
                    // the hexagon. Swapping planes 0 with 1 and 2 with 3 keeps plane 0 horizontal
                    // and plane 1 vertical.
                    const int flip = !((row - sgrow) % 3);
                    for (int c = 0; c < 4; c++)
                        rgb[c ^ flip][row - top][col - left][1] = uint16_t(lim(color[c] >> 8, pix[0][1], pix[0][3]));
                }

            uint16_t(*base)[TS][TS][3] = rgb;
            for (int pass = 0; pass < passes; pass++) {
                // The second pass starts from a copy of the first result; later passes go on
                // refining that copy.
                if (pass == 1) {
                    base = rgb + 4;
                    std::memcpy(base, rgb, 4 * sizeof *rgb);
                }
                if (pass) {  // green again, from the interpolated values of closer pixels
                    for (int row = top + 2; row < mrow - 2; row++)
                        for (int col = left + 2; col < mcol - 2; col++) {
                            const int f = xcol(row, col);
                            if (f == 1) continue;
                            const uint16_t(*pix)[4] = s.image + size_t(row) * w + col;
                            const short *hex = allhex[row % 3][col % 3][1];
                            for (int d = 3; d < 6; d++) {
                                uint16_t(*rix)[3] = &base[(d - 2) ^ !((row - sgrow) % 3)][row - top][col - left];
                                // The pixel's own colour plus the mean of two green differences,
                                // the one at distance 1 counting twice. With an own value of 300,
                                // a near difference of 30 and a far one of 60, val is 1020 and the
                                // green 340.
                                const int val = rix[-2 * hex[d]][1] + 2 * rix[hex[d]][1] - rix[-2 * hex[d]][f] -
                                                2 * rix[hex[d]][f] + 3 * rix[0][f];
                                rix[0][1] = uint16_t(lim(val / 3, pix[0][1], pix[0][3]));
                            }
                        }
                }
                // Red and blue for the solitary greens.
                for (int row = (top - sgrow + 4) / 3 * 3 + sgrow; row < mrow - 2; row += 3)
                    for (int col = (left - sgcol + 4) / 3 * 3 + sgcol; col < mcol - 2; col += 3) {
                        uint16_t(*rix)[3] = &base[0][row - top][col - left];
                        // The horizontal neighbour has colour hc and the next pixel beyond it the
                        // other colour; vertically it is the reverse. This is why hc flips with
                        // each distance and each change of axis.
                        int hc = xcol(row, col + 1);
                        int color[3][8];
                        int64_t diff[6] = {0, 0, 0, 0, 0, 0};
                        for (int i = 1, d = 0; d < 6; d++, i ^= TS ^ 1, hc ^= 2) {
                            for (int c = 0; c < 2; c++, hc ^= 2) {
                                const int o = i << c;
                                const int g = 2 * rix[0][1] - rix[o][1] - rix[-o][1];
                                color[hc][d] = g + rix[o][hc] + rix[-o][hc];
                                if (d > 1)
                                    diff[d] += sqr64(rix[o][1] - rix[-o][1] - rix[o][hc] + rix[-o][hc]) + sqr64(g);
                            }
                            // Planes 2 and 3 have no axis of their own here, so both axes are
                            // tried and the one with the smaller error is kept. For d = 2 and 4
                            // the plane pointer therefore waits until the other axis is done.
                            if (d > 1 && (d & 1) && diff[d - 1] < diff[d])
                                for (int c = 0; c < 2; c++) color[c * 2][d] = color[c * 2][d - 1];
                            if (d < 2 || (d & 1)) {
                                for (int c = 0; c < 2; c++) rix[0][c * 2] = clip16(color[c * 2][d] / 2);
                                rix += TS * TS;
                            }
                        }
                    }
                // Red for blue pixels and blue for red ones.
                for (int row = top + 3; row < mrow - 3; row++)
                    for (int col = left + 3; col < mcol - 3; col++) {
                        // Maps red to blue and blue to red, and leaves green at 1.
                        const int f = 2 - xcol(row, col);
                        if (f == 1) continue;
                        uint16_t(*rix)[3] = &base[0][row - top][col - left];
                        // Along the pair, the two neighbours are the partner, which has f by
                        // measurement, and a solitary green, which got it in the step before.
                        // Across the pair, the nearest pixels with f are three away.
                        const int c = (row - sgrow) % 3 ? TS : 1;
                        const int hh = 3 * (c ^ TS ^ 1);
                        for (int d = 0; d < 4; d++, rix += TS * TS) {
                            const int g0 = rix[0][1];
                            // A plane that runs across the pair uses the distant samples unless
                            // the near greens differ by less than twice as much: 20 against 30
                            // still selects the near ones.
                            const int i = (d > 1 || ((d ^ c) & 1) ||
                                           (std::abs(g0 - rix[c][1]) + std::abs(g0 - rix[-c][1])) <
                                                   2 * (std::abs(g0 - rix[hh][1]) + std::abs(g0 - rix[-hh][1])))
                                                  ? c
                                                  : hh;
                            rix[0][f] = clip16((rix[i][f] + rix[-i][f] + 2 * g0 - rix[i][1] - rix[-i][1]) / 2);
                        }
                    }
                // Red and blue for the 2 x 2 blocks of green.
                for (int row = top + 2; row < mrow - 2; row++) {
                    if (!((row - sgrow) % 3)) continue;
                    for (int col = left + 2; col < mcol - 2; col++) {
                        if (!((col - sgcol) % 3)) continue;
                        uint16_t(*rix)[3] = &base[0][row - top][col - left];
                        // These neighbours have red and blue from the two steps before, so this
                        // step must come last.
                        const short *hex = allhex[row % 3][col % 3][1];
                        for (int d = 0; d < ndir; d += 2, rix += TS * TS) {
                            // A nonzero sum means the neighbours lie at distances 1 and 2,
                            // weighted 2 to 1. Opposite neighbours at equal distance cancel out
                            // and get a plain mean.
                            if (hex[d] + hex[d + 1]) {
                                const int g = 3 * rix[0][1] - 2 * rix[hex[d]][1] - rix[hex[d + 1]][1];
                                for (int c = 0; c < 4; c += 2)
                                    rix[0][c] = clip16((g + 2 * rix[hex[d]][c] + rix[hex[d + 1]][c]) / 3);
                            } else {
                                const int g = 2 * rix[0][1] - rix[hex[d]][1] - rix[hex[d + 1]][1];
                                for (int c = 0; c < 4; c += 2)
                                    rix[0][c] = clip16((g + rix[hex[d]][c] + rix[hex[d + 1]][c]) / 2);
                            }
                        }
                    }
                }
            }

            // CIELab and its derivatives in every direction.
            mrow -= top;
            mcol -= left;
            for (int d = 0; d < ndir; d++) {
                for (int row = 2; row < mrow - 2; row++)
                    for (int col = 2; col < mcol - 2; col++) cielab(rgb[d][row][col], lab[row][col]);
                // The lab plane is reused by each direction, so the derivative must be taken
                // before the next conversion. Planes 4 to 7 run along the same axes as 0 to 3.
                const int f = kDir[d & 3];
                for (int row = 3; row < mrow - 3; row++)
                    for (int col = 3; col < mcol - 3; col++) {
                        const int16_t(*lix)[3] = &lab[row][col];
                        const int g = 2 * lix[0][0] - lix[f][0] - lix[-f][0];
                        drv[d][row][col] =
                                float(sqr64(g) + sqr64(2 * lix[0][1] - lix[f][1] - lix[-f][1] + g * 500 / 232) +
                                      sqr64(2 * lix[0][2] - lix[f][2] - lix[-f][2] - g * 500 / 580));
                    }
            }

            // Homogeneity: neighbours whose derivative stays within eight
            // times the smallest one of the pixel.
            std::memset(homo, 0, size_t(ndir) * TS * TS);
            for (int row = 4; row < mrow - 4; row++)
                for (int col = 4; col < mcol - 4; col++) {
                    float tr = FLT_MAX;
                    for (int d = 0; d < ndir; d++)
                        if (tr > drv[d][row][col]) tr = drv[d][row][col];
                    // With a smallest derivative of 0 the limit is 0 too, and the comparison still
                    // admits neighbours that are exactly 0.
                    tr *= 8;
                    for (int d = 0; d < ndir; d++)
                        for (int v = -1; v <= 1; v++)
                            for (int hh = -1; hh <= 1; hh++)
                                if (drv[d][row + v][col + hh] <= tr) homo[d][row][col]++;
                }

            // The mean of the most homogeneous directions.
            if (h - top < TS + 4) mrow = h - top + 2;
            if (w - left < TS + 4) mcol = w - left + 2;
            // Inner tiles write rows 8 to 503, and the next tile, 496 further on, resumes at its
            // own row 8 without a gap. An edge tile writes closer to the image edge; a distance
            // below TS + 4 means that no further tile follows.
            for (int row = top < 8 ? top : 8; row < mrow - 8; row++)
                for (int col = left < 8 ? left : 8; col < mcol - 8; col++) {
                    int hm[8];
                    for (int d = 0; d < ndir; d++) {
                        hm[d] = 0;
                        for (int v = -2; v <= 2; v++)
                            for (int hh = -2; hh <= 2; hh++) hm[d] += homo[d][row + v][col + hh];
                    }
                    // With eight planes, the first and the refined estimate of a direction compete
                    // and the weaker is dropped; a tie keeps both.
                    for (int d = 0; d < ndir - 4; d++) {
                        if (hm[d] < hm[d + 4])
                            hm[d] = 0;
                        else if (hm[d] > hm[d + 4])
                            hm[d + 4] = 0;
                    }
                    int max = hm[0];
                    for (int d = 1; d < ndir; d++)
                        if (max < hm[d]) max = hm[d];
                    // Directions within an eighth of the best are averaged: a best of 200 admits
                    // 175 and up. The best one itself qualifies, so avg[3] is at least 1 when it
                    // divides.
                    max -= max >> 3;
                    int avg[4] = {0, 0, 0, 0};
                    for (int d = 0; d < ndir; d++)
                        if (hm[d] >= max) {
                            for (int c = 0; c < 3; c++) avg[c] += rgb[d][row][col][c];
                            avg[3]++;
                        }
                    for (int c = 0; c < 3; c++)
                        s.image[size_t(row + top) * w + col + left][c] = uint16_t(avg[c] / avg[3]);
                }
        }
    std::free(buffer);
    border_interpolate(8);
}

}  // namespace vzraw
