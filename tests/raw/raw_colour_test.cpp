// Camera colour data: the colour table, matrices, gamma curve and the
// daylight white point of a temperature.
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <cmath>
#include <cstring>
#include <string>

#include "raw/raw.h"
#include "raw/raw_colour.h"
#include "raw/raw_state.h"
#include "test_support.h"

using namespace vzraw;

TEST(RawColour, KelvinToXyzOnTheDaylightLocus) {
    struct Case {
        int kelvin;
        float x, z;
    } cases[] = {{6504, 0.95015f, 1.08826f}, {5003, 0.96391f, 0.82475f}, {2000, 1.12020f, 0.31665f}};
    for (const Case &c : cases) {
        float xyz[3] = {0, 0, 0};
        dclib_kelvin2XYZ(c.kelvin, xyz);
        EXPECT_NEAR(xyz[0], c.x, 2e-4) << c.kelvin;
        EXPECT_EQ(xyz[1], 1.0f);
        EXPECT_NEAR(xyz[2], c.z, 2e-4) << c.kelvin;
    }
    float untouched[3] = {7, 8, 9};
    dclib_kelvin2XYZ(0, untouched);
    EXPECT_EQ(untouched[0], 7);
}

TEST(RawColour, GammaCurveModes) {
    reset_state();
    gamma_curve(0, 12.25, 1, 1023);
    for (int i = 1023; i < 0x10000; i += 997) EXPECT_EQ(state.curve[i], 65535) << i;
    EXPECT_EQ(state.curve[65535], 65535);
    EXPECT_LT(state.curve[1022], 65535);
    EXPECT_EQ(state.curve[0], 0);
    for (int i = 1; i < 1023; i++) ASSERT_GE(state.curve[i], state.curve[i - 1]);

    // Mode 0 only stores the parameters.
    reset_state();
    gamma_curve(0.45, 4.5, 0, 0);
    EXPECT_EQ(state.gamm[0], 0.45);
    EXPECT_EQ(state.gamm[1], 4.5);
    EXPECT_GT(state.gamm[2], 0);
    EXPECT_EQ(state.curve[1234], 1234);

    // The forward curve of the BT.709 shape starts linear with slope 4.5.
    gamma_curve(0.45, 4.5, 2, 0xFFFF);
    EXPECT_NEAR(state.curve[100], 450, 2);
    // The inverse curve undoes it.
    const uint16_t mid = state.curve[20000];
    gamma_curve(0.45, 4.5, 1, 0xFFFF);
    EXPECT_NEAR(state.curve[mid], 20000, 40);
}

TEST(RawColour, ColourTableRowsAndSonyWhiteLevel) {
    struct Case {
        const char *make, *model;
        unsigned maximumAfter; // from a preset 1000
        int rawColor;
    } cases[] = {
        {"Canon", "EOS 5D", 3692, 0},          // its own row
        // Rows without values of our own: the installed LibRaw's (0.20)
        // white level and matrix, looked up by the whole model.
        {"Canon", "EOS 5D Mark III", 15488, 0}, // its own row, not the shorter one
        {"Canon", "EOS 5DS R", 15510, 0},       // the 5DS row
        {"Canon", "PowerShot A530", 1000, 1},   // LibRaw has no matrix either
        {"Zudicam", "X", 1000, 1},             // no row at all
    };
    for (const Case &c : cases) {
        reset_state();
        state.maximum = 1000;
        adobe_coeff(c.make, c.model);
        EXPECT_EQ(state.maximum, c.maximumAfter) << c.model;
        EXPECT_EQ(state.raw_color, c.rawColor) << c.model;
        EXPECT_EQ(state.has_camera_cm, c.rawColor == 0) << c.model;
    }
    reset_state();
    state.tiff_bps = 12;
    state.maximum = 16000;
    adobe_coeff("Sony", "ILCE-7");
    EXPECT_EQ(state.maximum, 0u) << "left to the bit depth";
    EXPECT_EQ(state.black, 128u);
    reset_state();
    state.is_sony_uncompressed = 1;
    adobe_coeff("Sony", "ILCE-7");
    EXPECT_EQ(state.black, 512u);
    reset_state();
    state.is_sony_uncompressed = 1;
    state.black = 10;
    adobe_coeff("Zudicam", "X");
    EXPECT_EQ(state.black, 40u) << "the scaling applies without a row too";
}

