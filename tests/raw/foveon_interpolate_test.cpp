// Development of Foveon data with a small synthetic calibration: the image
// is trimmed to the active area and bounded, and a file without a white
// balance entry is left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foveon_camf.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

// Runs the development step on a generated 64 x 48 scene and checks either a cropped result or an
// untouched image. The helper builds a calibration block from named parameters and matrices, with
// real numbers stored as their 32-bit patterns and areas and levels as plain integers, and
// install() puts it in place. The test fills the shared state, installs the block, develops, and
// releases the buffers at the end of each pass. The two passes differ in the illuminants entry
// alone, so the refusal can be put down to it.
void calibrated_state(bool with_wb) {
    rawfix::Camf camf;
    camf.param("IncludeBlocks", {{"ColumnFilter", "1"}});
    if (with_wb) camf.param("WhiteBalanceIlluminants", {{"Daylight", "CamXYZ_D"}});
    camf.param("WhiteBalanceCorrections", {{"Daylight", "Corr_D"}});
    const float cam[9] = {0.9f, 0.1f, 0.0f, 0.1f, 0.8f, 0.1f, 0.0f, 0.2f, 0.8f};
    std::vector<uint32_t> m;
    for (float f : cam) m.push_back(rawfix::fbits(f));
    camf.matrix("CamXYZ_D", {3, 3}, m);
    camf.matrix("Corr_D", {3, 3}, {rawfix::fbits(1), 0, 0, 0, rawfix::fbits(1), 0, 0, 0, rawfix::fbits(1)});
    camf.matrix("ColumnFilter", {1}, {rawfix::fbits(0.1f)});
    camf.matrix("DarkShieldColRange", {4}, {0, 1, 2, 3});
    camf.matrix("SaturationLevel", {3}, {20000, 20000, 20000});
    camf.matrix("KeepImageArea", {4}, {0, 0, 64, 48});
    camf.matrix("ActiveImageArea", {4}, {4, 2, 60, 46});
    camf.matrix("ChromaDQ", {3}, {rawfix::fbits(30), rawfix::fbits(30), rawfix::fbits(30)});
    camf.matrix("ColorDQCamRGB", {3}, {rawfix::fbits(20), rawfix::fbits(20), rawfix::fbits(20)});
    camf.matrix("DarkShieldTop", {4}, {0, 0, 3, 1});
    camf.matrix("DarkShieldBottom", {4}, {0, 46, 3, 47});
    std::vector<uint32_t> gain(3 * 2 * 2, rawfix::fbits(1.0f));
    camf.matrix("SpatialGain", {3, 2, 2}, gain);
    camf.install();
}

}  // namespace

TEST(FoveonInterpolate, TrimsToTheActiveAreaAndStaysBounded) {
    for (bool with_wb : {true, false}) {
        std::vector<uint8_t> file(64, 0);  // CAMF type 0: the block installed here stays
        rawfix::OpenBytes open(file);
        state.order = 0x4949;
        state.meta_offset = 0;
        // This name is the key looked up in the white balance lists above, and it comes back in
        // the error text when the lookup fails.
        std::strcpy(state.model2, "Daylight");
        const int w = 64, h = 48;
        state.width = w;
        state.height = h;
        state.image = static_cast<uint16_t(*)[4]>(std::calloc(size_t(w) * h, sizeof *state.image));
        // Columns 0 to 3, left of the active area, are nearly black. The rest is a ramp with a
        // small ripple that stays below 3400.
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++)
                for (int k = 0; k < 3; k++)
                    state.image[r * w + c][k] =
                            uint16_t(c < 4 ? 40 + k : 1500 + 40 * k + 20 * c + 10 * r + (r * c % 7) * 9);
        // Keeps all four samples of each pixel, so that a refused run can be compared byte for
        // byte.
        const std::vector<uint16_t> before(&state.image[0][0], &state.image[0][0] + size_t(w) * h * 4);
        calibrated_state(with_wb);
        testing::internal::CaptureStderr();
        foveon_interpolate();
        const std::string err = testing::internal::GetCapturedStderr();
        if (!with_wb) {
            EXPECT_NE(err.find("Invalid white balance \"Daylight\""), std::string::npos);
            EXPECT_EQ(std::memcmp(state.image, before.data(), before.size() * 2), 0);
            EXPECT_EQ(state.width, w);
        } else {
            // 60 - 4 = 56 columns. The area spans 46 - 2 = 44 rows, and the result has two fewer.
            EXPECT_EQ(state.width, 56);
            EXPECT_EQ(state.height, 42);
            int16_t lo = 32767, hi = -32768;
            for (int i = 0; i < state.width * state.height; i++)
                for (int k = 0; k < 3; k++) {
                    // Read as signed, a result that fell below zero shows up as negative instead
                    // of as a huge unsigned value.
                    const int16_t v = int16_t(state.image[i][k]);
                    lo = v < lo ? v : lo;
                    hi = v > hi ? v : hi;
                }
            EXPECT_GE(lo, 0);
            EXPECT_LE(hi, 24000);
            EXPECT_GT(hi, lo) << "the scene is not flattened away";
        }
        release_state_buffers();
    }
}
