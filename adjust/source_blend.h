// Blend of a finished result with one of the unprocessed source exposures
// (the method's BlendingOpacity and BlendWithEV settings).
#pragma once
#include <cstdint>

#include "adjust/adjust_library.h"
#include "base/base.h"

int blend_orig(int rows, const float *opacity, const int64_t *sourceOffset, int N, const uint8_t *recordMap,
               const void *sources, dimParam dim, void *result);
int getIndexClosestEv(int count, const float *evs, float target);

// Band record and thread body of bm_blend.
struct blendBand {
    int rows;
    const float *opacity;
    const int64_t *sourceOffset;
    int N;
    const uint8_t *recordMap;
    const void *sources;
    dimParam dim;
    void *result;
    int ret;
};
void blend_threaded(blendBand *band);
