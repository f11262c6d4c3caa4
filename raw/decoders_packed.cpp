// Decoders of fixed-width, bit-packed and byte-coded samples, the formats
// this module does not decode, and the natural cubic spline of the tone
// curves.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/bit_reader.h"
#include "raw/decoders.h"
#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Does no bounds check: callers test the position with inside() or prove the range beforehand.
inline uint16_t &RAW(unsigned row, unsigned col) {
    return state.raw_image[size_t(row) * state.raw_width + col];
}
inline bool inside(unsigned row, unsigned col) {
    return row < state.raw_height && col < state.raw_width;
}

// Geometry the decoder cannot serve: report it and decode nothing.
void refuse() {
    derror();
}

bool have_raw() {
    return state.raw_image && state.raw_width && state.raw_height;
}

// Formats recorded by identification that no decoder here reads: they mark
// the file's data as undecoded, silently.
void not_decoded() {
    state.data_error = 1;
}

}  // namespace

// load_flags chooses the layout: 1 adds a byte after ten pixels, 2 stores even rows before odd
// ones, 4 makes the second field start at its own offset, 0x38 sets the word size, 0xC0 swaps
// columns, and the bits from 9 up control row padding.
void packed_load_raw() {
    RawState &s = state;
    if (!have_raw() || s.tiff_bps < 1 || s.tiff_bps > 32) {
        refuse();
        return;
    }
    const int bps = int(s.tiff_bps);
    int64_t bwide = int64_t(s.raw_width) * bps / 8;
    // With bit 9 as the lowest of the shifted flags, an odd row length is made even: 4547 bytes
    // become 4548.
    bwide += bwide & (s.load_flags >> 9);
    // Padding bits at the end of a row: ten 12-bit pixels take 15 bytes, and a row padded to 16
    // leaves 8. It must be computed before the next line, whose extra bytes are read separately.
    const int64_t rbits = bwide * 8 - int64_t(s.raw_width) * bps;
    // One byte more for 15, as with ten 12-bit pixels. From here on bwide serves just the offset
    // of the second field.
    if (s.load_flags & 1) bwide = bwide * 16 / 15;
    const int bite = 8 + int(s.load_flags & 0x38);
    const unsigned half = (s.raw_height + 1u) / 2;
    const unsigned flip = (s.load_flags >> 6) & 3;
    // Words of up to 64 bits shift through a 128-bit buffer, so a whole
    // word can enter while bits of the one before are still waiting.
    unsigned __int128 bitbuf = 0;
    int64_t vbits = 0;
    for (unsigned irow = 0; irow < s.raw_height; irow++) {
        unsigned row = irow;
        if (s.load_flags & 2) {
            // For five rows half is 3, so rows are read in the order 0, 2, 4, 1, 3. Row 1
            // therefore marks the start of the second field.
            row = irow % half * 2 + irow / half;
            if (row == 1 && (s.load_flags & 4)) {
                // Bits left over from the first field must not run into the second. Its start is
                // the size of the first field rounded up to 2048 bytes (5000 gives 6144) or,
                // without tiff_compress, half the file cut to a multiple of four.
                vbits = 0;
                if (s.tiff_compress)
                    fseek_raw(s.data_offset + ((half * bwide + 2047) & ~int64_t(2047)), SEEK_SET);
                else
                    fseek_raw(fsize_raw() >> 3 << 2, SEEK_SET);
            }
        }
        for (unsigned col = 0; col < s.raw_width; col++) {
            // vbits is the number of unread bits left once this sample is taken; while it is
            // negative, another word enters. Bytes within a word are placed lowest first: with
            // 16-bit words, bytes 12 34 enter as 0x3412.
            for (vbits -= bps; vbits < 0; vbits += bite) {
                bitbuf <<= bite;
                for (int i = 0; i < bite; i += 8) {
                    const int c = fgetc_raw();
                    bitbuf |= (unsigned __int128)(uint8_t(c)) << i;
                }
            }
            // The left shift drops bits already used and the right shift drops those still
            // waiting. With 12-bit samples and 8-bit words, bytes AB CD leave vbits at 4 and give
            // 0xABC.
            const uint32_t val = uint32_t(bitbuf << (128 - bps - vbits) >> (128 - bps));
            // A flip of 1 swaps neighbours: columns 0, 1, 2, 3 go to 1, 0, 3, 2. A target beyond
            // the width is dropped.
            const unsigned target = col ^ flip;
            if (inside(row, target)) RAW(row, target) = uint16_t(val);
            // The condition itself consumes the byte after ten pixels, so the read must stay ahead
            // of the position tests. A nonzero byte is reported only inside the picture area.
            if ((s.load_flags & 1) && col % 10 == 9 && fgetc_raw() && row < unsigned(s.height) + s.top_margin &&
                col < unsigned(s.width) + s.left_margin)
                derror();
        }
        // Taking the padding off vbits makes the next row's first sample skip it.
        vbits -= rbits;
    }
}

