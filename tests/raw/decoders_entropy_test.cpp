// The predictive Huffman decoders (Pentax, Samsung, Sony ARW, Nikon,
// Olympus, Kodak 262) on bitstreams built here from known samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ljpeg_encoder.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

// One decode run on the global state, so only one may live at a time. The input is opened before
// the sizes and the buffer are set, and the destructor frees the buffer before open goes away.
struct RawRun {
    rawfix::OpenBytes open;
    RawRun(std::vector<uint8_t> bytes, int w, int h, uint16_t order) : open(std::move(bytes), order) {
        state.raw_width = state.width = uint16_t(w);
        state.raw_height = state.height = uint16_t(h);
        // The buffer is zeroed, so samples that a decoder never writes compare as 0; the Sony case
        // of odd height needs this.
        state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(w) * h, 2));
    }
    ~RawRun() { release_state_buffers(); }
    std::vector<uint16_t> samples() const {
        return std::vector<uint16_t>(state.raw_image, state.raw_image + size_t(state.raw_width) * state.raw_height);
    }
};

// A pattern of 200 levels with jitter of -16 to 15, clamped. At 12 bits one column to the right is
// 37 levels, or about 592, so differences of large categories occur.
std::vector<uint16_t> scene(int w, int h, int bits, unsigned seed) {
    std::vector<uint16_t> v(size_t(w) * h);
    unsigned s = seed;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            s = s * 1664525u + 1013904223u;
            const int base = ((c * 37 + r * 11) % 200) * ((1 << bits) - 1) / 256;
            const int x = base + int(s >> 27) - 16;
            v[size_t(r) * w + c] = uint16_t(x < 0 ? 0 : x >= (1 << bits) ? (1 << bits) - 1 : x);
        }
    return v;
}

int category(int d) {
    int a = d < 0 ? -d : d, n = 0;
    while (a) {
        n++;
        a >>= 1;
    }
    return n;
}

// Writes the code of the category, then the value in that many bits: 5 goes out as 101 and -5 as
// 010. ASSERT_GT needs a void function, and on a missing code it leaves only this one; the caller
// carries on.
void put_diff(rawfix::BitWriter &bw, const rawfix::HuffmanCode &h, int d) {
    const int cat = category(d);
    ASSERT_GT(h.length[cat], 0) << "no code for category " << cat;
    bw.put(h.code[cat], h.length[cat]);
    if (cat) bw.put(uint32_t(d < 0 ? d + (1 << cat) - 1 : d), cat);
}

// The differences of the two-predictor scheme, in file order.
std::vector<int> two_predictor_diffs(const std::vector<uint16_t> &px, int w, int h, const uint16_t vinit[2][2]) {
    std::vector<int> d;
    // The first two columns are predicted from the same column two rows up, the others from two
    // columns to the left. vinit takes the place of the rows above the image.
    uint16_t vpred[2][2] = {{vinit[0][0], vinit[0][1]}, {vinit[1][0], vinit[1][1]}}, hpred[2] = {0, 0};
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            const uint16_t v = px[size_t(r) * w + c];
            uint16_t &p = c < 2 ? vpred[r & 1][c] : hpred[c & 1];
            // The difference wraps at 16 bits into -32768 to 32767: going from 40000 to 0 gives
            // 25536.
            int diff = (v - p) & 0xFFFF;
            if (diff >= 32768) diff -= 65536;
            d.push_back(diff);
            p = v;
            // This is set in the first two columns too, so that column 2 is predicted from column
            // 0 and column 3 from column 1.
            hpred[c & 1] = v;
        }
    return d;
}

const uint16_t kZero[2][2] = {{0, 0}, {0, 0}};

}  // namespace

TEST(EntropyDecoders, PentaxTableFromTheFile) {
    const int w = 24, h = 6;
    const std::vector<uint16_t> px = scene(w, h, 12, 1);
    std::vector<uint64_t> freq(13, 1);
    freq[3] = 50;
    freq[4] = 30;
    const rawfix::HuffmanCode hc = rawfix::buildHuffman(freq);
    rawfix::Bytes b(false);
    b.u16(1).zeros(12);  // (1 + 12) & 15 = 13 codes
    // Codes are stored left-aligned in 12 bits, with their lengths after them: a 3-bit 101 is
    // written as 0xA00.
    for (int c = 0; c < 13; c++) b.u16(unsigned(hc.code[c]) << (12 - hc.length[c]));
    for (int c = 0; c < 13; c++) b.u8(hc.length[c]);
    const uint32_t data = uint32_t(b.size());
    rawfix::BitWriter bw;
    for (int d : two_predictor_diffs(px, w, h, kZero)) put_diff(bw, hc, d);
    bw.flush();
    b.data().insert(b.data().end(), bw.bytes().begin(), bw.bytes().end());
    RawRun run(b.data(), w, h, 0x4D4D);
    state.tiff_bps = 12;
    state.meta_offset = 0;
    state.data_offset = data;
    pentax_load_raw();
    EXPECT_EQ(run.samples(), px);
    EXPECT_EQ(state.data_error, 0);
}

