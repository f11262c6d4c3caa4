// Phase One sensor corrections: defect repair, flat fields, tone curves,
// quadrant multipliers and linearisation, and the per-column gain table.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "raw/decoders.h"
#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Neighbours (row, column) the defect repair averages.
const int kDefectDir[12][2] = {{-1, -1}, {-1, 1}, {1, -1},  {1, 1},  {-2, 0}, {0, -2},
                               {0, 2},   {2, 0},  {-2, -2}, {-2, 2}, {2, -2}, {2, 2}};

// Unlike raw(), this returns a writable reference without a range check, so callers must keep row
// and col inside the sensor.
inline uint16_t &RAW(int row, int col) {
    return state.raw_image[size_t(row) * state.raw_width + col];
}

// Drops the fraction. The limits come before the cast because converting an out-of-range floating
// value to an integer is undefined.
inline uint16_t limit16(double v) {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 65535) return 65535;
    return uint16_t(v);
}

// Applies `curve` to the samples of rows [r0, r1) and columns [c0, c1).
void apply_curve(int r0, int r1, int c0, int c1) {
    // Bounds are cut to the sensor because the split positions are passed in unchecked; an empty
    // or reversed range changes nothing.
    RawState &s = state;
    if (r0 < 0) r0 = 0;
    if (c0 < 0) c0 = 0;
    if (r1 > s.raw_height) r1 = s.raw_height;
    if (c1 > s.raw_width) c1 = s.raw_width;
    for (int row = r0; row < r1; row++)
        for (int col = c0; col < c1; col++) RAW(row, col) = s.curve[RAW(row, col)];
}

// The four quadrants split at (split_row, split_col): top-left, top-right,
// bottom-left, bottom-right.
void apply_curve_quadrant(int q) {
    // Bit 1 of q selects the bottom half and bit 0 the right half, matching the callers' qr * 2 +
    // qc. So q = 2 covers the rows from split_row down and the columns before split_col.
    const RawState &s = state;
    const int r0 = (q & 2) ? s.ph1.split_row : 0, r1 = (q & 2) ? s.raw_height : s.ph1.split_row;
    const int c0 = (q & 1) ? s.ph1.split_col : 0, c1 = (q & 1) ? s.raw_width : s.ph1.split_col;
    apply_curve(r0, r1, c0, c1);
}

float get_float() {
    // 11 is the TIFF type code of a 32-bit float.
    return float(getreal(11));
}

// Reads count values for a table whose size comes from the file: refused
// when the file cannot hold them.
bool fits_in_file(uint64_t bytes) {
    // Compares with the whole file size, not with what is left after the read position, so it only
    // bounds the allocation and loops.
    return bytes <= uint64_t(fsize_raw());
}

}  // namespace

