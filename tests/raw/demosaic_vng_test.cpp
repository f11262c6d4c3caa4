// Bilinear and VNG demosaicing against LibRaw's stages of the same names
// on the real camera file, and VNG's flat-area rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "raw/develop_stages.h"
#include "raw_decode_fixture.h"
#include "test_support.h"

using namespace vzraw;

namespace {
const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";
}

TEST(BilinearAndVng, MatchLibRawOnTheCameraFile) {
    VZ_REQUIRE_SHARED_TESTDATA();
    for (bool vng : {false, true}) {
        SCOPED_TRACE(vng ? "VNG" : "bilinear");
        rawfix::LibRawStages lr;
        ASSERT_TRUE(rawfix::prepareDemosaic(lr, kCr2, 640, 480));
        rawfix::copyLibRawToState(lr);
        if (vng) {
            lr.vng_interpolate();
            vng_interpolate();
        } else {
            lr.lin_interpolate();
            lin_interpolate();
        }
        ASSERT_EQ(state.width, lr.imgdata.sizes.width);
        const double p = rawfix::psnr4(state.image, lr.imgdata.image, size_t(state.width) * state.height, 3);
        EXPECT_GE(p, 40.0);
        // The arithmetic is the same: the images agree sample for sample.
        EXPECT_EQ(p, 999);
    }
}

TEST(Vng, FlatAreasKeepTheBilinearValues) {
    reset_state();
    const int w = 12, h = 10;
    state.width = state.iwidth = w;
    state.height = state.iheight = h;
    state.filters = 0x94949494;
    state.colors = 3;
    state.image = static_cast<uint16_t(*)[4]>(std::calloc(size_t(w) * h, sizeof *state.image));
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) state.image[r * w + c][fcol(r, c)] = uint16_t(1000 * (1 + fcol(r, c)));
    vng_interpolate();
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            for (int k = 0; k < 3; k++) EXPECT_EQ(state.image[r * w + c][k], 1000 * (1 + k)) << r << "," << c;
    std::free(state.image);
    state.image = nullptr;
}
