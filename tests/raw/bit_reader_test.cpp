// The shared bit reader, Huffman lookups, lossless JPEG rows (every
// predictor, precisions, components, restarts) and 8 x 8 DCT blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ljpeg_encoder.h"
#include "raw/bit_reader.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

// Decodes a whole frame with the module; the rows back to back.
std::vector<uint16_t> decode_frame(const std::vector<uint8_t> &jpeg, ljpeg_header *out = nullptr) {
    rawfix::OpenBytes open(jpeg);
    // As in a DNG: outside one, a frame header of one component is followed
    // by a byte that the header reader drops.
    state.dng_version = 0x01040000;
    ljpeg_header jh;
    std::vector<uint16_t> v;
    if (!ljpeg_start(&jh, 0)) return v;
    for (int row = 0; row < jh.high; row++) {
        // The row is copied out before the next ljpeg_row call, so the result does not depend on
        // how long the returned pointer stays valid.
        const uint16_t *rp = ljpeg_row(row, &jh);
        v.insert(v.end(), rp, rp + size_t(jh.wide) * jh.clrs);
    }
    if (out) *out = jh;
    ljpeg_end(&jh);
    return v;
}

// A ramp that restarts every 97 samples, with jitter of -32 to 31, clamped to the given bits. The
// drop at each restart gives large differences, the jitter small ones. With 12 bits, sample 96 has
// base 96 x 4095 / 97 = 4052 and sample 97 falls back to 0. The same seed repeats the same
// samples.
std::vector<uint16_t> noise(size_t n, int bits, unsigned seed) {
    std::vector<uint16_t> v(n);
    unsigned s = seed;
    for (size_t i = 0; i < n; i++) {
        s = s * 1103515245u + 12345u;
        const int base = int((i % 97) * ((1 << bits) - 1) / 97);
        const int jitter = int(s >> 16) % 64 - 32;
        const int x = base + jitter;
        v[i] = uint16_t(x < 0 ? 0 : x >= (1 << bits) ? (1 << bits) - 1 : x);
    }
    return v;
}

}  // namespace

// The reads walk through the nibbles A 5 5 A. Had the refused 26-bit or 0-bit read taken anything,
// the next four bits would not be A.
TEST(BitReader, WidthsOutsideTheRangeReadNothing) {
    rawfix::OpenBytes open({0xA5, 0x5A});
    getbits(-1);
    EXPECT_EQ(getbits(26), 0u);
    EXPECT_EQ(getbits(0), 0u);
    EXPECT_EQ(getbits(4), 0xAu);
    EXPECT_EQ(getbits(8), 0x55u);
    EXPECT_EQ(getbits(4), 0xAu);
}

TEST(BitReader, StuffedBytesAndMarkers) {
    struct Case {
        int zero_after_ff;
        std::vector<uint8_t> bytes;
        std::vector<unsigned> reads;  // successive 8-bit reads
        int data_error;
    } cases[] = {
            {1, {0x12, 0xFF, 0x00, 0x34}, {0x12, 0xFF, 0x34}, 0},
            {0, {0x12, 0xFF, 0x00, 0x34}, {0x12, 0xFF, 0x00, 0x34}, 0},
            // A marker ends the data: the byte before it is delivered, then zero
            // bits with one data error, and nothing more until a reset.
            {1, {0x12, 0xFF, 0xD3, 0x34}, {0x12, 0x00, 0x00}, 1},
    };
    for (const Case &c : cases) {
        rawfix::OpenBytes open(c.bytes);
        // The flag decides whether FF 00 is one data byte or two: the same four bytes give three
        // values with it and four without.
        state.zero_after_ff = c.zero_after_ff;
        getbits(-1);
        for (size_t i = 0; i < c.reads.size(); i++) EXPECT_EQ(getbits(8), c.reads[i]) << i;
        EXPECT_EQ(state.data_error, c.data_error);
    }
}