// Multiplies samples by a coarse grid of gains, interpolated linearly between grid nodes in both
// directions. head holds left, top, width, height, cell width and cell height. nc is 2 for one
// gain plane and 4 for two, because each plane takes a row of values and a row of slopes.
void phase_one_flat_field(int is_float, int nc) {
    RawState &s = state;
    uint16_t head[8];
    for (int i = 0; i < 8; i++) head[i] = get2();
    // Cell sizes are divisors below, and an empty area has nothing to correct.
    if (head[2] == 0 || head[3] == 0 || head[4] == 0 || head[5] == 0) return;
    // Rounds up so that a partial cell gets a node: width 100 with cells of 16 gives (100 + 15) /
    // 16 = 7.
    const int wide = (head[2] + head[4] - 1) / head[4];
    const int high = (head[3] + head[5] - 1) / head[5];
    if (!fits_in_file(uint64_t(wide) * high * (nc / 2) * (is_float ? 4 : 2))) {
        derror();
        return;
    }
    float *mrow = static_cast<float *>(std::calloc(size_t(nc) * wide, sizeof(float)));
    merror(mrow, "phase_one_flat_field()");
    float mult[4];
    for (int y = 0; y < high; y++) {
        for (int x = 0; x < wide; x++)
            for (int c = 0; c < nc; c += 2) {
                const float num = is_float ? get_float() : get2() / 32768.0f;
                // The first grid row only sets the starting gains. Each later one sets the step
                // per image row: from 1.0 to 1.2 over 4 rows the step is 0.05, and the rows use
                // 1.0, 1.05, 1.1 and 1.15.
                if (y == 0)
                    mrow[c * wide + x] = num;
                else
                    mrow[(c + 1) * wide + x] = (num - mrow[c * wide + x]) / head[5];
            }
        if (y == 0) continue;
        const int rend = head[1] + y * head[5];
        for (int row = rend - head[5]; row < s.raw_height && row < rend && row < head[1] + head[3] - head[5]; row++) {
            for (int x = 1; x < wide; x++) {
                // Even slots of mult hold the gain at the current column, odd slots its step per
                // column across this cell.
                for (int c = 0; c < nc; c += 2) {
                    mult[c] = mrow[c * wide + x - 1];
                    mult[c + 1] = (mrow[c * wide + x] - mult[c]) / head[4];
                }
                const int cend = head[0] + x * head[4];
                for (int col = cend - head[4]; col < s.raw_width && col < cend && col < head[0] + head[2] - head[4];
                     col++) {
                    // With two planes, the colour picks plane 0 or 2, and samples of odd colours
                    // stay as they are. With one plane, c is 0 and every sample in the cell is
                    // scaled.
                    const int c = nc > 2 ? FC(row - s.top_margin, col - s.left_margin) : 0;
                    if (!(c & 1)) {
                        // A negative multiplier clamps the sample to 0.
                        const float v = RAW(row, col) * mult[c];
                        RAW(row, col) = v <= 0 ? 0 : v >= 65535 ? 65535 : uint16_t(v);
                    }
                    // The gains advance for skipped colours too, otherwise they would fall behind
                    // the column position.
                    for (int k = 0; k < nc; k += 2) mult[k] += mult[k + 1];
                }
            }
            // Moves the node gains down one image row, so that after a full cell they have reached
            // the grid row just read.
            for (int x = 0; x < wide; x++)
                for (int c = 0; c < nc; c += 2) mrow[c * wide + x] += mrow[(c + 1) * wide + x];
        }
    }
    std::free(mrow);
}

