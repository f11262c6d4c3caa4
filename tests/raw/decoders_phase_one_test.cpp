// The 64-bit word reader and the decoders read through it: Phase One
// compressed rows, Hasselblad frames and the first and third Samsung
// formats, on data built here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ljpeg_encoder.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

// One run fills the shared state, so only one may be alive at a time. The test sets the decoder's
// own fields after construction, and takes samples() before the destructor releases the buffers.
struct RawRun {
    rawfix::OpenBytes open;
    RawRun(std::vector<uint8_t> bytes, int w, int h) : open(std::move(bytes)) {
        state.raw_width = state.width = uint16_t(w);
        state.raw_height = state.height = uint16_t(h);
        // Zeroed, so a pixel the decoder never writes reads as 0. The cast makes the product a
        // size_t before it is multiplied.
        state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(w) * h, 2));
    }
    ~RawRun() { release_state_buffers(); }
    std::vector<uint16_t> samples() const {
        return std::vector<uint16_t>(state.raw_image, state.raw_image + size_t(state.raw_width) * state.raw_height);
    }
};

// A bit stream read as little-endian 32-bit words, most significant bit
// of each word first.
std::vector<uint8_t> as_le_words(rawfix::BitWriter &bw) {
    bw.flush(false);
    std::vector<uint8_t> b = bw.bytes();
    // Rounds up to whole words, as the swap below touches four bytes at a time: 5 bytes become 8.
    b.resize((b.size() + 3) & ~size_t(3), 0);
    // The bytes 12 34 56 78 become 78 56 34 12, which a little-endian read turns back into
    // 0x12345678 with the first bit written on top.
    for (size_t i = 0; i < b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}

std::vector<uint16_t> scene(int w, int h, int bits, unsigned seed) {
    std::vector<uint16_t> v(size_t(w) * h);
    unsigned s = seed;
    for (size_t i = 0; i < v.size(); i++) {
        // The generator relies on unsigned wraparound. Its top 6 bits add 0 to 63 to a ramp of 0
        // to 980, so a sample reaches at most 1043; with 10 bits the mask wraps 1024 to 0.
        s = s * 1664525u + 1013904223u;
        v[i] = uint16_t((int((i % 50) * 20) + int(s >> 26)) & ((1 << bits) - 1));
    }
    return v;
}

// Counts the bits of the magnitude, which is the JPEG difference category: 0 gives 0, -5 gives 3
// and -32768 gives 16.
int category(int d) {
    int a = d < 0 ? -d : d, n = 0;
    while (a) {
        n++;
        a >>= 1;
    }
    return n;
}

}  // namespace

