// Decoders read through the 64-bit word reader: Phase One compressed data,
// Hasselblad lossless frames and the first and third Samsung formats.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "raw/bit_reader.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Reader state, kept between calls; each decoder resets it where its data
// begin.
uint64_t ph1_buf = 0;
// Counts the unread bits, which sit at the low end of ph1_buf. Bits above them are already used
// and are shifted out on the next read.
int ph1_vbits = 0;

inline uint16_t &RAW(unsigned row, unsigned col) {
    return state.raw_image[size_t(row) * state.raw_width + col];
}

// Plain read of n bits. An n of -1 empties the reader instead, which the decoders do after each
// seek, since leftover bits belong to the old position.
inline unsigned ph1_bits(int n) {
    return ph1_bithuff(n, nullptr);
}
// h[0] is the number of bits to look at and the lookup table starts at h[1].
inline unsigned ph1_huff(const uint16_t *h) {
    return ph1_bithuff(h[0], h + 1);
}

// n bits as a signed number of that width; widths outside 1..32 give 0.
inline int signed_bits(int n) {
    if (n < 1 || n > 32) return 0;
    const uint32_t v = ph1_bits(n);
    // Moves the field's top bit into the sign bit, then shifts back with the sign: for n = 4 the
    // bits 1101 become 0xD0000000 and then -3.
    return n == 32 ? int32_t(v) : int32_t(v << (32 - n)) >> (32 - n);
}

}  // namespace

unsigned ph1_bithuff(int n, const uint16_t *huff) {
    if (n == -1) {
        ph1_buf = 0;
        ph1_vbits = 0;
        return 0;
    }
    // A width of 0 takes nothing from the stream and gives 0.
    if (n <= 0 || n > 32) return 0;
    // One refill is enough: fewer than n, so at most 31, bits are left, and 32 more still fit in
    // the 64-bit buffer.
    if (ph1_vbits < n) {
        ph1_buf = ph1_buf << 32 | get4();
        ph1_vbits += 32;
    }
    // The left shift drops used bits and the right shift leaves the next n. With 40 unread bits
    // and n = 8 the shifts are 24 and 56.
    const unsigned c = unsigned(ph1_buf << (64 - ph1_vbits) >> (64 - n));
    // With a table the n bits are just a peek. The entry's high byte is the code length to consume
    // and its low byte the value, so 0x0305 uses 3 bits and returns 5.
    if (huff) {
        ph1_vbits -= huff[c] >> 8;
        return uint8_t(huff[c]);
    }
    ph1_vbits -= n;
    return c;
}