TEST(RawColour, CameraMatrixGivesNeutralMultipliersAndInverse) {
    reset_state();
    adobe_coeff("Canon", "EOS 5D");
    // rgb_cam inverts the normalised camera-from-RGB matrix: a neutral
    // camera response (all 1 after the pre-multipliers) maps to neutral RGB.
    double cam_rgb[3][3];
    const double cam_xyz[3][3] = {{0.6347, -0.0479, -0.0972}, {-0.8297, 1.5954, 0.2480}, {-0.1968, 0.2131, 0.7649}};
    for (int i = 0; i < 3; i++) {
        double sum = 0;
        for (int j = 0; j < 3; j++) {
            cam_rgb[i][j] = 0;
            for (int k = 0; k < 3; k++) cam_rgb[i][j] += cam_xyz[i][k] * state.xyz_rgb[k][j];
            sum += cam_rgb[i][j];
        }
        EXPECT_NEAR(state.pre_mul[i], 1 / sum, 1e-5);
        for (int j = 0; j < 3; j++) cam_rgb[i][j] /= sum;
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double v = 0;
            for (int k = 0; k < 3; k++) v += state.rgb_cam[i][k] * cam_rgb[k][j];
            EXPECT_NEAR(v, i == j, 1e-5) << i << "," << j;
        }

    // With a user temperature the red and blue multipliers follow it.
    reset_state();
    state.user_temperature = 3000;
    adobe_coeff("Canon", "EOS 5D");
    EXPECT_GT(state.user_mul[1], state.user_mul[0]) << "more blue for a warm light";
}

TEST(RawColour, SimpleMatricesAndZeroRows) {
    reset_state();
    state.colors = 4;
    simple_coeff(3);
    EXPECT_EQ(state.raw_color, 0);
    EXPECT_FLOAT_EQ(state.rgb_cam[0][0], -1.93628f);
    EXPECT_FLOAT_EQ(state.rgb_cam[2][3], -1.818705f);
    reset_state();
    simple_coeff(0);
    EXPECT_FLOAT_EQ(state.rgb_cam[1][1], 1.4816f);

    // A camera colour whose matrix row sums to zero is not normalised.
    reset_state();
    double cam_xyz[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}};
    float out[3][4] = {};
    cam_xyz_coeff(out, cam_xyz);
    EXPECT_TRUE(std::isfinite(state.pre_mul[0]));
    EXPECT_EQ(state.pre_mul[2], 1.0f);

    double in[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, inv[4][3];
    pseudoinverse(in, inv, 3);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_DOUBLE_EQ(inv[i][j], i == j);
}

// A camera whose row carries no values of our own takes the installed
// LibRaw's: for the shared CR2's camera the identifier ends with the same
// camera matrix (and white level) LibRaw develops it with.
TEST(RawColour, RowsWithoutValuesTakeLibRawsMatrix) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string cr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";
    float colorDesc[12] = {};
    int ii[72] = {};
    ASSERT_EQ(get_raw_info(cr2.c_str(), colorDesc, ii), 16);
    EXPECT_EQ(ii[10], 1) << "the identifier has a camera matrix";
    float ours[3][4];
    std::memcpy(ours, state.rgb_cam, sizeof ours);
    // The same conversion of LibRaw's camera matrix for this file.
    LibRaw lr;
    ASSERT_EQ(lr.open_file(cr2.c_str()), 0);
    double cam_xyz[4][3] = {};
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++) cam_xyz[i][c] = lr.imgdata.color.cam_xyz[i][c];
    ASSERT_NE(cam_xyz[0][0], 0);
    float expected[3][4];
    cam_xyz_coeff(expected, cam_xyz);
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(ours[i][c], expected[i][c]) << i << c;
}
