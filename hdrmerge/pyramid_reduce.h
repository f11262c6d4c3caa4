// 2:1 REDUCE step of the Gaussian pyramids used by ghost detection, the
// ghost-free merge and exposure fusion (fusion21a, reduce_detail::reduceRows
// and pyram_len are declared in hdrmerge/hdrmerge.h, deghost21a and deghost21
// in hdrmerge/hdrmerge_library.h).
//
// A level of W x H pixels with K channels is stored row after row, pixel after
// pixel, channel after channel. Levels of a pyramid lie back to back in one
// buffer, each further level with both sides halved and rounded up; they are
// addressed by offsets counted in samples of the level's type.
#pragma once
#include <cstdint>

#include "hdrmerge/hdrmerge.h"
#include "hdrmerge/hdrmerge_library.h"

// Sample type codes: 8 = unsigned 8-bit, 16 = unsigned 16-bit (host order),
// 32 = 32-bit float.
constexpr int REDUCE_TYPE_U8 = 8;
constexpr int REDUCE_TYPE_U16 = 16;
constexpr int REDUCE_TYPE_FLOAT = 32;

namespace reduce_detail {
// Whole level on `threads` workers (at least 1); same bytes for every count.
void reduceLevel(int threads, int W, int H, int channels, int type, int wrap, int64_t srcOffset, int64_t dstOffset,
                 void *buffer);
}  // namespace reduce_detail
