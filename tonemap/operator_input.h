// Conversions that bring an image into the form the tone-mapping operators
// work on: a linearising response curve, 8/16-bit images into planar RGBE
// rows, interleaved results into colour planes, a log-luminance pass, and
// small preview and slider helpers for interactive front ends.
#pragma once
#include "base/base.h"

// Response curve of n entries: lut[i] = (i / (n-1))^g * (n-1), g = 1 when
// linear > 0, else 2.2; lut[0] = lut[1]. Returns n (1 when n < 2).
int camcurve(int linear, int n, float *lut);

// Converts an interleaved 8- or 16-bit image (rowSamples samples per row,
// host-order 16-bit samples) through lut into planar RGBE rows. Pixels of
// luma at most 4 are black; pixels of luma at least 254 become grey pixels of
// the image's largest luminance. Returns the height (0 for no rows).
int convert_to_rgbe(int bits, int width, int height, int spp, int rowSamples, int bgr, const float *lut,
                    const void *src, unsigned char *dst);

// Rewrites an interleaved 8- or 16-bit image (dimParam width, height, spp,
// bitsOut, bgr) as three planes, red then green then blue, using scratch for
// a copy of the interleaved image. Returns the height (0 for no rows).
int rgb_interleaved2color_planes(void *scratch, void *image, dimParam d);
// The same split through a scratch copy of its own, so no caller buffer is
// ever used as scratch; -4 when that copy cannot be allocated.
int splitIntoColourPlanes(void *image, dimParam d);

// Natural-log luminance of every pixel into out (width floats per row) and
// stats[0] = geometric mean, [1] = brightest / mean, [2] = darkest
// luminance. kind 0: floats, 1: 16-bit through lut, 2: 8-bit through lut.
// Returns the number of pixels with a positive luminance.
int get_log_lum(int kind, int width, int height, int spp, int rowSamples, float *stats, const float *lut,
                const void *src, float *out);

// Nearest-neighbour quick view: kind 1 16-bit interleaved, kind 0 planar RGBE
// rows. Returns th, or -1 when a size is below 5.
int extract_qv(int kind, int sw, int sh, int spp, int srcRow, int dstRow, int tw, int th, const void *src, void *dst);

// Full-resolution tw x th window whose top-left source pixel is (x0, y0), same
// kinds as extract_qv. Returns th, or -1 when a size is below 5 or the window
// does not lie inside the source.
int extract_zoom(int kind, int sw, int sh, int spp, int srcRow, int dstRow, int tw, int th, int x0, int y0,
                 const void *src, void *dst);

// Copies length bytes. Returns 1.
int copie_mem(const void *src, int length, void *dst);

// Setting value to slider position and back, rounded half up.
int param2slider(float value, double exponent);
int slider2param(int position, double exponent);
