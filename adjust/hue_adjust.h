// Colour adjustments by hue band: the colour settings of a method record
// turned into per-hue tables, and their application (with the colour
// temperature) to a finished 8- or 16-bit image.
#pragma once
#include <cstdint>

#include "adjust/adjust_library.h"
#include "base/base.h"

int get_color_param(int method, const float *record, float *saturation, float *temperature, float *brightness,
                    float *sat, float *temp, float *bright);
int getColorAdjustmentCurve(const float *bandValues, int n, float *curve);
int getRGB_to_from_XYZ(int colourSpace, float *toXYZ, float *fromXYZ);
int rgb_color_adjust(int bandBrightness, int hueIndex, const float *brightnessCurves, const float *hueTables, int *r,
                     int *g, float low, float high, double power, float boost, float scale, int *b);
int rgb_temperature_adjust(int r, int g, int b, int bits, const float *linearTable, const void *encodeTable, float kx,
                           float kz, const float *toXYZ, const float *fromXYZ, int *ro, int *go, int *bo);
int adjust_colors_orig(int width, int rows, int samplesPerPixel, int channelOrder, int rowLength, int bits,
                       float clipScale, float clipBlack, int colourSpace, const float *linearTable,
                       const void *encodeTable, int tableSize, int extraRecords, const float *boost,
                       const float *brightness, const float *temperature, const float *hueTables, const int *bandFlags,
                       const float *brightnessCurves, const uint8_t *recordMap, void *image);

// Band record of one worker of bm_adjust_colors.
struct adjustColorsBand {
    int width, rows, spp, channelOrder, rowLength, bits;
    float clipScale, clipBlack;
    int colourSpace;
    const float *linearTable;
    const void *encodeTable;
    int tableSize, extraRecords;
    const float *boost, *brightness, *temperature, *hueTables;
    const int *bandFlags;
    const float *brightnessCurves;
    const uint8_t *recordMap;
    void *image;
    int result;
};
// Thread body: runs adjust_colors_orig on the band and stores its result.
void adjust_colors_threaded(adjustColorsBand *band);
