// Flash blend: keeps the lightness of a result and takes the colour of the
// flash exposure (in Oklab), then lays the flash over it in overlay mode.
#pragma once
#include <cstdint>

#include "base/base.h"

// Blends result with flash into out. Setting 53 of a record is the flash
// strength (percent), 54 the flash boost (its fractional part is the overlay
// weight). Returns height when it blended, 1 when no record asks for a flash
// blend (out untouched), -4 out of memory, -2 for images that are not
// 3-sample 8/16-bit images (out untouched).
int blendPhotosLumaChroma(int workers, const tmParam *records, const void *result, const void *flash,
                          const uint8_t *recordMap, void *out, dimParam dim);

// Per-chunk record of the row division, led by its chunk header.
struct flashBlendBand {
    workRange range;
    int width, height, spp, bitsIn, bitsOut, rowIn, rowOut, bgr;
    const float *strength;
    const float *overlay;
    const float *decodeFlash;
    const float *decodeResult;
    const int *encode;
    int variants;
    const uint8_t *recordMap;
    const void *result;
    const void *flash;
    void *out;
};
void *blendPhotosLumaChroma_tile_threaded(void *band);
int blendPhotosLumaChroma_tile(const flashBlendBand *band, int firstRow, int endRow);

// Oklab and colour helpers.
void rgb_to_oklab(const float *rgb, float *lab);
void oklab_to_rgb(const float *lab, float *rgb);
void adaptive_chroma_luminance2(float *lab);
void apply_matrix(const double *m, const float *in, float *out);
void xyz_d65_to_xyz_d50(const float *in, float *out);
void xyz_d50_to_xyz_d65(const float *in, float *out);
void rgb_to_oklab_adobe(const float *rgb, float *lab);
void oklab_to_rgb_adobe(const float *lab, float *rgb);
void compress_oklab_chroma(float *lab, float f);
void adjust_luminance_contrast(float *L);
void preserve_edge_contrast(float *target, const float *other);
void blend_edge_chroma(float *target, const float *other, double w);

extern const double bradford_d65_to_d50[9];
extern const double bradford_d50_to_d65[9];
