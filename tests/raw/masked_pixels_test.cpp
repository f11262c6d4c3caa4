// The visible area and the masked-border black levels of the real camera
// file against LibRaw's, the colour of a pixel, the bounded sample read and
// zero filling.
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "raw/decoders.h"
#include "raw/develop_stages.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "test_support.h"

using namespace vzraw;

namespace {
const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";

// A raw_image of w x h samples and an image of the visible area.
void raw_state(int w, int h, int top, int left, int vw, int vh) {
    reset_state();
    state.raw_width = uint16_t(w);
    state.raw_height = uint16_t(h);
    state.top_margin = uint16_t(top);
    state.left_margin = uint16_t(left);
    state.width = state.iwidth = uint16_t(vw);
    state.height = state.iheight = uint16_t(vh);
    state.filters = 0xB4B4B4B4;  // RGGB, the second green counted apart
    state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(w) * h, 2));
    state.image = static_cast<uint16_t(*)[4]>(std::calloc(size_t(vw) * vh, sizeof *state.image));
}
}  // namespace

TEST(CropMaskedPixels, CameraFileMatchesLibRaw) {
    VZ_REQUIRE_SHARED_TESTDATA();
    LibRaw lr;
    ASSERT_EQ(lr.open_file(kCr2.c_str()), 0);
    ASSERT_EQ(lr.unpack(), 0);
    ASSERT_EQ(lr.raw2image_ex(0), 0);

    reset_state();
    std::unique_ptr<RawStream> f = RawStream::open_file(kCr2.c_str());
    ASSERT_NE(f, nullptr);
    state.ifp = f.get();
    state.ifname = kCr2.c_str();
    identify();
    ASSERT_EQ(state.load_raw, Decoder::lossless_jpeg_load_raw);
    state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(state.raw_width) * state.raw_height, 2));
    fseek_raw(state.data_offset, SEEK_SET);
    lossless_jpeg_load_raw();
    state.iwidth = state.width;
    state.iheight = state.height;
    state.shrink = 0;
    state.image = static_cast<uint16_t(*)[4]>(std::calloc(size_t(state.width) * state.height, sizeof *state.image));
    crop_masked_pixels();
    state.ifp = nullptr;

    ASSERT_EQ(state.width, lr.imgdata.sizes.width);
    ASSERT_EQ(state.height, lr.imgdata.sizes.height);
    EXPECT_EQ(std::memcmp(state.image, lr.imgdata.image, size_t(state.width) * state.height * 8), 0);
    // LibRaw keeps the common part of the levels apart.
    for (int c = 0; c < 4; c++) EXPECT_EQ(state.cblack[c], lr.imgdata.color.black + lr.imgdata.color.cblack[c]) << c;
    release_state_buffers();
}

TEST(CropMaskedPixels, BlackLevelsNeedSamplesOfEveryColourAndFewZeros) {
    struct Case {
        const char *label;
        int mask_right;  // right side of the one masked rectangle
        uint16_t level;  // value of the masked samples
        bool changed;
    } cases[] = {{"no masked area", 0, 500, false},
                 {"masked columns", 4, 500, true},
                 {"masked columns of zeros", 4, 0, false}};
    for (const Case &c : cases) {
        raw_state(16, 8, 0, 4, 12, 8);
        state.cblack[0] = 7;
        for (int r = 0; r < 8; r++)
            for (int k = 0; k < 4; k++) state.raw_image[r * 16 + k] = c.level;
        state.mask[0][0] = 0;
        state.mask[0][1] = 0;
        state.mask[0][2] = 8;
        state.mask[0][3] = c.mask_right;
        // With no mask, a decoder without border rules: nothing is measured.
        state.load_raw = Decoder::unpacked_load_raw;
        crop_masked_pixels();
        EXPECT_EQ(state.cblack[0], c.changed ? c.level : 7) << c.label;
        release_state_buffers();
    }
}

TEST(Fcol, PatternsAndTheirEdges) {
    reset_state();
    state.filters = 9;
    const char x[6][6] = {{1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
                          {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1}};
    std::memcpy(state.xtrans, x, sizeof x);
    EXPECT_EQ(fcol(-1, 0), x[5][0]);
    EXPECT_EQ(fcol(7, -1), x[1][5]);
    state.filters = 1;
    state.top_margin = 1;
    EXPECT_EQ(fcol(0, 0), 0);  // row 1, column 0 of the 16 x 16 table
    EXPECT_EQ(fcol(15, 3), 3);
    state.filters = 0x16161616;  // BGGR
    EXPECT_EQ(fcol(0, 0), 2);
    EXPECT_EQ(fcol(1, 1), 0);
    EXPECT_EQ(fcol(-1, -1), 0);
}

TEST(Raw, ReadsInsideTheStoredGeometryOnly) {
    raw_state(4, 3, 0, 0, 4, 3);
    state.raw_image[2 * 4 + 3] = 77;
    EXPECT_EQ(raw(2, 3), 77);
    EXPECT_EQ(raw(3, 0), 0);
    EXPECT_EQ(raw(0, 4), 0);
    EXPECT_EQ(raw(unsigned(-1), 0), 0);
    release_state_buffers();
}

TEST(RemoveZeroes, CornerFillsFromTheClippedWindow) {
    raw_state(6, 6, 0, 0, 6, 6);
    for (int r = 0; r < 6; r++)
        for (int c = 0; c < 6; c++) state.image[r * 6 + c][FC(r, c)] = uint16_t(100 + 10 * FC(r, c) + r + c);
    state.image[0][FC(0, 0)] = 0;
    remove_zeroes();
    // Same colour (red) inside rows 0..2, columns 0..2: (0,2), (2,0), (2,2).
    EXPECT_EQ(state.image[0][FC(0, 0)], (102 + 102 + 104) / 3);
    release_state_buffers();
}
