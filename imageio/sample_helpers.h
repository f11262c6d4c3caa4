// Small numeric and byte helpers of the image library, and the quarter-turn
// rotations of interleaved images and of planar RGBE rows.
#pragma once
#include <cstdint>
#include <cstdio>

// x truncated toward zero, plus 1 when the remaining fraction is above 0.5.
int arrondi(float x);
// The smaller of a and b.
int plafond(int a, int b);
// x truncated when below limit (as floats), else limit (also for NaN).
int coupeh(int limit, float x);
// Limits to 0..255.
int lim8(int v);
int lim8int(int v);
// Limits to 0..65535.
int lim16(int64_t v);
// 255 when x >= 255, 0 when x is not above 0 (or NaN), else x truncated.
unsigned char lim8f(float x);
// Next 4 (8) bytes of the file as a big-endian signed number; bytes past the
// end of the file read as 0.
int fget4m(FILE *f);
int64_t fget8m(FILE *f);
// RGBE scale table: entry e = 2^(e - 136). Returns 256.
int exp_lut_old(float *table);
// High bytes of rows of 16-bit host-order samples, packed; in place or into
// dst. rowBytes is the row length of the 16-bit data in bytes. Returns rows
// (0 when rows <= 0).
int from16to8(int unused1, int rows, int unused2, int rowBytes, unsigned char *buf);
int from16to8copy(int unused1, int rows, int unused2, int rowBytes, const unsigned char *src, unsigned char *dst);
// Quarter turn of an interleaved 8- or 16-bit image (angle 90 clockwise, 270
// counter-clockwise) into a destination of width rows of height pixels. Row
// lengths in samples. Returns width (0 when width <= 0).
int rot_ldr(int angle, int bits, int width, int height, int srcRowSamples, int spp, int dstRowSamples, const void *src,
            void *dst);
// Quarter turn of planar RGBE rows (4 * width bytes per source row, 4 * height
// per destination row). Returns width (0 when width <= 0).
int rot_hdr(int angle, int width, int height, const unsigned char *src, unsigned char *dst);