void phase_one_load_raw_c() {
    RawState &s = state;
    // The row table takes 4 bytes per row, so a height the file could not hold is refused before
    // the vectors are sized from it.
    if (!s.raw_image || !s.raw_width || !s.raw_height || uint64_t(s.raw_height) * 4 > uint64_t(fsize_raw())) {
        derror();
        return;
    }
    static const int length[10] = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};
    const unsigned w = s.raw_width, h = s.raw_height;
    std::vector<uint16_t> pixel(w);
    std::vector<int64_t> offset(h);
    // Two corrections per row and two per column, one for each side of the split. They stay 0 when
    // the file gives no offset for them.
    std::vector<int16_t> cblack(size_t(h) * 2, 0), rblack(size_t(w) * 2, 0);
    fseek_raw(s.strip_offset, SEEK_SET);
    for (unsigned row = 0; row < h; row++) offset[row] = get4();
    if (s.ph1.black_col_offset) {
        fseek_raw(s.ph1.black_col_offset, SEEK_SET);
        read_shorts(reinterpret_cast<uint16_t *>(cblack.data()), h * 2);
    }
    if (s.ph1.black_row_offset) {
        fseek_raw(s.ph1.black_row_offset, SEEK_SET);
        read_shorts(reinterpret_cast<uint16_t *>(rblack.data()), w * 2);
    }
    // A square curve that spreads 8-bit values over 14 bits: 255 maps to 16383. Format 5 uses it
    // for samples below 256.
    for (int i = 0; i < 256; i++) s.curve[i] = uint16_t(i * i / 3.969 + 0.5);
    int len[2] = {8, 8};  // every row sets them before use in files that follow the format
    for (unsigned row = 0; row < h; row++) {
        fseek_raw(s.data_offset + offset[row], SEEK_SET);
        // Each row starts at its own offset, so bits left from the previous row must go.
        ph1_bits(-1);
        int pred[2] = {0, 0};
        for (unsigned col = 0; col < w; col++) {
            if (col >= (w & ~7u))
                len[0] = len[1] = 14;
            else if ((col & 7) == 0)
                for (int i = 0; i < 2; i++) {
                    // Counts up to five 0 bits. None keeps the old length; otherwise the count and
                    // one more bit pick an entry: 0, 0, 1, 1 gives j = 2, then index 3, a length
                    // of 9. After five zeros no closing 1 is read.
                    int j = 0;
                    while (j < 5 && !ph1_bits(1)) j++;
                    if (j--) len[i] = length[j * 2 + int(ph1_bits(1))];
                }
            // Even and odd columns have their own length and predictor. Length 14 marks a plain
            // 16-bit sample, which also restarts the predictor; the columns after the last full
            // group of eight use it too.
            const int i = len[col & 1];
            if (i == 14)
                pixel[col] = uint16_t(pred[col & 1] = int(ph1_bits(16)));
            else
                pixel[col] = uint16_t(pred[col & 1] += int(ph1_bits(i)) + 1 - (1 << (i - 1)));
            // Catches a predictor that left the 16-bit range in either direction, as a negative
            // one also has high bits set. Decoding goes on after the report.
            if (pred[col & 1] >> 16) derror();
            if (s.ph1.format == 5 && pixel[col] < 256) pixel[col] = s.curve[pixel[col]];
        }
        for (unsigned col = 0; col < w; col++) {
            // Formats other than 8 are scaled from 14 to 16 bits before the black level is
            // removed. The column decides which of the row's two corrections applies, and the row
            // which of the column's two.
            const int v = (pixel[col] << (s.ph1.format != 8 ? 2 : 0)) - s.ph1.black +
                          cblack[size_t(row) * 2 + (int(col) >= s.ph1.split_col)] +
                          rblack[size_t(col) * 2 + (int(row) >= s.ph1.split_row)];
            if (v > 0) RAW(row, col) = uint16_t(v > 65535 ? 65535 : v);
        }
    }
    // 0xFFFC is 16383 shifted left by 2, lowered by the same black level as the samples.
    s.maximum = unsigned(0xFFFC - s.ph1.black);
}

void hasselblad_load_raw() {
    RawState &s = state;
    // The differences of a column pair are kept for at most six samples.
    if ((!s.raw_image && !s.image) || !s.raw_width || s.tiff_samples < 1 || s.tiff_samples > 6) {
        derror();
        return;
    }
    ljpeg_header jh;
    if (!ljpeg_start(&jh, 0)) return;
    // Set before the first bit read, because the reader fetches its words with get4.
    s.order = 0x4949;
    ph1_bits(-1);
    const unsigned w = s.raw_width;
    // Columns are decoded in pairs, so an odd width writes one entry past w; the two extra entries
    // leave room for it.
    std::vector<int> rows(size_t(w + 2) * 3, 0);
    int *back[4] = {rows.data(), rows.data() + (w + 2), rows.data() + 2 * (w + 2), nullptr};
    // With several samples per pixel the output is halved, and the black level in cblack[6] is
    // halved to match.
    const int sh = s.tiff_samples > 1;
    s.cblack[6] = uint16_t(s.cblack[6] >> sh);
    const unsigned spp = s.tiff_samples;
    // Clamps the 1-based choice to the samples present and makes it 0-based: with four samples 0
    // gives 0 and 9 gives 3.
    const unsigned shot = (s.shot_select < 1 ? 1 : s.shot_select > spp ? spp : s.shot_select) - 1;
    int diff[12];
    for (unsigned row = 0; row < s.raw_height; row++) {
        // The row two above, the row above, the row being decoded.
        back[3] = back[0];
        // The rows rotate by pointer, so the oldest buffer is reused for the new row.
        back[0] = back[1];
        back[1] = back[2];
        back[2] = back[3];
        for (unsigned col = 0; col < w; col += 2) {
            for (unsigned k = 0; k < spp * 2; k += 2) {
                int len[2];
                // Both code lengths of a pair come before both differences in the stream, so these
                // two loops can't be merged.
                for (int c = 0; c < 2; c++) len[c] = int(ph1_huff(jh.huff[0]));
                for (int c = 0; c < 2; c++) {
                    int d = len[c] > 0 && len[c] <= 32 ? int(ph1_bits(len[c])) : 0;
                    // A leading 0 bit means a negative difference: length 3 with bits 010 gives 2
                    // - 7 = -5.
                    if (len[c] > 0 && len[c] < 32 && (d & (1 << (len[c] - 1))) == 0) d -= (1 << len[c]) - 1;
                    if (d == 65535) d = -32768;
                    diff[k + unsigned(c)] = d;
                }
            }
            for (unsigned x = col; x < col + 2; x++) {
                // The first column pair starts from a fixed level, later ones from the column two
                // to the left. Mode 11 adds half the change between those columns two rows up,
                // which needs row > 1.
                int pred = int(0x8000 + s.load_flags);
                if (col) pred = back[2][x - 2];
                if (col && row > 1 && jh.psv == 11) pred += back[0][x] / 2 - back[0][x - 2] / 2;
                // Picks the channel: 0 and 1 on even rows, 3 and 2 on odd rows.
                const int f = int((row & 1) * 3) ^ int((col + x) & 1);
                for (unsigned c = 0; c < spp; c++) {
                    // Each sample's difference builds on the sample before it. The sum of the last
                    // one, before halving, is kept in back[2] for the next pair.
                    pred += diff[(x & 1) * spp + c];
                    const uint16_t upix = uint16_t(pred >> sh & 0xFFFF);
                    if (s.raw_image && c == shot && x < w && row < s.raw_height) RAW(row, x) = upix;
                    if (s.image) {
                        // Samples land shifted by one row or column according to c. Positions
                        // before the margins wrap to huge unsigned values and fail the bounds
                        // test.
                        const unsigned urow = row - s.top_margin + (c & 1);
                        const unsigned ucol = col - s.left_margin - ((c >> 1) & 1);
                        if (urow < s.height && ucol < s.width) {
                            uint16_t &ip = s.image[size_t(urow) * s.width + ucol][f];
                            // The first four samples are stored as they are; later ones are
                            // averaged into what is there.
                            ip = c < 4 ? upix : uint16_t((ip + upix) >> 1);
                        }
                    }
                }
                back[2][x] = pred;
            }
        }
    }
    ljpeg_end(&jh);
    if (s.image) s.mix_green = 1;
}

