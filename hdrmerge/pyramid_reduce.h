// 2:1 REDUCE step of the Gaussian pyramids used by ghost detection, the
// ghost-free merge and exposure fusion.
//
// A level of W x H pixels with K channels is stored row after row, pixel after
// pixel, channel after channel. Levels of a pyramid lie back to back in one
// buffer, each further level with both sides halved and rounded up; they are
// addressed by offsets counted in samples of the level's type.
#pragma once
#include <cstdint>

// Sample type codes: 8 = unsigned 8-bit, 16 = unsigned 16-bit (host order),
// 32 = 32-bit float.
constexpr int REDUCE_TYPE_U8 = 8;
constexpr int REDUCE_TYPE_U16 = 16;
constexpr int REDUCE_TYPE_FLOAT = 32;

// Low-pass filters the W x H level at srcOffset with a 3x3 kernel and keeps
// every second pixel of every second row, writing the newW x newH level
// (ceil(W / 2) x ceil(H / 2)) at dstOffset of the same buffer. The source and
// destination must not overlap. A non-zero wrap flag lets rows wrap around
// horizontally. reserved is not read. Returns newH - (H mod 2); any type code
// other than 8, 16 and 32 writes nothing and returns 0.
int deghost21a(int W, int H, int newW, int newH, int channels, int type, int wrap, int srcOffset, int dstOffset,
               void *reserved, void *buffer);

// The same operation under the exposure-fusion name; bit for bit the results
// of deghost21a.
int fusion21a(int W, int H, int newW, int newH, int channels, int type, int wrap, int srcOffset, int dstOffset,
              void *reserved, void *buffer);

// Builds a one-channel pyramid of `levels` reductions in buffer, level 0 of
// W x H samples being already at offset 0. Returns the level count, or 0 (and
// writes nothing) when it is 0 or negative.
int deghost21(int levels, int W, int H, int type, int wrap, void *buffer);

namespace reduce_detail {
// The REDUCE step for destination rows [rowBegin, rowEnd) only, with 64-bit
// offsets, so that large pyramids can be reduced in parallel bands. The
// result of any division into bands equals that of one whole call.
void reduceRows(int W, int H, int newW, int channels, int type, int wrap, int64_t srcOffset, int64_t dstOffset,
                void *buffer, int rowBegin, int rowEnd);

// Whole level on `threads` workers (at least 1); same bytes for every count.
void reduceLevel(int threads, int W, int H, int channels, int type, int wrap, int64_t srcOffset, int64_t dstOffset,
                 void *buffer);
}  // namespace reduce_detail

// Element count of a pyramid: level 0 of width x height, then levels with both
// sides halved and rounded up, floor(log2(min side)) levels in all.
int64_t pyram_len(int width, int height);
