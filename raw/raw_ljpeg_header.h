// Header reader of JPEG streams inside raw files (lossless SOF3 data,
// baseline and extended previews) and the Huffman lookup table builder that
// the module's bit reader uses.
#pragma once
#include <cstdint>

namespace vzraw {

// The decoder record of one JPEG stream.
struct ljpeg_header {
    int algo, bits, high, wide, clrs, sraw, psv, restart;
    int vpred[6];
    uint16_t quant[64], idct[64];
    uint16_t *huff[20];
    uint16_t *free[20]; // tables this record made, released with std::free
    uint16_t *row;      // two rows of wide * clrs samples, std::calloc'd
};

// Reads the marker segments up to the start of scan from the current file
// position. Information-only mode (info_only != 0) builds nothing; full
// mode also builds the Huffman tables and the row buffer. 1 when accepted.
int ljpeg_start(ljpeg_header *jh, int info_only);

// Builds a lookup table from 16 code counts and the symbols that follow at
// *source and moves *source past what it used. The table is std::calloc'd:
// entry 0 holds the longest code length n, entry 1 + v the (length << 8 |
// symbol) of the code that starts the n-bit value v.
uint16_t *make_decoder_ref(const uint8_t **source);

} // namespace vzraw
