// Decoders of fixed-width, bit-packed and byte-coded samples on hand-built
// data, the formats the module does not decode, and the cubic spline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ljpeg_encoder.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

// The module state over a file of `bytes`, with a zeroed raw_image.
struct RawRun {
    // As a member, this is built before the constructor body runs, so the sizes and the buffer set
    // there come after anything it does to the state.
    rawfix::OpenBytes open;
    RawRun(std::vector<uint8_t> bytes, int w, int h, uint16_t order = 0x4949) : open(std::move(bytes), order) {
        // Visible and raw sizes start out equal. Tests that need margins or a narrower view change
        // width and height afterwards, which leaves the buffer and raw_width alone.
        state.raw_width = state.width = uint16_t(w);
        state.raw_height = state.height = uint16_t(h);
        state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(w) * h, 2));
    }
    ~RawRun() { release_state_buffers(); }
    // The stride is raw_width, so positions stay right when a test narrows width.
    uint16_t at(int r, int c) const { return state.raw_image[size_t(r) * state.raw_width + c]; }
    std::vector<uint16_t> samples() const {
        return std::vector<uint16_t>(state.raw_image, state.raw_image + size_t(state.raw_width) * state.raw_height);
    }
};

std::vector<uint16_t> ramp(size_t n, int bits) {
    std::vector<uint16_t> v(n);
    // Despite the name, the values jump about: at 12 bits they start 0, 3827, 3558. Samples that
    // end up swapped or shifted therefore show as differences, which a constant or slowly rising
    // pattern could hide.
    for (size_t i = 0; i < n; i++) v[i] = uint16_t((i * 2654435761u >> 7) & ((1u << bits) - 1));
    return v;
}

std::vector<uint8_t> pack_msb(const std::vector<uint16_t> &v, int bits) {
    rawfix::BitWriter bw(false);
    for (uint16_t x : v) bw.put(x, bits);
    bw.flush(false);
    return bw.bytes();
}

}  // namespace

