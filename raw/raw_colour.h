// Colour knowledge of the identifier: the camera colour table, the fixed
// matrices of a few old cameras, the camera-matrix conversion, the module's
// gamma curve and the daylight-locus white point of a colour temperature.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vzraw {

struct ColourRow {
    const char *prefix;
    uint16_t black;
    uint16_t white;
    int16_t trans[12]; // camera from XYZ, 1/10000; trans[0] == 0: no matrix
};
extern const ColourRow kColourTable[];
extern const size_t kColourTableSize;

void adobe_coeff(const char *make, const char *model);
void simple_coeff(int index);
void cam_xyz_coeff(float rgb_cam[3][4], double cam_xyz[4][3]);
void pseudoinverse(double (*in)[3], double (*out)[3], int size);
void gamma_curve(double pwr, double ts, int mode, int imax);
void dclib_kelvin2XYZ(int kelvin, float xyz[3]);

} // namespace vzraw
