/*
 * Works out how a camera's samples turn into RGB and leaves the result in the shared `state`. A
 * camera name leads to a table row or to LibRaw's own values, whose matrix then passes through
 * cam_xyz_coeff and pseudoinverse into rgb_cam and pre_mul; simple_coeff fills rgb_cam straight
 * from a fixed table instead. The state's colors, xyz_rgb, tiff_bps and user_temperature are read
 * on the way, so they must be set before the lookup. gamma_curve stands apart and fills either the
 * curve parameters or the 16-bit curve.
 */
#include "raw/raw_colour.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "raw/libraw_compat.h"

#include "raw/raw_state.h"

namespace vzraw {

namespace {

// Camera-to-RGB matrices of cameras that predate published matrices.
const float kSimpleTable[4][12] = {
    {1.4032f, -0.2231f, -0.1016f, -0.5263f, 1.4816f, 0.017f, -0.0112f, 0.0183f, 0.9113f, 0, 0, 0},
    {2.25f, 0.75f, -1.75f, -0.25f, -0.25f, 0.75f, 0.75f, -0.25f, -0.25f, -1.75f, 0.75f, 2.25f},
    {1.893f, -0.418f, -0.476f, -0.495f, 1.773f, -0.278f, -1.017f, -0.655f, 2.672f, 0, 0, 0},
    {-1.93628f, 1.800443f, -1.448486f, 2.584324f, 1.405365f, -0.524955f, -0.28909f, 0.40868f, -1.204965f,
     1.082304f, 2.941367f, -1.818705f},
};

// The installed LibRaw's black level, white level and camera-from-XYZ
// matrix for a camera, asked by maker and model at run time; false when it
// knows neither the maker nor the camera.
bool libraw_camera_colour(const char *make, const char *model, uint16_t *black, uint16_t *white,
                          double cam_xyz[4][3]) {
    if (!make || !model || !*make) return false;
    unsigned maker = LIBRAW_CAMERAMAKER_TheLastOne;
    for (unsigned i = 0; i < LIBRAW_CAMERAMAKER_TheLastOne && maker == LIBRAW_CAMERAMAKER_TheLastOne; i++) {
        const char *name = LibRaw::cameramakeridx2maker(i);
        if (name && *name && !strcasecmp(name, make)) maker = i;
    }
    if (maker == LIBRAW_CAMERAMAKER_TheLastOne) return false;
    try {
        std::unique_ptr<LibRaw> lr(new LibRaw(LIBRAW_OPTIONS_NO_DATAERR_CALLBACK));
        libraw_colordata_t &c = lr->imgdata.color;
        lr->imgdata.idata.colors = 3;
        // Cleared first, so that a value found after the call can only have come from LibRaw's
        // table.
        c.black = 0;
        c.maximum = 0;
        std::memset(c.cam_xyz, 0, sizeof c.cam_xyz);
        // Only the table's values, no conversion of LibRaw's own state.
        lr->adobe_coeff(maker, model, 1);
        if (c.cam_xyz[0][0] == 0 && !c.black && !c.maximum) return false;
        *black = static_cast<uint16_t>(c.black);
        *white = static_cast<uint16_t>(c.maximum);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 3; j++) cam_xyz[i][j] = c.cam_xyz[i][j];
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void adobe_coeff(const char *make, const char *model) {
    RawState &s = state;
    char name[130];
    std::snprintf(name, sizeof name, "%s %s", make ? make : "", model ? model : "");
    // The first matching prefix ends the search, so a longer prefix must stand before a shorter
    // one that it begins with.
    for (size_t i = 0; i < kColourTableSize; i++) {
        const ColourRow &row = kColourTable[i];
        if (std::strncmp(name, row.prefix, std::strlen(row.prefix)) != 0) continue;
        uint16_t black = row.black, white = row.white;
        double cam_xyz[4][3] = {};
        // Twelve integers fill four rows of three: trans[7] = 7500 becomes cam_xyz[2][1] = 0.75.
        bool matrix = row.trans[0] != 0;
        if (matrix)
            for (int j = 0; j < 12; j++) cam_xyz[j / 3][j % 3] = row.trans[j] / 10000.0;
        // A row without values of our own takes those of the installed
        // LibRaw, which publishes its table through adobe_coeff.
        if (!black && !white && !matrix) {
            const char *rest = model ? model : "";
            if (libraw_camera_colour(make, rest, &black, &white, cam_xyz)) matrix = cam_xyz[0][0] != 0;
        }
        // Zero means that nothing is known, so the level already in the state stays.
        if (black) s.black = black;
        if (white) s.maximum = white;
        // 12-bit data of these cameras keep a 14-bit white level in the
        // table; let the bit depth decide it.
        if (std::strncmp(name, "Sony ILCE", 9) == 0 && s.tiff_bps <= 15 &&
            s.maximum > (1u << s.tiff_bps) - 1u)
            s.maximum = 0;
        if (matrix) {
            s.raw_color = 0;
            cam_xyz_coeff(s.rgb_cam, cam_xyz);
        }
        break;
    }
    // Applied after the loop, so it also scales a black level that no row has touched: 128 becomes
    // 512.
    if (s.is_sony_uncompressed) s.black *= 4;
}

void simple_coeff(int index) {
    RawState &s = state;
    if (index < 0 || index > 3) return;
    const int colors = s.colors < 1 ? 1 : s.colors > 4 ? 4 : s.colors;
    s.raw_color = 0;
    // The table rows are packed by the colour count: row 1, column 2 is entry 5 with three colours
    // and entry 6 with four.
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < colors; c++) s.rgb_cam[i][c] = kSimpleTable[index][i * colors + c];
}

// With A as the `size` input rows, inverts the 3x3 product of A transposed and A by Gauss-Jordan
// elimination beside an identity matrix, then multiplies A by that inverse. The result is the
// transpose of the pseudoinverse, so the caller reads it with swapped indices. The columns of A
// must be independent; the pivots are then positive and no row exchange is needed.
void pseudoinverse(double (*in)[3], double (*out)[3], int size) {
    double work[3][6];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 6; j++) work[i][j] = j == i + 3;
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < size; k++) work[i][j] += in[k][i] * in[k][j];
    }
    for (int i = 0; i < 3; i++) {
        double num = work[i][i];
        for (int j = 0; j < 6; j++) work[i][j] /= num;
        for (int k = 0; k < 3; k++) {
            if (k == i) continue;
            num = work[k][i];
            for (int j = 0; j < 6; j++) work[k][j] -= work[i][j] * num;
        }
    }
    // Input rows are still read while output rows are written, so the two arrays must not overlap.
    for (int i = 0; i < size; i++)
        for (int j = 0; j < 3; j++) {
            out[i][j] = 0;
            for (int k = 0; k < 3; k++) out[i][j] += work[j][k + 3] * in[i][k];
        }
}

