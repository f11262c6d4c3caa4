// Sony SRF data (scrambled big-endian words), the SMaL adaptive arithmetic
// decoder with its hole filling, and the thumbnail writers.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/bit_reader.h"
#include "raw/decoders.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

inline uint16_t &RAW(unsigned row, unsigned col) {
    return state.raw_image[size_t(row) * state.raw_width + col];
}

// Each bit of holes stands for one row in eight, counted so that the last raw row is bit 7. The
// unsigned subtraction wraps, which the mask with 7 makes harmless.
inline bool hole(unsigned row, int holes) {
    return (holes >> ((row - state.raw_height) & 7)) & 1;
}

}  // namespace

void sony_load_raw() {
    RawState &s = state;
    if (!s.raw_image || !s.raw_width) {
        derror();
        return;
    }
    fseek_raw(200896, SEEK_SET);
    // Reading the byte moved the position on by one, and the -1 takes that back. The key thus lies
    // four times the byte's value after the place just read.
    fseek_raw(int64_t(unsigned(fgetc_raw())) * 4 - 1, SEEK_CUR);
    s.order = 0x4D4D;
    uint32_t key = get4();
    uint8_t head[40];
    // Cleared first, so a short read leaves zeros and not stray memory.
    std::memset(head, 0, sizeof head);
    fseek_raw(164600, SEEK_SET);
    fread_raw(head, 40);
    uint32_t words[10];
    // Copied into 32-bit words because the decryption works on whole words.
    std::memcpy(words, head, sizeof words);
    sony_decrypt(words, 10, 1, int(key));
    std::memcpy(head, words, sizeof words);
    key = 0;
    // Builds the second key from bytes 22 to 25 of the decrypted header, byte 25 ending up
    // highest. This key, not the first, unlocks the pixels.
    for (int i = 26; i-- > 22;) key = key << 8 | head[i];
    fseek_raw(s.data_offset, SEEK_SET);
    std::vector<uint32_t> buf((size_t(s.raw_width) + 1) / 2 + 1);
    for (unsigned row = 0; row < s.raw_height; row++) {
        uint16_t *pixel = s.raw_image + size_t(row) * s.raw_width;
        if (fread_raw(pixel, size_t(s.raw_width) * 2) < size_t(s.raw_width) * 2) derror();
        std::memcpy(buf.data(), pixel, size_t(s.raw_width) * 2);
        // The third argument is 1 for the first row and 0 for the rest.
        sony_decrypt(buf.data(), s.raw_width / 2, !row, int(key));
        std::memcpy(pixel, buf.data(), size_t(s.raw_width / 2) * 4);
        // Joins each pair of bytes with the high byte first, whatever the machine's own order.
        // Samples are expected to fit in 14 bits; larger ones are reported but kept.
        for (unsigned col = 0; col < s.raw_width; col++) {
            const uint8_t *b = reinterpret_cast<const uint8_t *>(pixel + col);
            pixel[col] = uint16_t(b[0] << 8 | b[1]);
            if (pixel[col] >> 14) derror();
        }
    }
    s.maximum = 0x3FF0;
}