TEST(BitReader, EmptyTableEntriesGiveSymbolZeroAndConsumeNothing) {
    // Two codes: "0" -> 5, "10" -> 7; "11" is not a code.
    const uint8_t table[16 + 2] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 7};
    // The first 16 bytes count the codes of length 1 to 16, the rest are their symbols. With a
    // longest code of 2 bits the lookup has four entries after huff[0]: two for "0", one for "10"
    // and one left at 0 for "11". The caller frees the table.
    uint16_t *huff = make_decoder(table);
    ASSERT_EQ(huff[0], 2);
    rawfix::OpenBytes open({0b01011000, 0});
    getbits(-1);
    EXPECT_EQ(gethuff(huff), 5u);
    EXPECT_EQ(gethuff(huff), 7u);
    EXPECT_EQ(gethuff(huff), 0u);  // "11": empty entry, nothing consumed
    EXPECT_EQ(getbits(2), 3u);
    std::free(huff);
}

TEST(BitReader, DecoderTableOfTheCommonLuminanceCode) {
    const uint8_t table[16 + 12] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0,  0,
                                    0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // An entry is length << 8 | symbol, and a code of length n fills 512 >> n entries. The one
    // 2-bit code takes 1 to 128, the five 3-bit codes 129 to 448, and so on to the 9-bit code at
    // 511. The pattern of nine ones is no code, so 512 stays 0.
    uint16_t *huff = make_decoder(table);
    EXPECT_EQ(huff[0], 9);
    EXPECT_EQ(huff[1], (2 << 8) | 0);  // "00": 128 entries
    EXPECT_EQ(huff[128], (2 << 8) | 0);
    EXPECT_EQ(huff[129], (3 << 8) | 1);  // then 64 entries per 3-bit code
    EXPECT_EQ(huff[511], (9 << 8) | 11);
    EXPECT_EQ(huff[512], 0);
    std::free(huff);
}

TEST(LjpegDiff, CategorySixteen) {
    // One code "0" for category 16, then the bits 0x8001.
    const uint8_t table[16 + 1] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
    uint16_t *huff = make_decoder(table);
    // In lossless JPEG category 16 stands for a fixed difference of 32768 and carries no extra
    // bits. With DNG version 0x01000000 the 16 bits are read instead; their top bit is set, so
    // 0x8001 stays the positive 32769.
    struct Case {
        unsigned dng_version;
        int diff;
    } cases[] = {{0, -32768}, {0x01010000, -32768}, {0x01000000, 0x8001}};
    for (const Case &c : cases) {
        rawfix::OpenBytes open({0x40, 0x00, 0x80, 0x00});
        state.dng_version = c.dng_version;
        getbits(-1);
        EXPECT_EQ(ljpeg_diff(huff), c.diff) << std::hex << c.dng_version;
    }
    std::free(huff);
}

TEST(LjpegRow, EveryPredictorPrecisionAndComponentCount) {
    struct Case {
        int psv, precision, components, pt;
        bool tables;
    } cases[] = {{0, 8, 1, 0, false},  {1, 12, 2, 0, false}, {2, 14, 1, 0, true},  {3, 16, 3, 0, true},
                 {4, 10, 4, 0, false}, {5, 12, 2, 2, true},  {6, 15, 1, 0, false}, {7, 16, 2, 0, false}};
    for (const Case &c : cases) {
        rawfix::LjpegFrame s;
        s.width = 37;
        s.height = 11;
        s.components = c.components;
        s.precision = c.precision;
        s.psv = c.psv;
        s.pointTransform = c.pt;
        s.tablePerComponent = c.tables;
        std::vector<uint16_t> px = noise(size_t(s.width) * s.height * s.components, c.precision, unsigned(c.psv + 1));
        ljpeg_header jh;
        const std::vector<uint16_t> got = decode_frame(rawfix::encodeLjpeg(s, px), &jh);
        // The size is checked first: the loop below indexes got by the size of px, and jh is
        // filled only when the frame was decoded.
        ASSERT_EQ(got.size(), px.size()) << c.psv;
        // The point transform drops low bits before coding. At precision 12 with pt 2 the frame
        // reports 10 bits, and a sample of 1003 comes back as 250.
        EXPECT_EQ(jh.bits, c.precision - c.pt);
        size_t wrong = 0;
        for (size_t i = 0; i < px.size(); i++) wrong += got[i] != (px[i] >> c.pt);
        EXPECT_EQ(wrong, 0u) << "psv " << c.psv;
        EXPECT_EQ(state.data_error, 0);
    }
}