// Reads the whole frame in one call, then shifts samples down in place; load_flags is the shift
// count here, and 16 or more gives zero.
void unpacked_load_raw() {
    RawState &s = state;
    if (!have_raw()) {
        refuse();
        return;
    }
    // The smallest bit count whose range covers maximum: 4095 gives 12. A larger sample in the
    // picture area is reported but stays stored.
    int bits = 1;
    while (bits < 31 && (1u << bits) < s.maximum) bits++;
    read_shorts(s.raw_image, unsigned(size_t(s.raw_width) * s.raw_height));
    const unsigned shift = s.load_flags;
    for (unsigned row = 0; row < s.raw_height; row++)
        for (unsigned col = 0; col < s.raw_width; col++) {
            uint16_t &v = RAW(row, col);
            v = shift < 16 ? uint16_t(v >> shift) : 0;
            // Rows above top_margin and columns left of left_margin wrap to huge unsigned values,
            // so one comparison tests both edges.
            if ((v >> bits) && row - s.top_margin < s.height && col - s.left_margin < s.width) derror();
        }
}

void eight_bit_load_raw() {
    RawState &s = state;
    if (!have_raw()) {
        refuse();
        return;
    }
    std::vector<uint8_t> pixel(s.raw_width);
    for (unsigned row = 0; row < s.raw_height; row++) {
        // A short read is reported and decoding goes on with what the buffer holds.
        if (fread_raw(pixel.data(), s.raw_width) < s.raw_width) derror();
        for (unsigned col = 0; col < s.raw_width; col++) RAW(row, col) = s.curve[pixel[col]];
    }
    s.maximum = s.curve[0xFF];
}

// A row is 112 groups of ten bytes, each giving eight 10-bit pixels, hence the minimum width of
// 896.
void canon_600_load_raw() {
    RawState &s = state;
    if (!have_raw() || s.raw_width < 896) {
        refuse();
        return;
    }
    uint8_t data[1120];
    unsigned row = 0;
    for (unsigned irow = 0; irow < s.height; irow++) {
        if (fread_raw(data, 1120) < 1120) derror();
        if (row < s.raw_height) {
            uint16_t *pix = s.raw_image + size_t(row) * s.raw_width;
            for (const uint8_t *dp = data; dp < data + 1120; dp += 10, pix += 8) {
                // Eight bytes hold the upper bits of the pixels. Byte 1 holds the low pairs of the
                // first four from its top down, byte 9 those of the last four from its bottom up.
                // Bytes 0x80 and 0xC0 at the start give 0x203.
                pix[0] = uint16_t(dp[0] << 2 | dp[1] >> 6);
                pix[1] = uint16_t(dp[2] << 2 | (dp[1] >> 4 & 3));
                pix[2] = uint16_t(dp[3] << 2 | (dp[1] >> 2 & 3));
                pix[3] = uint16_t(dp[4] << 2 | (dp[1] & 3));
                pix[4] = uint16_t(dp[5] << 2 | (dp[9] & 3));
                pix[5] = uint16_t(dp[6] << 2 | (dp[9] >> 2 & 3));
                pix[6] = uint16_t(dp[7] << 2 | (dp[9] >> 4 & 3));
                pix[7] = uint16_t(dp[8] << 2 | dp[9] >> 6);
            }
        }
        // Even rows come first, then odd ones: with a height of 5 the order is 0, 2, 4, 1, 3.
        if ((row += 2) > s.height) row = 1;
    }
}

