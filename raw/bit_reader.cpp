// The shared bit reader, Huffman differences and the lossless JPEG row and
// DCT block decoders.
#include "raw/bit_reader.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Reader state, kept between calls and between files; every decoder resets
// it where its data begin.
uint32_t bitbuf = 0;
// Number of unread bits, held at the low end of bitbuf. Below zero means more bits were consumed
// than the data had.
int vbits = 0;
// Set once a marker is met: no further bytes are read until getbithuff is called with a negative
// count.
int reset = 0;

// The anti-diagonals of the 8 x 8 block, walked in alternating directions.
constexpr std::array<uint8_t, 80> make_zigzag() {
    std::array<uint8_t, 80> v{};
    int k = 0;
    for (int s = 0; s < 15; s++)
        for (int i = 0; i <= s; i++) {
            // Odd diagonals run downwards and even ones upwards, so the order starts 0, 1, 8, 16,
            // 9, 2.
            const int r = (s & 1) ? i : s - i;
            const int c = s - r;
            if (r < 8 && c < 8) v[k++] = uint8_t(r * 8 + c);
        }
    // A run of 15 from position 63 reaches index 78, which these entries cover.
    for (; k < 80; k++) v[k] = 63;
    return v;
}

}  // namespace

const std::array<uint8_t, 80> zigzag = make_zigzag();

unsigned getbithuff(int nbits, const uint16_t *huff) {
    // Bytes are added while fewer than nbits are held, so 25 is the most that fits: 24 held bits
    // plus 8 make 32.
    if (nbits > 25) return 0;
    if (nbits < 0) {
        bitbuf = 0;
        vbits = 0;
        reset = 0;
        return 0;
    }
    // After an overrun every read gives 0 until the reader is reset.
    if (nbits == 0 || vbits < 0) return 0;
    RawStream *f = state.ifp;
    while (!reset && vbits < nbits && f) {
        const int c = f->getc();
        if (c < 0) break;
        // FF 00 stands for one data byte FF and its zero is dropped. Both bytes of a marker are
        // consumed here, which is why ljpeg_row steps back two.
        if (state.zero_after_ff && c == 0xFF && f->getc() != 0) {
            reset = 1;  // a marker ends the data
            break;
        }
        bitbuf = (bitbuf << 8) | uint32_t(c);
        vbits += 8;
    }
    // The oldest unread bit moves to the top, then nbits come down. Holding 10110 and asking for 3
    // gives 101. When too few bits are left the low end is filled with zeros, so a short last code
    // can still be looked up.
    unsigned v = vbits > 0 ? (bitbuf << (32 - vbits)) >> (32 - nbits) : 0;
    if (huff) {
        // The entry's high byte is the code length and its low byte the symbol. Entry 0x0305
        // consumes 3 bits and gives 5; the other bits looked at remain for the next read.
        vbits -= huff[v] >> 8;
        v = huff[v] & 0xFF;
    } else {
        vbits -= nbits;
    }
    if (vbits < 0) derror();
    return v;
}

// Works on the address of its own pointer copy, so the caller's pointer does not move.
uint16_t *make_decoder(const uint8_t *table) {
    return make_decoder_ref(&table);
}

int ljpeg_diff(const uint16_t *huff) {
    const int len = int(gethuff(huff));
    // Length 16 normally stands for -32768 with no bits following; only a DNG version below
    // 0x01010000 reads 16 more bits.
    if (len == 16 && (!state.dng_version || state.dng_version >= 0x01010000)) return -32768;
    if (len == 0) return 0;
    // The reader delivers at most 25 bits at a time.
    if (len > 25) {
        derror();
        return 0;
    }
    int diff = int(getbits(len));
    // A leading 0 bit marks a negative difference. For length 3, bits 101 give 5, and 010 give 2 -
    // 7 = -5.
    if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
    return diff;
}

