// Blend of a finished result with one of the unprocessed source exposures
// (the method's BlendingOpacity and BlendWithEV settings).
#pragma once
#include <cstdint>

#include "base/base.h"

int bm_blend(int workers, int sourceCount, float *records, const float *sourceEVs, const uint8_t *recordMap,
             const void *sources, dimParam dim, void *result);
int blend_orig(int rows, const float *opacity, const int64_t *sourceOffset, int N, const uint8_t *recordMap,
               const void *sources, dimParam dim, void *result);
int getIndexClosestEv(int count, const float *evs, float target);
int blend_with_brighten(int images, int width, int rows, int rowLength, int samplesPerPixel, int bits,
                        const void *bracket, void *destination);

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
