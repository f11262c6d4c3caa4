// 8- and 16-bit TIFF sources through libtiff: header fields, embedded ICC
// profile, whole-image and band readers, plus the two older libtiff writers.
#pragma once
#include <cstdint>
#include <cstdio>

// Fills imageInfos [0..10] from directory `dir`. Returns the bits per sample,
// 0 when the file cannot be opened, -1 when the directory does not exist,
// -2 when the pixels are not interleaved grey or RGB samples of 8 or 16 bits
// (palette, CMYK, YCbCr, separate planes, other depths). Floating-point
// samples, 32-bit or half, are reported as 32 bits ([3] too).
int infotif(const char *path, int dir, int *imageInfos);

// Copies the embedded ICC profile (tag 34675) to `dest` (at least
// imageInfos [6] bytes). Returns its length, 0 without a profile or when the
// file cannot be opened, -1 when the directory does not exist.
int tif_profile(const char *path, int dir, unsigned char *dest);

// Reads the whole image as interleaved samples, sppOut per pixel, 8-bit bytes
// or host-order 16-bit values. Returns the rows read; -1 when the file or the
// directory cannot be opened.
int BMreadtifflat(const char *path, int dir, int width, int height, int sppOut, int bits, void *dest);

// Reads rows band*rowsPerBand .. +rowCount-1 into `dest`. Returns the row index
// after the last row read; -1 open or directory failure; -2 no scanline buffer.
int bm_read_strip_tif(const char *path, int dir, int band, int rowsPerBand, int width, int rowCount, int sppOut,
                      int bits, void *dest);

// As BMreadtifflat, samples in blue-green-red order, destination rows
// `strideSamples` samples apart.
int BMreadtif4dib(const char *path, int dir, int width, int height, int strideSamples, int sppOut, int bits,
                  void *dest);

// Older libtiff writers. BMwritetif reads saveInfos [0..6]; returns the height
// (0 when it is 0 or less), -1 when the file cannot be created.
int BMwritetif(int mode, const char *path, const int *saveInfos, int rowLength, const unsigned char *iccProfile,
               const void *pixels);
// Returns the rows written, 0 for a mode/bits combination it does not write,
// -1 when the file cannot be created.
int BMsavetif(int mode, const char *path, int width, int height, int rowLength, int spp, int bits, const void *pixels);

// Current local time as "%s (%z)" in a static buffer overwritten by each call.
char *iMakeString(int unused);

// Next 2 or 4 bytes of `f`, little-endian when `order` is 0x4949, else big-endian.
int fget2(FILE *f, int order);
uint32_t fget4(FILE *f, int order);
