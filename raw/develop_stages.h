// The raw module's own development stages: preparation of decoded sensor
// data (masked-pixel black levels, Phase One corrections, zero filling),
// white balance and scaling, demosaicing (bilinear, VNG, PPG, AHD, X-Trans),
// highlights, colour conversion, geometry and the output curve. They work in
// place on the image held in the module's state (`vzraw::state`); no run of
// the program calls them, pixel data are developed through LibRaw.
#pragma once
#include <cstdint>

#include "base/threading.h"
#include "raw/raw_state.h"

namespace vzraw {

// The 2-bit colour code of (row, col) in an 8-row by 2-column pattern.
inline int pattern_code(unsigned filters, int row, int col) {
    const unsigned r = static_cast<unsigned>(row), c = static_cast<unsigned>(col);
    return static_cast<int>(filters >> ((((r << 1) & 14) | (c & 1)) << 1) & 3);
}
inline int FC(int row, int col) {
    return pattern_code(state.filters, row, col);
}

inline uint16_t clip16(int v) {
    return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// Colour index of a pixel of the colour filter array (16 x 16 table, X-Trans
// or the 8 x 2 pattern).
int fcol(int row, int col);
// The sample of raw_image at (row, col), 0 outside the stored geometry.
uint16_t raw(unsigned row, unsigned col);

// Phase One corrections, copy of the visible area into `image`, black levels
// measured in the masked borders.
void crop_masked_pixels();
void phase_one_correct();
void phase_one_flat_field(int is_float, int nc);
void remove_zeroes();

// White balance and scaling, layout preparation, demosaicing.
void scale_colors();
void pre_interpolate();
void border_interpolate(int border);
void lin_interpolate();
void vng_interpolate();
// Worker counts are clamped to 1..32. With several workers every band first
// fills its greens, and only then do the bands interpolate red and blue
// (which read the greens of the rows next to them), each on its own rows.
void ppg_interpolate(int threads);
int ppg_orig(int start, int end);
// Record of one PPG band; `pass` 1 fills green, 2 red and blue, 0 both.
struct PpgWorker {
    workRange range;  // filled by DivideWork
    int band, count, result, pass;
};
void *ppg_threaded(void *worker);

// Homogeneity-directed demosaicing; AHD spreads its tiles over `workers`
// threads (1..32), with the same result for any count.
void cielab(const uint16_t rgb[3], int16_t lab[3]);
void ahd_interpolate(int workers = 1);
void xtrans_interpolate(int passes);

// Highlights, colour conversion, geometry, output curve.
void median_filter();
void blend_highlights();
void recover_highlights();
int highlight_recovery();
void convert_to_rgb(int threads);
int convert_orig(int first, int end);
struct ConvertWorker {
    workRange range;  // filled by DivideWork
    int band, count, result;
};
void *convert_threaded(void *worker);
void convert_to_rgb_with_histo();
void fuji_rotate();
void stretch();
int flip_index(int row, int col);
void srgb_curve(uint16_t *curve, int type);
int apply_srgb_curve(int type, int width, int height, int spp, int bits, int row_length, void *pixels);
int rgb_moy(int x, int y, int width, int height, const uint8_t *pixels, unsigned out[3]);
int rgb2xyz(int r, int g, int b, float out[3]);

// The CIELab companding table and the camera-to-XYZ matrix that cielab()
// fills when called without a pixel.
extern float cbrt[0x10000];
extern float xyz_cam[3][4];

}  // namespace vzraw