TEST(PackedLoadRaw, BitOrdersWordsAndRowLayouts) {
    // A row of 20 samples at 12 bits is 240 bits, or 30 bytes, so rows end on a byte boundary and
    // the picture takes 120 bytes.
    const int w = 20, h = 4;
    const std::vector<uint16_t> px = ramp(size_t(w) * h, 12);
    {
        SCOPED_TRACE("bytes, most significant bit first");
        RawRun run(pack_msb(px, 12), w, h);
        state.tiff_bps = 12;
        packed_load_raw();
        EXPECT_EQ(run.samples(), px);
    }
    {
        SCOPED_TRACE("32-bit little-endian words");
        std::vector<uint8_t> b = pack_msb(px, 12);
        // Rounds the size up to whole words: 117 bytes would become 120, and the 120 here stay as
        // they are.
        b.resize((b.size() + 3) & ~size_t(3), 0);
        for (size_t i = 0; i < b.size(); i += 4) {
            // Reversing the four bytes of each group means that a little-endian 32-bit read gives
            // back a word with the bits in their packed order.
            std::swap(b[i], b[i + 3]);
            std::swap(b[i + 1], b[i + 2]);
        }
        RawRun run(b, w, h);
        state.tiff_bps = 12;
        state.load_flags = 0x18;
        packed_load_raw();
        EXPECT_EQ(run.samples(), px);
    }
    {
        SCOPED_TRACE("64-bit words");
        std::vector<uint8_t> b = pack_msb(px, 12);
        b.resize((b.size() + 7) & ~size_t(7), 0);
        // Four swaps, k with 7 - k, reverse each group of eight bytes. The 120 bytes make 15 such
        // groups.
        for (size_t i = 0; i < b.size(); i += 8)
            for (int k = 0; k < 4; k++) std::swap(b[i + k], b[i + 7 - k]);
        RawRun run(b, w, h);
        state.tiff_bps = 12;
        state.load_flags = 0x38;
        packed_load_raw();
        EXPECT_EQ(run.samples(), px);
    }
    {
        SCOPED_TRACE("even rows first, odd rows after");
        std::vector<uint16_t> order;
        // The file holds picture rows 0, 2, 1, 3 in that order, and the decoder has to put them
        // back, so the result is compared with px itself.
        for (int r : {0, 2, 1, 3}) order.insert(order.end(), px.begin() + r * w, px.begin() + (r + 1) * w);
        RawRun run(pack_msb(order, 12), w, h);
        state.tiff_bps = 12;
        state.load_flags = 2;
        packed_load_raw();
        EXPECT_EQ(run.samples(), px);
    }
    {
        SCOPED_TRACE("odd rows from the next 2048-byte boundary");
        std::vector<uint16_t> even, odd;
        for (int r : {0, 2}) even.insert(even.end(), px.begin() + r * w, px.begin() + (r + 1) * w);
        for (int r : {1, 3}) odd.insert(odd.end(), px.begin() + r * w, px.begin() + (r + 1) * w);
        // The leading bytes show that the boundary counts from data_offset and not from the start
        // of the file: the odd rows begin at 100 + 2048 = 2148. A read that starts too early would
        // pick up 0xAA bytes.
        std::vector<uint8_t> b(100, 0xAA);  // bytes before the data
        std::vector<uint8_t> e = pack_msb(even, 12), o = pack_msb(odd, 12);
        b.insert(b.end(), e.begin(), e.end());
        b.resize(100 + 2048, 0);
        b.insert(b.end(), o.begin(), o.end());
        RawRun run(b, w, h);
        state.tiff_bps = 12;
        // 6 is the interleaving flag 2 of the previous case with 4 added, which moves the odd rows
        // to the boundary.
        state.load_flags = 6;
        state.tiff_compress = 1;
        state.data_offset = 100;
        // Setting data_offset does not move the stream, so the test positions it as well.
        fseek_raw(100, SEEK_SET);
        packed_load_raw();
        EXPECT_EQ(run.samples(), px);
    }
    {
        SCOPED_TRACE("columns swapped in pairs");
        RawRun run(pack_msb(px, 12), w, h);
        state.tiff_bps = 12;
        state.load_flags = 1 << 6;
        packed_load_raw();
        // c ^ 1 exchanges columns 0 and 1, 2 and 3 and so on. The width is even, so each column's
        // partner lies in the same row.
        for (int c = 0; c < w; c++) EXPECT_EQ(run.at(0, c ^ 1), px[size_t(c)]);
    }
}

TEST(PackedLoadRaw, FillerBytesAfterEveryTenSamples) {
    const int w = 20, h = 2;
    const std::vector<uint16_t> px = ramp(size_t(w) * h, 12);
    for (int filler_in_view : {0, 1}) {
        std::vector<uint8_t> b;
        // The 40 samples make four groups, each of 15 data bytes and one filler. Group 2 holds
        // samples 20 to 29, which are columns 0 to 9 of row 1, so its filler follows column 9.
        for (int g = 0; g < w * h / 10; g++) {
            std::vector<uint16_t> ten(px.begin() + g * 10, px.begin() + g * 10 + 10);
            const std::vector<uint8_t> p = pack_msb(ten, 12);
            b.insert(b.end(), p.begin(), p.end());
            // A non-zero filler after the first group of row 1, which is
            // inside or outside the visible width.
            b.push_back(g == 2 ? 0x5A : 0);
        }
        RawRun run(b, w, h);
        state.tiff_bps = 12;
        state.load_flags = 1;
        // Width 20 puts column 9 inside the view and width 5 puts it outside. raw_width stays 20
        // in both runs, so the same samples are decoded.
        state.width = uint16_t(filler_in_view ? w : 5);
        packed_load_raw();
        EXPECT_EQ(run.samples(), px);
        // The loop value doubles as the expected error count: a non-zero filler is counted once
        // when it lies in view and is ignored otherwise.
        EXPECT_EQ(state.data_error, filler_in_view);
    }
}