TEST(LjpegRow, RestartIntervalsAndAnIntervalOfZero) {
    rawfix::LjpegFrame s;
    s.width = 20;
    s.height = 12;
    s.components = 2;
    s.precision = 12;
    // Twelve rows at three per interval make four intervals, so prediction starts afresh at rows
    // 3, 6 and 9.
    s.restartRows = 3;
    const std::vector<uint16_t> px = noise(size_t(s.width) * s.height * 2, 12, 5);
    std::vector<uint8_t> jpeg = rawfix::encodeLjpeg(s, px);
    EXPECT_EQ(decode_frame(jpeg), px);
    // The same stream without markers and a DRI of 0: no restarts at all.
    s.restartRows = 0;
    std::vector<uint8_t> plain = rawfix::encodeLjpeg(s, px);
    const uint8_t dri[6] = {0xFF, 0xDD, 0, 4, 0, 0};
    // Offset 2 is just behind the start-of-image marker, so the interval is known before the frame
    // header and the scan.
    plain.insert(plain.begin() + 2, dri, dri + 6);
    EXPECT_EQ(decode_frame(plain), px);
}

namespace {

// An extended (SOF1) stream of 8 x 8 blocks: each block a DC difference
// and AC coefficients at zig-zag positions.
struct Block {
    // The difference to the previous block in quantised units. The AC positions below have to
    // ascend from 1 to 63, since the encoder derives the zero runs from their gaps.
    int dc;
    std::vector<std::pair<int, int>> ac;  // zig-zag position, value
};

// The number of bits in the magnitude: 0 gives 0, 7 gives 3, -12 gives 4.
int category(int v) {
    int a = std::abs(v), n = 0;
    while (a) {
        n++;
        a >>= 1;
    }
    return n;
}

std::vector<uint8_t> encode_blocks(const std::vector<Block> &blocks, int wide, int high) {
    // Equal weights give each symbol in use a code. For AC these are end of block (0x00), sixteen
    // zeros (0xF0) and run << 4 | size with sizes 1 to 10, so AC values must stay within -1023 to
    // 1023.
    std::vector<uint64_t> fdc(17, 1), fac(256, 0);
    fac[0x00] = fac[0xF0] = 1;
    for (int run = 0; run < 16; run++)
        for (int size = 1; size <= 10; size++) fac[size_t(run << 4 | size)] = 1;
    const rawfix::HuffmanCode dc = rawfix::buildHuffman(fdc), ac = rawfix::buildHuffman(fac);
    std::vector<uint8_t> o = {0xFF, 0xD8};
    auto seg = [&](unsigned marker, const std::vector<uint8_t> &payload) {
        o.push_back(0xFF);
        o.push_back(uint8_t(marker));
        o.push_back(uint8_t((payload.size() + 2) >> 8));
        o.push_back(uint8_t(payload.size() + 2));
        o.insert(o.end(), payload.begin(), payload.end());
    };
    std::vector<uint8_t> q(65, 1);
    q[0] = 0;
    q[1] = 2;  // quantiser 2 for the DC, 1 for the rest
    std::vector<uint8_t> dqt = {0};
    for (int i = 0; i < 64; i++) {
        dqt.push_back(0);
        dqt.push_back(i == 0 ? 2 : 1);
    }
    seg(0xDB, dqt);
    seg(0xC1, {12, uint8_t(high >> 8), uint8_t(high), uint8_t(wide >> 8), uint8_t(wide), 1, 1, 0x11, 0});
    std::vector<uint8_t> d = {0x00};
    for (uint8_t b : rawfix::huffmanTable(dc)) d.push_back(b);
    seg(0xC4, d);
    std::vector<uint8_t> a = {0x10};
    for (uint8_t b : rawfix::huffmanTable(ac)) a.push_back(b);
    seg(0xC4, a);
    seg(0xDA, {1, 1, 0x00, 0, 63, 0});
    rawfix::BitWriter bw(true);
    auto put_value = [&](int v, int n) {
        // Negative values go out as v + 2^n - 1, whose top bit is 0: -12 in four bits is 3, or
        // 0011. Zero has category 0 and adds no bits.
        if (n) bw.put(uint32_t(v < 0 ? v + (1 << n) - 1 : v), n);
    };
    for (const Block &b : blocks) {
        const int n = category(b.dc);
        bw.put(dc.code[n], dc.length[n]);
        put_value(b.dc, n);
        int pos = 1;
        for (auto [at, v] : b.ac) {
            int run = at - pos;
            // A symbol holds a run of at most 15. From position 5 to 40 the run is 34: two 0xF0
            // symbols take 32 of it and the value -9 gets symbol 0x24.
            while (run > 15) {
                bw.put(ac.code[0xF0], ac.length[0xF0]);
                run -= 16;
            }
            const int sym = run << 4 | category(v);
            bw.put(ac.code[sym], ac.length[sym]);
            put_value(v, category(v));
            pos = at + 1;
        }
        // A block whose last value sits at position 63 is full and takes no end symbol; a decoder
        // would read one as the start of the next block.
        if (pos < 64) bw.put(ac.code[0x00], ac.length[0x00]);
    }
    bw.flush(true);
    o.insert(o.end(), bw.bytes().begin(), bw.bytes().end());
    o.push_back(0xFF);
    o.push_back(0xD9);
    return o;
}

// The textbook 8 x 8 inverse DCT of natural-order coefficients.
double idct_at(const double F[64], int y, int x) {
    double s = 0;
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            // The factor for frequency 0 makes a lone DC term F[0] / 8 at each position: 16464
            // gives 2058.
            const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
            s += cu * cv * F[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
        }
    return s / 4;
}

}  // namespace