TEST(EntropyDecoders, SamsungAndSonyFixedCodes) {
    {
        SCOPED_TRACE("samsung2");
        // An entry is length << 8 | category: 0x304 is a 3-bit code for category 4.
        static const uint16_t tab[14] = {0x304, 0x307, 0x206, 0x205, 0x403, 0x600, 0x709,
                                         0x80A, 0x90B, 0xA0C, 0xA0D, 0x501, 0x408, 0x402};
        const rawfix::HuffmanCode hc = rawfix::codesFromFill(tab, 14, 10);
        const int w = 30, h = 4;
        const std::vector<uint16_t> px = scene(w, h, 12, 2);
        rawfix::BitWriter bw;
        for (int d : two_predictor_diffs(px, w, h, kZero)) put_diff(bw, hc, d);
        bw.flush();
        RawRun run(bw.bytes(), w, h, 0x4949);
        state.tiff_bps = 12;
        samsung2_load_raw();
        EXPECT_EQ(run.samples(), px);
    }
    for (int h : {6, 5}) {
        SCOPED_TRACE(h % 2 ? "sony_arw, odd height: even rows only" : "sony_arw");
        static const uint16_t tab[18] = {0xF11, 0xF10, 0xE0F, 0xD0E, 0xC0D, 0xB0C, 0xA0B, 0x90A, 0x809,
                                         0x708, 0x607, 0x506, 0x405, 0x304, 0x303, 0x300, 0x202, 0x201};
        const rawfix::HuffmanCode hc = rawfix::codesFromFill(tab, 18, 15);
        const int w = 10;
        std::vector<uint16_t> px = scene(w, h, 12, 3);
        rawfix::BitWriter bw;
        // One running sum goes through the whole image, from the last column to the first, and is
        // not reset between columns.
        int sum = 0;
        for (int c = w - 1; c >= 0; c--) {
            std::vector<int> rows;
            // Within a column the even rows come first: 0, 2, 4, 1, 3, 5 for height 6. With an odd
            // height the odd rows are left out.
            for (int r = 0; r < h; r += 2) rows.push_back(r);
            if (h % 2 == 0)
                for (int r = 1; r < h; r += 2) rows.push_back(r);
            for (int r : rows) {
                put_diff(bw, hc, px[size_t(r) * w + c] - sum);
                sum = px[size_t(r) * w + c];
            }
        }
        bw.flush();
        RawRun run(bw.bytes(), w, h, 0x4949);
        sony_arw_load_raw();
        if (h % 2)
            for (int r = 1; r < h; r += 2)
                for (int c = 0; c < w; c++) px[size_t(r) * w + c] = 0;
        EXPECT_EQ(run.samples(), px);
    }
}

