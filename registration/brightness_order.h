// Brightness order of a bracket: exposure indices from the brightest to the
// darkest, with each exposure's mean luminance.
#pragma once
#include <cstdint>

// Sums the luma (54 R + 183 G + 19 B) >> 8 of every exposure (high bytes of
// 16-bit samples; a bracket of one or two samples per pixel takes its first
// sample as R, G and B), writes means[e] on the 0..255 scale by exposure
// index and order[k] = the exposure of the k-th largest sum, equal sums
// keeping their index order. Returns count, 0 when count < 1, -4 when memory
// runs out. Depths other than 8 and 16 give sums of 0.
int classementImages(int count, int width, int height, int samplesPerPixel, int bitsPerSample, const void *stack,
                     float *means, int32_t *order);

// The same on `workers` threads (clamped to 1..32); the sums are integers,
// so the result does not depend on the count.
int classementImagesWorkers(int count, int width, int height, int samplesPerPixel, int bitsPerSample, const void *stack,
                            float *means, int32_t *order, int workers);

// qsort comparator of the (index, sum) records: larger sum first.
int classementCompareSums(const void *left, const void *right);

// The sample indices that stand for R, G and B in a pixel of spp samples.
inline void lumaSampleIndices(int spp, int *r, int *g, int *b) {
    if (spp >= 3) {
        *r = 0;
        *g = 1;
        *b = 2;
    } else {
        *r = *g = *b = 0;
    }
}
