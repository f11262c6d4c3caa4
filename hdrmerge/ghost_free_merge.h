// Stage functions of the ghost-free merge (bm_deghost, declared in
// hdrmerge/hdrmerge.h).
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/base.h"
#include "hdrmerge/hdrmerge.h"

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
