// Temporary declarations of the local-statistics fusion until it lands.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/progress.h"
#include "tonemap/records.h"

// Band spacing of the local fusion (40 until the Interior style sets 85).
extern int InterpolationInterval;

int bm_fusion_local(int count, progressCb progressCallback, float *settings, int isPano, uint8_t *images,
                    void *unused, dimParam dim, optimParam optim, const uint8_t *masks, uint16_t *outPyramid,
                    size_t workBytes, void *work, void *out);