TEST(UnpackedLoadRaw, WhiteLevelTestsTheVisibleAreaOnly) {
    struct Case {
        // With margins of 1, the visible area is rows 1 to 2 and columns 1 to 3 of a 4 x 3 frame.
        // A sample equal to the maximum passes, one above it is flagged, and the same value at (0,
        // 0) is in the margin and is not.
        uint16_t value;
        int row, col, data_error;
    } cases[] = {{4095, 1, 1, 0}, {4096, 1, 1, 1}, {4096, 0, 0, 0}};
    for (const Case &c : cases) {
        std::vector<uint8_t> b(4 * 3 * 2, 0);
        // Samples are two bytes, low byte first: 4096 at row 1, column 1 puts 0x00 at byte 10 and
        // 0x10 at byte 11.
        b[(c.row * 4 + c.col) * 2] = uint8_t(c.value);
        b[(c.row * 4 + c.col) * 2 + 1] = uint8_t(c.value >> 8);
        RawRun run(b, 4, 3);
        state.maximum = 4095;
        state.top_margin = state.left_margin = 1;
        state.width = 3;
        state.height = 2;
        unpacked_load_raw();
        // A sample above the white level is flagged but still stored unchanged.
        EXPECT_EQ(run.at(c.row, c.col), c.value);
        EXPECT_EQ(state.data_error, c.data_error) << c.value << " at " << c.row;
    }
    {
        // load_flags shift the samples down.
        std::vector<uint8_t> b = {0x00, 0x10, 0xF0, 0x0F};
        // The little-endian words are 0x1000 and 0x0FF0, and a shift of 4 gives 0x100 and 0xFF.
        // The high maximum keeps the white level out of this case.
        RawRun run(b, 2, 1, 0x4949);
        state.maximum = 0xFFFF;
        state.load_flags = 4;
        unpacked_load_raw();
        EXPECT_EQ(run.at(0, 0), 0x100);
        EXPECT_EQ(run.at(0, 1), 0xFF);
    }
}

TEST(SonyArw2LoadRaw, BlocksOfSevenBitDeltas) {
    // One block: max and min with their positions, 14 deltas of 7 bits.
    auto block = [](int max, int min, int imax, int imin, const std::vector<int> &deltas) {
        std::vector<uint8_t> b(16, 0);
        // The fields are 11 bits of max, 11 of min and 4 for each position, 30 bits in all.
        const uint32_t v = uint32_t(max) | uint32_t(min) << 11 | uint32_t(imax) << 22 | uint32_t(imin) << 26;
        for (int k = 0; k < 4; k++) b[k] = uint8_t(v >> (8 * k));
        // The deltas start in the two free top bits of byte 3, so they are OR-ed in. 30 + 14 * 7 =
        // 128 bits fill the 16 bytes exactly.
        int bit = 30;
        for (int d : deltas) {
            for (int k = 0; k < 7; k++)
                if (d >> k & 1) b[(bit + k) >> 3] |= uint8_t(1 << ((bit + k) & 7));
            bit += 7;
        }
        return b;
    };
    std::vector<int> deltas(14);
    // The largest delta is 13 * 9 = 117, which still fits in 7 bits.
    for (int i = 0; i < 14; i++) deltas[i] = i * 9;
    struct Case {
        // sh is the scale the deltas need to span max - min. A range of 100 fits in 0 to 127
        // unshifted. For 1300, a shift of 3 reaches only 1016, so 4 is needed.
        int max, min, sh;
    } cases[] = {{200, 100, 0}, {1500, 200, 4}};
    for (const Case &c : cases) {
        std::vector<uint8_t> row = block(c.max, c.min, 3, 0, deltas);
        // Only the first 16-byte block carries data. The rest of the row is zero, and the checks
        // look only at the even columns that the first block fills.
        row.resize(32 + 1, 0);
        RawRun run(row, 32, 1);
        for (int i = 0; i < 0x10000; i++) state.curve[i] = uint16_t(i);
        sony_arw2_load_raw();
        // Stored as curve[2s] >> 2 (so s / 2 with the identity curve), at
        // columns 0, 2, ..., 30.
        EXPECT_EQ(run.at(0, 0), c.min >> 1);
        EXPECT_EQ(run.at(0, 6), c.max >> 1);
        int k = 0;
        for (int i = 1; i < 16; i++) {
            // The positions of max (3) and min (0) take no delta, so k falls behind i: pixel 4
            // uses deltas[2] = 18. In the second case that gives (18 << 4) + 200 = 488, stored as
            // 244 in column 8.
            if (i == 3) continue;
            int s = (deltas[size_t(k++)] << c.sh) + c.min;
            // Reached in the second case: (117 << 4) + 200 = 2072 is limited to 2047 and stored as
            // 1023.
            if (s > 0x7FF) s = 0x7FF;
            EXPECT_EQ(run.at(0, 2 * i), s >> 1) << i;
        }
    }
}

