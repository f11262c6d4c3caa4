// Merge of a bracket of 8- or 16-bit sources into one HDR image in planar
// RGBE rows, with its luminance statistics, and the response-curve helpers.
#pragma once
#include "base/base.h"

// lumStats: luminance statistics of an HDR image, an array of floats in one
// of two forms. Linear form (this merge, the OpenEXR and float TIFF readers):
// [0] minimum, [1] maximum and [2] mean luminance, each times 256. Log form
// (the log-luminance analysis): [0] minimum, [1] maximum and [2] mean of the
// natural log of luminance, [3] its 50 %, [4] 99.5 % and [5] 33.3 % points.
constexpr int LUMSTATS_LINEAR_FLOATS = 3;
constexpr int LUMSTATS_LOG_FLOATS = 6;

// gammaFlag of bm_hdr_merge: the curve argument already holds the response.
constexpr int kGivenResponse = 2;

// Merges count sources (packed rows of width * spp samples, image after
// image; bps 8 or 16) into planar RGBE rows (height * 4 * width bytes).
// mode 2 is strip mode: pixels exposed usefully by no source keep their
// markers (all four bytes 0: black; all four 255: saturated); any other mode
// replaces them by grey at the minimum or maximum luminance. evSpacing above
// -0.5 estimates the exposures from the pixels (spacing as for guess_ev, 0 =
// from medians) into ev; -0.5 or below uses ev as given. gammaFlag 1 takes
// the response gamma from curve[0], kGivenResponse uses curve (2^bps floats)
// as the response as it stands, any other value a gamma of 2.2; curve
// receives the response curve. stats receives the linear lumStats. The rows are
// divided among all the machine's cores. Returns height, 0 for height 0, -4
// when a work array cannot be allocated, -5 for a depth other than 8 or 16 or
// fewer than one sample per pixel.
int bm_hdr_merge(progressCb callback, int mode, int count, int width, int height, int spp, float evSpacing, int bps,
                 int gammaFlag, float *curve, float *ev, const void *stack, float *stats, unsigned char *out);

// The same merge on nbThreads workers (at least 1); every worker count gives
// the same bytes.
int bm_hdr_merge_threads(int nbThreads, progressCb callback, int mode, int count, int width, int height, int spp,
                         float evSpacing, int bps, int gammaFlag, float *curve, float *ev, const void *stack,
                         float *stats, unsigned char *out);

// Gamma of the first TRC tag of an ICC profile. Returns minus the declared
// size when it differs from length (gamma untouched), 0 for a profile of 12
// bytes or less (gamma 2.2), otherwise a positive value with *gamma set (2.2
// unless the tag is a one-entry curve).
int trc_from_profile(const unsigned char *profile, int length, float *gamma);

// table[v] = v^(exponentThousandths / 1000) * scale for v = 1..255,
// table[0] = table[1]. Returns 256.
int gen_courbe(int exponentThousandths, float *table, float scale);

// Mean of samples 0..2 over a sparse grid (about 50 x 50) of an 8- or 16-bit
// image (16-bit: high bytes). 0 when nothing was sampled or for other depths.
int moy_image(int width, int height, int rowSamples, int spp, int bps, const void *image);

// Index of the image at position count / 2 when the values are ranked
// downwards, each pick the largest value strictly between 0 and the previous
// pick (the first below 255).
int mid_im(int count, const int *values);

// Estimates a camera response exponent from the bracket and writes the
// points it supports into curve (256 floats; [0] = 200^exponent, [1] = 1,
// [2] = the number of supporting pairs). Returns the exponent times 1000, or
// -1 with fewer than two usable grid positions.
int calc_courbe(int count, int width, int height, int bps, int spp, const float *ev, const void *stack, float *curve);
