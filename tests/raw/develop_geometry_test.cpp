// The 45-degree turn of diagonal sensors and the stretch of non-square
// pixels against LibRaw's stages of the same names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/develop_stages.h"
#include "raw_decode_fixture.h"

using namespace vzraw;

namespace {

// Each channel tests something different: a mostly horizontal ramp, a checkerboard of 4 x 4 blocks
// with hard edges, and a vertical ramp. The fourth stays 0. At the sizes used here the largest
// ramp value is 300 * 159 = 47700, so nothing wraps in 16 bits.
std::vector<uint16_t> scene(int w, int h) {
    std::vector<uint16_t> v(size_t(w) * h * 4, 0);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            v[(size_t(r) * w + c) * 4 + 0] = uint16_t(100 * c + 7 * r);
            v[(size_t(r) * w + c) * 4 + 1] = uint16_t(((r / 4 + c / 4) & 1) ? 50000 : 2000);
            v[(size_t(r) * w + c) * 4 + 2] = uint16_t(300 * r);
        }
    return v;
}

// Fills only LibRaw's side. The caller sets its stage parameters next, then calls
// copyLibRawToState before either stage runs, so that both start from the same input.
void load(rawfix::LibRawStages &lr, int w, int h) {
    const std::vector<uint16_t> img = scene(w, h);
    lr.allocImage(w, h);
    std::memcpy(lr.imgdata.image, img.data(), img.size() * 2);
    lr.imgdata.idata.colors = 3;
}

}  // namespace

TEST(Geometry, FujiRotateMatchesLibRaw) {
    const int w = 120, h = 160;
    rawfix::LibRawStages lr;
    load(lr, w, h);
    lr.internal().internal_output_params.fuji_width = 70;
    rawfix::copyLibRawToState(lr);
    lr.fuji_rotate();
    fuji_rotate();
    // These must stop the test: the comparison below reads width * height pixels from both images
    // and would run past the smaller one if the sizes differed.
    ASSERT_EQ(state.width, lr.imgdata.sizes.width);
    ASSERT_EQ(state.height, lr.imgdata.sizes.height);
    EXPECT_EQ(state.fuji_width, 0);
    EXPECT_GE(rawfix::psnr4(state.image, lr.imgdata.image, size_t(state.width) * state.height, 3), 40.0);
    release_state_buffers();
}

TEST(Geometry, StretchMatchesLibRawBothWays) {
    // LibRaw lengthens the height for a ratio below 1 and the width for one above 1, so both
    // directions are covered. At 0.5 the 70 rows become 140.
    for (double aspect : {0.8, 1.25, 0.5}) {
        SCOPED_TRACE(aspect);
        const int w = 90, h = 70;
        rawfix::LibRawStages lr;
        load(lr, w, h);
        lr.imgdata.sizes.pixel_aspect = aspect;
        rawfix::copyLibRawToState(lr);
        lr.stretch();
        stretch();
        ASSERT_EQ(state.width, lr.imgdata.sizes.width);
        ASSERT_EQ(state.height, lr.imgdata.sizes.height);
        EXPECT_EQ(rawfix::psnr4(state.image, lr.imgdata.image, size_t(state.width) * state.height, 3), 999);
        release_state_buffers();
    }
}

TEST(Geometry, NothingToDoChangesNothing) {
    reset_state();
    state.width = state.height = 4;
    state.image = static_cast<uint16_t(*)[4]>(std::calloc(16, sizeof *state.image));
    uint16_t(*before)[4] = state.image;
    fuji_rotate();
    stretch();
    // An unchanged pointer shows that neither stage swapped in a new buffer, which comparing the
    // all-zero pixels could not.
    EXPECT_EQ(state.image, before);
    EXPECT_EQ(state.width, 4);
    release_state_buffers();
}