TEST(ByteCodedDecoders, EightBitNokiaRolleiDc120Rmf) {
    {
        SCOPED_TRACE("eight_bit");
        RawRun run({1, 2, 3, 4, 5}, 3, 2);  // one row short
        // A curve that triples its input shows that samples pass through it: the fifth byte, 5,
        // becomes 15, and the white level becomes 255 * 3 = 765.
        for (int i = 0; i < 256; i++) state.curve[i] = uint16_t(i * 3);
        eight_bit_load_raw();
        EXPECT_EQ(run.at(1, 1), 15);
        EXPECT_EQ(state.maximum, 765u);
        // Six samples are wanted and five bytes exist. The short row is flagged, yet the samples
        // that were read are kept.
        EXPECT_EQ(state.data_error, 1);
    }
    {
        SCOPED_TRACE("nokia, big-endian");
        // Samples 0x155, 0x2AA, 0x3FF, 0x001: high bytes then the low bits.
        RawRun run({0x55, 0xAA, 0xFF, 0x00, 0b01111001}, 4, 1, 0x4D4D);
        // The fifth byte holds the low bits two at a time, starting from its lowest pair: 01, 10,
        // 11, 01 read upwards give 1, 2, 3, 1.
        nokia_load_raw();
        EXPECT_EQ(run.at(0, 0), (0x55 << 2) | 1);
        EXPECT_EQ(run.at(0, 1), (0xAA << 2) | 2);
        EXPECT_EQ(run.at(0, 2), (0xFF << 2) | 3);
        EXPECT_EQ(run.at(0, 3), (0x00 << 2) | 1);
        EXPECT_EQ(state.maximum, 0x3FFu);
    }
    {
        SCOPED_TRACE("nokia, little-endian");
        // Byte k of a row comes from position k ^ 3; for a row of five bytes
        // the fifth would come from past the row and reads as 0.
        RawRun run({0x00, 0xFF, 0xAA, 0x55, 0x79}, 4, 1, 0x4949);
        nokia_load_raw();
        // Bytes 0 to 4 of the row come from positions 3, 2, 1, 0 and 7. Position 7 is past the
        // data, so the low bits are all 0 and the 0x79 at position 4 is not used.
        EXPECT_EQ(run.at(0, 0), 0x55 << 2);
        EXPECT_EQ(run.at(0, 1), 0xAA << 2);
        EXPECT_EQ(run.at(0, 2), 0xFF << 2);
        EXPECT_EQ(run.at(0, 3), 0);
    }
    {
        SCOPED_TRACE("rollei");
        // Five words: low 10 bits to the first sequence, top 6 bits of the
        // first bytes joined to three samples of the second sequence.
        std::vector<uint8_t> b;
        // Word k is k << 10 | k for k from 1 to 5, so both parts of a word carry the same small
        // number. The high byte is written first.
        const uint16_t words[5] = {0x0401, 0x0802, 0x0C03, 0x1004, 0x1405};
        for (uint16_t wv : words) {
            b.push_back(uint8_t(wv >> 8));
            b.push_back(uint8_t(wv));
        }
        RawRun run(b, 8, 2);
        rollei_load_raw();
        for (int i = 0; i < 5; i++) EXPECT_EQ(state.raw_image[i], words[i] & 0x3FF);
        // Top 6 bits: 1, 2, 3, 4, 5 -> 30 bits 000001 000010 000011 000100 000101.
        const uint32_t joined = 1u << 24 | 2u << 18 | 3u << 12 | 4u << 6 | 5u;
        // Five words give five samples of the first sequence and three of the second, so the first
        // takes 5/8 of the 16 samples and the second starts at index 10.
        const size_t six = 16 * 5 / 8;
        // Cut into tens, the 30 bits are 0000010000, 1000001100 and 0100000101, or 16, 524 and
        // 261.
        EXPECT_EQ(state.raw_image[six], joined >> 20 & 0x3FF);
        EXPECT_EQ(state.raw_image[six + 1], joined >> 10 & 0x3FF);
        EXPECT_EQ(state.raw_image[six + 2], joined & 0x3FF);
    }
    {
        SCOPED_TRACE("kodak_dc120");
        std::vector<uint8_t> b(848 * 2);
        // The pattern repeats every 251 bytes, which does not divide the row length of 848, so one
        // column differs from row to row and a read from the wrong row shows.
        for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(i % 251);
        RawRun run(b, 10, 2);
        kodak_dc120_load_raw();
        EXPECT_EQ(run.at(0, 3), b[3]);
        // Row 0 is read in place, while row 1 is rotated by 192 + 636 = 828 bytes: column 3 comes
        // from position 831 of that row, modulo 848.
        EXPECT_EQ(run.at(1, 3), b[848 + (3 + 192 + 636) % 848]);
    }
    {
        SCOPED_TRACE("canon_rmf");
        std::vector<uint8_t> b;
        for (int i = 0; i < 6; i++) {
            // Each little-endian word holds three 10-bit samples from bit 2 upwards, leaving the
            // lowest two bits zero. The first word holds 10, 20 and 30, and six words cover the 18
            // samples.
            const uint32_t v = (uint32_t(10 + i) << 2) | (uint32_t(20 + i) << 12) | (uint32_t(30 + i) << 22);
            for (int k = 0; k < 4; k++) b.push_back(uint8_t(v >> (8 * k)));
        }
        RawRun run(b, 6, 3);
        canon_rmf_load_raw();
        // Row 0, first word: columns -4, -3, -2 wrap to the end of the row
        // two above (which wraps to row 1 of three), at columns 2, 3, 4.
        EXPECT_EQ(run.at(1, 2), 10);
        EXPECT_EQ(run.at(1, 4), 30);
        // Second word: columns -1, 0, 1.
        EXPECT_EQ(run.at(1, 5), 11);
        EXPECT_EQ(run.at(0, 0), 21);
        EXPECT_EQ(run.at(0, 1), 31);
    }
}

