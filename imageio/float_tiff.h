// 32-bit float and 16-bit half TIFF: the program's own directory walk and
// sample reader (to planar RGBE rows), and the conversions back to floats.
#pragma once
#include <cstdint>
#include <cstdio>

// Entries of the 13-int record filled by getTiffInfo.
constexpr int FLOATTIFF_INFO_INTS = 13;

// Walks every directory of `path` and fills `info` (zero-filled by the caller;
// the first occurrence of a tag wins). Returns 2 for a little-endian file;
// -1 cannot open; -2 first two bytes neither "II" nor "MM"; -3 magic not 42
// (read little-endian, so big-endian files end here); -4 a directory chain that
// loops or leaves the file, or a directory cut short.
int getTiffInfo(const char *path, int *info);

// Reads the float (bits 32) or half (bits 16) samples described by `info`
// into planar RGBE rows at `dest` (4 * width * height bytes) and writes the
// luminance minimum, maximum and mean, each times 256. Returns 1; -1 when the
// file cannot be opened; -2 when the pixel data lies outside the file or the
// record's sizes are unusable; -3 for compressed or separate-plane data.
int fp2rgbe(const char *path, const int *info, float *minimum, float *maximum, float *mean, unsigned char *dest);

// Planar RGBE rows to interleaved RGB floats (half != 0: 16-bit halves), rows
// `stride` samples apart; with `normalise` the values are mapped to
// [0, scale] between the minimum and the 99.5 % point of the luminance.
// Returns height (0 when height <= 0 or the width or stride are unusable).
int rgbe2fp(int width, int height, int stride, int normalise, int half, const unsigned char *src, float scale,
            void *dest);

// IEEE 754 single to half (round to nearest even; zero and NaN give 0).
uint16_t floatToHalf(float value);
// IEEE 754 half to single.
float halfToFloat(uint16_t half);
// Two bytes of `f` in little-endian order as a half.
float readHalfFloat(FILE *f);
// Four bytes of `f` as a float, little-endian when `order` is 0x4949 ("II"),
// else big-endian.
float readfloat(int order, FILE *f);

// Self-contained little-endian float RGB TIFF of planar RGBE rows. Returns
// height, or -2 when the file cannot be created or a write fails.
int fp_save(const char *path, int width, int height, int normalise, const unsigned char *src);
