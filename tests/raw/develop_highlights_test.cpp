// Median filter and the three highlight treatments against LibRaw's stages
// of the same names on synthetic images, and the rules of the near-
// saturation blend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "raw/develop_stages.h"
#include "raw_decode_fixture.h"

using namespace vzraw;

namespace {

// A developed-looking image: smooth colours, noise, and a saturated area
// where one or two channels run into the top.
std::vector<uint16_t> bright_scene(int w, int h, unsigned seed) {
    // The seed is fixed by each caller, so a failing test sees the same noise when it is run
    // again.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-400, 400);
    std::vector<uint16_t> v(size_t(w) * h * 4, 0);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            const double t = double(c) / w;
            int rgb[3] = {int(20000 + 50000 * t), int(15000 + 30000 * r / h), int(60000 * (1 - t))};
            // A disc around the centre with a squared radius of w * h / 12, so 2500 or 50 pixels
            // for 200 x 150. Inside it channels 0 and 1 are near the top, while channel 2 keeps
            // its ramp and still carries detail.
            if ((r - h / 2) * (r - h / 2) + (c - w / 2) * (c - w / 2) < w * h / 12) {
                rgb[0] = 65000;
                rgb[1] = 60000 + (c % 7) * 700;
            }
            for (int k = 0; k < 3; k++) {
                const int x = rgb[k] + noise(rng);
                // Clamp before narrowing. The first ramp goes beyond 65535 near the right edge,
                // and a value such as 66000 would otherwise wrap round to 464.
                v[(size_t(r) * w + c) * 4 + k] = uint16_t(x < 0 ? 0 : x > 65535 ? 65535 : x);
            }
        }
    return v;
}

// Gives LibRaw and the module the same image and settings. The module's side is the global state,
// so only one object of this type may be alive at a time, and the destructor releases the state's
// buffers even when an assertion leaves the test early.
struct Both {
    rawfix::LibRawStages lr;
    Both(int w, int h, const std::vector<uint16_t> &img, const float pre_mul[4], int highlight) {
        lr.allocImage(w, h);
        std::memcpy(lr.imgdata.image, img.data(), img.size() * 2);
        lr.imgdata.idata.colors = 3;
        // No filter pattern: the image counts as already demosaiced, with three samples in every
        // pixel.
        lr.imgdata.idata.filters = 0;
        std::memcpy(lr.imgdata.color.pre_mul, pre_mul, 4 * sizeof(float));
        lr.imgdata.params.highlight = highlight;
        // Must come last, since it hands the module what has been set on LibRaw's side so far.
        // Anything changed later has to be set on both sides.
        rawfix::copyLibRawToState(lr);
    }
    ~Both() { release_state_buffers(); }
    double psnr() const { return rawfix::psnr4(state.image, lr.imgdata.image, size_t(state.width) * state.height, 3); }
};

const float kPreMul[4] = {1.0f, 0.5f, 0.7f, 0.5f};

}  // namespace

TEST(Highlights, BlendMatchesLibRaw) {
    const int w = 200, h = 150;
    Both b(w, h, bright_scene(w, h, 1), kPreMul, 2);
    b.lr.blend_highlights();
    blend_highlights();
    EXPECT_GE(b.psnr(), 40.0);
    EXPECT_EQ(b.psnr(), 999) << "the same arithmetic gives the same samples";
}

TEST(Highlights, RebuildMatchesLibRawForEveryLevel) {
    const int w = 200, h = 160;
    for (int level : {3, 4, 5, 9}) {
        SCOPED_TRACE(level);
        // Both stages rewrite the image in place, so each level starts from a new pair built from
        // the same seed.
        Both b(w, h, bright_scene(w, h, 2), kPreMul, level);
        b.lr.recover_highlights();
        recover_highlights();
        EXPECT_GE(b.psnr(), 40.0);
        EXPECT_EQ(b.psnr(), 999);
    }
}

TEST(Highlights, MedianFilterMatchesLibRaw) {
    const int w = 120, h = 90;
    Both b(w, h, bright_scene(w, h, 3), kPreMul, 0);
    // The copy was already made in the constructor, so the number of passes is set once for LibRaw
    // and once for the module.
    b.lr.imgdata.params.med_passes = 3;
    state.med_passes = 3;
    b.lr.median_filter();
    median_filter();
    EXPECT_EQ(b.psnr(), 999);
}

TEST(Highlights, MedianFilterLeavesGreenAndTheEdgesAlone) {
    const int w = 20, h = 12;
    Both b(w, h, bright_scene(w, h, 4), kPreMul, 0);
    // The untouched input serves both checks: zero passes must leave every sample as it was, so
    // the two-pass run below still starts from these values.
    const std::vector<uint16_t> before(&state.image[0][0], &state.image[0][0] + size_t(w) * h * 4);
    state.med_passes = 0;
    median_filter();
    EXPECT_EQ(std::memcmp(state.image, before.data(), before.size() * 2), 0);
    state.med_passes = 2;
    median_filter();
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            const size_t i = (size_t(r) * w + c) * 4;
            // Green is the reference for the other channels, so it keeps its value at every pixel.
            // The outermost rows and columns have no full 3 x 3 neighbourhood and keep all their
            // channels.
            EXPECT_EQ(state.image[r * w + c][1], before[i + 1]);
            if (r == 0 || c == 0 || r == h - 1 || c == w - 1) {
                for (int k = 0; k < 3; k++) EXPECT_EQ(state.image[r * w + c][k], before[i + k]);
            }
        }
}

// t is the smallest of the three samples, and the weight w is (65535 - t) / 32000, held between 0
// and 1. Each sample becomes w times itself plus (1 - w) times the grey level. The four pixels
// cover both ends, the middle and a dark value.
TEST(HighlightRecovery, BlendsTowardsGreyNearSaturation) {
    reset_state();
    state.width = state.iwidth = 4;
    state.height = state.iheight = 1;
    state.colors = 3;
    state.pre_mul[0] = 2;
    state.pre_mul[1] = 1;
    state.pre_mul[2] = 1.5f;
    state.image = static_cast<uint16_t(*)[4]>(std::calloc(4, sizeof *state.image));
    // The scale is 1 / 1 (the smallest multiplier); channel 0 (largest
    // multiplier) is the grey level.
    const uint16_t px[4][3] = {{65535, 65535, 65535}, {33535, 40000, 50000}, {50000, 49535, 60000}, {1000, 2000, 3000}};
    // Six bytes are the three 16-bit samples, and the fourth sample of each pixel stays 0.
    for (int i = 0; i < 4; i++) std::memcpy(state.image[i], px[i], 6);
    // Only pixels with a weight strictly between 0 and 1 are counted, which here is the third one
    // alone.
    EXPECT_EQ(highlight_recovery(), 1);
    // t = 65535: w = 0, grey at channel 0, not counted.
    EXPECT_EQ(state.image[0][1], 65535);
    // t = 33535: w = 1, unchanged, not counted.
    EXPECT_EQ(state.image[1][0], 33535);
    EXPECT_EQ(state.image[1][2], 50000);
    // t = 49535: w = 0.5, halfway to channel 0's value.
    EXPECT_EQ(state.image[2][1], uint16_t(49535 * 0.5f + 25000));
    // 60000 * 0.5 + 50000 * 0.5 = 55000. The sample above gives 49767.5, which is truncated to
    // 49767.
    EXPECT_EQ(state.image[2][2], uint16_t(60000 * 0.5f + 25000));
    EXPECT_EQ(state.image[3][2], 3000);
    release_state_buffers();
}
