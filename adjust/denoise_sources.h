// Tiled noise reduction of one 8- or 16-bit source image.
//
// The image is cut into tiles that overlap their neighbours by 32 pixels
// (the image edges get 8 pixels of black margin). Every tile is turned into
// floats on the 0..255 scale and put through a four-level pyramid: each
// level is smoothed and sharpened, its half-size level is split off by the
// edge-following lifting of similarity_pyramid.h, and the levels are then
// rebuilt from the processed coarser ones. Only each tile's core is written
// back, so every output sample is written once. A final blend keeps part
// of the source's luma (more in the highlights) and sets the chroma.
#pragma once
#include <cstdint>

#include "adjust/adjust.h"

constexpr int kDenoiseMargin = 8;
constexpr int kDenoiseOverlap = 32;
constexpr int kDenoiseReductions = 3;
// Smaller tiles would reach past the image with their 32-pixel overlap.
constexpr int kMinDenoiseTile = 64;

// mem4denoise in 64 bits.
int64_t denoiseWorkBytes(int width, int height, int tileSize, int threads);

// The pyramid of one padded tile held in level 0 of levelPyramid
// (paddedWidth x paddedHeight pixels, levels back to back); region is the
// tile's core. Leaves the processed tile in level 0. Returns 0.
int denoise_tile(int paddedWidth, int paddedHeight, int region[4], int channels, int threads,
                 float *detailPyramid, float *smoothedCopy, float *guide, float *levelPyramid);
