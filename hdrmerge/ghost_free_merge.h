// Ghost-free merge: inside each ghost mask the mask's source image replaces
// the base image (the merged HDR image in a run), blended seamlessly through
// Laplacian pyramids of 15-bit gamma-encoded samples.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/base.h"

// Blends a stack of n images (n - 1 mask sources, then the base) under the
// n - 1 mask planes (one continuous bit sequence, plane m from bit
// m x width x height on) and writes the result to out.
//
// Stack layout by depth pair (bpsIn -> bpsOut): 32 -> 32: n - 1 images of
// 8-bit samples, then the base as planar RGBE rows; 8 -> 8: n 8-bit images;
// 16 -> 16: n 16-bit images; 8 -> 16, 8 -> 32, 16 -> 32: n - 1 8-bit images
// then the base with 16-bit samples. Interleaved samples, rows packed.
//
// settings[0] > 0 widens the weight smoothing (radius 30 instead of 10),
// settings[1] > 0 drops one pyramid level. outRowLength is the output row
// length in samples for 8- and 16-bit output; bgr swaps the first and last
// output channel there. opt.outOfCore with opt.sourceFile, opt.tempPath1 and
// opt.tempPath2 keeps the sources and weights of 8- and 16-bit stacks in
// those files; opt.threads workers share the work (every count gives the
// same bytes). weightBits is 8 or 16; mode 16 builds 16-bit pyramids, mode 32
// is required for 32-bit input (which then also uses 16-bit pyramids).
// pyramidLen is the pixel count of one pyramid, at least all levels used.
// e holds the relative exposure of each mask source (32-bit runs). stats is
// the base's linear lumStats (minimum, maximum, mean, in the decoded scale
// mantissa x 2^(E-128)), rewritten for 32-bit output. out is also work
// memory: at least pyramidLen x spp 16-bit samples and width x height x 4
// bytes.
//
// An image whose smaller side is below 4 (no pyramid level), or a 32-bit
// base without a statistics range, is not blended: out receives the base.
//
// Returns height on success; -2 for 32-bit input with another output depth
// or mode, a mode other than 16 and 32, weight bits other than 8 and 16,
// sizes out of range or a short write to a temporary file; -3 for a failed
// read of a temporary file (message on standard error); -4 out of memory; -5
// for an unsupported depth pair (message on standard error).
int bm_deghost(int kind, const float *settings, int n, int width, int height, int outRowLength, float unused,
               optimParam opt, int bgr, int spp, int bpsIn, int bpsOut, int weightBits, int mode, int64_t pyramidLen,
               int wrap, const float *e, unsigned char *stack, const int *maskSource, const unsigned char *masks,
               float *stats, unsigned char *out);

// Stage functions of bm_deghost, each on caller buffers. Pyramids are levels
// back to back (level 0 of width x height, then sides halved and rounded
// up); image pyramids and the accumulator hold spp interleaved 16-bit samples
// per pixel, weight pyramids one sample of weightBits bits. Offsets count
// pixels of one-channel levels (weights) or samples (images).

// Builds the source's pyramid from its level 0 and adds its weighted
// Laplacian levels and its low-pass level into the accumulator. With a
// non-null pyramidWeights file the weight levels are read from it as needed
// (level 0 row by row into rowBuffer, the others into the room of source
// level 0, used by then); otherwise from weightPyramid. Returns levels, -3 on
// a file failure, -16 for a mode other than 16.
int deghost22(int levels, int width, int height, int spp, int mode, int weightBits, int wrap, const void *weightPyramid,
              FILE *pyramidWeights, void *rowBuffer, uint16_t *sourcePyramid, uint16_t *acc);

// One level of deghost22: reduces source level (width x height at
// levelOffset) into the next level (at nextLevelOffset), then adds
// (source - EXPAND(next)) x weight / 2^weightBits to the accumulator level.
// The weights of the level are at weightOffset of weights, or, with
// fromFile, at that pixel offset of file, read row by row into readBuffer.
// Returns height, -16 for a mode other than 16, -3 on a file failure.
int deghost22et23(int width, int height, int nextWidth, int nextHeight, int spp, int mode, int weightBits, int wrap,
                  int fromFile, FILE *file, void *readBuffer, int64_t weightOffset, int64_t levelOffset,
                  int64_t nextLevelOffset, const void *weights, const uint16_t *sourcePyramid, uint16_t *acc);

// Collapses the accumulator (levels Laplacian levels and the low-pass level)
// and writes the output through deghost33. Returns height, -4 when its size
// tables cannot be allocated.
int deghost3(const float *settings, int levels, int width, int height, int spp, int bpsOut, int mode, int outRowLength,
             int bgr, int wrap, uint16_t *acc, float *stats, unsigned char *out);

// One collapse step: every sample of the level becomes
// clamp(level - 32767 + EXPAND(next level), 0, 65535). Returns height, -16
// for a mode other than 16.
int deghost31et32(int width, int height, int nextWidth, int nextHeight, int spp, int mode, int wrap,
                  int64_t levelOffset, int64_t nextLevelOffset, uint16_t *acc);

// Output conversion of the collapsed level 0: 8-bit (>> 7), 16-bit (x 2) or
// planar RGBE rows (gamma 2.2 back to the statistics range, with new
// statistics written to stats). Returns height.
int deghost33(int width, int height, int spp, int bpsOut, int pyramidType, int outRowLength, int bgr,
              const uint16_t *level0, float *stats, unsigned char *out);
