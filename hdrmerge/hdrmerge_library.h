// Library-only entry points of the HDR merge and ghost removal subsystem:
// routines the module offers beside the merge and the ghost removal that no
// run of the program calls. They keep the conventions of hdrmerge/hdrmerge.h
// (bracket layout, planar RGBE rows, pyramids).
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Further exposure routines ----

// Size of a slope table (one float per brightness key).
constexpr int EXPOSURE_SLOPE_TABLE_SIZE = 65536;

// Tracing variant of guess_ev (prints its steps on standard output; keys are
// neither raised to 1 nor capped; unrounded exponents in modes other than 0).
int new_bad_guess_ev(int mode, int count, int *keys, float *ev, float spacing);

// Fills the alternative slope table (65536 floats). Returns 13.
int rempliPenteExposition(float *table);

// ---- Response-curve helpers of the merge ----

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

// ---- Brightness statistics of a bracket ----

// Per image (8- or 16-bit, `spp` samples per pixel, packed rows, images back
// to back) a 256-bin histogram of (54 s0 + 183 s1 + 19 s2) >> 8 (16-bit: the
// high bytes; an image of fewer than three samples per pixel reads sample 0
// three times). keys[k]: the median bin times 256 when it is 5 or more; for a
// median bin of 4 or less the first bin whose running count exceeds 95 % of
// the pixels (256 when none); 65536 when no median bin exists (also for
// other depths). order: the images by descending key, as the brightness order
// of the exposure estimator. Returns count; 0 when count < 1; -4 when keys is
// null or memory is short.
int median_rank_images(int count, int width, int height, int spp, int bps, const void *stack, int *keys, int *order);

// Per image, the pixels whose samples 0, (spp - 1) / 2 and spp - 1 all exceed
// 250 (8-bit) or 64000 (16-bit); 0 for other depths. Returns count.
int overexposureLevel(int count, int width, int height, int spp, int bps, const void *stack, int *counts);

// Per 8-bit RGB image (rows rowSamples samples apart, images rowSamples *
// height samples apart) the pixels whose key 54 R + 183 G + 19 B lies strictly
// between low and high, in rows (int)y0 .. (int)y1 - 1 and columns
// (int)x0 .. (int)x1 - 1, the rectangle clamped to the image. Returns count.
int getWellExposedCount(int rowSamples, int height, int count, int low, int high, uint64_t *counts, float x0, float y0,
                        float x1, float y1, const unsigned char *stack);

// Per image of the bracket: the number of pixels whose three colour samples
// all exceed 250 (8-bit) or 64000 (16-bit). Returns count.
int test_overexposureLevel(int count, int width, int height, int spp, int bps, const void *stack, int *counts);

// ---- Row copying with bit-depth conversion ----
//
// Row copying of interleaved images with bit-depth conversion and channel
// swapping, the widening of packed rows to strided rows, and the move of a
// crop of one image into a slot of a bracket buffer.
//
// 16-bit samples are in host order; 16 to 8 bits keeps the high byte, 8 to
// 16 bits shifts left by 8. Strides are in samples unless stated. Each source
// row starts one source stride after the previous one, each destination row
// one destination stride after the previous one. Sizes are 64-bit.

// Copies rowBytes bytes per row; strides in bytes. Returns rows.
int copyImageRows(int rows, int rowBytes, int srcStride, int dstStride, const void *src, void *dst);

// Widens packed rows (bitsPerPixel * width / 8 bytes) to rows
// bitsPerPixel * strideWidth / 8 bytes apart, the gap after each row zeroed;
// src and dst may be the same buffer. Returns rows; 1 when the row lengths
// are equal (the rows are then copied as they are); -1 when strideWidth is
// below width.
int fillRowStride(int unused1, int rows, int unused2, int bitsPerPixel, int width, int strideWidth, const void *src,
                  void *dst);