// Four 10-bit pixels take five bytes: four of upper bits, then one with the low pairs, lowest pair
// first.
void nokia_load_raw() {
    RawState &s = state;
    if (!have_raw()) {
        refuse();
        return;
    }
    // With this byte order, index ^ 3 reverses each group of four bytes. The row is read into the
    // back half of the buffer so that the reordered copy can go to the front.
    const int rev = 3 * (s.order == 0x4949);
    const size_t dwide = (size_t(s.raw_width) * 5 + 1) / 4;
    // Room for the reversed last group and the last group's fifth byte.
    std::vector<uint8_t> data(dwide * 2 + 16, 0);
    uint8_t *in = data.data() + dwide + 8;
    for (unsigned row = 0; row < s.raw_height; row++) {
        if (fread_raw(in, dwide) < dwide) derror();
        for (size_t c = 0; c < dwide; c++) data[c] = in[c ^ rev];
        const uint8_t *dp = data.data();
        for (unsigned col = 0; col < s.raw_width; dp += 5, col += 4)
            for (unsigned c = 0; c < 4; c++)
                if (col + c < s.raw_width) RAW(row, col + c) = uint16_t((dp[c] << 2) | (dp[4] >> (c << 1) & 3));
    }
    s.maximum = 0x3FF;
    if (std::strncmp(s.make, "OmniVision", 10) != 0) return;
    const unsigned row = s.raw_height / 2;
    if (row + 1 >= s.raw_height || s.width > s.raw_width) return;
    // Finds which diagonal of the 2 x 2 pattern holds like-coloured pixels, from one pair of rows
    // in the middle. sum[0] gathers squared differences between cells with even column in the
    // upper row and their diagonal partners, sum[1] those of the other diagonal. The smaller sum
    // marks the matching pair, and filters changes if that is the first.
    double sum[2] = {0, 0};
    for (int c = 0; c < int(s.width) - 1; c++) {
        const double a = double(RAW(row, c)) - RAW(row + 1, c + 1);
        const double b = double(RAW(row + 1, c)) - RAW(row, c + 1);
        sum[c & 1] += a * a;
        sum[(c & 1) ^ 1] += b * b;
    }
    if (sum[1] > sum[0]) s.filters = 0x4B4B4B4B;
}

// Ten bytes give eight pixels: the low ten bits of five 16-bit words, and three more built from
// the six spare bits on top of each word, 5 x 6 = 30 bits.
void rollei_load_raw() {
    RawState &s = state;
    if (!have_raw()) {
        refuse();
        return;
    }
    const size_t size = size_t(s.raw_width) * s.raw_height;
    // The two kinds fill separate runs of the frame: of 800 pixels, the direct ones start at 0 and
    // the assembled ones at 500.
    size_t iten = 0, isix = size * 5 / 8;
    uint32_t buffer = 0;
    uint8_t pixel[10];
    while (fread_raw(pixel, 10) == 10) {
        size_t pos[8];
        unsigned val[8];
        for (int i = 0; i < 5; i++) {
            pos[i] = iten++;
            val[i] = unsigned(pixel[2 * i] << 8 | pixel[2 * i + 1]);
            buffer = pixel[2 * i] >> 2 | buffer << 6;
        }
        for (int i = 0; i < 3; i++) {
            pos[5 + i] = isix++;
            // The first assembled value sits highest. Bits of the previous group still above it
            // are removed by the mask when storing.
            val[5 + i] = buffer >> (2 - i) * 10;
        }
        for (int i = 0; i < 8; i++)
            if (pos[i] < size) s.raw_image[pos[i]] = uint16_t(val[i] & 0x3FF);
    }
    s.maximum = 0x3FF;
}