TEST(PhaseOneLoadRaw, UnscramblesPairsWithTheFormatMask) {
    for (int format : {0, 1, 2}) {
        std::vector<uint8_t> b(8, 0);
        b[0] = 0x34;  // keys at 0: akey 0x1234, bkey 0xABCD (II)
        b[1] = 0x12;
        b[2] = 0xCD;
        b[3] = 0xAB;
        const uint16_t a = 0x0F0F, bb = 0x3C3C;
        b[4] = uint8_t(a);
        b[5] = uint8_t(a >> 8);
        b[6] = uint8_t(bb);
        b[7] = uint8_t(bb >> 8);
        RawRun run(b, 2, 1);
        state.ph1.format = format;
        // The keys occupy the first four bytes and the pair of samples the next four, hence the
        // data offset of 4.
        state.ph1.key_offset = 0;
        state.data_offset = 4;
        phase_one_load_raw();
        if (!format) {
            EXPECT_EQ(run.at(0, 0), a);
            // Format 0 applies neither keys nor mask, so the stored word comes back as it is.
            continue;
        }
        const uint16_t mask = format == 1 ? 0x5555 : 0x6633;
        // Each sample is first XOR-ed with its own key, then the two exchange the bits outside the
        // mask. Here x = 0x1D3B and y = 0x97F1, so mask 0x5555 gives 0x97B1 and 0x1D7B.
        const uint16_t x = a ^ 0x1234, y = bb ^ 0xABCD;
        EXPECT_EQ(run.at(0, 0), uint16_t((x & mask) | (y & ~mask))) << format;
        EXPECT_EQ(run.at(0, 1), uint16_t((y & mask) | (x & ~mask))) << format;
    }
}