void cam_xyz_coeff(float rgb_cam[3][4], double cam_xyz[4][3]) {
    RawState &s = state;
    const int colors = s.colors < 1 ? 1 : s.colors > 4 ? 4 : s.colors;
    s.has_camera_cm = 1;
    double cam_rgb[4][3], inverse[4][3];
    for (int i = 0; i < colors; i++) {
        for (int j = 0; j < 3; j++) {
            cam_rgb[i][j] = 0;
            for (int k = 0; k < 3; k++) cam_rgb[i][j] += cam_xyz[i][k] * s.xyz_rgb[k][j];
        }
        // The row sum is the channel's response to RGB white. Dividing by it makes white come out
        // as 1, and its reciprocal becomes the multiplier: a sum of 0.5 gives 2.
        const double num = cam_rgb[i][0] + cam_rgb[i][1] + cam_rgb[i][2];
        // A row that sums to zero cannot be normalised; it stays as it is.
        if (num == 0) continue;
        for (int j = 0; j < 3; j++) cam_rgb[i][j] /= num;
        s.pre_mul[i] = static_cast<float>(1 / num);
    }
    pseudoinverse(cam_rgb, inverse, colors);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < colors; j++) rgb_cam[i][j] = static_cast<float>(inverse[j][i]);

    // Multiplies the white point of the chosen temperature by the camera matrix and balances
    // channels 0 and 2 against channel 1. Responses of 1.0 in channel 1 and 0.5 in channel 0 give
    // user_mul[0] = 2.
    if (s.user_temperature >= 1 && s.user_temperature <= 50000) {
        float xyz[3] = {0, 0, 0};
        dclib_kelvin2XYZ(s.user_temperature, xyz);
        const float a = static_cast<float>(cam_xyz[1][0] * xyz[0] + cam_xyz[1][1] * xyz[1] + cam_xyz[1][2] * xyz[2]);
        const float b = static_cast<float>(cam_xyz[0][0] * xyz[0] + cam_xyz[0][1] * xyz[1] + cam_xyz[0][2] * xyz[2]);
        const float c = static_cast<float>(cam_xyz[2][0] * xyz[0] + cam_xyz[2][1] * xyz[1] + cam_xyz[2][2] * xyz[2]);
        if (a > 0) {
            if (b > 0) s.user_mul[0] = a / b;
            if (c > 0) s.user_mul[1] = a / c;
        }
    }
}

