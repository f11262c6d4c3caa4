// Temporary stand-ins of the local-statistics fusion until it lands.
#include "fusion/zz_pending_stubs.h"

int InterpolationInterval = 40;

int bm_fusion_local(int, progressCb, float *, int, uint8_t *, void *, dimParam, optimParam, const uint8_t *,
                    uint16_t *, size_t, void *, void *) {
    return -1;
}
