// Sony SRF unscrambling, the SMaL decoder's segment end and hole filling,
// and the thumbnail writers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raw/decoders.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

TEST(SonySrf, UnscramblesRowsWithTheFileKey) {
    const int w = 8, h = 2;
    const uint32_t key0 = 0x01234567, key1 = 0x89ABCDEF;
    std::vector<uint8_t> file(200896 + 1 + 4 * 3 + 4, 0);
    file.resize(300000, 0);
    // At 200896 a count b; the key is b x 4 - 1 bytes further, big-endian.
    file[200896] = 3;
    // Reading the count moves on by one byte, so the key lies at 200897 + 11 = 200908.
    const size_t kat = 200896 + 1 + 3 * 4 - 1;
    for (int k = 0; k < 4; k++) file[kat + k] = uint8_t(key0 >> (24 - 8 * k));
    // 40 bytes at 164600: scrambled with key0, they carry key1 at 22..25.
    uint8_t head[40] = {0};
    // Unlike key0, this key is stored with its low byte first.
    for (int k = 0; k < 4; k++) head[22 + k] = uint8_t(key1 >> (8 * k));
    uint32_t words[10];
    std::memcpy(words, head, 40);
    reset_state();
    // The cipher combines the words with a key stream by exclusive or, so the same call scrambles
    // and unscrambles. The length counts 32-bit words.
    sony_decrypt(words, 10, 1, int(key0));
    std::memcpy(&file[164600], words, 40);
    // Rows of big-endian samples, scrambled as one stream with key1.
    std::vector<uint16_t> want(size_t(w) * h);
    const size_t data = 250000;
    for (int r = 0; r < h; r++) {
        std::vector<uint8_t> row(size_t(w) * 2);
        for (int c = 0; c < w; c++) {
            // Samples run from 1 to 50 in row 0 and from 101 to 150 in row 1, all different, so an
            // exchanged sample or row shows.
            const uint16_t v = uint16_t(100 * r + 7 * c + 1);
            want[size_t(r) * w + c] = v;
            row[size_t(c) * 2] = uint8_t(v >> 8);
            row[size_t(c) * 2 + 1] = uint8_t(v);
        }
        uint32_t rw[4];
        std::memcpy(rw, row.data(), 16);
        // Only row 0 starts the key stream; row 1 continues it, so the rows must be scrambled in
        // order.
        sony_decrypt(rw, 4, r == 0, int(key1));
        std::memcpy(&file[data + size_t(r) * 16], rw, 16);
    }
    rawfix::OpenBytes open(file);
    state.raw_width = state.width = w;
    state.raw_height = state.height = h;
    state.data_offset = data;
    state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(w) * h, 2));
    sony_load_raw();
    EXPECT_EQ(std::vector<uint16_t>(state.raw_image, state.raw_image + w * h), want);
    EXPECT_EQ(state.maximum, 0x3FF0u);
    release_state_buffers();
}

TEST(Smal, SegmentEndRepeatsTheLastPredictions) {
    // A segment whose end position lies within 12 bytes of its data: every
    // difference is 0, so both parities keep their start value 0.
    std::vector<uint8_t> file(64, 0x5A);
    rawfix::OpenBytes open(file);
    state.raw_width = 8;
    state.raw_height = 2;
    state.raw_image = static_cast<uint16_t *>(std::calloc(16, 2));
    // A value no prediction gives, so a 0 below proves that the decoder wrote the pixel.
    for (int i = 0; i < 16; i++) state.raw_image[i] = 999;
    // Each entry holds a first pixel and a data position, and the next entry ends the segment:
    // here pixels 0 to 15, with data up to position 10.
    SmalSegment seg[2] = {{0, 0}, {16, 10}};
    smal_decode_segment(seg, 0);
    for (int i = 0; i < 16; i++) EXPECT_EQ(state.raw_image[i], 0) << i;
    EXPECT_EQ(state.maximum, 0xFFu);
    // The end pixel is cut to the image.
    SmalSegment big[2] = {{0, 0}, {1000, 10}};
    smal_decode_segment(big, 0);
    // The image has 8 x 2 = 16 pixels, and the cut end is written back to the caller's array.
    EXPECT_EQ(big[1].pixel, 16u);
    release_state_buffers();
}

