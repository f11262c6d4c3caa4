#include "raw/raw_ljpeg_header.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/raw_readers.h"

namespace vzraw {

uint16_t *make_decoder_ref(const uint8_t **source) {
    const uint8_t *count = *source;
    *source += 16;
    int max = 16;
    while (max && !count[max - 1]) max--;
    uint16_t *huff = static_cast<uint16_t *>(std::calloc(1 + (size_t(1) << max), sizeof *huff));
    merror(huff, "make_decoder()");
    huff[0] = static_cast<uint16_t>(max);
    int h = 1;
    for (int len = 1; len <= max; len++)
        for (int i = 0; i < count[len - 1]; i++, ++*source)
            for (int j = 0; j < 1 << (max - len); j++)
                if (h <= 1 << max) huff[h++] = static_cast<uint16_t>(len << 8 | **source);
    return huff;
}

namespace {

void release_tables(ljpeg_header *jh) {
    for (int c = 0; c < 20; c++) {
        std::free(jh->free[c]);
        jh->free[c] = nullptr;
        jh->huff[c] = nullptr;
    }
    std::free(jh->row);
    jh->row = nullptr;
}

// A segment payload is at most 65535 bytes; the slack behind it lets a
// table description that claims more symbols than the payload holds read
// zeros instead of running off the buffer (16 counts of at most 255).
constexpr size_t kPayloadMax = 0x10000;
constexpr size_t kPayloadSlack = 16 + 16 * 255;

} // namespace

int ljpeg_start(ljpeg_header *jh, int info_only) {
    std::memset(jh, 0, sizeof *jh);
    jh->restart = INT_MAX;
    uint8_t head[4];
    if (fread_raw(head, 2) < 2 || head[1] != 0xD8) return 0;
    std::vector<uint8_t> data(kPayloadMax + kPayloadSlack, 0);
    // Bytes past what the last segment filled are zero; only those that an
    // earlier, longer segment left behind need clearing again, so a stream
    // of many small segments costs what it reads.
    size_t filled = 0;
    try {
        unsigned tag;
        do {
            if (fread_raw(head, 4) < 4) {
                if (!info_only) release_tables(jh);
                return 0;
            }
            tag = unsigned(head[0]) << 8 | head[1];
            const unsigned len = ((unsigned(head[2]) << 8 | head[3]) - 2) & 0xFFFF;
            if (tag <= 0xFF00) {
                if (!info_only) release_tables(jh);
                return 0;
            }
            const size_t got = fread_raw(data.data(), len);
            if (filled > got) std::memset(data.data() + got, 0, filled - got);
            filled = got;
            switch (tag) {
            case 0xFFC3:
                jh->sraw = ((data[7] >> 4) * (data[7] & 15) - 1) & 3;
                // fall through
            case 0xFFC1:
            case 0xFFC0:
                jh->algo = tag & 0xFF;
                jh->bits = data[0];
                jh->high = data[1] << 8 | data[2];
                jh->wide = data[3] << 8 | data[4];
                jh->clrs = data[5] + jh->sraw;
                if (len == 9 && !state.dng_version) fgetc_raw();
                break;
            case 0xFFC4: {
                if (info_only) break;
                const uint8_t *dp = data.data();
                const uint8_t *end = data.data() + len;
                while (dp < end) {
                    const int c = *dp;
                    if (c & ~0x13) break;
                    ++dp;
                    std::free(jh->free[c]);
                    jh->free[c] = jh->huff[c] = make_decoder_ref(&dp);
                }
                break;
            }
            case 0xFFDA:
                jh->psv = data[1 + data[0] * 2];
                jh->bits -= data[3 + data[0] * 2] & 15;
                break;
            case 0xFFDB:
                for (int i = 0; i < 64; i++) jh->quant[i] = static_cast<uint16_t>(data[i * 2 + 1] << 8 | data[i * 2 + 2]);
                break;
            case 0xFFDD:
                jh->restart = data[0] << 8 | data[1];
                break;
            default:
                break;
            }
        } while (tag != 0xFFDA);
        if (jh->bits > 16 || jh->bits <= 0 || jh->clrs > 6 || !jh->clrs || !jh->high || !jh->wide) {
            if (!info_only) release_tables(jh);
            return 0;
        }
        if (info_only) return 1;
        if (!jh->huff[0]) {
            release_tables(jh);
            return 0;
        }
        for (int c = 1; c < 20; c++)
            if (!jh->huff[c]) jh->huff[c] = jh->huff[c - 1];
        if (jh->sraw) {
            for (int c = 0; c < 4; c++) jh->huff[2 + c] = jh->huff[1];
            for (int c = 0; c < jh->sraw; c++) jh->huff[1 + c] = jh->huff[0];
        }
        jh->row = static_cast<uint16_t *>(std::calloc(size_t(jh->wide) * jh->clrs, 4));
        merror(jh->row, "ljpeg_start()");
        state.zero_after_ff = 1;
        return 1;
    } catch (...) {
        release_tables(jh);
        throw;
    }
}

} // namespace vzraw