void minolta_rd175_load_raw() {
    RawState &s = state;
    // The format fills rows up to 985 and columns up to 1533.
    if (!have_raw() || s.raw_width < 1534 || s.raw_height < 986) {
        refuse();
        return;
    }
    uint8_t pixel[768];
    for (unsigned irow = 0; irow < 1481; irow++) {
        if (fread_raw(pixel, 768) < 768) derror();
        unsigned box = irow / 82;
        // Rows arrive in interleaved sets of 82, twelve sensor rows apart: input row 83 is in box
        // 1 and goes to row 13, input row 984 opens box 12 and goes to row 0.
        unsigned row = irow % 82 * 12 + ((box < 12) ? (box | 1) : (box - 12) * 2);
        // These input rows are discarded, but only after being read, so the following rows keep
        // their file position. The other special cases place the last rows by hand.
        if (irow == 1477 || irow == 1479) continue;
        if (irow == 1476) row = 984;
        if (irow == 1480) row = 985;
        if (irow == 1478) {
            row = 985;
            box = 1;
        }
        if (box < 12 && (box & 1)) {
            // row flips at each column, so one input row fills a zigzag over two sensor rows.
            // Columns 1 and 2 of each four take the sum of two neighbours, the others a doubled
            // byte, which keeps both on one scale. Column 1 is left out because its left neighbour
            // would be pixel[-1].
            for (unsigned col = 0; col < 1533; col++, row ^= 1)
                if (col != 1)
                    RAW(row, col) =
                            uint16_t(((col + 1) & 2) ? pixel[col / 2 - 1] + pixel[col / 2 + 1] : pixel[col / 2] << 1);
            // After 1533 flips row is the even row of the pair, where the odd columns of the
            // zigzag belong.
            RAW(row, 1) = uint16_t(pixel[1] << 1);
            RAW(row, 1533) = uint16_t(pixel[765] << 1);
        } else {
            for (unsigned col = row & 1; col < 1534; col += 2) RAW(row, col) = uint16_t(pixel[col / 2] << 1);
        }
    }
    s.maximum = 0xFF << 1;
}

void kodak_dc120_load_raw() {
    RawState &s = state;
    if (!have_raw() || s.height > s.raw_height || s.width > s.raw_width) {
        refuse();
        return;
    }
    static const int mul[4] = {162, 192, 187, 92};
    static const int add[4] = {0, 636, 424, 212};
    uint8_t pixel[848];
    for (unsigned row = 0; row < s.height; row++) {
        if (fread_raw(pixel, 848) < 848) derror();
        // Rows are stored rotated by an amount that depends on the row: row 1 has shift 192 + 636
        // = 828, so column 0 comes from byte 828 and column 20 from byte 0.
        const unsigned shift = row * mul[row & 3] + add[row & 3];
        for (unsigned col = 0; col < s.width; col++) RAW(row, col) = pixel[(col + shift) % 848];
    }
    s.maximum = 0xFF;
}

void canon_rmf_load_raw() {
    RawState &s = state;
    if (!have_raw() || s.raw_width < 4 || s.raw_height < 2) {
        refuse();
        return;
    }
    for (int row = 0; row < s.raw_height; row++)
        for (int col = 0; col < s.raw_width - 2; col += 3) {
            const uint32_t bits = get4();
            for (int c = 0; c < 3; c++) {
                // Pixels belong four columns further left. The first four columns wrap to the end
                // of the row two above, and from rows 0 and 1 to the bottom of the frame. The
                // minimum size tested above keeps both indices from staying negative.
                int orow = row, ocol = col + c - 4;
                if (ocol < 0) {
                    ocol += s.raw_width;
                    if ((orow -= 2) < 0) orow += s.raw_height;
                }
                // A word holds three 10-bit values starting at bits 2, 12 and 22.
                RAW(unsigned(orow), unsigned(ocol)) = s.curve[bits >> (10 * c + 2) & 0x3FF];
            }
        }
    s.maximum = s.curve[0x3FF];
}