TEST(NotDecoded, PlaceholdersOnlyFlagTheData) {
    for (DecoderFn d :
         {canon_crx_load_raw, fuji_xtrans_load_raw, kodak_jpeg_load_raw, lossy_dng_load_raw, redcine_load_raw}) {
        RawRun run({1, 2, 3}, 2, 2);
        // Both streams are captured because these functions must report through data_error alone
        // and print nothing.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        d();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(state.data_error, 1);
        // The file has bytes to read, so a 0 here shows that the first sample was left as
        // allocated.
        EXPECT_EQ(run.at(0, 0), 0);
    }
    EXPECT_EQ(decoder_fn(Decoder::lossless_jpeg_load_raw), &lossless_jpeg_load_raw);
    // The lookup gives null for none, so a caller has to test the result before calling it.
    EXPECT_EQ(decoder_fn(Decoder::none), nullptr);
}

TEST(CubicSpline, IdentityAndANaturalSpline) {
    // No RawRun is made here: the spline reads no file and writes only to state.curve, so the
    // state is reset directly.
    reset_state();
    const int x2[2] = {0, 65535}, y2[2] = {0, 65535};
    cubic_spline(x2, y2, 2);
    for (int i = 0; i < 0x10000; i += 97) ASSERT_EQ(state.curve[i], i);
    // Three knots: (0, 0), (0.5, 0.75), (1, 1). The natural spline has
    // c1 = 6 (b2 - b1) / (2 (d0 + d1)) with b1 = 1.5, b2 = 0.5, d = 0.5.
    const int x3[3] = {0, 32768, 65535}, y3[3] = {0, 49151, 65535};
    cubic_spline(x3, y3, 3);
    auto expect = [](double u) {
        // 32768 / 65535 is slightly above one half, so the knots are recomputed as exact fractions
        // instead of using the rounded 0.5 and 0.75.
        const double X1 = 32768 / 65535.0, Y1 = 49151 / 65535.0;
        const double d0 = X1, d1 = 1 - X1, b1 = Y1 / d0, b2 = (1 - Y1) / d1;
        // c1 is the second derivative at the middle knot, and a natural spline has 0 at both ends.
        // With the rounded knots it is 6 * (0.5 - 1.5) / 2 = -3.
        const double c1 = 6 * (b2 - b1) / (2 * (d0 + d1));
        if (u <= X1) {
            const double v = u;
            return b1 * v - (c1)*d0 / 6 * v + (c1 / (6 * d0)) * v * v * v;
        }
        const double v = u - X1;
        // The second piece is measured from the middle knot. With rounded values it is 0.75 + v -
        // 1.5 v^2 + v^3, which gives 0.75 at v = 0 and 1 at v = 0.5, so it joins the first piece
        // and ends on the last knot.
        return Y1 + (b2 - (2 * c1) * d1 / 6) * v + (c1 / 2) * v * v + (-c1 / (6 * d1)) * v * v * v;
    };
    // 32768 tests the knot itself, and the others fall on both sides of it. The tolerance of 2 in
    // 65535 leaves room for rounding into the integer curve.
    for (int k : {1000, 20000, 32768, 40000, 60000}) EXPECT_NEAR(state.curve[k], expect(k / 65535.0) * 65535, 2.0) << k;
}