TEST(EntropyDecoders, NikonLosslessAndTheSplitRow) {
    static const uint8_t tree2[32] = {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0,  0,  0, 0,
                                      0, 5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12};
    static const uint8_t tree5[32] = {0, 1, 4, 2, 2, 3, 1,  2, 0,  0,  0, 0, 0, 0,  0, 0,
                                      7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14};
    for (int bits : {12, 14}) {
        SCOPED_TRACE(bits);
        const rawfix::HuffmanCode hc = rawfix::codesFromTable(bits == 12 ? tree2 : tree5);
        const int w = 16, h = 6;
        const std::vector<uint16_t> px = scene(w, h, bits, unsigned(bits));
        const uint16_t vinit[2][2] = {{100, 200}, {300, 400}};
        rawfix::Bytes b(false);
        b.u8(0x46).u8(0);  // a lossless file: no curve
        for (int i = 0; i < 4; i++) b.u16(vinit[i / 2][i % 2]);
        b.u16(0);
        const uint32_t data = uint32_t(b.size());
        rawfix::BitWriter bw;
        for (int d : two_predictor_diffs(px, w, h, vinit)) put_diff(bw, hc, d);
        bw.flush();
        b.data().insert(b.data().end(), bw.bytes().begin(), bw.bytes().end());
        RawRun run(b.data(), w, h, 0x4D4D);
        state.tiff_bps = unsigned(bits);
        state.data_offset = data;
        nikon_load_raw();
        EXPECT_EQ(run.samples(), px);
        EXPECT_EQ(state.data_error, 0);
    }
    {
        SCOPED_TRACE("lossy curve and split row");
        // Every difference 0: the rows before the split row are coded with
        // the first tree, the rows from it with the second.
        static const uint8_t tree0[32] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0,  0,  0, 0,
                                          0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};
        static const uint8_t tree1[32] = {0, 1,    5,    1,    1,    1,    1, 1, 1, 2, 0, 0, 0,  0,  0,
                                          0, 0x39, 0x5A, 0x38, 0x27, 0x16, 5, 4, 3, 2, 1, 0, 11, 12, 12};
        // Category 0 has 5 bits in the first tree and 8 in the second, so a switch at the wrong
        // row would read the rest of the stream out of step.
        const rawfix::HuffmanCode c0 = rawfix::codesFromTable(tree0), c1 = rawfix::codesFromTable(tree1);
        const int w = 8, h = 6, split = 3;
        rawfix::Bytes b(false);
        b.u8(0x44).u8(0x20);
        const uint16_t vinit[2][2] = {{1000, 2000}, {1500, 2500}};
        for (int i = 0; i < 4; i++) b.u16(vinit[i / 2][i % 2]);
        // The points cover 4096 input values in 5 - 1 steps of 1024. Input 1500 lies 476 past the
        // second point, so the curve gives 2048 + 476 x 2 = 3000.
        b.u16(5);  // five curve points, every 1024
        for (int i = 0; i < 5; i++) b.u16(unsigned(i * 2048));
        // The split row is stored at byte 562, and the samples start right behind it at 564.
        b.padTo(562);
        b.u16(split);
        const uint32_t data = uint32_t(b.size());
        rawfix::BitWriter bw;
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++)
                bw.put(r < split ? c0.code[0] : c1.code[0], r < split ? c0.length[0] : c1.length[0]);
        bw.flush();
        b.data().insert(b.data().end(), bw.bytes().begin(), bw.bytes().end());
        RawRun run(b.data(), w, h, 0x4D4D);
        state.tiff_bps = 12;
        state.data_offset = data;
        nikon_load_raw();
        // The curve doubles (points every 1024 of 0, 2048, ...), linear between.
        EXPECT_EQ(state.curve[1500], 3000);
        // With zero differences each sample stays at its start value, which the curve then
        // doubles: row 0, column 1 holds 4000.
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++) EXPECT_EQ(state.raw_image[r * w + c], 2 * vinit[r & 1][c & 1]) << r << "," << c;
        EXPECT_EQ(state.data_error, 0);
    }
}