// width * spp samples per row converted between 8 and 16 bits. Equal depths
// copy min(srcStride, dstStride) samples per row and return 0. Returns rows;
// -1 for a depth other than 8 or 16 or a stride shorter than a row.
int copyAndConvertImageRowsAndBps(int width, int rows, int srcStride, int dstStride, int spp, int srcBps, int dstBps,
                                  const void *src, void *dst);

// Without swap: equal depths (a multiple of 8) copy min(srcStride, dstStride)
// samples per row, different depths convert width * spp samples. With swap
// (spp 3): each pixel's three samples in reverse order, with the same depth
// conversions. Returns rows; -1 without writing when the depths differ and
// one is not 8 or 16, with swap for a depth other than 8 or 16 or spp other
// than 3, or for a stride shorter than a row.
int copyAndConvertImageRowsBpsAndSwap(int width, int rows, int srcStride, int dstStride, int spp, int srcBps,
                                      int dstBps, int swap, const void *src, void *dst);

// copyAndConvertImageRowsBpsAndSwap with equal depths.
int copyAndConvertImageRows(int width, int rows, int srcStride, int dstStride, int spp, int bps, int swap,
                            const void *src, void *dst);

// width * spp high bytes of 16-bit samples per row; srcStride in samples,
// dstStride in bytes. Returns rows.
int generateOriginalFrom16Bit(int width, int rows, int srcStride, int dstStride, int spp, const unsigned short *src,
                              unsigned char *dst);

// Copies rows of width pixels into image slot `slot` of a bracket buffer.
// Source depth 8 or 16: from sample `start` of the source (rows srcWidth *
// srcSpp samples apart) into packed destination rows of width * dstSpp
// samples, rows * dstSpp * width * slot samples in; samples 0, 1, 2 of a pixel
// (one sample, 0, for images of fewer than three samples per pixel); a 16-bit
// source goes to 8 bits (high bytes) when dstBps is 8, else as 16-bit
// samples. Source depth 32 (planar RGBE rows of srcWidth pixels): from
// a * slot * srcWidth bytes into the source, the first width pixels of each
// row into planar rows of width pixels at the start of dst. Pixels beyond
// srcWidth are zero. Returns 0.
int cropAndMoveImage(const void *src, void *dst, int width, int rows, int srcWidth, int a, int64_t start, int slot,
                     int srcBps, int dstBps, int srcSpp, int dstSpp);

// ---- 8-bit views of planar RGBE rows ----
//
// Every pixel becomes B, G, R bytes, black for an exponent byte of 0,
// otherwise each channel (int) min(255, max(0, 256 * (k * table[E] * mantissa)^g)). table is the
// caller's 256-entry decoding table (2^(E - 136)).

// k = 0.6004653, g = 0.45; destination rows of 3 * width bytes followed by
// rowPad skipped bytes (none when negative). Returns height.
int applyGammaToHDR(int width, int height, const float *table, int rowPad, const unsigned char *rgbe,
                    unsigned char *out);

// k = exposure, g = 1 / 2.2; packed destination rows. Returns height.
int getTonemappedRep(int width, int height, const float *table, const unsigned char *rgbe, unsigned char *out,
                     float exposure);

// k = scale, g = exponent; destination rows dstStride bytes apart. Returns
// height; -1 when dstStride is shorter than a row of 3 * width bytes.
int generateOriginalFromHDR(int width, int height, int dstStride, int unused1, const float *table,
                            const unsigned char *rgbe, float exponent, float unused2, float scale, unsigned char *out);

// ---- Mask-plane routines, range-limited smoothing, gradient mask ----
//
// Bit planes hold one bit per pixel, the most significant bit of each byte
// first, pixels numbered row after row with no gap.

// dst[i] |= src[i] for i below count. Returns count; 0 when count < 1.
int mergeBlocksWithOr(int count, const unsigned char *src, unsigned char *dst);

// 1 when the n bytes of a and b differ, 0 when they are equal.
int memBlocksEqual(const void *a, const void *b, size_t n);