TEST(Ph1Bithuff, WordsInFileOrder) {
    rawfix::OpenBytes open({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    // The reader keeps unread bits between calls, so -1 comes first to drop what an earlier read
    // left.
    ph1_bithuff(-1, nullptr);
    // The first word is 0x78563412 and its top byte comes out first.
    EXPECT_EQ(ph1_bithuff(8, nullptr), 0x78u);
    // A request for no bits consumes nothing: the next read goes on at 0x56.
    EXPECT_EQ(ph1_bithuff(0, nullptr), 0u);
    EXPECT_EQ(ph1_bithuff(16, nullptr), 0x5634u);
    EXPECT_EQ(ph1_bithuff(16, nullptr), 0x12F0u);  // across the word boundary
}

TEST(PhaseOneCompressed, LengthCodesRawValuesAndDifferences) {
    const int w = 24, h = 4;
    std::vector<uint16_t> px = scene(w, h, 14, 2);
    // Columns 6 to 15 change slowly: the block of columns 8 to 15 takes
    // 8-bit differences from the raw values before it.
    for (int r = 0; r < h; r++)
        for (int c = 6; c < 16; c++) px[size_t(r) * w + c] = uint16_t(3000 + 3 * c + r);
    std::vector<std::vector<uint8_t>> rows;
    for (int r = 0; r < h; r++) {
        rawfix::BitWriter bw;
        // One predecessor for each column parity, started afresh in every row.
        int pred[2] = {0, 0};
        for (int c = 0; c < w; c++) {
            const bool small = c >= 8 && c < 16;
            // Each block of eight columns opens with two lengths, one for the even and one for the
            // odd columns.
            if ((c & 7) == 0)
                for (int i = 0; i < 2; i++) {
                    if (small) {
                        bw.put(0b01, 2);  // one zero: lengths 8 and 7, then 0 -> 8
                        bw.put(0, 1);
                    } else {
                        bw.put(0, 5);  // five zeros: lengths 14 and 13, then 0 -> 14
                        bw.put(0, 1);
                    }
                }
            const int v = px[size_t(r) * w + c];
            if (small) {
                // The bias lets 8 bits hold differences from -127 to 128. Column 8 follows column
                // 6, which is 6 lower, and is stored as 6 - 1 + 128 = 133.
                bw.put(uint32_t(v - pred[c & 1] - 1 + 128), 8);
            } else {
                // Length 14 marks a sample stored whole in 16 bits; it also becomes the next
                // predecessor.
                bw.put(uint32_t(v), 16);
            }
            pred[c & 1] = v;
        }
        rows.push_back(as_le_words(bw));
    }
    rawfix::Bytes b(true);
    b.zeros(16);
    const uint32_t strips = uint32_t(b.size());
    uint32_t at = 0;
    for (const auto &r : rows) {
        // Offsets count from the start of the row data, not of the file, so the first is 0.
        b.u32(at);
        at += uint32_t(r.size());
    }
    const uint32_t data = uint32_t(b.size());
    for (const auto &r : rows) b.data().insert(b.data().end(), r.begin(), r.end());
    RawRun run(b.data(), w, h);
    state.order = 0x4949;
    state.strip_offset = strips;
    state.data_offset = data;
    state.ph1.format = 1;
    phase_one_load_raw_c();
    size_t wrong = 0;
    // The decoder scales 14-bit samples to 16 bits, so 0x3FFF would become 0xFFFC, the maximum
    // expected below.
    for (size_t i = 0; i < px.size(); i++) wrong += state.raw_image[i] != uint16_t(px[i] << 2);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(state.maximum, 0xFFFCu);
    EXPECT_EQ(state.curve[16], uint16_t(16 * 16 / 3.969 + 0.5));
}

TEST(Hasselblad, FrameOfLengthCodesAndDifferences) {
    const int w = 16, h = 4;
    const std::vector<uint16_t> px = scene(w, h, 16, 3);
    // Equal weights give each of the categories 0 to 16 a code, whether or not the scene uses it.
    std::vector<uint64_t> freq(17, 1);
    const rawfix::HuffmanCode hc = rawfix::buildHuffman(freq);
    rawfix::Bytes b(false);
    b.u8(0xFF).u8(0xD8);
    // The lossless JPEG frame header: length 11 is 8 bytes plus 3 for the single component, with
    // 16-bit samples.
    b.u8(0xFF).u8(0xC3).u16(11).u8(16).u16(h).u16(w).u8(1).u8(1).u8(0x11).u8(0);
    const std::vector<uint8_t> table = rawfix::huffmanTable(hc);
    // The segment length counts its own two bytes and the table number, hence 3 more than the
    // table.
    b.u8(0xFF).u8(0xC4).u16(unsigned(3 + table.size())).u8(0);
    for (uint8_t x : table) b.u8(x);
    b.u8(0xFF).u8(0xDA).u16(8).u8(1).u8(1).u8(0).u8(1).u8(0).u8(0);
    rawfix::BitWriter bw;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c += 2) {
            int d[2];
            for (int k = 0; k < 2; k++) {
                // The prediction is the sample two columns back, of the same parity; the first
                // pair of each row starts from 0x8000.
                const int pred = c ? px[size_t(r) * w + c + k - 2] : 0x8000;
                // Differences wrap to 16 bits: a first sample of 0 gives -32768, category 16.
                d[k] = int16_t(px[size_t(r) * w + c + k] - pred);
            }
            // Both codes of a pair come before the extra bits of either, so the two loops can't be
            // merged.
            for (int k = 0; k < 2; k++) bw.put(hc.code[category(d[k])], hc.length[category(d[k])]);
            // Negative differences are stored with a clear top bit: -5 in 3 bits is -5 + 8 - 1 =
            // 2, while 5 stays 5. A zero has no extra bits.
            for (int k = 0; k < 2; k++)
                if (int n = category(d[k])) bw.put(uint32_t(d[k] < 0 ? d[k] + (1 << n) - 1 : d[k]), n);
        }
    const std::vector<uint8_t> words = as_le_words(bw);
    b.data().insert(b.data().end(), words.begin(), words.end());
    RawRun run(b.data(), w, h);
    state.dng_version = 1;  // a one-component frame header without the extra byte
    state.tiff_samples = 1;
    hasselblad_load_raw();
    EXPECT_EQ(run.samples(), px);
    // The markers are big-endian but the sample words are not, so the decoder switches the order
    // itself.
    EXPECT_EQ(state.order, 0x4949);
}

TEST(Samsung, FirstFormatBlocksAndTheFinalExchange) {
    const int w = 32, h = 4;
    const std::vector<uint16_t> want = scene(w, h, 10, 4);
    // The decoder exchanges (r, c + 1) and (r + 1, c) of every 2 x 2 cell
    // at the end: the stream holds the exchanged samples.
    std::vector<uint16_t> coded = want;
    // An exchange undoes itself, so applying it here lets the decoder's own pass restore the
    // scene.
    for (int r = 0; r + 1 < h; r += 2)
        for (int c = 0; c + 1 < w; c += 2) std::swap(coded[size_t(r) * w + c + 1], coded[size_t(r + 1) * w + c]);
    std::vector<std::vector<uint8_t>> rows;
    for (int r = 0; r < h; r++) {
        rawfix::BitWriter bw;
        for (int col = 0; col < w; col += 16) {
            bw.put(0, 1);  // references in the same row
            // The value 3 announces an explicit 4-bit length for each of the four groups.
            for (int k = 0; k < 4; k++) bw.put(3, 2);
            for (int k = 0; k < 4; k++) bw.put(12, 4);  // every length 12
            for (int c = 0; c < 16; c += 2) {
                // Even columns refer to the last even column of the block before, odd ones to its
                // last odd column; the first block uses 128.
                const int ref = col ? coded[size_t(r) * w + col + ((c & 1) ? -1 : -2)] : 128;
                // Two's complement in 12 bits: -100 is stored as 0xF9C.
                bw.put(uint32_t(coded[size_t(r) * w + col + c] - ref) & 0xFFF, 12);
                // After column 14 the step of 2 leads from -1 to 1, so the odd columns follow the
                // even ones.
                if (c == 14) c = -1;
            }
        }
        rows.push_back(as_le_words(bw));
    }
    rawfix::Bytes b(true);
    const uint32_t strips = 0;
    uint32_t at = 0;
    for (const auto &r : rows) {
        b.u32(at);
        at += uint32_t(r.size());
    }
    const uint32_t data = uint32_t(b.size());
    for (const auto &r : rows) b.data().insert(b.data().end(), r.begin(), r.end());
    RawRun run(b.data(), w, h);
    state.strip_offset = strips;
    state.data_offset = data;
    samsung_load_raw();
    EXPECT_EQ(run.samples(), want);
}

TEST(Samsung, ThirdFormatLeftPredictions) {
    const int w = 32, h = 3;
    const std::vector<uint16_t> want = scene(w, h, 12, 5);
    const int init = 500;
    rawfix::Bytes b(true);
    b.zeros(9).u8(7).u16(0).u16(init);  // options: no magnitude, pmode bit, lengths always
    std::vector<uint8_t> all = b.data();
    size_t pos = all.size();
    for (int r = 0; r < h; r++) {
        // The header takes 14 bytes, so the first row skips 2 and starts at 16.
        pos += (0 - pos) & 15;  // rows start at a multiple of 16 from the data
        all.resize(pos, 0);
        rawfix::BitWriter bw;
        for (int tab = 0; tab + 15 < w; tab += 16) {
            bw.put(0, 1);  // pmode 7: the left neighbour of the same parity
            for (int k = 0; k < 4; k++) bw.put(3, 2);
            for (int k = 0; k < 4; k++) bw.put(13, 4);
            for (int c = 0; c < 16; c++) {
                // Even rows store columns 0, 2 to 14 and then 1, 3 to 15; odd rows store the odd
                // columns first.
                const int col = tab + (((c & 7) << 1) ^ (c >> 3) ^ (r & 1));
                // All 16 samples of a block share two predictions, the last two columns of the
                // block before.
                const int pred = tab ? want[size_t(r) * w + tab - 2 + (col & 1)] : init;
                // Differences of 12-bit samples lie within -4095 to 4095, which takes 13 bits with
                // the sign.
                bw.put(uint32_t(want[size_t(r) * w + col] - pred) & 0x1FFF, 13);
            }
        }
        const std::vector<uint8_t> words = as_le_words(bw);
        all.insert(all.end(), words.begin(), words.end());
        pos = all.size();
    }
    RawRun run(all, w, h);
    state.data_offset = 0;
    samsung3_load_raw();
    EXPECT_EQ(run.samples(), want);
}
