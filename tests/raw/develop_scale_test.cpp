// White balance and scaling, preparation of the filter-array image and the
// border interpolation, against LibRaw's stages of the same names on the
// real camera file, and their own rules on small images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raw/develop_stages.h"
#include "raw_decode_fixture.h"
#include "test_support.h"

using namespace vzraw;

namespace {

const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";

double psnr_with(rawfix::LibRawStages &lr, int channels = 4) {
    EXPECT_EQ(state.width, lr.imgdata.sizes.width);
    EXPECT_EQ(state.height, lr.imgdata.sizes.height);
    if (state.width != lr.imgdata.sizes.width || state.height != lr.imgdata.sizes.height) return 0;
    return rawfix::psnr4(state.image, lr.imgdata.image, size_t(state.width) * state.height, channels);
}

// A small image of 4-channel pixels in the module state.
void small_image(int w, int h, unsigned filters) {
    reset_state();
    state.width = state.iwidth = uint16_t(w);
    state.height = state.iheight = uint16_t(h);
    state.filters = filters;
    state.colors = 3;
    state.image = static_cast<uint16_t(*)[4]>(std::calloc(size_t(w) * h, sizeof *state.image));
}

}  // namespace

TEST(ScaleColors, MatchesLibRawOnTheCameraFile) {
    VZ_REQUIRE_SHARED_TESTDATA();
    rawfix::LibRawStages lr;
    ASSERT_TRUE(rawfix::prepareDevelopment(lr, kCr2, 800, 600));
    for (int camera_wb : {0, 1}) {
        SCOPED_TRACE(camera_wb);
        rawfix::LibRawStages one;
        ASSERT_TRUE(rawfix::prepareDevelopment(one, kCr2, 800, 600));
        one.imgdata.params.use_camera_wb = camera_wb;
        rawfix::copyLibRawToState(one);
        one.scale_colors();
        scale_colors();
        EXPECT_EQ(psnr_with(one), 999) << "the same arithmetic gives the same samples";
        for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(state.pre_mul[c], one.imgdata.color.pre_mul[c]);
        EXPECT_EQ(state.maximum, one.imgdata.color.maximum);
    }
}

TEST(PreInterpolate, MatchesLibRawOnTheCameraFile) {
    VZ_REQUIRE_SHARED_TESTDATA();
    for (int four : {0, 1}) {
        SCOPED_TRACE(four);
        rawfix::LibRawStages lr;
        ASSERT_TRUE(rawfix::prepareDevelopment(lr, kCr2, 640, 480));
        lr.imgdata.params.four_color_rgb = four;
        lr.scale_colors();
        rawfix::copyLibRawToState(lr);
        lr.pre_interpolate();
        pre_interpolate();
        EXPECT_EQ(psnr_with(lr), 999);
        EXPECT_EQ(state.filters, lr.imgdata.idata.filters);
        EXPECT_EQ(state.colors, lr.imgdata.idata.colors);
        EXPECT_EQ(state.mix_green, int(lr.internal().internal_output_params.mix_green));
    }
}

TEST(ScaleColors, AutomaticBalanceSkipsBlocksNearTheWhiteLevel) {
    // Two 8 x 8 blocks of a Bayer image: the right one holds a value above
    // maximum - 25 and must add nothing to the balance.
    small_image(16, 8, 0x94949494);
    state.maximum = 1000;
    state.use_auto_wb = 1;
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 16; c++)
            state.image[r * 16 + c][fcol(r, c)] = uint16_t(c < 8 ? 100 * (1 + fcol(r, c)) : 500);
    state.image[3 * 16 + 12][fcol(3, 12)] = 990;
    scale_colors();
    // Sums of the left block only, where colour c holds 100 (c + 1): the
    // multipliers 1/100, 1/200, 1/300 (the second green takes the first's)
    // divided by the smallest.
    const float expect[4] = {3, 1.5f, 1, 1.5f};
    for (int c = 0; c < 4; c++) EXPECT_NEAR(state.pre_mul[c], expect[c], 1e-5) << c;
    free(state.image);
    state.image = nullptr;
}

TEST(ScaleColors, ZerosStayAndValuesAreTruncatedAndClipped) {
    small_image(2, 2, 0);
    state.maximum = 1000;
    state.pre_mul[0] = state.pre_mul[1] = state.pre_mul[2] = state.pre_mul[3] = 1;
    state.cblack[0] = 10;
    const uint16_t in[4][4] = {{0, 500, 500, 500}, {11, 999, 1000, 0}, {1000, 10, 3, 7}, {65535, 1, 2, 3}};
    std::memcpy(state.image, in, sizeof in);
    scale_colors();
    const float k = 65535.0f / 1000;
    EXPECT_EQ(state.image[0][0], 0);                               // zero stays zero
    EXPECT_EQ(state.image[1][0], uint16_t(int((11 - 10) * k)));    // black taken off, truncated
    EXPECT_EQ(state.image[2][0], uint16_t(int((1000 - 10) * k)));  // truncated
    EXPECT_EQ(state.image[3][0], 65535);                           // clipped
    EXPECT_EQ(state.image[1][1], uint16_t(int(999 * k)));
    free(state.image);
    state.image = nullptr;
}

TEST(ScaleColors, HighlightModeDividesByTheLargestMultiplier) {
    for (int hl : {0, 2}) {
        small_image(1, 1, 0);
        state.maximum = 100;
        state.highlight = hl;
        state.pre_mul[0] = 2;
        state.pre_mul[1] = 1;
        state.pre_mul[2] = 4;
        state.pre_mul[3] = 1;
        scale_colors();
        EXPECT_FLOAT_EQ(state.pre_mul[hl ? 2 : 1], 1.0f) << hl;
        EXPECT_FLOAT_EQ(state.pre_mul[0], hl ? 0.5f : 2.0f) << hl;
        free(state.image);
        state.image = nullptr;
    }
}

TEST(PreInterpolate, HalfSizeEndsWithoutPatternAndWithFourColours) {
    small_image(4, 4, 0x94949494);
    state.shrink = 1;
    state.half_size = 1;
    state.iwidth = state.iheight = 2;
    pre_interpolate();
    EXPECT_EQ(state.filters, 0u);
    EXPECT_EQ(state.colors, 4);
    EXPECT_EQ(state.mix_green, 1);
    EXPECT_EQ(state.width, 2);
    free(state.image);
    state.image = nullptr;
}

TEST(BorderInterpolate, SmallImagesAreAllBorderAndNeverLoop) {
    // 3 x 9 with a border of 2: every pixel is a border pixel; the row loop
    // must not jump backwards.
    small_image(3, 9, 0x94949494);
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 3; c++) state.image[r * 3 + c][fcol(r, c)] = uint16_t(100 + fcol(r, c));
    border_interpolate(2);
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++) EXPECT_EQ(state.image[r * 3 + c][k], 100 + k) << r << "," << c;
    free(state.image);
    state.image = nullptr;
}