TEST(MultiShotAndImageDecoders, LeafSinarImaconKodakThumbMinolta) {
    auto shorts = [](std::vector<uint16_t> v) {
        std::vector<uint8_t> b;
        for (uint16_t x : v) {
            b.push_back(uint8_t(x));
            b.push_back(uint8_t(x >> 8));
        }
        return b;
    };
    {
        SCOPED_TRACE("imacon: three samples per pixel into the image");
        rawfix::OpenBytes open(shorts({1, 2, 3, 4, 5, 6}));
        state.width = 2;
        state.height = 1;
        // Each pixel has four 16-bit channels although the file supplies three. The two entries
        // match the width of 2 and height of 1.
        state.image = static_cast<uint16_t(*)[4]>(std::calloc(2, sizeof *state.image));
        imacon_full_load_raw();
        EXPECT_EQ(state.image[1][0], 4);
        EXPECT_EQ(state.image[1][2], 6);
        // This case opens the bytes without RawRun, so nothing else here frees the image before
        // the next case allocates its own.
        release_state_buffers();
    }
    {
        SCOPED_TRACE("kodak thumbnail: colours and white level from the packing");
        rawfix::OpenBytes open(shorts({7, 8, 9, 10, 11, 12}));
        state.width = 2;
        state.height = 1;
        // The number of colours sits above the low five bits, which hold the sample depth: 3
        // colours at 12 bits, for a white level of 4095.
        state.thumb_misc = 3 << 5 | 12;
        state.image = static_cast<uint16_t(*)[4]>(std::calloc(2, sizeof *state.image));
        kodak_thumb_load_raw();
        EXPECT_EQ(state.colors, 3);
        EXPECT_EQ(state.maximum, 4095u);
        EXPECT_EQ(state.image[1][1], 11);
        release_state_buffers();
    }
    {
        SCOPED_TRACE("leaf: one plane of a tiled file into raw_image");
        // Two planes of 2 x 2, one tile each: offsets at 0 and 4.
        std::vector<uint8_t> b = {16, 0, 0, 0, 24, 0, 0, 0};
        // Padding to 16 bytes puts the first plane where its offset says. Each plane is four
        // samples, or 8 bytes, so the second starts at 24.
        b.resize(16, 0);
        const std::vector<uint8_t> p0 = shorts({1, 2, 3, 4}), p1 = shorts({5, 6, 7, 8});
        b.insert(b.end(), p0.begin(), p0.end());
        b.insert(b.end(), p1.begin(), p1.end());
        RawRun run(b, 2, 2);
        state.filters = 0x94949494;
        state.tiff_samples = 2;
        state.tile_length = 2;
        // The plane number counts from 0 here: 1 selects the second offset, and so the samples 5
        // to 8.
        state.shot_select = 1;
        leaf_hdr_load_raw();
        EXPECT_EQ(run.samples(), (std::vector<uint16_t>{5, 6, 7, 8}));
    }
    {
        SCOPED_TRACE("sinar: the selected shot through its offset");
        std::vector<uint8_t> b(16, 0);
        // Shots count from 1 in this format, unlike the planes above, so shot 2 uses the second
        // four-byte entry, at byte 4.
        b[4] = 16;  // shot 2's offset
        const std::vector<uint8_t> px = shorts({10, 20, 30, 40});
        b.insert(b.end(), px.begin(), px.end());
        RawRun run(b, 2, 2);
        state.shot_select = 2;
        state.maximum = 0xFFFF;
        sinar_4shot_load_raw();
        EXPECT_EQ(run.samples(), (std::vector<uint16_t>{10, 20, 30, 40}));
    }
    {
        SCOPED_TRACE("minolta: rows up to 985 need room");
        // The frame has only 900 rows, fewer than the decoder may write, so it has to flag the
        // data. The samples themselves are not checked.
        RawRun run(std::vector<uint8_t>(16, 0), 1534, 900);
        minolta_rd175_load_raw();
        EXPECT_EQ(state.data_error, 1);
    }
}
