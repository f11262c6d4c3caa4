// Resampling helper: planar-RGBE pixel decoding (the resize, decimation
// and quarter turns are declared in adjust/adjust.h and
// adjust/adjust_library.h).
#pragma once
#include <cstdint>

#include "adjust/adjust_library.h"

// One planar-RGBE pixel decoded with the exponent table (entry E =
// 2^(E - 136)); exponent byte 0 gives black.
void rgbe2float(const unsigned char *row, const float *table, int64_t greenOffset, int64_t blueOffset,
                int64_t exponentOffset, int64_t x, float *rgb);