void phase_one_load_raw() {
    RawState &s = state;
    if (!have_raw()) {
        refuse();
        return;
    }
    // The keys lie elsewhere in the file, so they are read before the seek to the samples.
    fseek_raw(s.ph1.key_offset, SEEK_SET);
    const uint16_t akey = get2();
    const uint16_t bkey = get2();
    const uint16_t mask = s.ph1.format == 1 ? 0x5555 : 0x6633;
    fseek_raw(s.data_offset, SEEK_SET);
    const size_t n = size_t(s.raw_width) * s.raw_height;
    read_shorts(s.raw_image, unsigned(n));
    if (s.ph1.format)
        for (size_t i = 0; i + 1 < n; i += 2) {
            // Both samples of a pair are unmasked before either is written, since each result
            // mixes bits of both. With mask 0x5555, a = 0xFFFF and b = 0 become 0x5555 and 0xAAAA.
            // Format 0 leaves samples as read, and an odd last sample stays unchanged.
            const uint16_t a = s.raw_image[i] ^ akey, b = s.raw_image[i + 1] ^ bkey;
            s.raw_image[i] = uint16_t((a & mask) | (b & ~mask));
            s.raw_image[i + 1] = uint16_t((b & mask) | (a & ~mask));
        }
}

// A 16-byte block codes 16 pixels of one column parity: 11-bit maximum and minimum, a 4-bit
// position for each, then 7-bit steps above the minimum for the other pixels.
void sony_arw2_load_raw() {
    RawState &s = state;
    if (!have_raw() || s.height > s.raw_height) {
        refuse();
        return;
    }
    // One spare byte for the last 16-bit read of a row, and room for a
    // block that starts near its end.
    std::vector<uint8_t> data(size_t(s.raw_width) + 32, 0);
    for (unsigned row = 0; row < s.height; row++) {
        fread_raw(data.data(), s.raw_width);
        const uint8_t *dp = data.data();
        for (int col = 0; col < int(s.raw_width) - 30; dp += 16) {
            const uint32_t val = sget4(dp);
            const int max = int(0x7FF & val), min = int(0x7FF & val >> 11);
            const int imax = int(0x0F & val >> 22), imin = int(0x0F & val >> 26);
            // Picks the step size so that seven bits span the range: a range of 300 passes 128 and
            // 256 but not 512, so sh is 2 and steps count by 4.
            int sh = 0;
            while (sh < 4 && (0x80 << sh) <= max - min) sh++;
            int pix[16];
            for (int bit = 30, i = 0; i < 16; i++) {
                if (i == imax)
                    pix[i] = max;
                else if (i == imin)
                    pix[i] = min;
                else {
                    pix[i] = ((sget2(dp + (bit >> 3)) >> (bit & 7) & 0x7F) << sh) + min;
                    if (pix[i] > 0x7FF) pix[i] = 0x7FF;
                    bit += 7;
                }
            }
            for (int i = 0; i < 16; i++, col += 2)
                if (unsigned(col) < s.raw_width) RAW(row, unsigned(col)) = uint16_t(s.curve[pix[i] << 1] >> 2);
            // Blocks alternate between even and odd columns. One begun at column 0 ends at 32 and
            // goes back to 1; the next ends at 33 and goes on to 32.
            col -= (col & 1) ? 1 : 31;
        }
    }
}

