// Panasonic's backward block reader and decoder, and the Kodak 65000
// family, on data built here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/decoders.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

// Writes bits where pana_bits will read them.
struct PanaWriter {
    std::vector<uint8_t> buf = std::vector<uint8_t>(0x4001, 0);
    int vbits = 0;
    void put(unsigned value, int n) {
        vbits = (vbits - n) & 0x1FFFF;
        const int byte = (vbits >> 3) ^ 0x3FF0;
        const unsigned shifted = (value & ((1u << n) - 1)) << (vbits & 7);
        buf[size_t(byte)] |= uint8_t(shifted);
        buf[size_t(byte) + 1] |= uint8_t(shifted >> 8);
    }
};

}  // namespace

TEST(PanaBits, ChunksReadFromTheirLastByteDown) {
    std::vector<uint8_t> block(0x4000);
    for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t(i * 7 + 1);
    rawfix::OpenBytes open(block);
    pana_bits(0);
    EXPECT_EQ(pana_bits(8), block[15]);
    EXPECT_EQ(pana_bits(8), block[14]);
    for (int i = 13; i >= 0; i--) pana_bits(8);
    EXPECT_EQ(pana_bits(8), block[31]);
    pana_bits(0);
    EXPECT_EQ(pana_bits(2), unsigned(block[15] >> 6));
}

TEST(Panasonic, ColumnsPastTheWidthAreReadButNotStored) {
    // Two rows of 14 columns, 10 visible. Each column: a non-zero flag byte
    // and 4 low bits (a fresh start), with the shift fields every third.
    PanaWriter pw;
    std::vector<int> want;
    for (int row = 0; row < 2; row++)
        for (int col = 0; col < 14; col++) {
            const int i = col % 14;
            if (i % 3 == 2) pw.put(3, 2);  // sh = 4 >> 0
            if (i < 2) {
                const int v = 100 + 30 * row + col;
                pw.put(unsigned(v >> 4), 8);
                pw.put(unsigned(v & 15), 4);
                want.push_back(v);
            } else {
                pw.put(0, 8);  // no change of the prediction
                want.push_back(want[want.size() - 2]);
            }
        }
    std::vector<uint8_t> file(pw.buf.begin(), pw.buf.begin() + 0x4000);
    rawfix::OpenBytes open(file);
    state.raw_width = 14;
    state.width = 10;
    state.raw_height = state.height = 2;
    state.raw_image = static_cast<uint16_t *>(std::calloc(28, 2));
    panasonic_load_raw();
    for (int row = 0; row < 2; row++)
        for (int col = 0; col < 14; col++)
            EXPECT_EQ(state.raw_image[row * 14 + col], col < 10 ? want[size_t(row * 14 + col)] : 0)
                    << row << "," << col;
    release_state_buffers();
}

TEST(Kodak65000, DifferencesOrPackedBlocks) {
    {
        SCOPED_TRACE("differences with 4-bit lengths");
        // Eight values: lengths 3, 0, 4, 1 (twice), values 5, 0, -9, 1.
        const int vals[8] = {5, 0, -9, 1, 5, 0, -9, 1};
        std::vector<uint8_t> b = {0x03, 0x14, 0x03, 0x14};
        // Bits low first, 32 at a time, bytes at positions 8, 0, 24, 16.
        uint64_t acc = 0;
        int n = 0;
        const int lens[8] = {3, 0, 4, 1, 3, 0, 4, 1};
        for (int i = 0; i < 8; i++) {
            const int len = lens[i], v = vals[i];
            const unsigned code = len ? unsigned(v < 0 ? v + (1 << len) - 1 : v) : 0;
            acc |= uint64_t(code) << n;
            n += len;
        }
        const uint32_t word = uint32_t(acc);
        b.push_back(uint8_t(word >> 8));
        b.push_back(uint8_t(word));
        b.push_back(uint8_t(word >> 24));
        b.push_back(uint8_t(word >> 16));
        rawfix::OpenBytes open(b);
        int16_t out[16];
        EXPECT_EQ(kodak_65000_decode(out, 8), 0);
        for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], vals[i]) << i;
    }
    {
        SCOPED_TRACE("a length above 12: the block is packed");
        std::vector<uint8_t> b = {0xD0, 0, 0, 0};  // high nibble 13
        b.resize(4 + 12, 0);
        const uint16_t raw[6] = {0xA123, 0xB456, 0xC789, 0xDABC, 0xEDEF, 0xF012};
        std::vector<uint8_t> file;
        for (uint16_t r : raw) {
            file.push_back(uint8_t(r));
            file.push_back(uint8_t(r >> 8));
        }
        file.resize(64, 0);
        // The length bytes are the block's own start: here 0xD0 is the
        // first byte of the packed data.
        file[0] = 0xD0;
        rawfix::OpenBytes open(file);
        state.order = 0x4949;
        const uint16_t r0 = uint16_t(0xA100 | 0xD0);
        int16_t out[16];
        EXPECT_EQ(kodak_65000_decode(out, 8), 1);
        EXPECT_EQ(out[0], int16_t((r0 >> 12) << 8 | (raw[2] >> 12) << 4 | raw[4] >> 12));
        EXPECT_EQ(out[1], int16_t((raw[1] >> 12) << 8 | (raw[3] >> 12) << 4 | raw[5] >> 12));
        EXPECT_EQ(out[3], int16_t(raw[1] & 0xFFF));
    }
}
