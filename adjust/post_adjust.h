// Last adjustments of every result: unsharp mask of the lightness, a
// saturation change by hue, and a contrast curve applied through a table.
// Also the preview helpers of the same family.
#pragma once
#include <cstdint>

// HSL bytes (hue, saturation, lightness; 3 per pixel, rows of width x 3) of an
// interleaved 8/16-bit image. rowStride counts samples.
int get_hsl(int workers, int width, int height, int spp, int bgrFlag, int rowStride, int bps, const void *image,
            uint8_t *hsl);
int get_hsl_orig(int width, int rows, int spp, int bgrFlag, int rowStride, int bps, const void *image, uint8_t *hsl);

// sharpen: amount, radius, threshold. table: 65536 16-bit entries.
// hueTable: 360 relative saturation changes, one per degree.
int post_adj(int workers, int width, int height, int spp, int bgrFlag, int rowStride, int bps, const uint16_t *table,
             const float *hueTable, const float *sharpen, uint8_t *hsl, void *image);
int post_adj_orig(int width, int rows, int firstRow, int endRow, int spp, int bgrFlag, int rowStride, int bps,
                  const uint16_t *table, const float *hueTable, const float *sharpen, uint8_t *hsl, void *image);

// contrast: highlights, lights, shadows, darks (0..1). Entries 0..65535.
int get_contrast_lut(const float *contrast, int32_t *table);
void monotone_cubic_spline(const float *x, const float *y, float *m, int n);
float cubic_interpolate(float t, const float *x, const float *y, const float *m, int n);
float lerp(float a, float b, float t);

// Preview helpers (8-bit images, rowStride in bytes).
int histo4preview(int width, int height, int spp, int bgrFlag, int rowStride, const uint8_t *image, int32_t *histo);
int markShadowsAndHighlightsClipping(int width, int height, int spp, int rowStride, int bgrFlag, int shadowLevel,
                                     int highlightLevel, int channel, const uint8_t *image, uint8_t *overlay);
int brush_selection_preview(int bitMask, int imageIndex, int width, int height, int srcRowStride, int dstRowStride,
                            int spp, const uint8_t *bracket, const uint8_t *mask, uint8_t *dst);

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
