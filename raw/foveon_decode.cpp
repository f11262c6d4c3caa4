// Foveon raw data (three values per pixel) and the camera's calibration
// container CAMF: its two encodings and the lookups of its parameter and
// matrix blocks. Every position read from CAMF data is checked against the
// block it points into.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raw/bit_reader.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Codes of the decoding tree: length in bits 27 to 31, code bits below.
uint32_t foveon_codes[1024];

// A 32-bit CAMF value at a position, 0 when it lies outside the data.
uint32_t camf4(uint64_t pos) {
    // Positions are sums of 32-bit offsets held in 64 bits, so they cannot wrap round past this
    // test. The 0 returned for an outside position also ends the block walk, which stops at a zero
    // length.
    const RawState &s = state;
    if (!s.meta_data || pos + 4 > s.meta_length) return 0;
    return sget4(s.meta_data + pos);
}

// A zero-terminated CAMF string at a position, or null when it does not
// end inside the data.
const char *camf_str(uint64_t pos) {
    const RawState &s = state;
    if (!s.meta_data || pos >= s.meta_length) return nullptr;
    // The result points into s.meta_data and is not a copy, so it dies when foveon_load_camf()
    // replaces that buffer.
    const char *p = reinterpret_cast<const char *>(s.meta_data + pos);
    return std::memchr(p, 0, s.meta_length - pos) ? p : nullptr;
}

// A null name or an unterminated string counts as no match.
bool camf_name_is(uint64_t pos, const char *name) {
    const char *p = camf_str(pos);
    return p && name && std::strcmp(p, name) == 0;
}

// Walks the blocks; calls fn(block position) until it returns true.
template <typename Fn>
bool camf_blocks(Fn fn) {
    const RawState &s = state;
    uint64_t idx = 0;
    // The 20 bytes cover the block's header: length at 8, name offset at 12, data offset at 16.
    // The callbacks can thus read the type letter at pos + 3 without a test of their own.
    while (s.meta_data && idx + 20 <= s.meta_length) {
        if (std::memcmp(s.meta_data + idx, "CMb", 3) != 0) return false;
        if (fn(idx)) return true;
        const uint32_t len = camf4(idx + 8);
        // A length of zero would visit the same block forever.
        if (!len) return false;
        idx += len;
    }
    return false;
}

}  // namespace

// Builds the decoding tree by recursion, one node per call. Code 0 marks the outermost call, which
// reads the code list from the file and clears the nodes; deeper calls carry their depth in the
// top five bits and are therefore never 0.
void foveon_decoder(unsigned size, unsigned code) {
    RawState &s = state;
    if (size > 1024) size = 1024;
    if (!code) {
        for (unsigned i = 0; i < size; i++) foveon_codes[i] = get4();
        std::memset(s.first_decode, 0, sizeof s.first_decode);
        s.free_decode = s.first_decode;
    }
    FoveonDecodeNode *cur = s.free_decode++;
    // The test comes before anything is written to cur, and lets 2048 nodes through.
    if (s.free_decode > s.first_decode + 2048) {
        std::fprintf(stderr, "%s: decoder table overflow\n", s.ifname ? s.ifname : "");
        throw RawFailure(RawFailure::kData, "foveon_decoder()");
    }
    // A match makes the node a leaf. Its branches stay null from the clearing, and a null
    // branch[0] is how the reader recognises a leaf.
    if (code)
        for (unsigned i = 0; i < size; i++)
            if (foveon_codes[i] == code) {
                cur->leaf = int(i);
                return;
            }
    const unsigned len = code >> 27;
    // Bounds the recursion: a path of 27 bits that matches no code ends in a node without branches
    // and with leaf 0.
    if (len > 26) return;
    // Adds one level and a 0 bit. From length 1 with bit 1 (0x08000001) come 0x10000002 for branch
    // 0 and, with the 1 added below, 0x10000003 for branch 1.
    code = (len + 1) << 27 | (code & 0x3FFFFFF) << 1;
    // The recursive call takes the node at free_decode first, so the link must be stored before
    // the call.
    cur->branch[0] = s.free_decode;
    foveon_decoder(size, code);
    cur->branch[1] = s.free_decode;
    foveon_decoder(size, code + 1);
}

