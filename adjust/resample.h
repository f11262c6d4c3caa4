// Resampling of images: bilinear resize, nearest-neighbour decimation,
// quarter turns and planar-RGBE pixel decoding.
#pragma once
#include <cstdint>

// Bilinear resize. type 8 / 16: interleaved 8- or 16-bit samples (16-bit into
// 8-bit high bytes when the destination's first byte holds 168 on entry);
// 32: planar RGBE rows to planar RGBE rows; 323: interleaved floats to planar
// RGBE rows; 3232: interleaved floats to interleaved floats. Strides are in
// samples (floats for float input) and are not used for planar rows. The
// grid is anchored at the top-left; the last destination column and row copy
// their neighbours. Returns dstHeight - 1; 0 for dstHeight 1, an empty size
// or any other type; -4 when scratch memory cannot be allocated.
int bm_downsample(int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride, int spp,
                  int type, const void *src, void *dst);

// One planar-RGBE pixel decoded with the exponent table (entry E =
// 2^(E - 136)); exponent byte 0 gives black.
void rgbe2float(const unsigned char *row, const float *table, int64_t greenOffset, int64_t blueOffset,
                int64_t exponentOffset, int64_t x, float *rgb);

// Nearest-neighbour decimation. type 8: 8-bit to 8-bit; 16: 16-bit to 8-bit
// high bytes; 1: packed bit planes. Rows are max(spp * width, rowMin) samples
// apart. Returns dstHeight; -1 for another type; 0 when dstHeight < 1.
int downsample_decimate(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcSpp, int dstSpp, int type,
                        int unused, int srcRowMin, int dstRowMin, const void *src, void *dst);

// Quarter turn into a destination of width rows of height pixels (packed),
// through bm_quarter_turn (adjust/adjust.h). 90 clockwise, 270 or -90
// counter-clockwise; any other angle repeats the first row's pixel i along
// destination row i. type 8, 16 (channels 0, (spp - 1) / 2 and spp - 1) or 32
// (planar RGBE rows). Returns width (0 when width < 1).
int bm_rotate(int angle, int width, int height, int spp, int type, const void *src, void *dst);
