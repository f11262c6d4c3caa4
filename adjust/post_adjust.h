// Row-band bodies and curve helpers of the last adjustments of every result
// (unsharp mask of the lightness, a saturation change by hue, and a
// contrast curve applied through a table).
#pragma once
#include <cstdint>

#include "adjust/adjust_library.h"

int get_hsl_orig(int width, int rows, int spp, int bgrFlag, int rowStride, int bps, const void *image, uint8_t *hsl);

int post_adj_orig(int width, int rows, int firstRow, int endRow, int spp, int bgrFlag, int rowStride, int bps,
                  const uint16_t *table, const float *hueTable, const float *sharpen, uint8_t *hsl, void *image);

void monotone_cubic_spline(const float *x, const float *y, float *m, int n);
float cubic_interpolate(float t, const float *x, const float *y, const float *m, int n);
float lerp(float a, float b, float t);

// Band records and thread bodies of get_hsl and post_adj.
struct getHslBand {
    int width, rows, spp, bgrFlag, rowStride, bps;
    const void *image;
    uint8_t *hsl;
    int band, workers;
    int result;
};
void get_hsl_threaded(getHslBand *band);

struct postAdjBand {
    int width, rows, firstRow, endRow, spp, bgrFlag, rowStride, bps;
    const uint16_t *table;
    const float *hueTable;
    const float *sharpen;
    uint8_t *hsl;
    void *image;
    int band, workers;
    int result;
};
void post_adj_threaded(postAdjBand *band);
