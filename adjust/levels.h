// Levels, exposure and raw enhancement of interleaved 8- or 16-bit RGB
// images (3 samples per pixel), and the RGB <-> CIE L*a*b* conversions
// (Adobe RGB (1998) primaries, D65 white) they share with exposure fusion.
//
// Channel-order flags: 0 means red first (red at index 0, blue at 2), any
// other value blue first. Row strides count samples.
#pragma once
#include <cstdint>

#include "adjust/adjust.h"

#include "base/base.h"

// HSL of rgb / max (hue as a fraction of a turn).
void rgb2hsl(int max, const float rgb[3], float hsl[3]);
// Back from HSL to RGB scaled by max.
void hsl2rgb(int max, const float hsl[3], float rgb[3]);

// Levels adjustment (input gamma, black and white points in percent of full
// scale, output gamma, saturation in percent) from src into dst (may be the
// same buffer), on row bands of `workers` threads. Requires bpsIn >= bpsOut,
// each 8 or 16; spp is not read (pixels are 3 samples apart). Returns
// height, or -4 when the table cannot be allocated (nothing written).
int adjustImageLevels(int workers, int width, int height, int spp, int srcBgrFlag, int dstBgrFlag, float gammaIn,
                      float blackPercent, float whitePercent, float gammaOut, float saturationPercent, int srcRowStride,
                      int dstRowStride, int bpsIn, int bpsOut, const void *src, void *dst);

// Band record of the levels adjustment.
struct levelsBand {
    workRange range;
    int width;
    int srcBgrFlag;
    int dstBgrFlag;
    float saturationPercent;
    int srcRowStride;
    int dstRowStride;
    int bpsIn;
    int bpsOut;
    const float *table;
    const void *src;
    void *dst;
};
// Band body of adjustImageLevels; stops the program when the depths do not
// satisfy its requirements.
void *adjustImageLevels_tile_threaded(void *record);

// Band record of the exposure change.
struct exposureBand {
    workRange range;
    double factor;  // lightness multiplier
    int width;
    int bpsIn;
    int bpsOut;
    int spp;           // always 3
    int srcRowStride;  // samples
    int dstRowStride;  // samples
    int srcBgrFlag;
    int dstBgrFlag;
    const float *table;  // linear value of each input sample (256 or 65536 entries)
    const void *src;
    void *dst;
};
// Multiplies the CIE lightness of the band's rows by the record's factor
// (capped at 100), spilling channel overflow into the others.
void adjustImageExposure_tile(const exposureBand *band);
void *adjustImageExposure_tile_threaded(void *record);

// Band record of the raw enhancement.
struct enhanceRawBand {
    workRange range;
    int width;
    int rowStride;
    int bps;
    const float *identity;  // entry i = i, 2^bps entries
    const float *curve;     // 65536 lightness entries
    void *image;
};
void enhanceRawConvertedImage_tile(const enhanceRawBand *band);
void *enhanceRawConvertedImage_tile_threaded(void *record);
