// Flash blend: keeps the lightness of a result and takes the colour of the
// flash exposure (in Oklab), then lays the flash over it in overlay mode.
#pragma once
#include <cstdint>

#include "adjust/adjust_library.h"
#include "base/base.h"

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
