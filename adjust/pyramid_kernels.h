// 2:1 reduce and expand kernels of multiresolution pyramids of 8- and
// 16-bit interleaved images (1 or 3 samples per pixel, rows packed).
//
// A pyramid lives in one buffer, level after level; the reduce addresses it
// by element offsets (samples, not bytes). Level k + 1 has the sides of
// level k halved and rounded up. The wrap switch makes the image close on
// itself horizontally (360-degree panoramas); rows never wrap.
#pragma once
#include <cstdint>

// Writes the next coarser level (dstW x dstH = ceil(srcW/2) x ceil(srcH/2))
// of the level at buffer + srcOffset to buffer + dstOffset with the 1-2-1 x
// 1-2-1 kernel. Both source sides must be at least 2 and the levels must not
// overlap. Returns 1 when the source has at most 3 rows, else srcH / 2.
int bm_short_downsample(int srcW, int srcH, int dstW, int dstH, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                        int16_t *buffer);
// The same reduce for unsigned bytes, rounding to nearest (halves down in
// the interior, up in the renormalised border rows).
int bm_uchar_downsample(int srcW, int srcH, int dstW, int dstH, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                        uint8_t *buffer);

// fine (width x height) -= 2:1 expansion of coarse (coarseW x coarseH), in
// 16-bit two's-complement arithmetic. Returns height, or -1 (nothing
// written) when spp is neither 1 nor 3.
int bm_short_diff(int width, int height, int coarseW, int coarseH, int spp, int wrap, const int16_t *coarse,
                  int16_t *fine);
// out (width x height) = 2:1 expansion of coarse. Results as bm_short_diff.
int bm_short_upsample(int width, int height, int coarseW, int coarseH, int spp, int wrap, const int16_t *coarse,
                      int16_t *out);
// The 8-bit expansion subtracted from fine modulo 256.
int bm_uchar_diff(int width, int height, int coarseW, int coarseH, int spp, int wrap, const uint8_t *coarse,
                  uint8_t *fine);
// The 8-bit expansion written to out.
int bm_uchar_upsample(int width, int height, int coarseW, int coarseH, int spp, int wrap, const uint8_t *coarse,
                      uint8_t *out);

// Pieces of the steps above for callers that spread rows over workers or
// hold only some rows of a level; every piece gives the bytes of the whole
// step.
//
// Output rows [y0, y1) of bm_short_downsample / bm_uchar_downsample.
void bm_short_downsample_rows(int srcW, int srcH, int dstW, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                              int16_t *buffer, int y0, int y1);
void bm_uchar_downsample_rows(int srcW, int srcH, int dstW, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                              uint8_t *buffer, int y0, int y1);
// Output row y of bm_short_downsample from source rows 2y - 1 (up), 2y
// (centre) and 2y + 1 (down), wherever they are held; a row that does not
// exist (above row 0, below the last) is given as the centre row.
void bm_short_downsample_row(int srcW, int srcH, int dstW, int spp, int wrap, int y, const int16_t *up,
                             const int16_t *centre, const int16_t *down, int16_t *out);
// Fine row i (width pixels) of bm_short_upsample's expansion of coarse
// (spp 1 or 3).
void bm_short_upsample_row(int width, int coarseW, int coarseH, int spp, int wrap, const int16_t *coarse, int i,
                           int16_t *out);