void samsung_load_raw() {
    RawState &s = state;
    if (!s.raw_image || !s.raw_width) {
        derror();
        return;
    }
    s.order = 0x4949;
    const unsigned w = s.raw_width;
    // Predictors outside the image count as 0, for example the row above row 0.
    auto ref = [&](int row, int col) -> int {
        return row >= 0 && col >= 0 && unsigned(col) < w ? RAW(unsigned(row), unsigned(col)) : 0;
    };
    for (unsigned row = 0; row < s.raw_height; row++) {
        // The strip holds one 4-byte offset per row, relative to data_offset.
        fseek_raw(s.strip_offset + int64_t(row) * 4, SEEK_SET);
        fseek_raw(s.data_offset + get4(), SEEK_SET);
        ph1_bits(-1);
        int len[4];
        for (int c = 0; c < 4; c++) len[c] = row < 2 ? 7 : 4;
        for (unsigned col = 0; col < w; col += 16) {
            const int dir = int(ph1_bits(1));
            int op[4];
            for (int c = 0; c < 4; c++) op[c] = int(ph1_bits(2));
            // Op 0 keeps the width, 1 widens, 2 narrows and 3 reads a new one. Widths carry over
            // from block to block within a row.
            for (int c = 0; c < 4; c++) switch (op[c]) {
                    case 3:
                        len[c] = int(ph1_bits(4));
                        break;
                    case 2:
                        len[c]--;
                        break;
                    case 1:
                        len[c]++;
                }
            // Visits the even columns 0 to 14, then jumps through -1 to the odd ones 1 to 15,
            // which is the stream's order.
            for (int c = 0; c < 16; c += 2) {
                const int i = len[((c & 1) << 1) | (c >> 3)];
                const int target = int(col) + c;
                // In left mode the whole block predicts from the last even or odd column of the
                // block before, not from its direct neighbours.
                const int base = dir   ? ref(int(row) + ((c & 1) ? -2 : -1), target)
                                 : col ? ref(int(row), int(col) + ((c & 1) ? -1 : -2))
                                       : 128;
                const int v = signed_bits(i) + base;
                // Columns past the width still use up their bits but are not stored.
                if (unsigned(target) < w) RAW(row, unsigned(target)) = uint16_t(v);
                if (c == 14) c = -1;
            }
        }
    }
    // Swaps two samples in each 2 by 2 cell. This has to wait until all rows are decoded, since
    // the predictors above read the unswapped layout.
    for (unsigned row = 0; row + 1 < s.raw_height; row += 2)
        for (unsigned col = 0; col + 1 < w; col += 2) {
            const uint16_t t = RAW(row, col + 1);
            RAW(row, col + 1) = RAW(row + 1, col);
            RAW(row + 1, col) = t;
        }
}