// Each pixel adds a table difference to three running values that restart at 0 in each row. With
// load_flags set, a 32-bit word holds three 10-bit table indices; otherwise the indices come from
// the tree, bit by bit.
void foveon_sd_load_raw() {
    RawState &s = state;
    if (!s.image) {
        derror();
        return;
    }
    int16_t diff[1024];
    read_shorts(reinterpret_cast<uint16_t *>(diff), 1024);
    if (!s.load_flags) foveon_decoder(1024, 0);
    uint32_t bitbuf = 0;
    int bit = -1;
    for (unsigned row = 0; row < s.height; row++) {
        int pred[3] = {0, 0, 0};
        // The start value of -1 keeps this extra word from being skipped before the first row.
        // Setting bit to 0 afterwards makes the next tree step wrap to 31 and load a fresh word,
        // so no row uses leftover bits.
        if (!bit && !s.load_flags && std::atoi(s.model + 2) < 14) get4();
        bit = 0;
        for (unsigned col = 0; col < s.width; col++) {
            if (s.load_flags) {
                bitbuf = get4();
                // The lowest ten bits belong to channel 2, the next ten to channel 1, then channel
                // 0.
                for (int c = 0; c < 3; c++) pred[2 - c] += diff[bitbuf >> (c * 10) & 0x3FF];
            } else {
                for (int c = 0; c < 3; c++) {
                    const FoveonDecodeNode *node = s.first_decode;
                    while (node->branch[0]) {
                        if ((bit = (bit - 1) & 31) == 31)
                            for (int i = 0; i < 4; i++) bitbuf = (bitbuf << 8) + uint8_t(fgetc_raw());
                        node = node->branch[bitbuf >> bit & 1];
                        if (!node) break;
                    }
                    pred[c] += node ? diff[node->leaf & 1023] : 0;
                    // Accepts -65536 to 65535. The low 16 bits are stored, and
                    // foveon_interpolate() reads them back as signed numbers.
                    if ((pred[c] >> 16) && (~pred[c] >> 16)) derror();
                }
            }
            for (int c = 0; c < 3; c++) s.image[size_t(row) * s.width + col][c] = uint16_t(pred[c]);
        }
    }
}

// Fills a table indexed by the next 8 bits, whose entry 0 holds that bit count. A code of length 2
// and value 0x40 fills the 64 entries 65 to 128 with its length in the high byte and its index in
// the low byte. Lengths above 8 do not fit and are passed over.
void foveon_huff(uint16_t *huff) {
    huff[0] = 8;
    for (int i = 0; i < 13; i++) {
        const int clen = fgetc_raw() & 0xFF;
        const int code = fgetc_raw() & 0xFF;
        if (clen > 8) continue;
        for (int j = 1; j <= (256 >> clen) && code + j <= 256; j++) huff[code + j] = uint16_t(clen << 8 | i);
    }
    get2();
}

void foveon_dp_load_raw() {
    RawState &s = state;
    if (!s.image) {
        derror();
        return;
    }
    uint16_t huff[258];
    std::memset(huff, 0, sizeof huff);
    fseek_raw(8, SEEK_CUR);
    foveon_huff(huff);
    uint64_t roff[4];
    roff[0] = 48;
    // The three plane lengths are read before any seek to a plane moves the file position. Each
    // start is rounded up to 16: after 48, a length of 1000 gives 1056.
    for (int c = 0; c < 3; c++) roff[c + 1] = (roff[c] + get4() + 15) & ~uint64_t(15);
    for (int c = 0; c < 3; c++) {
        fseek_raw(s.data_offset + int64_t(roff[c]), SEEK_SET);
        getbits(-1);
        uint16_t vpred[2][2] = {{512, 512}, {512, 512}}, hpred[2] = {0, 0};
        for (unsigned row = 0; row < s.height; row++)
            for (unsigned col = 0; col < s.width; col++) {
                const int diff = ljpeg_diff(huff);
                // The first two columns predict from two rows above, the others from two columns
                // to the left. If row 0 starts with a difference of 5, its col 0 is 517; row 1
                // still starts from 512, and row 2 continues from 517.
                if (col < 2)
                    hpred[col] = vpred[row & 1][col] = uint16_t(vpred[row & 1][col] + diff);
                else
                    hpred[col & 1] = uint16_t(hpred[col & 1] + diff);
                s.image[size_t(row) * s.width + col][c] = hpred[col & 1];
            }
    }
}

