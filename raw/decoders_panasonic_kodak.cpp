// Panasonic blocks read backwards through a 16 KiB buffer, and the Kodak
// 65000 family: blocks of differences with 4-bit lengths, into raw samples,
// YCbCr or RGB pixels.
#include <cstdint>
#include <cstring>

#include "raw/decoders.h"
#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Block buffer (one spare byte for the last 16-bit read) and bit position,
// kept between calls.
uint8_t pana_buf[0x4001];
// Counts down through the 131072 bits of a block; zero means a new block must be read.
int pana_vbits = 0;

inline uint16_t &RAW(unsigned row, unsigned col) {
    return state.raw_image[size_t(row) * state.raw_width + col];
}

}  // namespace

// Returns the next nbits bits, up to 16. A call with 0 reads nothing and forces a refill on the
// next call, so it must come before the first pixel of a frame.
unsigned pana_bits(int nbits) {
    if (!nbits) {
        pana_vbits = 0;
        return 0;
    }
    if (nbits < 0 || nbits > 16) return 0;
    if (!pana_vbits) {
        // The block starts load_flags bytes in, and wraps to its start.
        const unsigned split = state.load_flags < 0x4000 ? state.load_flags : 0x4000;
        // With load_flags 0x2008, the first 0x1FF8 bytes read go to the end of the buffer and the
        // next 0x2008 to its start.
        fread_raw(pana_buf + split, 0x4000 - split);
        fread_raw(pana_buf, split);
    }
    // The position falls from the top of the buffer, and the XOR turns that into 16-byte groups
    // taken in forward order with bytes read backwards inside: the first two bits come from
    // position 0x1FFFE, byte 0x3FFF, which maps to byte 15.
    pana_vbits = (pana_vbits - nbits) & 0x1FFFF;
    const int byte = (pana_vbits >> 3) ^ 0x3FF0;
    return unsigned((pana_buf[byte] | pana_buf[byte + 1] << 8) >> (pana_vbits & 7)) & ((1u << nbits) - 1);
}

// Fourteen pixels take 128 bits: 14 x 8, four 2-bit shifts, and 4 extra bits for each of the two
// column parities. The position thus meets zero exactly at the end of a block.
void panasonic_load_raw() {
    RawState &s = state;
    if (!s.raw_image || s.height > s.raw_height || s.width > s.raw_width) {
        derror();
        return;
    }
    pana_bits(0);
    int sh = 0, pred[2] = {0, 0}, nonz[2] = {0, 0};
    for (unsigned row = 0; row < s.height; row++)
        for (unsigned col = 0; col < s.raw_width; col++) {
            const unsigned i = col % 14;
            if (i == 0) pred[0] = pred[1] = nonz[0] = nonz[1] = 0;
            // Codes 0, 1, 2, 3 give shifts 0, 1, 2, 4, valid for this pixel and the two after it.
            if (i % 3 == 2) sh = 4 >> (3 - int(pana_bits(2)));
            if (nonz[i & 1]) {
                const int j = int(pana_bits(8));
                if (j) {
                    // A step of 128 means no change: with pred 500, sh 1 and j 130 the result is
                    // 500 - 256 + 260 = 504. If the subtraction goes negative, or sh is 4, just
                    // the low sh bits survive and j supplies the rest. A j of zero keeps the
                    // prediction.
                    if ((pred[i & 1] -= 0x80 << sh) < 0 || sh == 4) pred[i & 1] &= (1 << sh) - 1;
                    pred[i & 1] += j << sh;
                }
            } else if ((nonz[i & 1] = int(pana_bits(8))) || i > 11) {
                pred[i & 1] = nonz[i & 1] << 4 | int(pana_bits(4));
            }
            if (col < s.width) {
                RAW(row, col) = uint16_t(pred[col & 1]);
                if (RAW(row, col) > 4098) derror();
            }
        }
}

