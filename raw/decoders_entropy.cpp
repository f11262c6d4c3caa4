// Decoders of the cameras' own predictive Huffman codes: Olympus, Nikon,
// Pentax, Samsung, Sony ARW and Kodak 262.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/bit_reader.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Decodes six camera formats that store each sample as a Huffman-coded difference from a
// prediction. Each decoder checks the buffer and geometry, builds its lookup table, calls
// getbits(-1) before the first code and then adds each difference to a predictor to fill
// state.raw_image. Pentax and Nikon seek through meta_offset and data_offset, while the others
// start from the current file position, which the caller must have set. Out-of-range samples are
// reported through derror() and decoding goes on.
inline uint16_t &RAW(unsigned row, unsigned col) {
    return state.raw_image[size_t(row) * state.raw_width + col];
}

bool have_raw() {
    return state.raw_image && state.raw_width && state.raw_height;
}

// A lookup table of `bits` bits from (length << 8 | symbol) codes in order,
// each filling 2^(bits - length) entries.
void fill_codes(uint16_t *huff, int bits, const uint16_t *codes, int n) {
    // Entry 0 holds the index width and the codes start at entry 1. In a 10-bit table 0x304,
    // length 3 and symbol 4, fills 128 entries. Both callers' lists fill their tables exactly, and
    // k <= end would stop a longer list at the end.
    huff[0] = uint16_t(bits);
    size_t k = 1;
    const size_t end = size_t(1) << bits;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < 1 << (bits - (codes[i] >> 8)) && k <= end; j++) huff[k++] = codes[i];
}

// Two vertical predictors per row parity start the first two columns of a
// row; each column parity then runs on its own horizontal predictor.
void two_predictor_rows(const uint16_t *huff) {
    RawState &s = state;
    uint16_t vpred[2][2] = {{0, 0}, {0, 0}}, hpred[2] = {0, 0};
    for (unsigned row = 0; row < s.raw_height; row++)
        for (unsigned col = 0; col < s.raw_width; col++) {
            const int diff = ljpeg_diff(huff);
            if (col < 2)
                hpred[col] = vpred[row & 1][col] = uint16_t(vpred[row & 1][col] + diff);
            else
                hpred[col & 1] = uint16_t(hpred[col & 1] + diff);
            RAW(row, col) = hpred[col & 1];
            if (s.tiff_bps < 16 && (hpred[col & 1] >> s.tiff_bps)) derror();
        }
}

const uint8_t kNikonTree[6][32] = {
        {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12},
        {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0x39, 0x5A, 0x38, 0x27, 0x16, 5, 4, 3, 2, 1, 0, 11, 12, 12},
        {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12},
        {0, 1, 4, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12, 13, 14},
        {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 8, 0x5C, 0x4B, 0x3A, 0x29, 7, 6, 5, 4, 3, 2, 1, 0, 13, 14},
        {0, 1, 4, 2, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14}};