// Leaves the decoded container in s.meta_data with its size in s.meta_length, where the lookups
// below read it. An unknown type changes neither.
void foveon_load_camf() {
    RawState &s = state;
    fseek_raw(s.meta_offset, SEEK_SET);
    const uint32_t type = get4();
    get4();
    get4();
    const uint32_t wide = get4();
    const uint32_t high = get4();
    if (type == 2) {
        // The block is read into a buffer of its own length, never longer
        // than the file.
        if (s.meta_length > uint64_t(fsize_raw())) s.meta_length = uint32_t(fsize_raw());
        if (!s.meta_data) {
            s.meta_data = static_cast<uint8_t *>(std::calloc(s.meta_length ? s.meta_length : 1, 1));
            merror(s.meta_data, "foveon_load_camf()");
        }
        fread_raw(s.meta_data, s.meta_length);
        // For this type the fifth header word is no dimension but the start value of the sequence.
        // The state carries over from byte to byte, so the buffer must be processed from its
        // beginning and in order.
        uint64_t st = high;
        for (uint32_t i = 0; i < s.meta_length; i++) {
            st = (st * 9075 + 4285) % 517120;
            const uint32_t v = uint32_t(st * 283057006ull >> 24);
            const uint32_t k = ((((uint32_t(st) << 8) - v) >> 1) + v) >> 17;
            s.meta_data[i] ^= uint8_t(k);
        }
    } else if (type == 4) {
        // Clearing pointer and length first means that a rejected size leaves an empty container,
        // in which lookups find nothing.
        std::free(s.meta_data);
        s.meta_data = nullptr;
        s.meta_length = 0;
        // Each value takes at least one bit of the file.
        const uint64_t length = uint64_t(wide) * high * 3 / 2;
        if (length > uint64_t(fsize_raw()) * 16 + 64) {
            derror();
            return;
        }
        s.meta_data = static_cast<uint8_t *>(std::malloc(length ? length : 1));
        merror(s.meta_data, "foveon_load_camf()");
        s.meta_length = uint32_t(length);
        uint16_t huff[258];
        std::memset(huff, 0, sizeof huff);
        foveon_huff(huff);
        get4();
        getbits(-1);
        uint16_t vpred[2][2] = {{512, 512}, {512, 512}}, hpred[2] = {0, 0};
        uint64_t j = 0;
        for (uint32_t row = 0; row < high; row++)
            for (uint32_t col = 0; col < wide; col++) {
                const int diff = ljpeg_diff(huff);
                if (col < 2)
                    hpred[col] = vpred[row & 1][col] = uint16_t(vpred[row & 1][col] + diff);
                else
                    hpred[col & 1] = uint16_t(hpred[col & 1] + diff);
                // Two 12-bit values make three bytes, hence the length of 3 / 2 per value. 0xABC
                // and 0xDEF are stored as AB, CD, EF.
                if ((col & 1) && j + 3 <= length) {
                    s.meta_data[j++] = uint8_t(hpred[0] >> 4);
                    s.meta_data[j++] = uint8_t(hpred[0] << 4 | hpred[1] >> 8);
                    s.meta_data[j++] = uint8_t(hpred[1]);
                }
            }
    } else {
        std::fprintf(stderr, "%s has unknown CAMF type %d.\n", s.ifname ? s.ifname : "", int(type));
    }
}

