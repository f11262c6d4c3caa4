// Local-statistics fusion: the second stage of the interior fusion style.
// It mixes a pyramid-fused image with one graded source again, with weights
// that follow the local luminance, by four luminance bands whose blended
// Laplacian pyramids (band layers) are interpolated per pixel and level.
//
// Scales: an 8-bit sample v travels as v x 128 in 16-bit pyramids; a weight
// of 32767 stands for 1. Pyramids hold their levels back to back in
// pyram_len2(w, h) pixel slots, level k + 1 being ceil(w/2) x ceil(h/2) of
// level k.
#pragma once
#include <cstdint>

#include "base/base.h"

// Luminance spacing of the bands (40 until the fusion driver sets 85 for the
// interior style). Three times it, compared with 255, chooses between band
// interpolation and the windowed level processing.
extern int InterpolationInterval;

// The local step. count images (2) of the descriptor's size, 8-bit and rows
// packed, lie back to back in `images`, which may be darkened or brightened
// in place. masks (count - 1 packed bit planes) are read when
// settings[fusion_setting::maskWeights] is 1. outPyramid: optional
// pyram_len2(w, h) x spp 16-bit buffer (zero filled by the caller). work /
// workSize: optional work area in bytes.
// out holds count x pyram_len2(w, h) x spp bytes and the output image (h
// rows of dim.rowOut samples at dim.bitsOut bits). Returns h, 1 when no band
// is usable (out then starts with the first image), -4 out of memory, -1 for
// arguments it cannot work with.
int bm_fusion_local(int count, progressCb callback, float *settings, int wrap, uint8_t *images, const void *unused,
                    dimParam dim, optimParam opt, const uint8_t *masks, int16_t *outPyramid, int64_t workSize,
                    void *work, void *out);

// Places four bands of luminance B + k x InterpolationInterval and measures
// each band's mean weight of the two images over levels 0 .. n-1. scratch
// holds 2 x w x h x spp bytes. A band with fewer than two pixels at
// markLevel, or contributing at no level above 0, is absent (means -1).
// Returns the number of present bands, -4 out of memory.
int fusion_stats(int n, int w, int h, int spp, uint8_t *scratch, const uint16_t *weights, const uint8_t *pyramids,
                 int markLevel, int lum[4], int16_t mean2[4], int16_t mean1[4], int64_t offsets[4]);

// Blends the two full-size images with one band's mean weights (pixels far
// from the band keep their own weights) and turns the blend into a Laplacian
// pyramid of n band-pass levels and a residual in `layer`. Returns n.
int fusion_precalculate(int n, const float *settings, int wrap, const uint16_t *weights, const uint8_t *images, int lum,
                        dimParam dim, int mean2, int mean1, int16_t *layer);

// Thread record of one band layer.
struct precalcRecord {
    dimParam dim;
    int levels;
    const float *settings;
    int wrap;
    const uint16_t *weights;
    const uint8_t *images;
    int lum;
    int mean2;
    int mean1;
    int16_t *layer;
    int result;
    int workers = 1;  // threads the band's level-0 blend may use
};
void fusion_precalculate_threaded(precalcRecord *record);

namespace fusion_detail {
// fusion_stats reading the levels where they lie in the pyramids instead of
// copying them to a scratch area, with the histograms and the band sums on
// `workers` threads: the same results.
int fusion_stats(int n, int w, int h, int spp, const uint16_t *weights, const uint8_t *pyramids, int markLevel,
                 int lum[4], int16_t mean2[4], int16_t mean1[4], int64_t offsets[4], int workers);

// fusion_precalculate with the level-0 blend (each value on its own) on
// `workers` threads: the same layer.
int fusion_precalculate(int n, const float *settings, int wrap, const uint16_t *weights, const uint8_t *images,
                        int lum, dimParam dim, int mean2, int mean1, int16_t *layer, int workers);
}  // namespace fusion_detail

// Builds output level `outLevel` (w x h) by interpolating per pixel between
// the band layers whose luminances bracket the steering image's luma
// (settings[fusion_setting::steeringImage]). levelOffset: element offset of
// the level inside a layer. scratch: the level of both images back to back.
// Runs on row bands when the worker count allows at least 100 rows per
// thread.
int fusion_process_sampled_level(int w, int h, int unused, const float *settings, int64_t levelOffset,
                                 const uint8_t *scratch, dimParam dim, optimParam opt, const int lum[4],
                                 const int64_t offsets[4], const int16_t *layers, int16_t *outLevel);
// Serial body for rows first <= y < end.
int fusion_process_sampled_level_orig(int w, int h, int first, int end, int unused, const float *settings, dimParam dim,
                                      int64_t levelOffset, const uint8_t *scratch, const int lum[4],
                                      const int64_t offsets[4], const int16_t *layers, int16_t *outLevel);

// Thread record of the band interpolation of one level.
struct sampledRecord {
    dimParam dim;
    int w;
    int h;
    const float *settings;
    int64_t levelOffset;
    const uint8_t *scratch;
    const int *lum;
    const int64_t *offsets;
    const int16_t *layers;
    int16_t *outLevel;
    int thread;
    int threads;
    int result;
};
void fusion_process_sampled_threaded(sampledRecord *record);

// Rebuilds one output level (already holding the plain weighted fusion)
// pixel by pixel: pixels inside the band range take the band interpolation,
// the others a coefficient from a small full-resolution window in which
// dissimilar neighbours keep their own weights. levelPixelOffset: the
// level's pixel offset inside a pyramid. Returns h, 0 for an empty level,
// -4 out of memory.
int fusion_process_level(int count, int w, int h, int l, int lastLevel, const float *settings, dimParam dim, int wrap,
                         int64_t levelPixelOffset, const uint16_t *weights, const uint8_t *images,
                         const uint8_t *scratch, int minLevel, const int lum[4], const int64_t offsets[4],
                         const int16_t *layers, int16_t *outLevel);