TEST(Smal, HoleFillingAndMedians) {
    int four[4] = {9, 1, 5, 7};
    // The smallest and largest drop out, and the middle two are averaged to 6.
    EXPECT_EQ(median4(four), (5 + 7) >> 1);
    reset_state();
    const int w = 12, h = 8;
    state.raw_width = state.width = w;
    state.raw_height = state.height = h;
    state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(w) * h, 2));
    for (int i = 0; i < w * h; i++) state.raw_image[i] = uint16_t(10 * (i % w) + (i / w));
    // A copy, because fill_holes works in place.
    const std::vector<uint16_t> before(state.raw_image, state.raw_image + w * h);
    // No bit is set, so no row counts as a hole.
    fill_holes(0);
    EXPECT_EQ(std::vector<uint16_t>(state.raw_image, state.raw_image + w * h), before);
    // Hole rows are those whose bit ((row - raw_height) & 7) is set: row 4.
    fill_holes(1 << ((4 - h) & 7));
    // The pixel is rebuilt from its four diagonal neighbours 3, 23, 5 and 25: (5 + 23) >> 1 = 14.
    EXPECT_EQ(state.raw_image[4 * w + 1],
              uint16_t(median4(
                      std::vector<int>{before[3 * w], before[3 * w + 2], before[5 * w], before[5 * w + 2]}.data())));
    EXPECT_EQ(state.raw_image[3 * w + 1], before[3 * w + 1]);
    release_state_buffers();
}

TEST(Thumbnails, PortablePixmapsOfTheThreeLayouts) {
    struct Case {
        const char *label;
        void (*writer)();
        std::vector<uint8_t> data;
        // The layer count sits from bit 5 up and the layer order from bit 8 up. Order 1 exchanges
        // the first two layers: {1, 2}, {3, 4}, {5, 6} come out as 3 1 5 and 4 2 6.
        unsigned misc;
        std::string head;
        // In the rollei case the bytes 21 08 form 0x0821, whose 5, 6 and 5-bit fields are all 1;
        // shifted up to 8 bits they give 8, 4 and 8.
        std::vector<uint8_t> body;
    } cases[] = {
            {"ppm", ppm_thumb, {1, 2, 3, 4, 5, 6}, 0, "P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6}},
            {"one layer", layer_thumb, {7, 8}, 1 << 5, "P5\n2 1\n255\n", {7, 8}},
            {"three layers swapped",
             layer_thumb,
             {1, 2, 3, 4, 5, 6},
             3 << 5 | 1 << 8,
             "P6\n2 1\n255\n",
             {3, 1, 5, 4, 2, 6}},
            {"rollei",
             rollei_thumb,
             {0x21, 0x08, 0xFF, 0xFF},
             0,
             "P6\n2 1\n255\n",
             {0x08, 0x04, 0x08, 0xF8, 0xFC, 0xF8}},
    };
    for (const Case &c : cases) {
        rawfix::OpenBytes open(c.data);
        state.thumb_width = 2;
        state.thumb_height = 1;
        state.thumb_misc = c.misc;
        char *buf = nullptr;
        size_t len = 0;
        state.ofp = open_memstream(&buf, &len);
        c.writer();
        // The stream sets buf and len for good only when closed, so this must come before they are
        // read; the buffer is then the caller's to free.
        std::fclose(state.ofp);
        state.ofp = nullptr;
        const std::string out(buf, len);
        std::free(buf);
        EXPECT_EQ(out, c.head + std::string(c.body.begin(), c.body.end())) << c.label;
    }
}