void smal_decode_segment(SmalSegment seg[2], int holes) {
    RawState &s = state;
    // One adaptive model per symbol. Entry 0 masks the bin number, 1 is the bin now giving up
    // width, 2 counts symbols and 3 is the count at which that bin changes. From entry 4 on come
    // falling bin edges, starting at 63.
    uint8_t hist[3][13] = {{7, 7, 0, 0, 63, 55, 47, 39, 31, 23, 15, 7, 0},
                           {7, 7, 0, 0, 63, 55, 47, 39, 31, 23, 15, 7, 0},
                           {3, 3, 0, 0, 63, 47, 31, 15, 0, 0, 0, 0, 0}};
    // high is the width of the coder's interval. It is kept from 128 to 255 between symbols, so
    // high >> 4 is never 0 as a divisor.
    int high = 0xFF, carry = 0, nbits = 8;
    uint8_t pred[2] = {0, 0};
    uint16_t data = 0, range = 0;
    fseek_raw(seg[0].position + 1, SEEK_SET);
    getbits(-1);
    const size_t total = size_t(s.raw_width) * s.raw_height;
    // A segment can't run past the image, whatever end the file gives.
    if (seg[1].pixel > total) seg[1].pixel = unsigned(total);
    for (unsigned pix = seg[0].pixel; pix < seg[1].pixel; pix++) {
        int sym[3];
        for (int k = 0; k < 3; k++) {
            uint8_t *t = hist[k];
            // A negative width reads nothing (the carry has eaten it).
            const int take = nbits > 0 ? nbits : 0;
            // Shifts in as many bits as the last symbol's scaling used up.
            data = uint16_t(data << take | getbits(take));
            if (carry < 0) carry = (nbits += carry + 1) < 1 ? nbits - 1 : 0;
            // Looks for eight set bits in a row. The bit right below such a run is a carry: it is
            // added at the run's lowest bit, the bits beneath move up one place, and a new bit
            // fills the gap.
            while (--nbits >= 0)
                if ((data >> nbits & 0xFF) == 0xFF) break;
            if (nbits > 0)
                data = uint16_t(((data & ((1 << (nbits - 1)) - 1)) << 1) |
                                ((data + ((data & (1 << (nbits - 1))) << 1)) & (~0u << nbits)));
            if (nbits >= 0) {
                data = uint16_t(data + getbits(1));
                carry = nbits - 8;
            }
            // Brings the position inside the interval to the scale of the bin edges, so the bin
            // can be found by comparing.
            const int count = ((((data - range + 1) & 0xFFFF) << 2) - 1) / (high >> 4);
            int bin = 0;
            while (bin < 8 && t[bin + 5] > count) bin++;
            // Narrows the interval to the chosen bin. With high = 255, bin 1 of the first model
            // runs from 47 * 15 / 4 = 176 to 55 * 15 / 4 = 206, a width of 30.
            const int low = t[bin + 5] * (high >> 4) >> 2;
            if (bin) high = t[bin + 4] * (high >> 4) >> 2;
            high -= low;
            if (high <= 0) {  // the coder has nothing left to narrow: the data are broken
                derror();
                return;
            }
            // Doubles the width until it is at least 128: 30 needs three steps and becomes 240.
            // nbits then tells the next symbol how much to read.
            for (nbits = 0; high << nbits < 128; nbits++) {
            }
            range = uint16_t((range + low) << nbits);
            high <<= nbits;
            int next = t[1];
            // After enough symbols the next bin becomes the one to shrink, for a time set by a
            // quarter of its width.
            if (++t[2] > t[3]) {
                next = (next + 1) & t[0];
                t[3] = uint8_t((t[next + 4] - t[next + 5]) >> 2);
                t[2] = 1;
            }
            // Moves the edges by one so the bin just seen grows at the cost of bin t[1]. The test
            // for a width above 1 keeps that bin from vanishing.
            if (t[t[1] + 4] - t[t[1] + 5] > 1) {
                if (bin < t[1])
                    for (int i = bin; i < t[1]; i++) t[i + 5]--;
                else if (next <= bin)
                    for (int i = t[1]; i < bin; i++) t[i + 5]++;
            }
            t[1] = uint8_t(next);
            sym[k] = bin;
        }
        // Joins the symbols into a 7-bit size, with bit 2 of the first as the sign: symbols 5, 1,
        // 0 give 5 and then -5. A negative zero stands for 0x80.
        uint8_t diff = uint8_t(sym[2] << 5 | sym[1] << 2 | (sym[0] & 3));
        if (sym[0] & 4) diff = diff ? uint8_t(-diff) : 0x80;
        // Close to the segment's end the decoded differences are dropped and the predictor
        // repeats.
        if (ftell_raw() + 12 >= seg[1].position) diff = 0;
        // Even and odd positions have separate predictors, and sums wrap at 8 bits.
        s.raw_image[pix] = pred[pix & 1] = uint8_t(pred[pix & 1] + diff);
        // Rows with holes store positions 0, 3, 4, 7 and so on. The two skipped in each four are
        // filled in later by fill_holes.
        if (!(pix & 1) && hole(pix / s.raw_width, holes)) pix += 2;
    }
    s.maximum = 0xFF;
}