TEST(EntropyDecoders, OlympusAdaptiveCodes) {
    const int w = 20, h = 7;
    const std::vector<uint16_t> px = scene(w, h, 12, 9);
    rawfix::BitWriter bw;
    std::vector<uint16_t> dec(px.size(), 0);
    for (int r = 0; r < h; r++) {
        // Coding state per column parity, cleared at each row: [0] the last magnitude, [1] a
        // running average of the differences, [2] the count of small magnitudes in succession.
        int acarry[2][3] = {{0, 0, 0}, {0, 0, 0}};
        for (int c = 0; c < w; c++) {
            int *carry = acarry[c & 1];
            // After three magnitudes of at most 16 in succession, i drops from 2 to 0 and nbits
            // may start lower. With carry[0] = 100 and i = 2, nbits stops at 5, as 100 >> 7 is 0.
            const int i = 2 * (carry[2] < 3);
            int nbits = 2 + i;
            while (nbits < 16 && (uint16_t(carry[0]) >> (nbits + i))) nbits++;
            // The prediction of the decoder from the samples before.
            int pred;
            auto S = [&](int rr, int cc) { return int(px[size_t(rr) * w + cc]); };
            if (r < 2 && c < 2)
                pred = 0;
            else if (r < 2)
                pred = S(r, c - 2);
            else if (c < 2)
                pred = S(r - 2, c);
            else {
                // If nw lies strictly between the two neighbours, the gradient is used for steps
                // over 32 and the mean otherwise. For wv 100, nw 120 and n 160 the step of 40
                // gives 100 + 160 - 120 = 140. In other cases the neighbour further from nw is
                // taken, and n on a tie.
                const int wv = S(r, c - 2), n = S(r - 2, c), nw = S(r - 2, c - 2);
                if ((wv < nw && nw < n) || (n < nw && nw < wv))
                    pred = (std::abs(wv - nw) > 32 || std::abs(n - nw) > 32) ? wv + n - nw : (wv + n) >> 1;
                else
                    pred = std::abs(wv - nw) > std::abs(n - nw) ? wv : n;
            }
            const int d = S(r, c) - pred;
            // The shift rounds down, so low is 0 to 3 for negative values too: -5 gives diff -2
            // and low 3, and -2 x 4 + 3 is -5.
            const int low = d & 3, diff = d >> 2;
            int sign = 0, c0 = diff - carry[1];
            if (c0 < 0) {
                sign = -1;
                c0 = ~c0;
            }
            // high is sent as that many zeros and a one. From 12 on, twelve zeros announce it as a
            // plain number with one spare bit behind it.
            const int high = c0 >> nbits;
            bw.put(uint32_t((sign ? 4 : 0) | low), 3);
            if (high < 12)
                bw.put(1, high + 1);
            else {
                bw.put(0, 12);
                bw.put(uint32_t(high << 1), 16 - nbits);
            }
            bw.put(uint32_t(c0 & ((1 << nbits) - 1)), nbits);
            carry[0] = c0;
            carry[1] = (diff * 3 + carry[1]) >> 5;
            carry[2] = carry[0] > 16 ? 0 : carry[2] + 1;
        }
    }
    bw.flush(false);
    // The decoder skips 7 bytes before the coded samples; the 8 zero bytes at the end leave it
    // room to read ahead of the last code.
    std::vector<uint8_t> file(7, 0);
    file.insert(file.end(), bw.bytes().begin(), bw.bytes().end());
    file.resize(file.size() + 8, 0);
    RawRun run(file, w, h, 0x4949);
    olympus_load_raw();
    EXPECT_EQ(run.samples(), px);
    EXPECT_EQ(state.data_error, 0);
}

TEST(EntropyDecoders, Kodak262Strips) {
    static const uint8_t tree[2][26] = {{0, 1, 5, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                        {0, 3, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    const rawfix::HuffmanCode hc[2] = {rawfix::codesFromTable(tree[0]), rawfix::codesFromTable(tree[1])};
    const int w = 12, h = 40;  // two strips of 32 rows
    const std::vector<uint16_t> px = scene(w, h, 8, 4);
    // (40 + 63) >> 5 is 3, so the offset table has one slot more than there are strips, and the
    // strips start at byte 12.
    const unsigned ns = (h + 63) >> 5;
    std::vector<std::vector<uint8_t>> strips;
    for (int top = 0; top < h; top += 32) {
        rawfix::BitWriter bw;
        std::vector<int> buf(size_t(w) * 32, 0);
        int pi = 0;
        for (int r = top; r < h && r < top + 32; r++)
            for (int c = 0; c < w; c++, pi++) {
                // Samples alternate like a chessboard between two trees and two pairs of
                // neighbours: two to the left and two up, or upper left and upper right. In the
                // last column the upper right index is column 0 of the same row, which is already
                // coded.
                const int chess = (r + c) & 1;
                int p1 = chess ? pi - 2 : pi - w - 1, p2 = chess ? pi - 2 * w : pi - w + 1;
                // A missing neighbour is replaced by the other one; if both are missing, the
                // sample two to the left is used, or else 0. In the first row of a strip, column 2
                // is therefore predicted from column 0.
                if (c <= chess) p1 = -1;
                if (p1 < 0) p1 = p2;
                if (p2 < 0) p2 = p1;
                if (p1 < 0 && c > 1) p1 = p2 = pi - 2;
                const int pred = p1 < 0 ? 0 : (buf[size_t(p1)] + buf[size_t(p2)]) >> 1;
                buf[size_t(pi)] = px[size_t(r) * w + c];
                put_diff(bw, hc[chess], buf[size_t(pi)] - pred);
            }
        bw.flush();
        strips.push_back(bw.bytes());
    }
    rawfix::Bytes b(false);
    uint32_t at = ns * 4;
    for (const auto &s : strips) {
        b.u32(at);
        at += uint32_t(s.size());
    }
    b.padTo(ns * 4);
    for (const auto &s : strips) b.data().insert(b.data().end(), s.begin(), s.end());
    RawRun run(b.data(), w, h, 0x4949);
    kodak_262_load_raw();
    EXPECT_EQ(run.samples(), px);
    // The offsets are big-endian although the run was opened with 0x4949: the decoder sets the
    // order itself.
    EXPECT_EQ(state.order, 0x4D4D);
}