const uint8_t kKodakTree[2][26] = {{0, 1, 5, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                   {0, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};

struct FreeTable {
    uint16_t *p = nullptr;
    ~FreeTable() { std::free(p); }
};

}  // namespace

void pentax_load_raw() {
    RawState &s = state;
    if (!have_raw()) {
        derror();
        return;
    }
    std::vector<uint16_t> huff(4097, 0);
    uint16_t code[16], len[16];
    fseek_raw(s.meta_offset, SEEK_SET);
    const int dep = (get2() + 12) & 15;
    fseek_raw(12, SEEK_CUR);
    for (int c = 0; c < dep; c++) code[c] = get2();
    for (int c = 0; c < dep; c++) len[c] = uint16_t(fgetc_raw() & 0xFF);
    for (int c = 0; c < dep; c++) {
        // A code is left-aligned in 12 bits and covers every index that begins with it: code 0x400
        // with length 2 fills 0x400 to 0x7FF. The mask keeps end within the table, and a code
        // above 4095 fills nothing.
        const unsigned end = (code[c] + (len[c] < 16 ? 4096u >> len[c] : 0u) - 1) & 4095;
        for (unsigned i = code[c]; i <= end; i++) huff[1 + i] = uint16_t(len[c] << 8 | c);
    }
    huff[0] = 12;
    fseek_raw(s.data_offset, SEEK_SET);
    getbits(-1);
    two_predictor_rows(huff.data());
}

void samsung2_load_raw() {
    if (!have_raw()) {
        derror();
        return;
    }
    static const uint16_t tab[14] = {0x304, 0x307, 0x206, 0x205, 0x403, 0x600, 0x709,
                                     0x80A, 0x90B, 0xA0C, 0xA0D, 0x501, 0x408, 0x402};
    uint16_t huff[1 + 1024];
    fill_codes(huff, 10, tab, 14);
    getbits(-1);
    two_predictor_rows(huff);
}

void sony_arw_load_raw() {
    RawState &s = state;
    if (!have_raw() || s.height > s.raw_height) {
        derror();
        return;
    }
    static const uint16_t tab[18] = {0xF11, 0xF10, 0xE0F, 0xD0E, 0xC0D, 0xB0C, 0xA0B, 0x90A, 0x809,
                                     0x708, 0x607, 0x506, 0x405, 0x304, 0x303, 0x300, 0x202, 0x201};
    std::vector<uint16_t> huff(1 + 32768);
    fill_codes(huff.data(), 15, tab, 18);
    getbits(-1);
    int sum = 0;
    for (int col = s.raw_width; col--;)
        for (unsigned row = 0; row < s.raw_height + 1u; row += 2) {
            // Even rows come first and the odd ones follow: with raw_height 4 the order is 0, 2,
            // 1, 3.
            if (row == s.raw_height) row = 1;
            sum += ljpeg_diff(huff.data());
            if (sum >> 12) derror();
            // One sum runs through the whole image, so rows below the visible height must still be
            // decoded, only not stored.
            if (row < s.height) RAW(row, unsigned(col)) = uint16_t(sum);
        }
}

void nikon_load_raw() {
    RawState &s = state;
    if (!have_raw() || s.height > s.raw_height || s.tiff_bps > 16) {
        derror();
        return;
    }
    fseek_raw(s.meta_offset, SEEK_SET);
    const int ver0 = fgetc_raw(), ver1 = fgetc_raw();
    if (ver0 == 0x49 || ver1 == 0x58) fseek_raw(2110, SEEK_CUR);
    int tree = ver0 == 0x46 ? 2 : 0;
    // split is set only for the 0x44 0x20 layout, where tree is 0 or 3, so tree + 1 below stays
    // inside the six tables.
    if (s.tiff_bps == 14) tree += 3;
    uint16_t vpred[2][2];
    read_shorts(&vpred[0][0], 4);
    int max = (1 << s.tiff_bps) & 0x7FFF;
    int step = 0, split = 0;
    const int csize = get2();
    if (csize > 1) step = max / (csize - 1);
    if (ver0 == 0x44 && ver1 == 0x20 && step > 0) {
        for (int i = 0; i < csize; i++) s.curve[i * step] = get2();
        // The file gives csize knots spaced step apart, and this loop fills the values between
        // them. With max 4096 and csize 257, step is 16 and curve[20] becomes (curve[16] * 12 +
        // curve[32] * 4) / 16. Knots map to themselves, so the loop can work in place.
        for (int i = 0; i < max; i++)
            s.curve[i] = uint16_t(
                    (s.curve[i - i % step] * (step - i % step) + s.curve[i - i % step + step] * (i % step)) / step);
        fseek_raw(s.meta_offset + 562, SEEK_SET);
        split = get2();
    } else if (ver0 != 0x46 && csize <= 0x4001) {
        read_shorts(s.curve, unsigned(csize));
        max = csize;
    }
    while (max > 2 && s.curve[max - 2] == s.curve[max - 1]) max--;
    FreeTable huff;
    huff.p = make_decoder(kNikonTree[tree]);
    fseek_raw(s.data_offset, SEEK_SET);
    getbits(-1);
    uint16_t hpred[2] = {0, 0};
    int min = 0;
    for (int row = 0; row < s.height; row++) {
        if (split && row == split) {
            std::free(huff.p);
            // make_decoder can throw; with a null pointer here the destructor does not free the
            // old table a second time.
            huff.p = nullptr;
            huff.p = make_decoder(kNikonTree[tree + 1]);
            // From here min shifts the range check, so predictors from -16 up to the old max + 15
            // are accepted.
            max += (min = 16) << 1;
        }
        for (unsigned col = 0; col < s.raw_width; col++) {
            const int i = int(gethuff(huff.p));
            const int len = i & 15, shl = i >> 4;
            int diff = 0;
            if (len) {
                // The shl lowest bits are not stored, and the added 1 puts the result in the
                // middle of the lost range. Symbol 0x39 has len 9 and shl 3, so 6 bits are read:
                // 32 gives (65 << 3) >> 1 = 260. A clear top bit means a negative value: 0 gives 4
                // - 512 = -508.
                diff = ((int(getbits(len - shl > 0 ? len - shl : 0)) << 1) + 1) << shl >> 1;
                if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - !shl;
            }
            if (col < 2)
                hpred[col] = vpred[row & 1][col] = uint16_t(vpred[row & 1][col] + diff);
            else
                hpred[col & 1] = uint16_t(hpred[col & 1] + diff);
            if (uint16_t(hpred[col & 1] + min) >= max) derror();
            // A predictor below zero has wrapped in uint16_t; read as signed it is clamped, so the
            // index stays within 0 to 0x3FFF.
            const int v = int16_t(hpred[col & 1]);
            RAW(unsigned(row), col) = s.curve[v < 0 ? 0 : v > 0x3FFF ? 0x3FFF : v];
        }
    }
}

void olympus_load_raw() {
    RawState &s = state;
    if (!have_raw() || s.width > s.raw_width || s.height > s.raw_height) {
        derror();
        return;
    }
    // The number of leading zero bits, up to 12, as a 12-bit lookup.
    std::vector<uint16_t> huff(4096);
    int n = 0;
    huff[size_t(n)] = 0xC0C;
    for (int i = 12; i--;)
        for (int c = 0; c < (2048 >> i); c++) huff[size_t(++n)] = uint16_t((i + 1) << 8 | i);
    fseek_raw(7, SEEK_CUR);
    getbits(-1);
    for (unsigned row = 0; row < s.height; row++) {
        int acarry[2][3] = {{0, 0, 0}, {0, 0, 0}};
        for (unsigned col = 0; col < s.raw_width; col++) {
            // Each column parity keeps its own three numbers: the last magnitude, a damped trace
            // of the differences, and how many magnitudes in a row were at most 16. The first and
            // third choose nbits: a magnitude of 100 with carry[2] at 0 gives 5.
            int *carry = acarry[col & 1];
            const int i = 2 * (carry[2] < 3);
            int nbits = 2 + i;
            while (nbits < 16 && (uint16_t(carry[0]) >> (nbits + i))) nbits++;
            const int bits3 = int(getbits(3));
            const int low = bits3 & 3;
            const int sign = (bits3 & 4) ? -1 : 0;
            int high = int(getbithuff(12, huff.data()));
            if (high == 12) high = int(getbits(16 - nbits)) >> 1;
            carry[0] = (high << nbits) | int(getbits(nbits));
            const int diff = (carry[0] ^ sign) + carry[1];
            carry[1] = (diff * 3 + carry[1]) >> 5;
            carry[2] = carry[0] > 16 ? 0 : carry[2] + 1;
            // Columns beyond the width are still decoded, to keep the bit stream and the carry in
            // step.
            if (col >= s.width) continue;
            int pred;
            if (row < 2 && col < 2)
                pred = 0;
            else if (row < 2)
                pred = RAW(row, col - 2);
            else if (col < 2)
                pred = RAW(row - 2, col);
            else {
                const int w = RAW(row, col - 2), nn = RAW(row - 2, col), nw = RAW(row - 2, col - 2);
                // Here the corner nw lies strictly between the two neighbours: w = 100, nw = 140
                // and nn = 200 give 160. If neither differs from nw by more than 32, their mean is
                // taken.
                if ((w < nw && nw < nn) || (nn < nw && nw < w)) {
                    if (std::abs(w - nw) > 32 || std::abs(nn - nw) > 32)
                        pred = w + nn - nw;
                    else
                        pred = (w + nn) >> 1;
                } else
                    pred = std::abs(w - nw) > std::abs(nn - nw) ? w : nn;
            }
            RAW(row, col) = uint16_t(pred + ((diff * 4) | low));
            if (RAW(row, col) >> 12) derror();
        }
    }
}

void kodak_262_load_raw() {
    RawState &s = state;
    if (!have_raw()) {
        derror();
        return;
    }
    const unsigned ns = (s.raw_height + 63u) >> 5;
    if (uint64_t(ns) * 4 > uint64_t(fsize_raw())) {
        derror();
        return;
    }
    FreeTable huff[2];
    for (int c = 0; c < 2; c++) huff[c].p = make_decoder(kKodakTree[c]);
    const size_t bytes = size_t(s.raw_width) * 32;
    uint8_t *pixel = static_cast<uint8_t *>(std::malloc(bytes + size_t(ns) * 4));
    merror(pixel, "kodak_262_load_raw()");
    std::vector<uint32_t> strip(ns);
    s.order = 0x4D4D;
    for (unsigned c = 0; c < ns; c++) strip[c] = get4();
    const int w = s.raw_width;
    int pi = 0;
    for (unsigned row = 0; row < s.raw_height; row++) {
        if ((row & 31) == 0) {
            fseek_raw(strip[row >> 5], SEEK_SET);
            getbits(-1);
            // The buffer holds one strip of 32 rows, so prediction starts anew at each strip.
            pi = 0;
        }
        for (int col = 0; col < w; col++) {
            const int chess = (row + unsigned(col)) & 1;
            int pi1 = chess ? pi - 2 : pi - w - 1;
            int pi2 = chess ? pi - 2 * w : pi - w + 1;
            // A missing neighbour borrows the index of the other, and where both are missing the
            // sample two to the left serves: with w = 100, column 2 of row 0 has -99 and -97 and
            // so uses index 0. Only the first two columns can be left without a neighbour, and
            // then the prediction is 0.
            if (col <= chess) pi1 = -1;
            if (pi1 < 0) pi1 = pi2;
            if (pi2 < 0) pi2 = pi1;
            if (pi1 < 0 && col > 1) pi1 = pi2 = pi - 2;
            const int pred = pi1 < 0 ? 0 : (pixel[pi1] + pixel[pi2]) >> 1;
            const int val = pred + ljpeg_diff(huff[chess].p);
            pixel[pi] = uint8_t(val);
            if (val >> 8) derror();
            RAW(row, unsigned(col)) = s.curve[pixel[pi++]];
        }
    }
    std::free(pixel);
}

}  // namespace vzraw
