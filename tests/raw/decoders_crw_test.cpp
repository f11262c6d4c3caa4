// The Canon CRW decoder on files built here with the module's own second-
// tree symbols: blocks of differences, the carried first difference, the
// separately stored low bits.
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

int category(int d) {
    int a = d < 0 ? -d : d, n = 0;
    while (a) {
        n++;
        a >>= 1;
    }
    return n;
}

// The two codes of a table number, from the tables the module builds.
void codes(unsigned table, rawfix::HuffmanCode out[2]) {
    uint16_t *huff[2];
    // The call hands over two allocated tables: [0] codes the first value of a block, [1] the
    // others. Both are freed below.
    crw_init_tables(table, huff);
    for (int t = 0; t < 2; t++) {
        // Rebuild the code of every symbol from the lookup table: a code
        // starts where its run of entries starts.
        const int n = huff[t][0];
        rawfix::HuffmanCode h;
        for (int v = 0; v < (1 << n);) {
            const uint16_t e = huff[t][1 + v];
            // An entry holds the length in its high byte and the symbol in its low one. v is the
            // code padded to n bits: with n = 9, a 3-bit code whose run starts at 128 is 128 >> 6
            // = 2, and the next code starts 64 further on.
            const int len = e >> 8;
            if (!len) {  // a few values at the end are no code
                v++;
                continue;
            }
            if (!h.length[e & 0xFF]) {
                h.code[e & 0xFF] = uint16_t(v >> (n - len));
                h.length[e & 0xFF] = uint8_t(len);
            }
            v += 1 << (n - len);
        }
        out[t] = h;
        std::free(huff[t]);
    }
}

// The compressed data of high-order samples (10 bits), as the decoder
// rebuilds them.
std::vector<uint8_t> encode(const std::vector<uint16_t> &hi, int w, int h, unsigned table) {
    rawfix::HuffmanCode hc[2];
    codes(table, hc);
    rawfix::BitWriter bw(true);
    // carry runs on through the blocks and bands, while the two bases, one for even and one for
    // odd positions, return to 512 at each row start.
    int carry = 0, base[2] = {512, 512};
    size_t pnum = 0;
    for (int row = 0; row < h; row += 8) {
        const int rows = h - row < 8 ? h - row : 8;
        // A last band under 8 rows still forms blocks: 4 rows of 64 make 4. Only whole blocks are
        // coded, so rows x w has to be a multiple of 64.
        const int nblocks = rows * w >> 6;
        for (int block = 0; block < nblocks; block++) {
            int coef[64];
            for (int i = 0; i < 64; i++) {
                // Blocks run on across row ends. Width 2672 is 41.75 blocks, so the second row
                // starts inside a block, and the sample count pnum has to decide when to reset.
                if (pnum++ % size_t(w) == 0) base[0] = base[1] = 512;
                const int v = hi[size_t(row) * w + size_t(block) * 64 + i];
                coef[i] = v - base[i & 1];
                base[i & 1] = v;
            }
            // The first value is coded as its change from the first value of the previous block.
            const int dc = coef[0] - carry;
            carry = coef[0];
            bw.put(hc[0].code[category(dc)], hc[0].length[category(dc)]);
            if (dc) bw.put(uint32_t(dc < 0 ? dc + (1 << category(dc)) - 1 : dc), category(dc));
            int pos = 1;
            for (int i = 1; i < 64; i++) {
                if (!coef[i]) continue;
                int run = i - pos;
                // Unlike the 0xF0 of JPEG, symbol 0xFF skips one zero and not sixteen: a run of 17
                // becomes two of them and a run of 15.
                while (run > 15) {  // skip single positions
                    bw.put(hc[1].code[0xFF], hc[1].length[0xFF]);
                    run--;
                }
                const int cat = category(coef[i]);
                const int sym = run << 4 | cat;
                bw.put(hc[1].code[sym], hc[1].length[sym]);
                bw.put(uint32_t(coef[i] < 0 ? coef[i] + (1 << cat) - 1 : coef[i]), cat);
                pos = i + 1;
            }
            if (pos < 64) bw.put(hc[1].code[0x00], hc[1].length[0x00]);
        }
    }
    bw.flush(true);
    return bw.bytes();
}