void samsung3_load_raw() {
    RawState &s = state;
    if (!s.raw_image || !s.raw_width) {
        derror();
        return;
    }
    s.order = 0x4949;
    // The header is read from the current file position, so the caller must have placed it.
    fseek_raw(9, SEEK_CUR);
    const int opt = fgetc_raw();
    get2();
    const int init = get2();
    const int w = s.raw_width;
    const int64_t size = int64_t(w) * s.raw_height;
    // The samples of the predictor rows by flat position, 0 outside the image.
    auto flat = [&](int64_t i) -> int { return i >= 0 && i < size ? s.raw_image[i] : 0; };
    for (int row = 0; row < s.raw_height; row++) {
        // Rows start on 16-byte steps from data_offset: five bytes past a step, 11 more are
        // skipped.
        fseek_raw((s.data_offset - ftell_raw()) & 15, SEEK_CUR);
        ph1_bits(-1);
        int mag = 0, pmode = 7;
        int lent[3][2];
        for (auto &p : lent) p[0] = p[1] = row < 2 ? 7 : 4;
        // Green columns predict from the row above, one column to the right
        // on even rows and to the left on odd rows; red and blue from the
        // row two above.
        int64_t prow[2];
        prow[row & 1] = int64_t(row - 1) * w + 1 - ((row & 1) << 1);
        prow[~row & 1] = int64_t(row - 2) * w;
        int len[4] = {0, 0, 0, 0};
        for (int tab = 0; tab + 15 < w; tab += 16) {
            // Every 64 columns mag may stay, move by 2 or be read anew as 12 bits, unless option
            // bit 4 turns this off.
            if (!(opt & 4) && !(tab & 63)) {
                const int i = int(ph1_bits(2));
                mag = i < 3 ? mag + (i == 1 ? -2 : i == 2 ? 2 : 0) : int(ph1_bits(12));
            }
            if (opt & 2)
                pmode = 7 - 4 * int(ph1_bits(1));
            else if (!ph1_bits(1))
                pmode = int(ph1_bits(3));
            // Without option bit 1, a set bit keeps the four lengths of the block before.
            if ((opt & 1) || !ph1_bits(1)) {
                for (int c = 0; c < 4; c++) len[c] = int(ph1_bits(2));
                for (int c = 0; c < 4; c++) {
                    const int i = ((row & 1) << 1 | (c & 1)) % 3;
                    len[c] = len[c] < 3 ? lent[i][0] + (len[c] == 1 ? 1 : len[c] == 2 ? -1 : 0) : int(ph1_bits(4));
                    // The history is two deep and each index is used twice per block, so a length
                    // is predicted from the same place in the last coded block.
                    lent[i][0] = lent[i][1];
                    lent[i][1] = len[c];
                }
            }
            static const int off1[7] = {-4, -2, -2, 0, 0, 2, 4}, off2[7] = {-4, -2, 0, 0, 2, 2, 4};
            for (int c = 0; c < 16; c++) {
                // Even rows take even columns first, then odd; odd rows do the reverse.
                const int col = tab + (((c & 7) << 1) ^ (c >> 3) ^ (row & 1));
                int pred;
                // Mode 7 uses the last column of the same parity in the block before, or init in
                // the first block. Other modes average two samples from rows above.
                if (pmode == 7 || row < 2)
                    pred = tab ? RAW(unsigned(row), unsigned(tab - 2 + (col & 1))) : init;
                else {
                    const int64_t p = prow[col & 1] + col;
                    pred = (flat(p + off1[pmode]) + flat(p + off2[pmode]) + 1) >> 1;
                }
                const int i = len[c >> 2];
                int diff = i >= 1 && i <= 32 ? int(ph1_bits(i)) : 0;
                if (i >= 1 && i < 32 && (diff >> (i - 1))) diff -= 1 << i;
                // Widens the difference by a step of 2 * mag + 1: with mag = 2, -1 becomes -3.
                diff = diff * (mag * 2 + 1) + mag;
                RAW(unsigned(row), unsigned(col)) = uint16_t(pred + diff);
            }
        }
    }
}

}  // namespace vzraw