TEST(LjpegIdct, BlocksFollowTheInverseTransform) {
    EXPECT_EQ(zigzag[0], 0);
    EXPECT_EQ(zigzag[2], 8);
    EXPECT_EQ(zigzag[3], 16);
    EXPECT_EQ(zigzag[63], 63);
    // Index 79 is past the 64 coefficients: the repeated 63 keeps an overshooting zero run inside
    // the block.
    EXPECT_EQ(zigzag[79], 63);
    const std::vector<Block> blocks = {
            {40, {}}, {-12, {{1, 30}, {2, -20}, {9, 7}}}, {3, {{5, 100}, {40, -9}, {63, 4}}}};
    const std::vector<uint8_t> jpeg = encode_blocks(blocks, 24, 8);
    rawfix::OpenBytes open(jpeg);
    state.dng_version = 0x01040000;
    ljpeg_header jh;
    ASSERT_EQ(ljpeg_start(&jh, 0), 1);
    ASSERT_EQ(jh.algo, 0xC1);
    // The blocks are decoded directly and not through ljpeg_row, so the test sets the DC predictor
    // and resets the bit reader itself. 16384 / 8 is 2048, the middle of the 12-bit range.
    jh.vpred[0] = 16384;
    getbits(-1);
    int pred = 16384;
    for (const Block &b : blocks) {
        ljpeg_idct(&jh);
        // The predictor adds up dequantised differences, with 2 as the DC quantiser: 16464, 16440,
        // 16446.
        pred += b.dc * 2;
        double F[64] = {0};
        F[0] = pred;
        for (auto [at, v] : b.ac) F[zigzag[at]] = v;
        for (int k = 0; k < 64; k++) {
            const double want = idct_at(F, k / 8, k % 8);
            EXPECT_NEAR(jh.idct[k], want, 1.0) << k;
        }
        // The tolerance of 1 above would let neighbours differ, so a DC-only block is also checked
        // to be flat.
        if (b.ac.empty()) {
            for (int k = 1; k < 64; k++) EXPECT_EQ(jh.idct[k], jh.idct[0]) << "only the DC term";
        }
    }
    EXPECT_EQ(state.data_error, 0);
    ljpeg_end(&jh);
}