// Values stay within 10 bits: the base ends at 949 and the jitter adds up to 39. Equal values give
// zero differences, and so zero runs in the coded blocks.
std::vector<uint16_t> scene(int w, int h, unsigned seed) {
    std::vector<uint16_t> v(size_t(w) * h);
    unsigned s = seed;
    for (size_t i = 0; i < v.size(); i++) {
        s = s * 1664525u + 1013904223u;
        // Mostly smooth, some runs of equal values, some jumps.
        const int base = int((i / 7) % 900) + 50;
        v[i] = uint16_t((s >> 28) < 5 ? base : base + int(s >> 26) % 40);
    }
    return v;
}

}  // namespace

TEST(CanonCrw, BlocksCarryAndEveryTable) {
    for (unsigned table : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(table);
        const int w = 64, h = 12;  // a short last band
        const std::vector<uint16_t> hi = scene(w, h, table + 1);
        std::vector<uint8_t> file(540, 0);
        const std::vector<uint8_t> data = encode(hi, w, h, table);
        file.insert(file.end(), data.begin(), data.end());
        // A file without an FF from byte 540 on counts as having low bits, so this pair makes the
        // answer 0 whatever bytes the data holds.
        file.push_back(0xFF);  // stuffed bytes only: no low bits
        file.push_back(0x00);
        rawfix::OpenBytes open(file);
        state.raw_width = state.width = w;
        state.raw_height = state.height = h;
        state.tiff_compress = table;
        state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(w) * h, 2));
        ASSERT_EQ(canon_has_lowbits(), 0);
        canon_load_raw();
        EXPECT_EQ(std::vector<uint16_t>(state.raw_image, state.raw_image + w * h), hi);
        EXPECT_EQ(state.maximum, 0x3FFu);
        EXPECT_EQ(state.data_error, 0);
        release_state_buffers();
    }
}

TEST(CanonCrw, LowBitsJoinedAfterEachBand) {
    for (int w : {64, 2672}) {
        SCOPED_TRACE(w);
        const int h = 8;
        std::vector<uint16_t> hi = scene(w, h, 5), lo(size_t(w) * h);
        for (size_t i = 0; i < lo.size(); i++) lo[i] = uint16_t((i * 7) & 3);
        // The low bits sit from byte 26 on, four samples to a byte with the first in the lowest
        // pair: 0, 3, 2, 1 make 0x6C. The high parts follow at 540 + w x h / 4, which is 668 for
        // width 64.
        rawfix::Bytes b(true);
        b.zeros(26);
        for (size_t i = 0; i < lo.size(); i += 4)
            b.u8(unsigned(lo[i] | lo[i + 1] << 2 | lo[i + 2] << 4 | lo[i + 3] << 6));
        b.padTo(540);
        b.u8(0xFF).u8(0x01);  // marks a file with low bits
        b.padTo(540 + size_t(w) * h / 4);
        const std::vector<uint8_t> data = encode(hi, w, h, 0);
        b.data().insert(b.data().end(), data.begin(), data.end());
        rawfix::OpenBytes open(b.data());
        state.raw_width = state.width = uint16_t(w);
        state.raw_height = state.height = h;
        state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(w) * h, 2));
        ASSERT_EQ(canon_has_lowbits(), 1);
        canon_load_raw();
        size_t wrong = 0;
        for (size_t i = 0; i < hi.size(); i++) {
            int v = (hi[i] << 2) + lo[i];
            // Width 2672 is a special case: sums under 512 get 2 added, so 100 with low bits 3
            // gives 405 there and 403 at width 64.
            if (w == 2672 && v < 512) v += 2;
            wrong += state.raw_image[i] != v;
        }
        EXPECT_EQ(wrong, 0u);
        release_state_buffers();
    }
}

TEST(CanonCrw, LowBitsTestOfTheFileHead) {
    struct Case {
        std::vector<uint8_t> tail;
        int lowbits;
    } cases[] = {{{}, 1}, {{0x12, 0xFF, 0x00, 0x34}, 0}, {{0xFF, 0x00, 0xFF, 0xD8}, 1}};
    // An FF with a nonzero byte behind it outweighs an earlier stuffed FF 00. The leading FF bytes
    // would turn the second case into 1 if the scan started before 540.
    for (const Case &c : cases) {
        std::vector<uint8_t> file(540, 0xFF);  // before 540 nothing counts
        file.insert(file.end(), c.tail.begin(), c.tail.end());
        rawfix::OpenBytes open(file);
        EXPECT_EQ(canon_has_lowbits(), c.lowbits);
    }
}