// Walks the correction directory in the metadata block and applies the entries to raw_image in
// file order, except for tag 0x412, which waits until the end. Entries build on each other's
// results, so their order matters.
void phase_one_correct() {
    RawState &s = state;
    if (s.half_size || !s.meta_length || !s.raw_image || !s.raw_width || !s.raw_height) return;
    fseek_raw(s.meta_offset, SEEK_SET);
    // The block starts with its own byte order mark, which has to be in place before the
    // multi-byte reads that follow.
    s.order = get2();
    fseek_raw(6, SEEK_CUR);
    fseek_raw(s.meta_offset + get4(), SEEK_SET);
    uint32_t entries = get4();
    get4();
    // Each entry takes 12 bytes: no more can stand in the file.
    if (entries > uint64_t(fsize_raw()) / 12) entries = uint32_t(fsize_raw() / 12);
    // 0x41E and 0x431 share qmult_applied, so the first of them wins. 0x431 sets both flags and
    // thus blocks a later 0x41F, while an earlier 0x41F does not block 0x431.
    int qmult_applied = 0, qlin_applied = 0;
    int64_t off_412 = 0;
    int64_t mindiff = INT64_MAX;
    while (entries--) {
        const uint32_t tag = get4();
        int64_t len = get4();
        const uint32_t data = get4();
        // The position of the next directory entry; the handlers move the file position freely and
        // the seek at the loop's end returns here.
        const int64_t save = ftell_raw();
        fseek_raw(s.meta_offset + data, SEEK_SET);
        if (tag == 0x400) {  // sensor defects
            // Defect records take 8 bytes, and a shorter remainder is ignored: a length of 20
            // gives two records. len is signed so that it can drop below 0 and end the loop.
            while ((len -= 8) >= 0) {
                const int col = get2();
                const int row = get2();
                const int type = get2();
                get2();
                if (col >= s.raw_width) continue;
                if (type == 129) {  // one bad pixel
                    if (row >= s.raw_height) continue;
                    // In a Bayer pattern, green has its own colour on the diagonals, so it uses
                    // directions 0 to 7. Other colours find theirs only two steps away and use 4
                    // to 11.
                    const int j = (FC(row - s.top_margin, col - s.left_margin) != 1) * 4;
                    unsigned sum = 0;
                    for (int i = j; i < j + 8; i++) sum += raw(row + kDefectDir[i][0], col + kDefectDir[i][1]);
                    // Adding 4 rounds to nearest: a sum of 804 gives 808 >> 3 = 101.
                    RAW(row, col) = uint16_t((sum + 4) >> 3);
                } else if (type == 131 || type == 137) {  // a bad column
                    for (int r = 0; r < s.raw_height; r++) {
                        if (FC(r - s.top_margin, col - s.left_margin) == 1) {
                            int a[4], sum = 0;
                            for (int i = 0; i < 4; i++) {
                                a[i] = raw(r + kDefectDir[i][0], col + kDefectDir[i][1]);
                                sum += a[i];
                            }
                            // Leaves out the neighbour furthest from the mean, comparing 4 * a -
                            // sum to stay in integers. For 100, 102, 98 and 400 the sum is 700 and
                            // 400 deviates most, so the result is 300 / 3 = 100.
                            int best = 0, max = -1;
                            for (int i = 0; i < 4; i++) {
                                const int dev = std::abs(4 * a[i] - sum);
                                if (dev > max) {
                                    max = dev;
                                    best = i;
                                }
                            }
                            RAW(r, col) = uint16_t((sum - a[best]) / 3.0 + 0.5);
                        } else {
                            // The weights add up to 1: 4 * 0.0732233 + 2 * 0.3535534. A flat area
                            // thus keeps its level, and the nearer samples in the same row count
                            // more. None of the six lies in the bad column.
                            unsigned sum = 0;
                            for (int i = 8; i < 12; i++) sum += raw(r + kDefectDir[i][0], col + kDefectDir[i][1]);
                            RAW(r, col) =
                                    uint16_t(0.5 + sum * 0.0732233 + (raw(r, col - 2) + raw(r, col + 2)) * 0.3535534);
                        }
                    }
                }
            }
        } else if (tag == 0x401) {
            phase_one_flat_field(1, 2);
        } else if (tag == 0x40B) {
            phase_one_flat_field(0, 4);
        } else if (tag == 0x410 || tag == 0x416) {
            phase_one_flat_field(0, 2);
        } else if (tag == 0x412) {
            // Several of these tables may exist. Only the one whose value at byte 36 is closest to
            // tag_21a is kept, the first on a tie. Subtracting 38 undoes the skip and the 2-byte
            // read to get back to the table's start.
            fseek_raw(36, SEEK_CUR);
            const int64_t diff = std::llabs(int64_t(get2()) - s.ph1.tag_21a);
            if (diff < mindiff) {
                mindiff = diff;
                off_412 = ftell_raw() - 38;
            }
        } else if (tag == 0x419 || tag == 0x41A) {  // polynomial tone curves
            float p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            if (tag == 0x419) {
                fseek_raw(4, SEEK_CUR);
                for (int i = 0; i < 8; i++) p[i] = get_float();
                // The added 1 makes the linear term a gain around identity: with all coefficients
                // 0, the curve maps i to i.
                p[3] += (s.ph1.tag_210 - p[7]) * p[6] + 1;
                for (int i = 0; i < 0x10000; i++) s.curve[i] = limit16((p[5] * i + p[3]) * i + p[1]);
            } else {
                for (int i = 0; i < 4; i++) p[i] = get_float();
                for (int i = 0; i < 0x10000; i++) s.curve[i] = limit16(i + p[0] + ((p[3] * i + p[2]) * i + p[1]) * i);
            }
            // The low tag bit tells the two apart: 0x419 corrects only the columns from split_col
            // on, 0x41A the full width.
            apply_curve(0, s.raw_height, (tag & 1) ? s.ph1.split_col : 0, s.raw_width);
        } else if (tag == 0x41E) {  // quadrant multipliers
            if (!qmult_applied) {
                float q[2][2];
                fseek_raw(16, SEEK_CUR);
                // Gains are stored as differences from 1, so 0.02 means a factor of 1.02.
                q[0][0] = 1 + get_float();
                fseek_raw(20, SEEK_CUR);
                q[0][1] = 1 + get_float();
                fseek_raw(12, SEEK_CUR);
                q[1][0] = 1 + get_float();
                fseek_raw(12, SEEK_CUR);
                q[1][1] = 1 + get_float();
                for (int row = 0; row < s.raw_height; row++)
                    for (int col = 0; col < s.raw_width; col++) {
                        const float v = RAW(row, col) * q[row >= s.ph1.split_row][col >= s.ph1.split_col];
                        RAW(row, col) = limit16(v);
                    }
                qmult_applied = 1;
            }
        } else if (tag == 0x41F) {  // quadrant linearisation
            if (!qlin_applied) {
                uint16_t lc[2][2][16], ref[16];
                for (int qr = 0; qr < 2; qr++)
                    for (int qc = 0; qc < 2; qc++)
                        for (int i = 0; i < 16; i++) lc[qr][qc][i] = uint16_t(get4());
                // The target curve is the rounded mean of the four quadrants: 100, 102, 104 and
                // 107 give (413 + 2) >> 2 = 103. Bending each quadrant towards it removes the
                // steps at the splits.
                for (int i = 0; i < 16; i++) {
                    int v = 0;
                    for (int qr = 0; qr < 2; qr++)
                        for (int qc = 0; qc < 2; qc++) v += lc[qr][qc][i];
                    ref[i] = uint16_t((v + 2) >> 2);
                }
                for (int qr = 0; qr < 2; qr++)
                    for (int qc = 0; qc < 2; qc++) {
                        int cx[19], cf[19];
                        cx[0] = cf[0] = 0;
                        for (int i = 0; i < 16; i++) {
                            cx[1 + i] = lc[qr][qc][i];
                            cf[1 + i] = ref[i];
                        }
                        // A zero last entry has no slope to extend: the
                        // line then ends at the top.
                        const unsigned top = lc[qr][qc][15] ? unsigned(ref[15]) * 65535u / lc[qr][qc][15] : 65535u;
                        cx[17] = cf[17] = int(top);
                        cx[18] = cf[18] = 65535;
                        // The spline goes into the shared curve table, so it must be applied to
                        // its quadrant before the next pass overwrites it.
                        cubic_spline(cx, cf, 19);
                        apply_curve_quadrant(qr * 2 + qc);
                    }
                qlin_applied = 1;
            }
        } else if (tag == 0x431) {  // quadrant combined
            if (!qmult_applied) {
                uint16_t lc[2][2][7], ref[7];
                for (int i = 0; i < 7; i++) ref[i] = uint16_t(get4());
                for (int qr = 0; qr < 2; qr++)
                    for (int qc = 0; qc < 2; qc++)
                        for (int i = 0; i < 7; i++) lc[qr][qc][i] = uint16_t(get4());
                for (int qr = 0; qr < 2; qr++)
                    for (int qc = 0; qc < 2; qc++) {
                        int cx[9], cf[9];
                        cx[0] = cf[0] = 0;
                        for (int i = 0; i < 7; i++) {
                            cx[1 + i] = ref[i];
                            // Here the quadrant values are factors in units of 1/10000: a
                            // reference of 20000 with 10100 maps to 20200. The unsigned product of
                            // two 16-bit values still fits in 32 bits.
                            cf[1 + i] = int(unsigned(ref[i]) * lc[qr][qc][i] / 10000u);
                        }
                        cx[8] = cf[8] = 65535;
                        cubic_spline(cx, cf, 9);
                        apply_curve_quadrant(qr * 2 + qc);
                    }
                qlin_applied = qmult_applied = 1;
            }
        }
        fseek_raw(save, SEEK_SET);
    }
    // Runs after the directory loop because only then is the closest table known, and so works on
    // samples that the other entries have already corrected.
    if (off_412) {
        fseek_raw(off_412, SEEK_SET);
        unsigned head[9];
        for (int i = 0; i < 9; i++) head[i] = get4() & 0x7FFF;
        get2();
        // 64-bit products keep the size test exact, as each factor can reach 32767. Every point
        // takes 6 bytes, a 4-byte float and a 2-byte integer.
        const uint64_t ny = uint64_t(head[1]) * head[3], nz = uint64_t(head[2]) * head[4];
        if (!fits_in_file((ny + nz) * 6)) {
            derror();
            return;
        }
        std::vector<float> yval;
        std::vector<uint16_t> xval;
        try {
            yval.resize(ny);
            xval.resize(ny);
        } catch (...) {
            merror(nullptr, "phase_one_correct()");
        }
        for (uint64_t i = 0; i < ny; i++) yval[i] = get_float();
        // The second set of points is not used, but has to be read past to reach the integers
        // behind it.
        for (uint64_t i = 0; i < nz; i++) get_float();
        for (uint64_t i = 0; i < ny; i++) xval[i] = get2();
        for (uint64_t i = 0; i < nz; i++) get2();
        const int h1 = int(head[1]), h3 = int(head[3]);
        // Without points or column groups there is nothing to interpolate, and the clamp to h3 - 1
        // would give a negative index.
        if (h1 == 0 || h3 == 0) return;
        for (int row = 0; row < s.raw_height; row++)
            for (int col = 0; col < s.raw_width; col++) {
                // Position among the column groups: with 4 groups and 8000 columns, column 3000
                // gives 1.5, an equal mix of groups 1 and 2.
                float cf = float(col) * h3 / s.raw_width;
                const int ci = int(cf);
                cf -= ci;
                // The table works on half the sample value; the final factor of 2 restores the
                // scale.
                const float num = RAW(row, col) * 0.5f;
                float mult[2];
                for (int g = ci; g <= ci + 1; g++) {
                    // The last column group has no right neighbour: it
                    // interpolates towards itself.
                    const int gg = g < h3 ? g : h3 - 1;
                    const uint16_t *xg = xval.data() + size_t(h1) * gg;
                    const float *yg = yval.data() + size_t(h1) * gg;
                    // Finds the first point above num. Below the first point or past the last one,
                    // the end value is held instead of extrapolated.
                    int j = 0;
                    while (j < h1 && !(xg[j] > num)) j++;
                    if (j == 0 || j == h1) {
                        mult[g - ci] = yg[j == h1 ? h1 - 1 : 0];
                    } else {
                        // The scan guarantees xg[j - 1] <= num < xg[j], so the divisor is
                        // positive. For points 100 and 200 and num 125, f is 0.75 and weights the
                        // lower point.
                        const float f = (xg[j] - num) / (xg[j] - xg[j - 1]);
                        mult[g - ci] = yg[j - 1] * f + yg[j] * (1 - f);
                    }
                }
                // The correction grows with the row: a sample of 1000 in row 1000 with a factor of
                // 0.01 becomes (10 + 500) * 2 = 1020.
                const float v = ((mult[0] * (1 - cf) + mult[1] * cf) * row + num) * 2;
                RAW(row, col) = limit16(v);
            }
    }
}

}  // namespace vzraw