// Planes follow one another, each cut into tiles of tile_length rows. With filters set, the plane
// named by shot_select goes to raw_image; otherwise up to four planes become image channels.
void leaf_hdr_load_raw() {
    RawState &s = state;
    if (!s.tile_length || (s.filters && !have_raw()) || (!s.filters && !s.image)) {
        refuse();
        return;
    }
    std::vector<uint16_t> buffer;
    if (!s.filters) buffer.resize(size_t(s.raw_width) + 1);
    unsigned tile = 0;
    for (unsigned c = 0; c < s.tiff_samples; c++)
        for (unsigned r = 0; r < s.raw_height; r++) {
            if (r % s.tile_length == 0) {
                // The tile counter runs on across planes and must advance for skipped ones too:
                // with 100 rows and tiles of 25, plane 2 starts at tile 8.
                fseek_raw(s.data_offset + 4 * int64_t(tile++), SEEK_SET);
                fseek_raw(get4(), SEEK_SET);
            }
            if (s.filters && c != s.shot_select) continue;
            uint16_t *pixel = s.filters ? s.raw_image + size_t(r) * s.raw_width : buffer.data();
            read_shorts(pixel, s.raw_width);
            const unsigned row = r - s.top_margin;
            if (!s.filters && row < s.height && c < 4)
                for (unsigned col = 0; col < s.width && col + s.left_margin < s.raw_width; col++)
                    s.image[size_t(row) * s.width + col][c] = pixel[col + s.left_margin];
        }
    if (!s.filters) {
        s.maximum = 0xFFFF;
        s.raw_color = 1;
    }
}

// With raw_image, one shot is loaded, shot_select being clamped to 1..4. Otherwise four shots are
// merged, so that each image pixel can receive one sample per channel.
void sinar_4shot_load_raw() {
    RawState &s = state;
    if (s.raw_image) {
        const unsigned shot = (s.shot_select < 1 ? 1 : s.shot_select > 4 ? 4 : s.shot_select) - 1;
        fseek_raw(s.data_offset + shot * 4, SEEK_SET);
        fseek_raw(get4(), SEEK_SET);
        unpacked_load_raw();
        return;
    }
    if (!s.image) {
        refuse();
        return;
    }
    std::vector<uint16_t> pixel(size_t(s.raw_width) + 1);
    for (unsigned shot = 0; shot < 4; shot++) {
        fseek_raw(s.data_offset + shot * 4, SEEK_SET);
        fseek_raw(get4(), SEEK_SET);
        for (unsigned row = 0; row < s.raw_height; row++) {
            read_shorts(pixel.data(), s.raw_width);
            // The shot's high bit offsets it by a row and its low bit by a column. Positions
            // before the margin wrap to large unsigned values and are skipped.
            const unsigned r = row - s.top_margin - (shot >> 1 & 1);
            if (r >= s.height) continue;
            for (unsigned col = 0; col < s.raw_width; col++) {
                const unsigned c = col - s.left_margin - (shot & 1);
                if (c >= s.width) continue;
                // The channel follows the parity of the sensor position. With zero margins, image
                // pixel 0,0 takes channel 1 from shot 0, then 0, 2 and 3 from the following shots.
                s.image[size_t(r) * s.width + c][((row & 1) * 3) ^ (~col & 1)] = pixel[col];
            }
        }
    }
    s.mix_green = 1;
}

void imacon_full_load_raw() {
    RawState &s = state;
    if (!s.image) return;
    std::vector<uint16_t> line(size_t(s.width) * 3 + 1);
    for (unsigned row = 0; row < s.height; row++) {
        read_shorts(line.data(), unsigned(size_t(s.width) * 3));
        for (unsigned col = 0; col < s.width; col++)
            for (int c = 0; c < 3; c++) s.image[size_t(row) * s.width + col][c] = line[size_t(col) * 3 + c];
    }
}

void kodak_thumb_load_raw() {
    RawState &s = state;
    // thumb_misc packs the channel count above five bits of sample depth: 104 means 3 channels of
    // 8 bits and a maximum of 255.
    const int colors = int(s.thumb_misc >> 5);
    // A pixel has four channels.
    if (!s.image || colors < 1 || colors > 4) {
        refuse();
        return;
    }
    s.colors = colors;
    for (unsigned row = 0; row < s.height; row++)
        for (unsigned col = 0; col < s.width; col++)
            read_shorts(s.image[size_t(row) * s.width + col], unsigned(colors));
    s.maximum = (1u << (s.thumb_misc & 31)) - 1;
}

