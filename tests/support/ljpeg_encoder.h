// A small lossless JPEG encoder (ITU-T T.81 lossless process, SOF3) for the
// raw decoder tests: interleaved components, predictors 0 to 7, a point
// transform, restart intervals in whole rows, and Huffman tables built from
// the data. Also a bit writer for hand-built bitstreams.
#pragma once
#include <cstdint>
#include <vector>

namespace rawfix {

struct LjpegFrame {
    int width = 0;                   // samples per line of each component
    int height = 0;                  // lines
    int components = 1;              // interleaved per column, 1 to 4
    int precision = 12;              // 2 to 16
    int psv = 1;                     // predictor selection 0 to 7
    int pointTransform = 0;          // low bits dropped from each sample
    int restartRows = 0;             // a restart marker every this many rows; 0 none
    bool tablePerComponent = false;  // else one table for every component
    int samplingByte = 0x11;         // H << 4 | V of the first component
};

// samples: height lines of width x components interleaved values, each
// below 2^precision. Differences of 32768 are coded as category 16 without
// extra bits (the convention of camera files).
std::vector<uint8_t> encodeLjpeg(const LjpegFrame &table, const std::vector<uint16_t> &samples);

// Writes bits most significant first; JPEG byte stuffing when stuff is set.
class BitWriter {
public:
    explicit BitWriter(bool stuff = false) : stuff_(stuff) {}
    void put(uint32_t bits, int n);
    // Pads the last byte with one bits (JPEG) or zero bits.
    void flush(bool ones = true);
    std::vector<uint8_t> &bytes() { return out_; }

private:
    void emit(uint8_t b);
    bool stuff_;
    uint64_t acc_ = 0;
    int n_ = 0;
    std::vector<uint8_t> out_;
};

// A canonical Huffman code of length-limited codes (at most 16 bits) for
// symbol frequencies; returns the 16 counts and the symbols in code order,
// and fills the code and length of every used symbol.
struct HuffmanCode {
    uint8_t counts[16] = {};
    std::vector<uint8_t> symbols;
    uint16_t code[256] = {};
    uint8_t length[256] = {};
};
HuffmanCode buildHuffman(const std::vector<uint64_t> &freq);

// The DHT table (16 counts, then the symbols) of a code.
std::vector<uint8_t> huffmanTable(const HuffmanCode &h);

// The canonical code of a DHT table (16 counts, then the symbols in
// code order). A symbol listed twice keeps its first code.
HuffmanCode codesFromTable(const uint8_t *table);

// The code of a lookup table filled in order from (length << 8 | symbol)
// words, each filling 2^(bits - length) entries: a code's value is the
// index where its entries start, shifted down to its length.
HuffmanCode codesFromFill(const uint16_t *words, int n, int bits);

}  // namespace rawfix