// Returns a string inside s.meta_data, which the caller must not free, or null. A block of the
// right name without the parameter does not end the search; later blocks are tried too.
const char *foveon_camf_param(const char *block, const char *param) {
    const char *found = nullptr;
    camf_blocks([&](uint64_t pos) {
        const RawState &s = state;
        if (s.meta_data[pos + 3] != 'P') return false;
        if (!camf_name_is(pos + camf4(pos + 12), block)) return false;
        // The table starts with the number of pairs and the base of the strings. Pairs of name and
        // value offsets follow from byte 8 on, so cp is advanced before each use.
        uint64_t cp = pos + camf4(pos + 16);
        uint32_t num = camf4(cp);
        const uint64_t dp = pos + camf4(cp + 4);
        while (num--) {
            cp += 8;
            // The count comes from the data, so the loop also ends where the container does.
            if (cp + 8 > s.meta_length) break;
            if (camf_name_is(dp + camf4(cp), param)) {
                found = camf_str(dp + camf4(cp + 4));
                if (found) return true;
            }
        }
        return false;
    });
    return found;
}

// Returns a newly allocated array of 32-bit elements that the caller must free. On null, dim may
// be unset, so the pointer has to be tested first.
void *foveon_camf_matrix(unsigned dim[3], const char *name) {
    uint32_t *mat = nullptr;
    bool ended = false;
    camf_blocks([&](uint64_t pos) {
        const RawState &s = state;
        if (s.meta_data[pos + 3] != 'M') return false;
        if (!camf_name_is(pos + camf4(pos + 12), name)) return false;
        dim[0] = dim[1] = dim[2] = 1;
        uint64_t cp = pos + camf4(pos + 16);
        const uint32_t type = camf4(cp);
        const uint32_t ndim = camf4(cp + 4);
        if (ndim > 3) {
            ended = true;
            return true;
        }
        const uint64_t dp = pos + camf4(cp + 8);
        // The 12-byte size records are stored last dimension first: with three of them, the first
        // fills dim[2] and the last dim[0]. Dimensions not present stay 1.
        for (unsigned i = ndim; i--;) {
            cp += 12;
            dim[i] = camf4(cp);
        }
        const double dsize = double(dim[0]) * dim[1] * dim[2];
        // The product is formed in double because three 32-bit sizes could wrap. The limit keeps
        // the allocation within the size of the container.
        if (dsize > s.meta_length / 4) {
            ended = true;
            return true;
        }
        const size_t size = size_t(dsize);
        mat = static_cast<uint32_t *>(std::malloc((size ? size : 1) * 4));
        merror(mat, "foveon_camf_matrix()");
        for (size_t i = 0; i < size; i++) {
            // Types 0 and 6 hold 16-bit values, which are widened. Other types are copied as
            // 32-bit patterns, so floats survive when foveon_fixed() copies the bytes into a float
            // array.
            if (type && type != 6)
                mat[i] = camf4(dp + i * 4);
            else
                mat[i] = dp + i * 2 + 2 <= s.meta_length ? sget2(s.meta_data + dp + i * 2) : 0;
        }
        return true;
    });
    (void)ended;
    if (!mat)
        std::fprintf(stderr, "%s: \"%s\" matrix not found!\n", state.ifname ? state.ifname : "", name ? name : "");
    return mat;
}

// Copies up to size elements of four bytes each. When the matrix is shorter or missing, the
// remaining entries keep what the caller put there, which is how defaults work; a shorter matrix
// still returns 1.
int foveon_fixed(void *ptr, int size, const char *name) {
    if (!name) return 0;
    unsigned dim[3];
    void *dp = foveon_camf_matrix(dim, name);
    if (!dp) return 0;
    // Never more than the matrix holds.
    const size_t have = size_t(dim[0]) * dim[1] * dim[2];
    const size_t n = size_t(size) < have ? size_t(size) : have;
    std::memcpy(ptr, dp, n * 4);
    std::free(dp);
    return 1;
}

}  // namespace vzraw
