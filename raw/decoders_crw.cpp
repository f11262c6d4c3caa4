// The Canon CRW decoder: blocks of 64 differences coded with two Huffman
// tables (one for the first difference of a block, one for the others), a
// running carry of the first difference, and optional low-order bits stored
// apart.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "raw/bit_reader.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

const uint8_t kFirstTree[3][29] = {
        {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 0xFF},
        {0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 0xFF},
        {0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 0xFF}};

const uint8_t kSecondCounts[3][16] = {{0, 2, 2, 2, 1, 4, 2, 1, 2, 5, 1, 1, 0, 0, 0, 139},
                                      {0, 2, 2, 1, 4, 1, 4, 1, 3, 3, 1, 0, 0, 0, 0, 140},
                                      {0, 0, 6, 2, 1, 3, 3, 2, 5, 1, 2, 2, 8, 10, 0, 117}};

// The symbols of the second trees: 0x00 ends a block, 0xFF skips one
// position, and run << 4 | size (runs 0 to 15, sizes 1 to 10) place a
// difference. This module's own order, short codes for short runs of small
// differences; camera files need the order their format fixes, which is
// not reproduced here.
constexpr std::array<uint8_t, 162> make_second_symbols() {
    std::array<uint8_t, 162> v{};
    int k = 0;
    for (int sum = 1; sum <= 25; sum++)
        for (int run = 0; run <= 15; run++) {
            const int size = sum - run;
            if (size < 1 || size > 10) continue;
            v[k++] = uint8_t(run << 4 | size);
            if (k == 2) v[k++] = 0x00;  // end of block right after the two smallest sizes
        }
    v[k++] = 0xFF;
    return v;
}
constexpr std::array<uint8_t, 162> kSecondSymbols = make_second_symbols();

}  // namespace

void crw_init_tables(unsigned table, uint16_t *huff[2]) {
    if (table > 2) table = 2;
    huff[0] = make_decoder(kFirstTree[table]);
    uint8_t second[16 + 164];
    std::memset(second, 0, sizeof second);
    std::memcpy(second, kSecondCounts[table], 16);
    std::memcpy(second + 16, kSecondSymbols.data(), kSecondSymbols.size());
    try {
        huff[1] = make_decoder(second);
    } catch (...) {
        std::free(huff[0]);
        huff[0] = nullptr;
        throw;
    }
}

int canon_has_lowbits() {
    uint8_t test[0x4000];
    std::memset(test, 0, sizeof test);
    fseek_raw(0, SEEK_SET);
    fread_raw(test, sizeof test);
    int ret = 1;
    for (size_t i = 540; i < sizeof test - 1; i++)
        if (test[i] == 0xFF) {
            if (test[i + 1]) return 1;
            ret = 0;
        }
    return ret;
}

void canon_load_raw() {
    RawState &s = state;
    if (!s.raw_image || !s.raw_width || !s.raw_height) {
        derror();
        return;
    }
    uint16_t *huff[2] = {nullptr, nullptr};
    crw_init_tables(s.tiff_compress, huff);
    const int lowbits = canon_has_lowbits();
    if (!lowbits) s.maximum = 0x3FF;
    fseek_raw(540 + int64_t(lowbits) * s.raw_height * s.raw_width / 4, SEEK_SET);
    s.zero_after_ff = 1;
    getbits(-1);
    int carry = 0, base[2] = {512, 512};
    size_t pnum = 0;
    const unsigned w = s.raw_width;
    for (unsigned row = 0; row < s.raw_height; row += 8) {
        uint16_t *pixel = s.raw_image + size_t(row) * w;
        const unsigned rows = s.raw_height - row < 8 ? s.raw_height - row : 8;
        const unsigned nblocks = rows * w >> 6;
        for (unsigned block = 0; block < nblocks; block++) {
            int diffbuf[64];
            std::memset(diffbuf, 0, sizeof diffbuf);
            for (int i = 0; i < 64; i++) {
                const int leaf = int(gethuff(huff[i > 0]));
                if (leaf == 0 && i) break;
                if (leaf == 0xFF) continue;
                i += leaf >> 4;
                const int len = leaf & 15;
                if (len == 0) continue;
                int diff = int(getbits(len));
                if ((diff & (1 << (len - 1))) == 0) diff -= (1 << len) - 1;
                if (i < 64) diffbuf[i] = diff;
            }
            diffbuf[0] += carry;
            carry = diffbuf[0];
            for (int i = 0; i < 64; i++) {
                if (pnum++ % w == 0) base[0] = base[1] = 512;
                base[i & 1] += diffbuf[i];
                uint16_t &out = pixel[(size_t(block) << 6) + unsigned(i)];
                out = uint16_t(base[i & 1]);
                if (out >> 10) derror();
            }
        }
        if (lowbits) {
            const int64_t save = ftell_raw();
            fseek_raw(26 + int64_t(row) * w / 4, SEEK_SET);
            // Four samples per byte; a short last band takes fewer.
            const size_t samples = size_t(rows) * w;
            uint16_t *prow = pixel;
            for (size_t i = 0; i < size_t(w) * 2 && size_t(prow - pixel) < samples; i++) {
                const int c = fgetc_raw();
                for (int r = 0; r < 8 && size_t(prow - pixel) < samples; r += 2, prow++) {
                    int val = (*prow << 2) + ((c >> r) & 3);
                    if (w == 2672 && val < 512) val += 2;
                    *prow = uint16_t(val);
                }
            }
            fseek_raw(save, SEEK_SET);
        }
    }
    std::free(huff[0]);
    std::free(huff[1]);
}

}  // namespace vzraw
