// Colour conversion against LibRaw's stage on the real camera file, the
// worker bands, the orientation index, the output curve and the probes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/threading.h"
#include "raw/develop_stages.h"
#include "raw_decode_fixture.h"
#include "test_support.h"

using namespace vzraw;

namespace {
const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";
// Has the signature of pthread_create and returns a nonzero error without creating a thread, so a
// caller that goes through startThread sees every start fail.
int fail_start(pthread_t *, const pthread_attr_t *, workerFn, void *) {
    return 11;
}
}  // namespace

TEST(ConvertToRgb, MatchesLibRawAndEveryWorkerCount) {
    VZ_REQUIRE_SHARED_TESTDATA();
    rawfix::LibRawStages lr;
    ASSERT_TRUE(rawfix::prepareDemosaic(lr, kCr2, 640, 480));
    lr.ppg_interpolate();
    rawfix::copyLibRawToState(lr);
    const int w = state.width, h = state.height;
    // The conversion works in place, so the demosaiced samples are kept here and put back before
    // each further run. The colour count is kept too, because the conversion can change it.
    const std::vector<uint16_t> input(&state.image[0][0], &state.image[0][0] + size_t(w) * h * 4);
    const int colors = state.colors;
    // LibRaw's conversion counts pixels into this histogram, so the buffer must exist before the
    // call.
    lr.allocHistogram();
    lr.convert_to_rgb();
    convert_to_rgb(1);
    // The fourth sample is left out of the comparison. 999 is what psnr4 gives for images that
    // agree exactly, so this asks for equality and not just closeness.
    EXPECT_EQ(rawfix::psnr4(state.image, lr.imgdata.image, size_t(w) * h, 3), 999);
    EXPECT_EQ(state.colors, lr.imgdata.idata.colors);
    const std::vector<uint16_t> serial(&state.image[0][0], &state.image[0][0] + size_t(w) * h * 4);
    // The one-worker image is the reference. Each count cuts the rows into different bands, and
    // the bytes must not depend on where the cuts fall.
    for (int workers : {2, 7, 32, 64}) {
        std::memcpy(state.image, input.data(), input.size() * 2);
        state.colors = colors;
        convert_to_rgb(workers);
        EXPECT_EQ(std::memcmp(state.image, serial.data(), serial.size() * 2), 0) << workers;
    }
    // Workers that cannot start: each row is still converted exactly once.
    threading_detail::startThread = fail_start;
    std::memcpy(state.image, input.data(), input.size() * 2);
    state.colors = colors;
    convert_to_rgb(8);
    // Put the real start function back before checking. The pointer is global, so later
    // conversions in this process would otherwise run without threads.
    threading_detail::startThread = pthread_create;
    EXPECT_EQ(std::memcmp(state.image, serial.data(), serial.size() * 2), 0);
    // The histogram form converts the same way and counts every pixel.
    std::memcpy(state.image, input.data(), input.size() * 2);
    state.colors = colors;
    convert_to_rgb_with_histo();
    EXPECT_EQ(std::memcmp(state.image, serial.data(), serial.size() * 2), 0);
    long total = 0;
    // Each pixel falls into one of the 0x2000 bins of channel 1, so the bins add up to width times
    // height. A row skipped or counted twice would change the sum.
    for (int i = 0; i < 0x2000; i++) total += state.histogram[1][i];
    EXPECT_EQ(total, long(w) * h);
    release_state_buffers();
}

TEST(ConvertToRgb, FourColoursReportThreeUnlessRawColours) {
    // Four colours survive only when both output_color and mix_green are 0. Either one set alone
    // must bring the count down to 3.
    struct Case {
        int output_color, mix_green, expect;
    } cases[] = {{1, 0, 3}, {0, 1, 3}, {0, 0, 4}};
    for (const Case &c : cases) {
        reset_state();
        state.width = state.height = 2;
        state.colors = 4;
        state.output_color = c.output_color;
        state.mix_green = c.mix_green;
        // Four zeroed pixels for the 2 x 2 image. Their values don't matter here, only the colour
        // count left in the state.
        state.image = static_cast<uint16_t(*)[4]>(std::calloc(4, sizeof *state.image));
        convert_to_rgb(1);
        EXPECT_EQ(state.colors, c.expect) << c.output_color << " " << c.mix_green;
        release_state_buffers();
    }
}

// Bit 4 swaps row and column first, then bit 2 mirrors the row and bit 1 the column. For flip 7,
// (1, 2) becomes (2, 1), then row 3 - 1 - 2 = 0 and column 5 - 1 - 1 = 3, so index 3. For flip 1,
// column 2 is the middle of five and maps to itself, which is why the index equals that of flip 0.
TEST(FlipIndex, TurnsAndMirrors) {
    reset_state();
    state.iwidth = 5;
    state.iheight = 3;
    struct Case {
        unsigned flip;
        int row, col, index;
    } cases[] = {
            {0, 1, 2, 1 * 5 + 2}, {1, 1, 2, 1 * 5 + 2}, {2, 0, 4, 2 * 5 + 4}, {7, 1, 2, (3 - 1 - 2) * 5 + (5 - 1 - 1)}};
    for (const Case &c : cases) {
        state.flip = c.flip;
        EXPECT_EQ(flip_index(c.row, c.col), c.index) << c.flip;
    }
}