void gamma_curve(double pwr, double ts, int mode, int imax) {
    RawState &s = state;
    double g[6], bnd[2] = {0, 0};
    g[0] = pwr;
    g[1] = ts;
    g[2] = g[3] = g[4] = 0;
    bnd[g[1] >= 1] = 1;
    if (g[1] && (g[1] - 1) * (g[0] - 1) <= 0) {
        // Bisects for the output level at which the linear toe meets the power curve. The
        // comparison yields 0 or 1 and so picks the bound to move; a slope below 1 starts with the
        // bounds swapped. A slope of 0 skips this and leaves a pure power.
        for (int i = 0; i < 48; i++) {
            g[2] = (bnd[0] + bnd[1]) / 2;
            if (g[0])
                bnd[(std::pow(g[2] / g[1], -g[0]) - 1) / g[0] - 1 / g[2] > -1] = g[2];
            else
                bnd[g[2] / std::exp(1 - 1 / g[2]) < g[1]] = g[2];
        }
        g[3] = g[2] / g[1];
        if (g[0]) g[4] = g[2] * (1 / g[0] - 1);
    }
    // The reciprocal of the area under the finished curve, less 1.
    if (g[0])
        g[5] = 1 / (g[1] * g[3] * g[3] / 2 - g[4] * (1 - g[3]) +
                    (1 - std::pow(g[3], 1 + g[0])) * (1 + g[4]) / (1 + g[0])) -
               1;
    else
        g[5] = 1 / (g[1] * g[3] * g[3] / 2 + 1 - g[2] - g[3] - g[2] * g[3] * (std::log(g[3]) - 1)) - 1;
    if (mode == 0) {
        std::memcpy(s.gamm, g, sizeof g);
        return;
    }
    for (int i = 0; i < 0x10000; i++) {
        s.curve[i] = 0xFFFF;
        const double r = static_cast<double>(i) / imax;
        // Past the range, and for a range of 0, the curve stays at the top.
        if (!(r < 1)) continue;
        double v;
        if (mode == 1)
            v = r < g[2] ? r / g[1] : (g[0] ? std::pow((r + g[4]) / (1 + g[4]), 1 / g[0]) : std::exp((r - 1) / g[2]));
        else
            v = r < g[3] ? r * g[1] : (g[0] ? std::pow(r, g[0]) * (1 + g[4]) - g[4] : std::log(r) * g[2] + 1);
        // With power 0.5, no toe, mode 2 and imax 40000, entry 10000 has r = 0.25 and v = 0.5,
        // which is stored as 32768.
        v *= 0x10000;
        // Values outside the 16-bit range (a toe slope below 1) are held at
        // its ends instead of wrapping.
        if (!(v > 0)) v = 0;
        if (v > 0xFFFF) v = 0xFFFF;
        s.curve[i] = static_cast<uint16_t>(v);
    }
}

// Takes x from a cubic in 1/T and y from a quadratic in x, then scales to Y = 1. 10000 K gives x
// near 0.279 and y near 0.292, hence X near 0.955 and Z near 1.470. A temperature that is not
// positive leaves xyz untouched.
void dclib_kelvin2XYZ(int kelvin, float xyz[3]) {
    if (kelvin <= 0 || !xyz) return;
    const float t = static_cast<float>(kelvin);
    const float t2 = t * t;
    const float t3 = t2 * t;
    double xd;
    if (t > 7000)
        xd = -2006400000.0 / t3 + 1901800.0 / t2 + 247.48 / t + 0.23704;
    else
        xd = -4607000000.0 / t3 + 2967800.0 / t2 + 99.11 / t + 0.244063;
    const float x = static_cast<float>(xd);
    const float y = static_cast<float>(-3.0 * x * x + 2.87 * x - 0.275);
    if (y != 0) {
        xyz[0] = x / y;
        xyz[1] = 1;
        xyz[2] = (1 - x - y) / y;
    }
}

} // namespace vzraw