void smal_v6_load_raw() {
    RawState &s = state;
    if (!s.raw_image || !s.raw_width) {
        derror();
        return;
    }
    SmalSegment seg[2];
    fseek_raw(16, SEEK_SET);
    seg[0].pixel = 0;
    seg[0].position = get2();
    seg[1].pixel = unsigned(size_t(s.raw_width) * s.raw_height);
    // A single segment covers the whole image, so no next segment marks its end and a very large
    // position is used.
    seg[1].position = INT_MAX;
    smal_decode_segment(seg, 0);
    s.use_gamma = 0;
}

void smal_v9_load_raw() {
    RawState &s = state;
    if (!s.raw_image || !s.raw_width) {
        derror();
        return;
    }
    fseek_raw(67, SEEK_SET);
    const uint32_t offset = get4();
    const unsigned nseg = unsigned(fgetc_raw() & 0xFF);
    // One entry more than there are segments, because a segment ends where the next entry begins.
    // The last entry closes the image.
    std::vector<SmalSegment> seg(nseg + 1);
    fseek_raw(offset, SEEK_SET);
    for (unsigned i = 0; i < nseg; i++) {
        seg[i].pixel = get4();
        seg[i].position = int64_t(get4()) + s.data_offset;
    }
    fseek_raw(78, SEEK_SET);
    const int holes = fgetc_raw() & 0xFF;
    fseek_raw(88, SEEK_SET);
    seg[nseg].pixel = unsigned(size_t(s.raw_height) * s.raw_width);
    seg[nseg].position = int64_t(get4()) + s.data_offset;
    for (unsigned i = 0; i < nseg; i++) smal_decode_segment(&seg[i], holes);
    // Runs after all segments, since filling a row also needs the rows below it.
    if (holes) fill_holes(holes);
}

int median4(int *p) {
    int min = p[0], max = p[0], sum = p[0];
    for (int i = 1; i < 4; i++) {
        sum += p[i];
        if (min > p[i]) min = p[i];
        if (max < p[i]) max = p[i];
    }
    // Without the smallest and largest, the mean of the middle two remains: 10, 12, 20 and 90 give
    // 16.
    return (sum - min - max) >> 1;
}

void fill_holes(int holes) {
    RawState &s = state;
    if (!s.raw_image || s.height > s.raw_height || s.width > s.raw_width) return;
    int val[4];
    // Stays two rows away from the top and bottom, as rows up to two away are read.
    for (unsigned row = 2; row + 2 < s.height; row++) {
        if (!hole(row, holes)) continue;
        // The first gap in each four takes its value from the four diagonal neighbours.
        for (unsigned col = 1; col + 1 < s.width; col += 4) {
            val[0] = RAW(row - 1, col - 1);
            val[1] = RAW(row - 1, col + 1);
            val[2] = RAW(row + 1, col - 1);
            val[3] = RAW(row + 1, col + 1);
            RAW(row, col) = uint16_t(median4(val));
        }
        for (unsigned col = 2; col + 2 < s.width; col += 4)
            if (hole(row - 2, holes) || hole(row + 2, holes)) {
                RAW(row, col) = uint16_t((RAW(row, col - 2) + RAW(row, col + 2)) >> 1);
            } else {
                val[0] = RAW(row, col - 2);
                val[1] = RAW(row, col + 2);
                val[2] = RAW(row - 2, col);
                val[3] = RAW(row + 2, col);
                RAW(row, col) = uint16_t(median4(val));
            }
    }
}