void canon_crx_load_raw() {
    not_decoded();
}
void fuji_xtrans_load_raw() {
    not_decoded();
}
void kodak_jpeg_load_raw() {
    not_decoded();
}
void lossy_dng_load_raw() {
    not_decoded();
}
void redcine_load_raw() {
    not_decoded();
}

// Fills state.curve with a natural cubic spline through the given knots, both axes scaled from
// 0..65535 to 0..1. Knots must come in ascending x. Fewer than two leave the curve as it was.
void cubic_spline(const int *x_, const int *y_, int len) {
    if (len < 2) return;
    const size_t n_ = static_cast<size_t>(len);
    std::vector<float> x(n_), y(n_), b(n_ + 1, 0), c(n_, 0), d(n_, 0);
    for (int i = 0; i < len; i++) {
        x[size_t(i)] = float(x_[i] / 65535.0);
        y[size_t(i)] = float(y_[i] / 65535.0);
    }
    for (int i = len - 1; i > 0; i--) {
        // d[i] is the width of the interval after knot i, and b[i] the slope of the one before it.
        // A repeated knot has width zero and gets slope zero instead of a division.
        d[size_t(i - 1)] = x[size_t(i)] - x[size_t(i - 1)];
        b[size_t(i)] = d[size_t(i - 1)] != 0 ? (y[size_t(i)] - y[size_t(i - 1)]) / d[size_t(i - 1)] : 0;
    }
    // Second derivatives c[1..len-2] of the natural spline: a tridiagonal
    // system, forward elimination and back substitution.
    const int n = len - 2;
    // The second derivatives at both ends stay zero. With two knots there is nothing to solve and
    // the curve is a straight line.
    if (n > 0) {
        std::vector<float> diag(n_, 0), rhs(n_, 0);
        for (int i = 1; i <= n; i++) {
            diag[size_t(i)] = 2 * (d[size_t(i - 1)] + d[size_t(i)]);
            rhs[size_t(i)] = 6 * (b[size_t(i + 1)] - b[size_t(i)]);
        }
        for (int i = 2; i <= n; i++) {
            const float off = d[size_t(i - 1)];
            if (diag[size_t(i - 1)] == 0) continue;
            const float m = off / diag[size_t(i - 1)];
            diag[size_t(i)] -= m * off;
            rhs[size_t(i)] -= m * rhs[size_t(i - 1)];
        }
        for (int i = n; i >= 1; i--) {
            float v = rhs[size_t(i)];
            if (i < n) v -= d[size_t(i)] * c[size_t(i + 1)];
            c[size_t(i)] = diag[size_t(i)] != 0 ? v / diag[size_t(i)] : 0;
        }
    }
    // Inputs before the first or after the last knot match no interval and give 0. At a knot
    // shared by two intervals the later one sets r.
    for (int k = 0; k < 0x10000; k++) {
        const float u = float(k / 65535.0);
        float r = 0;
        for (int j = 0; j < len - 1; j++) {
            const float dj = d[size_t(j)];
            // A knot repeated has no interval to follow.
            if (dj == 0 || !(x[size_t(j)] <= u && u <= x[size_t(j + 1)])) continue;
            const float v = u - x[size_t(j)];
            const float cj = c[size_t(j)], cj1 = c[size_t(j + 1)];
            r = y[size_t(j)] + ((y[size_t(j + 1)] - y[size_t(j)]) / dj - (2 * cj + cj1) * dj / 6) * v +
                (cj / 2) * v * v + ((cj1 - cj) / (6 * dj)) * v * v * v;
        }
        // The negated test sends a NaN to 0 along with negatives; the rest is rounded, so 0.5
        // gives 32768.
        state.curve[k] = !(r > 0) ? 0 : r >= 1 ? 65535 : uint16_t(r * 65535.0f + 0.5f);
    }
}

}  // namespace vzraw