TEST(SrgbCurve, EndsLevelsAndBrightness) {
    reset_state();
    std::vector<uint16_t> curve(0x10000);
    // The maximum is doubled until it reaches at least 32768: 4095 * 8 = 32760 is still short, so
    // it ends at 65520, and 16383 needs a factor of 4. 40000 is already there. Doubling can't
    // raise 0, which comes out as 32768.
    struct Case {
        unsigned max_in, max_out;
    } levels[] = {{4095, 65520}, {16383, 65532}, {40000, 40000}, {0, 32768}};
    for (const Case &l : levels) {
        state.maximum = l.max_in;
        srgb_curve(curve.data(), 0);
        EXPECT_EQ(state.maximum, l.max_out) << l.max_in;
    }
    state.use_gamma = 0;
    srgb_curve(curve.data(), 2);
    EXPECT_FLOAT_EQ(state.bright, 1.5f);
    EXPECT_EQ(curve[0], 0);
    EXPECT_EQ(curve[65535], 65535);
    std::strcpy(state.model, "D2X");
    srgb_curve(curve.data(), 0);
    // ASSERT stops at the first wrong entry instead of reporting up to 1536 of them. With this
    // model the curve is full from 64000 upwards, while 63000 must still lie below the top.
    for (int i = 64000; i < 0x10000; i++) ASSERT_EQ(curve[i], 65535) << i;
    EXPECT_LT(curve[63000], 65535);
    // Clear the model name so that the next curve is built without the special case above.
    state.model[0] = 0;
    state.use_gamma = 1;
    srgb_curve(curve.data(), 0);
    // The linear segment of the transfer, then the power segment.
    EXPECT_EQ(curve[100], uint16_t(4.5 * (100.0f / 65535) * 65536));
    EXPECT_EQ(curve[32768], uint16_t((1.099 * std::pow(double(32768.0f / 65535), 0.45) - 0.099) * 65536));
}

TEST(SrgbCurve, AppliedToEightAndSixteenBitRows) {
    reset_state();
    state.use_gamma = 0;
    std::vector<uint16_t> curve(0x10000);
    srgb_curve(curve.data(), 0);
    // Each row has one pixel of three samples and a fourth byte of padding, so the row step of 4
    // differs from the 3 samples converted.
    uint8_t px8[2][4] = {{0, 255, 7, 99}, {128, 1, 2, 3}};
    EXPECT_EQ(apply_srgb_curve(0, 1, 2, 3, 8, 4, px8), 2);
    EXPECT_EQ(px8[0][0], curve[0] >> 8);
    // An 8-bit sample v is looked up at v * 256 and the high byte of the entry is stored, so 255
    // reads entry 65280 and not the last one.
    EXPECT_EQ(px8[0][1], curve[255 * 256] >> 8);
    EXPECT_EQ(px8[0][3], 99) << "beyond width x samples the row is untouched";
    uint16_t px16[3] = {100, 40000, 65535};
    EXPECT_EQ(apply_srgb_curve(0, 3, 1, 1, 16, 3, px16), 1);
    EXPECT_EQ(px16[1], curve[40000]);
    // The return value is the number of rows handled: 2 and 1 above, and 0 for a height of 0.
    EXPECT_EQ(apply_srgb_curve(0, 3, 0, 1, 16, 3, px16), 0);
}

TEST(ColourProbes, BlockMeanNearTheEdgesIsOnePixel) {
    std::vector<uint8_t> img(10 * 10 * 3);
    // Pixel i holds i, 50 and 200 - i, so a result shows both which pixels were read and which
    // channel they came from.
    for (int i = 0; i < 100; i++) {
        img[i * 3] = uint8_t(i);
        img[i * 3 + 1] = 50;
        img[i * 3 + 2] = uint8_t(200 - i);
    }
    unsigned out[3];
    // A 10 x 10 block around (4, 4) would begin at -1, so only pixel 44 is read. The channels come
    // out in reverse order: out[0] is the third byte, 156, and out[2] the first, 44.
    EXPECT_EQ(rgb_moy(4, 4, 10, 10, img.data(), out), 1);
    EXPECT_EQ(out[0], 200u - 44);
    EXPECT_EQ(out[2], 44u);
    // (5, 5) is the one position whose block, from 5 before to 4 after, fits a 10 x 10 image. At
    // (6, 5) it would pass the far edge, and the count falls back to 1.
    EXPECT_EQ(rgb_moy(5, 5, 10, 10, img.data(), out), 100);
    EXPECT_EQ(out[2], (99u * 100 / 2) / 100);  // mean of 0..99, truncated
    EXPECT_EQ(out[1], 50u);
    EXPECT_EQ(rgb_moy(6, 5, 10, 10, img.data(), out), 1);
    float xyz[3];
    EXPECT_EQ(rgb2xyz(256, 256, 256, xyz), 1);
    EXPECT_NEAR(xyz[1], 0.2225 + 0.7169 + 0.0606, 1e-5);
    // A negative channel counts as 0, so X is exactly 0 and not slightly below.
    rgb2xyz(-5, 0, 0, xyz);
    EXPECT_EQ(xyz[0], 0.0f);
}
