// The raw module's bit reader and lossless JPEG decoding: one shared reader
// of the open file (with JPEG byte stuffing when `state.zero_after_ff` is
// set), table-driven Huffman symbols, lossless JPEG rows and 8 x 8 DCT
// blocks. Used by the entropy-coded pixel decoders only.
#pragma once
#include <array>
#include <cstdint>

#include "raw/raw_ljpeg_header.h"

namespace vzraw {

// nbits bits (huff null), or one Huffman symbol read through the lookup
// table huff (then nbits is the table's width, huff[-1]). nbits < 0 resets
// the reader; more than 25 bits, or 0, give 0.
unsigned getbithuff(int nbits, const uint16_t *huff);
inline unsigned getbits(int n) {
    return getbithuff(n, nullptr);
}
inline unsigned gethuff(const uint16_t *table) {
    return getbithuff(table[0], table + 1);
}

// A lookup table (std::free it) from 16 code counts and the symbols.
uint16_t *make_decoder(const uint8_t *table);
// One difference value of a lossless JPEG stream.
int ljpeg_diff(const uint16_t *huff);
// Decodes frame row jrow (rows in order from 0) into the record's row
// buffer and returns it: wide x clrs samples.
uint16_t *ljpeg_row(int jrow, ljpeg_header *jh);
// Decodes one 8 x 8 DCT block into jh->idct.
void ljpeg_idct(ljpeg_header *jh);
// Frees the tables and the row buffer of the record.
void ljpeg_end(ljpeg_header *jh);

// The JPEG zig-zag order of the 64 coefficients, followed by 16 entries of
// 63 for runs that carry the position past the end.
extern const std::array<uint8_t, 80> zigzag;

}  // namespace vzraw