namespace {

// Room for a thumbnail of `bytes` bytes: never more than the file holds.
uint8_t *thumb_buffer(uint64_t bytes, const char *where) {
    if (bytes > uint64_t(fsize_raw())) {
        derror();
        return nullptr;
    }
    // Asks for at least one byte, since calloc(0) may return null without having failed. The
    // memory is zeroed, so a short read gives black, and the caller frees it.
    uint8_t *p = static_cast<uint8_t *>(std::calloc(bytes ? bytes : 1, 1));
    merror(p, where);
    return p;
}

}  // namespace

void ppm_thumb() {
    RawState &s = state;
    if (!s.ofp) return;
    s.thumb_length = uint32_t(s.thumb_width) * s.thumb_height * 3;
    // Comes before the header is printed, so a refused size leaves the output untouched.
    uint8_t *thumb = thumb_buffer(s.thumb_length, "ppm_thumb()");
    if (!thumb) return;
    std::fprintf(s.ofp, "P6\n%d %d\n255\n", s.thumb_width, s.thumb_height);
    fread_raw(thumb, s.thumb_length);
    std::fwrite(thumb, 1, s.thumb_length, s.ofp);
    std::free(thumb);
}

void layer_thumb() {
    RawState &s = state;
    if (!s.ofp) return;
    const int colors = int(s.thumb_misc >> 5 & 7);
    // Three planes at most, in one of two orders.
    if (colors < 1 || colors > 3) {
        derror();
        return;
    }
    s.colors = colors;
    s.thumb_length = uint32_t(s.thumb_width) * s.thumb_height;
    uint8_t *thumb = thumb_buffer(uint64_t(s.thumb_length) * colors, "layer_thumb()");
    if (!thumb) return;
    static const char map[2][4] = {"012", "102"};
    // The order names the plane to write first, second and third; the second order swaps the first
    // two planes.
    const char *order = map[(s.thumb_misc >> 8) == 1 ? 1 : 0];
    // One plane gives a grey P5 file, three give a colour P6 file.
    std::fprintf(s.ofp, "P%d\n%d %d\n255\n", 5 + (colors >> 1), s.thumb_width, s.thumb_height);
    fread_raw(thumb, size_t(s.thumb_length) * colors);
    // The planes are stored one after another in the file, while the output needs the values of
    // each pixel side by side.
    for (uint32_t i = 0; i < s.thumb_length; i++)
        for (int c = 0; c < colors; c++) std::putc(thumb[i + size_t(s.thumb_length) * unsigned(order[c] - '0')], s.ofp);
    std::free(thumb);
}

void rollei_thumb() {
    RawState &s = state;
    if (!s.ofp) return;
    s.thumb_length = uint32_t(s.thumb_width) * s.thumb_height;
    uint8_t *bytes = thumb_buffer(uint64_t(s.thumb_length) * 2, "rollei_thumb()");
    if (!bytes) return;
    uint16_t *thumb = reinterpret_cast<uint16_t *>(bytes);
    std::fprintf(s.ofp, "P6\n%d %d\n255\n", s.thumb_width, s.thumb_height);
    read_shorts(thumb, s.thumb_length);
    for (uint32_t i = 0; i < s.thumb_length; i++) {
        // Each 16-bit pixel holds red in the low 5 bits, green in the next 6 and blue in the top
        // 5. Shifting each up to 8 bits leaves the low bits 0, so 0xFFFF becomes 248, 252, 248.
        std::putc(uint8_t(thumb[i] << 3), s.ofp);
        std::putc(uint8_t(thumb[i] >> 5 << 2), s.ofp);
        std::putc(uint8_t(thumb[i] >> 11 << 3), s.ofp);
    }
    std::free(bytes);
}

}  // namespace vzraw
