// Separable Gaussian blur of one plane of 8-bit samples (full resolution).
#pragma once
#include <cstdint>

// Blurs source into destination (width x height bytes each, no overlap) with
// 2r + 1 taps of a Gaussian of standard deviation r/2. Radius 0 copies the
// plane. Returns height; -4 out of memory; -2 for bits other than 8, a
// sample count other than 1 or a negative radius. The sixth argument is unused.
int bm_downtower(int r, int width, int height, int spp, int bits, int unused, const uint8_t *source,
                 uint8_t *destination);
