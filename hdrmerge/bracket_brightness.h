// Brightness statistics of a bracket: a brightness ranking of the images,
// their overexposed pixel counts, and their well-exposed pixel counts in a
// rectangle.
#pragma once
#include <cstdint>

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
