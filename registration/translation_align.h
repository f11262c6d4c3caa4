// Whole-pixel translation alignment of a bracket with median threshold
// bitmaps: each exposure thresholded at a brightness rank into a one-bit
// pyramid, searched coarse to fine for the shift against its neighbour.
#pragma once
#include <cstdint>

#include "base/progress.h"

// Aligns the count exposures of the bracket in place and crops them to the
// area they all cover (sizePair[0] = 1 on entry keeps the full size, with a
// white border). maxShift is the largest expected shift as a fraction of the
// width. The callback (kind 1) hears the fraction done after each exposure's
// histogram, each pair searched and each exposure rewritten; it cannot stop
// the alignment. Returns the sum of the x and y shift
// ranges, -4 when memory runs out, -5 for depths other than 8 and 16 bits.
int tr_align(int count, int width, int height, int samplesPerPixel, int bitsPerSample, int32_t *sizePair,
             float maxShift, void *bracket, progressCb callback);

// The same for a bracket of count exposures followed in the buffer by
// `followers` images that are no exposures of it (tr_align_with_followers,
// registration/registration.h), with a scratch int that receives the
// smallest bit difference of the last level searched.
int tr_align_impl(int count, int followers, int width, int height, int samplesPerPixel, int bitsPerSample,
                  int32_t *sizePair, float maxShift, int32_t *lastDifference, void *bracket, progressCb callback);

// Builds the threshold-bitmap pyramid of the exposure that starts `offset`
// samples into the bracket, thresholded at its luminance rank `rank`, into
// pyramid (zero on entry). histogram (256 ints) and the two w x h byte
// images are working space. Returns the threshold bin.
int remplPyram(int w, int h, int spp, int bits, int64_t offset, int32_t *histogram, uint8_t *luminance,
               uint8_t *scratch, const void *bracket, uint8_t *pyramid, int levels, int rank);

// The rank adjusted (by 0.95 or 1.05, at most 40 times counting from
// rounds) until the exposure's threshold bin lies in 15 .. 235.
int verifPercentile2(const int32_t *histograms, int exposure, int rounds, int rank);

namespace translation_detail {
// Threshold bin of a 256-bin histogram at a rank: the smallest value whose
// cumulative count exceeds the rank, 256 when none does.
int thresholdBin(const int32_t *histogram, int64_t rank);
// Pyramid depth searched for a width and shift fraction, kept so that every
// level has at least 2 x 2 pixels.
int pyramidDepth(int w, int h, float maxShift);
// Set bits of A's level XOR B's level shifted by (dx, dy): bit (r, c) of the
// shifted level is bit (r + dy, c + dx) of B when 0 <= r + dy < h and
// 0 <= c + dx < w, else 0. rowBuf holds one row of the level.
int64_t shiftedDifference(const uint8_t *A, const uint8_t *B, int w, int h, int dx, int dy, uint8_t *rowBuf);
}  // namespace translation_detail
