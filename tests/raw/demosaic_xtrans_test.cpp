// X-Trans demosaicing against LibRaw's stage of the same name on a
// synthetic mosaic, in one and in three passes, and its small-image rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/develop_stages.h"
#include "raw_decode_fixture.h"

using namespace vzraw;

namespace {

const char kXtrans[6][6] = {{1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
                            {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1}};

// A scene of soft gradients, a bright disc and sharp bars, sampled through
// the pattern into the channel of each pixel's colour.
std::vector<uint16_t> mosaic(int w, int h) {
    std::vector<uint16_t> v(size_t(w) * h * 4, 0);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            double rgb[3] = {0.2 + 0.6 * c / w, 0.3 + 0.4 * r / h, 0.5 + 0.3 * std::sin(0.05 * (r + c))};
            if ((r - h / 2) * (r - h / 2) + (c - w / 3) * (c - w / 3) < 400) rgb[0] = rgb[1] = rgb[2] = 0.95;
            if ((c / 9) % 4 == 0) rgb[1] *= 0.3;
            const int k = kXtrans[r % 6][c % 6];
            v[(size_t(r) * w + c) * 4 + k] = uint16_t(std::lround(rgb[k] * 60000));
        }
    return v;
}

void set_pattern_state(int w, int h, const std::vector<uint16_t> &img) {
    reset_state();
    state.width = state.iwidth = uint16_t(w);
    state.height = state.iheight = uint16_t(h);
    state.filters = 9;
    state.colors = 3;
    std::memcpy(state.xtrans, kXtrans, sizeof kXtrans);
    state.image = static_cast<uint16_t(*)[4]>(std::malloc(img.size() * 2));
    std::memcpy(state.image, img.data(), img.size() * 2);
}

}  // namespace

TEST(XtransInterpolate, MatchesLibRawInOneAndThreePasses) {
    const int w = 540, h = 530;  // more than one tile each way
    const std::vector<uint16_t> img = mosaic(w, h);
    for (int passes : {1, 3}) {
        SCOPED_TRACE(passes);
        rawfix::LibRawStages lr;
        lr.allocImage(w, h);
        std::memcpy(lr.imgdata.image, img.data(), img.size() * 2);
        lr.imgdata.idata.filters = 9;
        lr.imgdata.idata.colors = 3;
        std::memcpy(lr.imgdata.idata.xtrans, kXtrans, sizeof kXtrans);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 4; j++) lr.imgdata.color.rgb_cam[i][j] = i == j;
        set_pattern_state(w, h, img);
        lr.xtrans_interpolate(passes);
        xtrans_interpolate(passes);
        const double p = rawfix::psnr4(state.image, lr.imgdata.image, size_t(w) * h, 3);
        EXPECT_GE(p, 40.0);
        std::printf("X-Trans %d passes: PSNR %.1f dB\n", passes, p);
        // With LibRaw's RGB-to-XYZ matrix (D65 white) the choices agree
        // more closely still.
        static const double d65[3][3] = {
                {0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
        set_pattern_state(w, h, img);
        std::memcpy(state.xyz_rgb, d65, sizeof d65);
        xtrans_interpolate(passes);
        EXPECT_GE(rawfix::psnr4(state.image, lr.imgdata.image, size_t(w) * h, 3), 65.0);
        release_state_buffers();
    }
}

TEST(XtransInterpolate, FlatColoursComeBackExactly) {
    // Every estimate weighs its greens to a sum of one and its colour
    // differences to zero: a flat colour is returned unchanged (but in the
    // corner pixel, whose neighbours are all green).
    const int w = 120, h = 100;
    const int flat[3] = {9000, 21000, 15000};
    std::vector<uint16_t> img(size_t(w) * h * 4, 0);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            img[(size_t(r) * w + c) * 4 + kXtrans[r % 6][c % 6]] = uint16_t(flat[int(kXtrans[r % 6][c % 6])]);
    for (int passes : {1, 3}) {
        set_pattern_state(w, h, img);
        xtrans_interpolate(passes);
        int wrong = 0;
        for (int r = 0; r < h; r++)
            for (int c = r ? 0 : 1; c < w; c++)
                for (int k = 0; k < 3; k++) wrong += state.image[r * w + c][k] != flat[k];
        EXPECT_EQ(wrong, 0) << passes;
        release_state_buffers();
    }
}

TEST(XtransInterpolate, SmallImagesGetBoundsAndBorderOnly) {
    const int w = 20, h = 20;
    std::vector<uint16_t> img(size_t(w) * h * 4, 0);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            img[(size_t(r) * w + c) * 4 + kXtrans[r % 6][c % 6]] = uint16_t(1000 * (1 + kXtrans[r % 6][c % 6]));
    set_pattern_state(w, h, img);
    xtrans_interpolate(1);
    // No tile: the walk wrote green bounds (both 2000 here) into channels 1
    // and 3 of the non-green pixels inside, and the border pass filled the
    // outer eight pixels.
    for (int r = 2; r < h - 2; r++)
        for (int c = 2; c < w - 2; c++) {
            if (kXtrans[r % 6][c % 6] != 1) {
                EXPECT_EQ(state.image[r * w + c][1], 2000) << r << "," << c;
            }
        }
    EXPECT_EQ(state.image[2][1], 2000);  // (0, 2) is red: green and blue from its neighbours
    EXPECT_EQ(state.image[2][2], 3000);
    release_state_buffers();
}