uint16_t *ljpeg_row(int jrow, ljpeg_header *jh) {
    const int clrs = jh->clrs, wide = jh->wide;
    // A restart interval of 0 means there are no restarts.
    const bool restart = jrow == 0 || (jh->restart > 0 && int64_t(jrow) * wide % jh->restart == 0);
    if (restart) {
        // Prediction restarts at mid-range, 2048 for 12-bit samples.
        for (int c = 0; c < 6; c++) jh->vpred[c] = 1 << (jh->bits - 1);
        if (jrow) {
            // The reader may have swallowed the marker, so the search begins two bytes back and
            // runs to an FFD0 to FFDF marker or the end of the file.
            fseek_raw(-2, SEEK_CUR);
            unsigned mark = 0;
            int c;
            do {
                c = fgetc_raw();
                mark = ((mark << 8) | unsigned(c & 0xFF)) & 0xFFFF;
            } while (c >= 0 && (mark >> 4) != 0xFFD);
        }
        // Drops leftover bits and lifts the stop at the marker; otherwise no new bytes would be
        // read.
        getbits(-1);
    }
    // The buffer holds two rows used in turn, so a returned row is overwritten two calls later,
    // and rows must come in order to have the right one above.
    uint16_t *cur = jh->row + size_t(wide) * clrs * (jrow & 1);
    uint16_t *prev = jh->row + size_t(wide) * clrs * ((jrow + 1) & 1);
    uint16_t *const out = cur;
    int spred = 0;
    for (int col = 0; col < wide; col++)
        for (int c = 0; c < clrs; c++) {
            const int diff = ljpeg_diff(jh->huff[c]);
            // In sraw mode, components up to jh->sraw follow the last such sample decoded, even
            // within a column. Otherwise the left neighbour predicts, and in column 0 vpred
            // carries the value down from the row above.
            int pred;
            if (jh->sraw && c <= jh->sraw && (col | c))
                pred = spred;
            else if (col)
                pred = cur[-clrs];
            else
                pred = (jh->vpred[c] += diff) - diff;
            // The first row and column have no full set of neighbours and keep the prediction made
            // above. Selector 4, with left 100, above 110 and above-left 105, gives 105.
            if (jrow && col) {
                const int a = prev[0], b = prev[-clrs];
                switch (jh->psv) {
                    case 1:
                        break;
                    case 2:
                        pred = a;
                        break;
                    case 3:
                        pred = b;
                        break;
                    case 4:
                        pred = pred + a - b;
                        break;
                    case 5:
                        pred = pred + ((a - b) >> 1);
                        break;
                    case 6:
                        pred = a + ((pred - b) >> 1);
                        break;
                    case 7:
                        pred = (pred + a) >> 1;
                        break;
                    default:
                        pred = 0;
                }
            }
            *cur = uint16_t(pred + diff);
            if (*cur >> jh->bits) derror();
            if (c <= jh->sraw) spred = *cur;
            cur++;
            prev++;
        }
    return out;
}

void ljpeg_idct(ljpeg_header *jh) {
    static float cs[106];
    // Built on the first call, after which cs[0] is 0.5. The largest index used is 15 * 7 = 105.
    if (cs[0] == 0)
        for (int c = 0; c < 106; c++) cs[c] = float(std::cos((c & 31) * M_PI / 16) / 2);
    float work[3][8][8];
    std::memset(work, 0, sizeof work);
    // Wraps like the 32-bit predictor it is, whatever the data.
    jh->vpred[0] = int(uint32_t(jh->vpred[0]) + uint32_t(ljpeg_diff(jh->huff[0]) * int(jh->quant[0])));
    work[0][0][0] = float(jh->vpred[0]);
    for (int i = 1; i < 64; i++) {
        const int s = int(gethuff(jh->huff[16]));
        const int run = s >> 4, len = s & 15;
        i += run;
        // A zero length ends the block unless the run is 15, which skips 16 coefficients: one here
        // and the rest through i.
        if (len == 0 && run < 15) break;
        int coef = len ? int(getbits(len)) : 0;
        if (len && (coef & (1 << (len - 1))) == 0) coef -= (1 << len) - 1;
        // A run past the last coefficient lands in the last cell, with its
        // quantiser.
        (&work[0][0][0])[zigzag[i]] = float(coef * jh->quant[i < 64 ? i : 63]);
    }
    // The first coefficient is scaled twice, so 800 alone becomes 400, then 200 and 100 in the two
    // passes: a flat block of 100.
    const float half_root = std::sqrt(0.5f);
    for (int c = 0; c < 8; c++) work[0][0][c] *= half_root;
    for (int c = 0; c < 8; c++) work[0][c][0] *= half_root;
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            for (int c = 0; c < 8; c++) work[1][i][j] += work[0][c][j] * cs[(i * 2 + 1) * c];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            for (int c = 0; c < 8; c++) work[2][i][j] += work[1][i][c] * cs[(j * 2 + 1) * c];
    for (int k = 0; k < 64; k++) {
        // Rounds to nearest and limits the value before the conversion, which is undefined for a
        // double outside the range of int.
        const double v = double((&work[2][0][0])[k]) + 0.5;
        const int iv = v >= 65535.0 ? 65535 : v <= 0.0 ? 0 : int(v);
        jh->idct[k] = uint16_t(iv);
    }
}

// Clearing the pointers makes a second call harmless.
void ljpeg_end(ljpeg_header *jh) {
    for (int c = 0; c < 20; c++) {
        std::free(jh->free[c]);
        jh->free[c] = nullptr;
    }
    std::free(jh->row);
    jh->row = nullptr;
}

}  // namespace vzraw
