// Bitwise routines on mask planes, a range-limited smoothing of a colour
// image into a grey one, and a gradient mask of a grey image.
//
// Bit planes hold one bit per pixel, the most significant bit of each byte
// first, pixels numbered row after row with no gap.
#pragma once
#include <cstddef>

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
