// Exposure fusion operations offered to other front ends that no run of
// the command-line program calls: the pyramid fusion without a cache and
// its memory estimate, the two-image combination (method code 13, which
// presets may name but the program never runs), and the bilateral-filter
// fusion of 8-bit RGB exposures with its one-pass colour smoothing.
//
// Buffers and records follow fusion/fusion.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/base.h"

// ---- Pyramid fusion ----

// bm_fusion5 without a cache buffer.
int bm_fusion(progressCb progressCallback, float *settings, const uint8_t *recordMap, int fileCount, int bitsWeights,
              int bitsPyramid, float unused, optimParam optim, dimParam dim, int isPano, void *unused2,
              void *imagesBuffer, const int *ghostIdx, const uint8_t *ghostPlanes, size_t spareBytes,
              void *resultImage);

// Bytes a fusion run allocates: mode 1 Natural, 2 Interior. Returns 1, or
// -1 for another mode (nothing stored).
int mem4fusion(int mode, int fileCount, int bitsWeights, int bitsPyramid, uint64_t *bytes, void *unused, dimParam dim);

// ---- Two-image combination ----

// Cross-fade of two sources (settings two_image_setting::firstImage and
// secondImage pick them) through a blurred mask of the darker one's
// brightness, then the colour adjustment.
// Returns h, -4 when the blur plane cannot be allocated.
int bm_combi_2images(int workers, float *settings, const uint8_t *recordMap, int n, const void *bracket, void *out,
                     dimParam dim);

// ---- Bilateral-filter fusion ----

// Settings record: the realistic_setting entries (strength, sharpness,
// saturation, start radius (printed only), mult (filter step base factor),
// spatial sigma, range sigma, realistic flag, bright setting).
constexpr int REALISTIC_PARAM_COUNT = 9;

// Statuses besides the success value 2n.
constexpr int BFUSION_ERR_ARGUMENT = -2;   // null images, sizes, output row length or depth
constexpr int BFUSION_ERR_MEMORY = -4;     // an allocation failed
constexpr int BFUSION_ERR_DEPTH = -5;      // input or weight bits other than 8, samples other than 3
constexpr int BFUSION_ERR_CANCELLED = -6;  // the progress callback asked to stop
constexpr int BFUSION_ERR_COUNT = -1001;   // realistic mode with other than two sources

// Writes the defaults 15, 2, 0, 3, 5, 0.2, 0.2, 1, 10.
void init_realistic_param(float *settings);

// Realistic fusion of two width x height sources (source 0 the brighter)
// into out: rows rowOut samples apart, 8- or 16-bit samples (bitsOut), the
// channels reversed when rgb2bgr is set. The eight ints after the worker
// count are not read. Sets the realistic flag to 1. Returns 4, or a status.
int bm_combi_realistic(float *settings, int width, int height, int rowOut, int rgb2bgr, int spp, int workers, int, int,
                       int, int, int, int, int, int, int bitsIn, int bitsOut, int bitsPoids, const uint8_t *src0,
                       const uint8_t *src1, void *out, progressCb callback);

// The same for a part of a larger image (refWidth x refHeight), whose size
// sets the filters' step.
int bm_combi_realistic_loupe(float *settings, int width, int height, int refWidth, int refHeight, int rowOut,
                             int workers, int, int, int, int, int, int, int, int, int rgb2bgr, int spp, int bitsIn,
                             int bitsOut, int bitsPoids, const uint8_t *src0, const uint8_t *src1, void *out,
                             progressCb callback);

// The fusion of n sources. Realistic mode (the realistic flag nonzero) needs n = 2
// with the sources in src0 and src1; otherwise src0 holds all n sources back
// to back. Diagnostics go to standard error. Returns 2n, or a status; on a
// failure or a cancel the output keeps whatever it held.
int bm_fusion2(const float *settings, int n, int width, int height, int refWidth, int refHeight, int workers,
               int rowOut, int rgb2bgr, int spp, int bitsIn, int bitsOut, int bitsPoids, const uint8_t *src0,
               const uint8_t *src1, void *out, progressCb callback);

// One range-weighted pass of the fast-kernel filter (step base 5, spatial
// sigma 0.8, range sigma 0.1) from src into dst. Returns 0, or the filter's
// negative status (-4 when the temporary image cannot be allocated).
int smooth_image_color(int workers, int width, int height, int, int spp, int bits, const void *src, void *dst);