// Returns 0 when out holds differences and 1 when it holds finished values. bsize is rounded up to
// a multiple of four, and the packed form writes in eights, so out needs room past the requested
// count.
int kodak_65000_decode(int16_t *out, int bsize) {
    uint8_t blen[768 + 8];
    const int64_t save = ftell_raw();
    bsize = (bsize + 3) & ~3;
    if (bsize > 768) bsize = 768;
    for (int i = 0; i < bsize; i += 2) {
        const int c = fgetc_raw() & 0xFF;
        if ((blen[i] = uint8_t(c & 15)) > 12 || (blen[i + 1] = uint8_t(c >> 4)) > 12) {
            // Lengths above 12: the block holds packed 12-bit values.
            fseek_raw(save, SEEK_SET);
            for (int k = 0; k < bsize; k += 8) {
                uint16_t raw[6];
                read_shorts(raw, 6);
                // Six words carry eight values: the low 12 bits give six, and the top nibbles of
                // words 0, 2, 4 and of 1, 3, 5 form the other two. Nibbles A, B, C make 0xABC.
                out[k] = int16_t(raw[0] >> 12 << 8 | raw[2] >> 12 << 4 | raw[4] >> 12);
                out[k + 1] = int16_t(raw[1] >> 12 << 8 | raw[3] >> 12 << 4 | raw[5] >> 12);
                for (int j = 0; j < 6; j++) out[k + 2 + j] = int16_t(raw[j] & 0xFFF);
            }
            return 1;
        }
    }
    uint64_t bitbuf = 0;
    int bits = 0;
    if ((bsize & 7) == 4) {
        bitbuf = uint64_t(fgetc_raw() & 0xFF) << 8;
        bitbuf += uint64_t(fgetc_raw() & 0xFF);
        bits = 16;
    }
    for (int i = 0; i < bsize; i++) {
        const int len = blen[i];
        if (bits < len) {
            // Bytes enter as 16-bit words with the high byte first and the earlier word lower: 12
            // 34 56 78 becomes 0x56781234. At most 11 bits are waiting, so 64 bits suffice.
            for (int j = 0; j < 32; j += 8) bitbuf += uint64_t(fgetc_raw() & 0xFF) << (bits + (j ^ 8));
            bits += 32;
        }
        int diff = int(bitbuf & (0xFFFFu >> (16 - len)));
        bitbuf >>= len;
        bits -= len;
        // A clear top bit marks a negative difference: of three bits, 101 is 5 and 010 is 2 - 7 =
        // -5. Length 0 gives 0.
        if (len && (diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
        out[i] = int16_t(diff);
    }
    return 0;
}

void kodak_65000_load_raw() {
    RawState &s = state;
    if (!s.raw_image || s.height > s.raw_height || s.width > s.raw_width) {
        derror();
        return;
    }
    int16_t buf[272];
    for (unsigned row = 0; row < s.height; row++)
        for (unsigned col = 0; col < s.width; col += 256) {
            // Predictions restart with each run of 256 columns, one for even and one for odd
            // columns.
            int pred[2] = {0, 0};
            const int len = s.width - col < 256 ? int(s.width - col) : 256;
            const int ret = kodak_65000_decode(buf, len);
            for (int i = 0; i < len; i++) {
                const int idx = ret ? buf[i] : (pred[i & 1] += buf[i]);
                // A prediction outside the curve is reported and its pixel left untouched, while
                // the running sum carries on.
                if (idx < 0 || idx > 0xFFFF) {
                    derror();
                    continue;
                }
                if ((RAW(row, col + unsigned(i)) = s.curve[idx]) >> 12) derror();
            }
        }
}

void kodak_ycbcr_load_raw() {
    RawState &s = state;
    if (!s.image) return;
    int16_t buf[384 + 8];
    const unsigned w = s.width;
    for (unsigned row = 0; row < s.height; row += 2)
        for (unsigned col = 0; col < w; col += 128) {
            const int len = w - col < 128 ? int(w - col) : 128;
            // Six values code a 2 x 2 square: four luminance differences, then one for cb and one
            // for cr. A run of 128 columns over two rows thus needs 384.
            kodak_65000_decode(buf, len * 3);
            int y[2][2] = {{0, 0}, {0, 0}}, cb = 0, cr = 0;
            const int16_t *bp = buf;
            for (int i = 0; i < len; i += 2, bp += 2) {
                // Chroma is read ahead of the luminance because the four pixels share it. With cb
                // 8 and cr 4, green gets -3, blue 5 and red 1.
                cb += bp[4];
                cr += bp[5];
                int rgb[3];
                rgb[1] = -((cb + cr + 2) >> 2);
                rgb[2] = rgb[1] + cb;
                rgb[0] = rgb[1] + cr;
                for (unsigned j = 0; j < 2; j++)
                    for (unsigned k = 0; k < 2; k++) {
                        // Luminance is predicted from the pixel to the left, which for k = 0 is
                        // the right pixel of the square before. The value is taken ahead of the
                        // bounds test so that bp stays in step.
                        if ((y[j][k] = y[j][k ^ 1] + *bp++) >> 10) derror();
                        // An odd last row or column has no pixel to take it.
                        if (row + j >= s.height || col + unsigned(i) + k >= w) continue;
                        uint16_t *ip = s.image[size_t(row + j) * w + col + unsigned(i) + k];
                        for (int c = 0; c < 3; c++) {
                            const int v = y[j][k] + rgb[c];
                            ip[c] = s.curve[v < 0 ? 0 : v > 0xFFF ? 0xFFF : v];
                        }
                    }
            }
        }
}

void kodak_rgb_load_raw() {
    RawState &s = state;
    if (!s.image) return;
    int16_t buf[768 + 8];
    // ip walks the image without a break, since the runs of a row add up to exactly its width.
    uint16_t(*ip)[4] = s.image;
    for (unsigned row = 0; row < s.height; row++)
        for (unsigned col = 0; col < s.width; col += 256) {
            const int len = s.width - col < 256 ? int(s.width - col) : 256;
            kodak_65000_decode(buf, len * 3);
            int rgb[3] = {0, 0, 0};
            const int16_t *bp = buf;
            for (int i = 0; i < len; i++, ip++)
                for (int c = 0; c < 3; c++)
                    if ((ip[0][c] = uint16_t(rgb[c] += *bp++)) >> 12) derror();
        }
}

}  // namespace vzraw
