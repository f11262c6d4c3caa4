// Bilateral-filter fusion of 8-bit RGB exposures: every source is split by
// the fast-kernel bilateral filter into a smooth base and two detail layers,
// every source gets a well-exposedness weight per pixel that the same filter
// smooths into one weight map per level, and the result is the per-level
// weighted sum with small details amplified and the saturation scaled
// through HSL. The "realistic" mode (exactly two sources: source 0 the
// brighter, source 1 the darker) adds a bright-area mask that steers the
// filter's kernels, and rules that move weight between the two in bright and
// dark areas. Results repeat from run to run: the kernel jitter is seeded
// with 0 at the start of every fusion. The entry points are declared in
// fusion/fusion_library.h; this header holds the pieces of the fusion.
#pragma once
#include <cstdint>

#include "base/base.h"
#include "fusion/fusion_library.h"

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
