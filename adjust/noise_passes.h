// One noise-reduction and sharpening pass over one pyramid level of a tile.
//
// The smoothing step averages every pixel of a region with the neighbours
// of its 5 x 5 window that lie within its noise threshold in Y, B-Y, R-Y;
// the threshold shrinks towards white. The sharpening step then boosts the
// luma and chroma difference to the neighbours that differ by about that
// threshold, in proportion to how strongly the pixel was smoothed. The
// thresholds and amounts come from the settings block of noise_profile.h.
//
// Level data: w x h pixels of three floats (R, G, B, 0..255 scale), rows
// back to back. region = {left, right, top, bottom}, right and bottom
// exclusive; two pixels of level data must lie around it. Per-pixel data:
// three floats a pixel (smoothing share, similarity floor, noise threshold).
#pragma once

constexpr float lumR = 0.299f;
constexpr float lumG = 0.587f;
constexpr float lumB = 0.114f;
constexpr float invLumG = 1.7035775f;

// R = Y + Cr, B = Y + Cb, G from Y and the new R and B.
void YCbCrToRGB(float *r, float *g, float *b, float y, float cb, float cr);

// Whole pass: guide (Y, B-Y, R-Y of the level) and smoothed copy are
// filled, then smoothing and sharpening run over the region, on `threads`
// row bands when threads >= 2 (at most 32). The region is limited to the
// pixels that have two pixels of level data around them. On return the
// level holds the processed values inside the region. Returns the
// sharpening step's result.
int noiseReduce_set(int level, int width, int height, int region[4], int channels, int threads,
                    float *pixelData, float *smoothedCopy, float *guide, float *levelData);

// Smoothing step over the region into smoothedCopy and pixelData. Returns
// the row after the last processed row (the region's top when it is empty).
int noiseReduce_orig(int level, int width, int region[4], int channels, const float *levelData,
                     const float *guide, float *pixelData, float *smoothedCopy);

// Sharpening step over the region from smoothedCopy into levelData.
// Returns as noiseReduce_orig.
int sharpen_orig(int level, int width, int region[4], int channels, const float *smoothedCopy,
                 const float *pixelData, float *levelData);

// Record of one row band of a threaded pass.
struct nrBandRecord {
    int width;
    int height;
    int channels;
    int region[4];
    int level;
    float *levelData;
    float *guide;
    float *pixelData;
    float *smoothedCopy;
    int band;
    int bands;
    int result;
};
// Thread bodies: run the step on the record's band of the region.
void nr_threaded(nrBandRecord *record);
void sharpen_threaded(nrBandRecord *record);