// Grey image of the 8-bit source (0.2 s0 + 0.65 s((spp - 1) / 2) + 0.15
// s(spp - 1); source rows max(width * spp, srcRowBytes) bytes apart), then
// every pixel of `grey` (width * height bytes) becomes the mean of the grey
// values within +-30 of its own over the 41 x 41 window around it (clipped to
// the image; the bottom row never enters a window). A pixel whose range holds
// no value is left as it was. Returns height; -5 when width or height is
// below 41; -4 when memory is short.
int smooth_image(int width, int height, int spp, int srcRowBytes, const unsigned char *src, unsigned char *grey);

// Sets the bit of every pixel of rows 1 .. height - 1 and columns
// 1 .. width - 2 whose summed absolute difference to its left, upper-left,
// upper and upper-right neighbours exceeds 4 * threshold (other bits are left),
// then the first width / 8 bytes of the plane and the width / 8 bytes from bit
// (height - 1) * width on (when width is 8 or more), and the first and last
// bit of every row. Returns height; 0 when height < 1.
int thresholded_gradient_mask(int threshold, int width, int height, const unsigned char *grey, unsigned char *mask);

// ---- The ghosting-mask text file ----
//
// A list of selections, each an outline of
// points and the index of the source image that is to fill it. (The user
// ghost-mask file of the command line is a different, binary format.)
//
// The file is one line:
//   "ZudizozideGhostingMask W<width> H<height> N<n> T<total points>"
// then for each selection i: " S<i> E<exposure> P<points> C" and each point
// as "<x>,<y> ". Readers accept any white space between the fields.
//
// A file is outside input: readers hold it to GHOSTING_MASK_MAX_BYTES, check
// every count against the bytes present, and store nothing on a bad file.

// Size limits of a ghosting-mask file that get_mask_info accepts.
constexpr int GHOSTING_MASK_MIN_BYTES = 60;
constexpr int GHOSTING_MASK_MAX_BYTES = 1000000;

// Writes n selections: exposure[i] and points[i] for selection i, its points
// taken from coords one after another (x, y). Returns the points written
// (the sum of the positive counts); 0 after the header and " T0" for n of 0 or
// less; -1 when the file cannot be opened or a write fails, or the total does
// not fit an int. The file is closed in every case.
int write_ghost_mask(const char *path, int width, int height, int n, const int *exposure, const int *points,
                     const int *coords);

// Reads the header of a file of 60 to 1000000 bytes: stores width, height and
// n and returns the total point count T. Errors (messages on standard error,
// nothing stored): -1 cannot open, measure or read the file; -2 too short,
// too long, not a ghosting-mask file, or counts the file cannot hold; -4 no
// memory.
int get_mask_info(const char *path, int *width, int *height, int *n);

// Reads the selections of a file of at most 1000000 bytes into exposure and
// points (n entries each, sized from get_mask_info) and coords (2 * T ints),
// storing selection i at index i. Returns the points read; 0 when n is 0 or
// less. Errors (messages on standard error, nothing stored): -1 cannot open or
// read the file, or a point does not scan; -2 not a ghosting-mask file, too
// long, counts the file cannot hold, or a selection head does not scan;
// -3 the selections hold more points than the header's total.
int get_mask_data(const char *path, int *exposure, int *points, int *coords);

// ---- Pyramid REDUCE step by its ghost-removal names ----

// The REDUCE step of fusion21a (hdrmerge/hdrmerge.h) under its ghost-removal
// name: same arguments, bit for bit the same results.
int deghost21a(int W, int H, int newW, int newH, int channels, int type, int wrap, int srcOffset, int dstOffset,
               void *reserved, void *buffer);

// Builds a one-channel pyramid of `levels` reductions in buffer, level 0 of
// W x H samples being already at offset 0. Returns the level count, or 0 (and
// writes nothing) when it is 0 or negative.
int deghost21(int levels, int W, int H, int type, int wrap, void *buffer);
