// Weight planes for multi-resolution blending, made from selection masks.
//
// Weight planes: width x height unsigned samples of `bits` bits (8 or 16)
// each, planes back to back in one buffer; full weight is 2^bits - 1.
// Mask planes: the bit of plane m for pixel j (j = row x width + column) is
// bit m x width x height + j of the mask array, counted from the most
// significant bit of its first byte: one continuous bit sequence with no
// byte alignment at plane boundaries.
#pragma once
#include <cstdint>

// Writes weight planes 0 .. count-1 from mask planes 0 .. count-1: per pixel
// the first plane in mask order whose bit is set gets full weight, the planes
// before it 0; later planes are not written (the caller zero-fills). Returns
// height (0 when height <= 0); writes nothing for a depth other than 8 or 16.
int adj1_32(int width, int height, int bits, int count, const unsigned char *masks, void *weights);

// Writes plane count-1 as the complement of the sum of planes 0 .. count-2:
// full - min(sum, full). count must be at least 1. Returns width x height, or
// 0 when that is not positive or the depth is neither 8 nor 16.
int final_poids32(int width, int height, int bits, int count, void *weights);

// Box-filters, with radius r, the plane that begins offset samples into
// planes (horizontal pass into scratch, then vertical pass back); pixels
// within r of a border keep their values. scratch holds at least
// width x height samples of the same depth and does not overlap planes.
// Returns width - r; r (nothing changed) when width <= 2r; width - r (nothing
// changed) when height <= 2r; 0 for a depth other than 8 or 16.
int smooth_nosubsample(int r, int width, int height, int bits, int64_t offset, void *scratch, void *planes);
