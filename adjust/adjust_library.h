// Library-only operations of the noise reduction and finishing adjustments
// subsystem: complete operations that belong to its interface but that no
// run of the program calls. They stay built and tested so that they keep
// their contracts. The conventions of adjust/adjust.h hold here too.
#pragma once
#include <cstdint>

#include "adjust/adjust.h"

// ---- Conversions of one colour ---------------------------------------------
// Two more HSL variants beside those of adjust/adjust.h: the d_ forms take
// any channel range like frgb2hsl / fhsl2rgb but divide the saturation of a
// light colour by 2; rgb_to_hsl / hsl_to_rgb compute everything in single
// precision. All return 1.
int d_frgb2hsl(const float *rgb, float *hsl);
int d_fhsl2rgb(const float *hsl, float *rgb);
int rgb_to_hsl(const float *rgb, float *hsl);
int hsl_to_rgb(const float *hsl, float *rgb);

// 3 x 3 matrix m (by rows) times the column vector in.
void apply_matrix(const double *m, const float *in, float *out);
// Bradford chromatic adaptation of CIE XYZ between D65 and D50, with its
// two matrices (by rows).
void xyz_d65_to_xyz_d50(const float *in, float *out);
void xyz_d50_to_xyz_d65(const float *in, float *out);
extern const double bradford_d65_to_d50[9];
extern const double bradford_d50_to_d65[9];
// Linear Adobe RGB (1998) to Oklab and back (no clamping either way).
void rgb_to_oklab_adobe(const float *rgb, float *lab);
void oklab_to_rgb_adobe(const float *lab, float *rgb);
// Oklab touch-ups: limits the chroma (a, b scaled to f x 128 when it is
// above 128); pulls the lightness 2 % towards its nearer end; takes (or
// moves the fraction w towards) other's a and b where the two lightness
// values differ by more than 5.
void compress_oklab_chroma(float *lab, float f);
void adjust_luminance_contrast(float *L);
void preserve_edge_contrast(float *target, const float *other);
void blend_edge_chroma(float *target, const float *other, double w);

// ---- Colour adjustments by hue band ----------------------------------------

// 1 when two records are equal (exact float comparison) at every tone
// setting of the method, 0 when one differs, -1 for a method without a list.
int has_same_hdr_settings(int method, const float *a, const float *b);
// 1 for the indexes that hold a colour setting of the method (the hue band
// settings and those has_color_param tests), else 0.
int index_is_color_param(int method, int index);

// ---- Preview helpers (8-bit images, rowStride in bytes) --------------------

// Adds to four 256-bin histograms (luminance, red, green, blue) without
// clearing them. Returns height.
int histo4preview(int width, int height, int spp, int bgrFlag, int rowStride, const uint8_t *image, int32_t *histo);
// Overlay of 4 bytes per pixel marking the pixels of the tested channel
// (1 red, 2 green, 3 blue, else luminance) below shadowLevel or above
// highlightLevel.
int markShadowsAndHighlightsClipping(int width, int height, int spp, int rowStride, int bgrFlag, int shadowLevel,
                                     int highlightLevel, int channel, const uint8_t *image, uint8_t *overlay);
// Copies image imageIndex (from 1) of a bracket into dst and tints the
// pixels the mask selects (bitMask) towards blue.
int brush_selection_preview(int bitMask, int imageIndex, int width, int height, int srcRowStride, int dstRowStride,
                            int spp, const uint8_t *bracket, const uint8_t *mask, uint8_t *dst);

// ---- Blends ----------------------------------------------------------------

// Per pixel, copies the brightest of `images` images of the bracket into
// destination (the first one on ties). Returns rows (0 for none).
int blend_with_brighten(int images, int width, int rows, int rowLength, int samplesPerPixel, int bits,
                        const void *bracket, void *destination);

// ---- Resizing --------------------------------------------------------------

// Nearest-neighbour decimation. type 8: 8-bit to 8-bit; 16: 16-bit to 8-bit
// high bytes; 1: packed bit planes. Rows are max(spp * width, rowMin) samples
// apart. Returns dstHeight; -1 for another type; 0 when dstHeight < 1.
int downsample_decimate(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcSpp, int dstSpp, int type,
                        int unused, int srcRowMin, int dstRowMin, const void *src, void *dst);

// Resizes an adjustment map (width x height cells of two bytes: value, then
// label; labels never mix) to any size that is larger (or smaller) on both
// sides: as many exact steps as the width ratio allows, plus one bilinear
// step. Returns the destination height; 0 when the sizes are equal or one
// side grows while the other shrinks (nothing written); -4 when memory runs
// out (destination untouched).
int rescale_adjustment_map(int sourceWidth, int sourceHeight, int destinationWidth, int destinationHeight, int wrap,
                           const uint8_t *source, uint8_t *destination);

// ---- Pyramid kernels (conventions in adjust/adjust.h) ----------------------

// The 2:1 reduce of bm_short_downsample for unsigned bytes, rounding to
// nearest (halves down in the interior, up in the renormalised border rows).
int bm_uchar_downsample(int srcW, int srcH, int dstW, int dstH, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                        uint8_t *buffer);
// The 8-bit expansion subtracted from fine modulo 256.
int bm_uchar_diff(int width, int height, int coarseW, int coarseH, int spp, int wrap, const uint8_t *coarse,
                  uint8_t *fine);

// ---- Noise reduction helpers -----------------------------------------------

// Pixels of a pyramid of `reductions` 2:1 reductions over width x height
// (sides halved and rounded up at every level); 0 reductions give
// width * height. -1 when the count does not fit an int.
int len_pyram(int reductions, int width, int height);

// Edge measure around the pixel at sample index centre of a three-float
// level: how much more the pixels across each of four directions differ
// than the pixels along it. step is the samples per pixel, rowStride the
// samples per row.
float edgeSmoothInverseSimSum(int step, int rowStride, const float *data, int centre, float noiseLevel);

// ---- Watermark -------------------------------------------------------------

// Reverses the byte order of a 32-bit value (big-endian file field to host).
int local_ntohl(int v);
