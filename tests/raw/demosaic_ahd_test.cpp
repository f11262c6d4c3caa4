// CIELab, AHD demosaicing against LibRaw's stage with LibRaw's primaries,
// and the small-image rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "raw/develop_stages.h"
#include "raw_decode_fixture.h"
#include "test_support.h"

using namespace vzraw;

namespace {
const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";
}

TEST(Cielab, BlackIsZeroAndGreyHasNoChroma) {
    reset_state();
    cielab(nullptr, nullptr);
    const uint16_t black[3] = {0, 0, 0};
    int16_t lab[3] = {1, 1, 1};
    cielab(black, lab);
    EXPECT_EQ(lab[0], 0);
    EXPECT_EQ(lab[1], 0);
    EXPECT_EQ(lab[2], 0);
    // Camera white (1, 1, 1) in an identity camera is D50 white in XYZ,
    // close to neutral against D65.
    const uint16_t grey[3] = {30000, 30000, 30000};
    cielab(grey, lab);
    EXPECT_GT(lab[0], 64 * 50);
    EXPECT_LT(std::abs(lab[1]), 64 * 10);
}

TEST(Ahd, WithLibRawsPrimariesOnlyRoundingDiffers) {
    VZ_REQUIRE_SHARED_TESTDATA();
    rawfix::LibRawStages lr;
    ASSERT_TRUE(rawfix::prepareDemosaic(lr, kCr2, 1100, 700));
    rawfix::copyLibRawToState(lr);
    const int w = state.width, h = state.height;
    lr.ahd_interpolate();
    // The module converts through sRGB primaries with a D50 white, LibRaw
    // through the D65 ones: with those, the two differ only where single
    // and double precision round apart.
    static const double d65[3][3] = {
            {0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
    std::memcpy(state.xyz_rgb, d65, sizeof d65);
    ahd_interpolate(1);
    EXPECT_GE(rawfix::psnr4(state.image, lr.imgdata.image, size_t(w) * h, 3), 80.0);
    release_state_buffers();
}

TEST(Ahd, TinyImagesGetOnlyTheBorder) {
    reset_state();
    const int w = 7, h = 7;
    state.width = state.iwidth = w;
    state.height = state.iheight = h;
    state.filters = 0x94949494;
    state.colors = 3;
    state.image = static_cast<uint16_t(*)[4]>(std::calloc(size_t(w) * h, sizeof *state.image));
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) state.image[r * w + c][fcol(r, c)] = uint16_t(100 * (1 + fcol(r, c)));
    ahd_interpolate(1);
    // Every pixel lies within 5 of an edge: the border pass fills all.
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            for (int k = 0; k < 3; k++) EXPECT_EQ(state.image[r * w + c][k], 100 * (1 + k));
    release_state_buffers();
}
