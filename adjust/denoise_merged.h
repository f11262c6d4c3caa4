// Noise reduction of the merged 32-bit image (planar RGBE rows: per row the
// red, green and blue mantissa planes, then the exponent plane; a value is
// mantissa * 2^(exponent - 136), exponent 0 meaning black).
//
// A chroma pass smooths the chromaticity of dark pixels and a luminance
// pass smooths log luminance, with thresholds taken from the image's own
// log statistics. Both decompose a float plane into five a-trous levels
// (taps 2^L apart) and soft-threshold the details. Black pixels take no
// part in the statistics and stay black.
#pragma once
#include <cstdint>

#include "adjust/adjust.h"

// Log statistics of the non-black pixels: stats[0] the median of
// log(R + G + B) a quarter of the way to its 1 % point, [1] that median
// half-way to its 99 % point, [2] the mean of the 1 % point and the median
// of log Y, [3] the median of log Y, [4] its 99 % point, [5] the luminance
// threshold scale (99 % point - median) * 2k * (range of log Y). flag,
// rowLength, samplesPerPixel and bits are not read. Returns 1, -3 (no
// spread), -4 (memory).
int hdr_stats(int flag, int width, int height, int rowLength, int samplesPerPixel, int bits, float k,
              const uint8_t *image, float stats[6]);

// Chroma pass: the chromaticities of every pixel are smoothed with the
// threshold factor g; pixels whose channel sum is below lo take them, and
// with blend set those below hi take part of them. work holds 5 width x
// height float planes; result receives the RGBE image (and serves as a
// float plane before). Returns height; 0 when bits is not 32 or the image
// is under 32 pixels a side (nothing written); -4.
int denoise_chroma(int blend, int width, int height, int rowLength, int samplesPerPixel, int bits, float g,
                   float lo, float hi, float *work, const uint8_t *image, uint8_t *result);

// Luminance pass: log Y smoothed with threshold scale `scale` where the
// local smooth is below y2 (adaptive: fading to 0.1 of it at y3 and to 0 at
// y4). Returns height; -2 when bits is not 32; 0 for an image under 32
// pixels a side (nothing written); -4.
int denoise_lumin(int adaptive, int width, int height, int rowLength, int samplesPerPixel, int bits, float y2,
                  float y3, float y4, float scale, float *work, const uint8_t *image, uint8_t *result);

// out[i] = in[i - r] + in[i + r] + 2 in[i] for i < n, the samples of in
// `step` apart, out contiguous; indices past either end reflect (i - r < 0
// reads r - i, i + r > n - 1 reads 2 (n - 1) - i - r). Needs n > r.
void smooth_line(float *out, const float *in, int step, int n, int spacing);

// The percentile rule of the colour helpers, for the merged-image pass.
int percentileD(uint64_t n, int bins, const int *histogram, float fraction);

// Y, Cb, Cr without offsets (in double precision, rounded to float) and
// back, each channel limited below at 0. Both return 1.
int rgb2ybr(const float rgb[3], float ybr[3]);
int ybr2rgb(const float ybr[3], float rgb[3]);
