// Bilateral-filter fusion of 8-bit RGB exposures: every source is split by
// the fast-kernel bilateral filter into a smooth base and two detail layers,
// every source gets a well-exposedness weight per pixel that the same filter
// smooths into one weight map per level, and the result is the per-level
// weighted sum with small details amplified and the saturation scaled
// through HSL. The "realistic" mode (exactly two sources: source 0 the
// brighter, source 1 the darker) adds a bright-area mask that steers the
// filter's kernels, and rules that move weight between the two in bright and
// dark areas. Results repeat from run to run: the kernel jitter is seeded
// with 0 at the start of every fusion.
#pragma once
#include <cstdint>

#include "base/base.h"

// Settings record: [0] strength, [1] sharpness, [2] saturation,
// [3] start radius (printed only), [4] mult (filter step base factor),
// [5] spatial sigma, [6] range sigma, [7] realistic flag, [8] bright setting.
constexpr int REALISTIC_PARAM_COUNT = 9;

// Statuses besides the success value 2n.
constexpr int BFUSION_ERR_ARGUMENT = -2;    // null images, sizes, output row length or depth
constexpr int BFUSION_ERR_MEMORY = -4;      // an allocation failed
constexpr int BFUSION_ERR_DEPTH = -5;       // input or weight bits other than 8, samples other than 3
constexpr int BFUSION_ERR_CANCELLED = -6;   // the progress callback asked to stop
constexpr int BFUSION_ERR_COUNT = -1001;    // realistic mode with other than two sources

// Writes the defaults 15, 2, 0, 3, 5, 0.2, 0.2, 1, 10.
void init_realistic_param(float *settings);

// Realistic fusion of two width x height sources (source 0 the brighter)
// into out: rows rowOut samples apart, 8- or 16-bit samples (bitsOut), the
// channels reversed when rgb2bgr is set. The eight ints after the worker
// count are not read. Sets settings[7] to 1. Returns 4, or a status.
int bm_combi_realistic(float *settings, int width, int height, int rowOut, int rgb2bgr, int spp, int workers, int,
                       int, int, int, int, int, int, int, int bitsIn, int bitsOut, int bitsPoids,
                       const uint8_t *src0, const uint8_t *src1, void *out, progressCb callback);

// The same for a part of a larger image (refWidth x refHeight), whose size
// sets the filters' step.
int bm_combi_realistic_loupe(float *settings, int width, int height, int refWidth, int refHeight, int rowOut,
                             int workers, int, int, int, int, int, int, int, int, int rgb2bgr, int spp, int bitsIn,
                             int bitsOut, int bitsPoids, const uint8_t *src0, const uint8_t *src1, void *out,
                             progressCb callback);

// The fusion of n sources. Realistic mode (settings[7] nonzero) needs n = 2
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

// ---- Pieces of the fusion, exposed for their own tests ----

// The filter step base: max(mult * 0.1767767 * sqrt((refWidth + refHeight) / 2), 1).
float bilateral_step_base(float mult, int refWidth, int refHeight);
// The bright threshold of the realistic mode, 0 .. 216.
int bilateral_bright_threshold(float brightSetting);
// Raw bright-mask value of a pixel from R + G + B of source 0 and source 1,
// with bv = 600 for 8-bit samples.
int bilateral_bright_mask_value(int sum0, int sum1, int bv);
// Raw well-exposedness weights of one pixel of n sources (3 samples each):
// normalised to sum 1 (equal weights when they add up to 0), each within
// [0, 1]; in realistic mode a bright source 0 hands weight to source 1.
void bilateral_raw_weights(int n, const uint8_t *const *pixels, const float *wellExposed, int realistic,
                           float *weights);
// The realistic rules of one level: a the brightness of source 0 at the
// level's scale, l1 that of its own pixel, l2 that of source 1 at the
// level's scale, t the bright threshold. Adjusts the two weights in place.
void bilateral_level_weights(float *weights, int a, int l1, int l2, int t);
