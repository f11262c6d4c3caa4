// Temporary stand-in for the resize until the resampling module is merged;
// delete on merge. Nearest-neighbour only.
#include <cstdint>
#include <cstring>

#include "hdrmerge/resample.h"

int bm_downsample(int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                  int dstStride, int spp, int type, const void *src, void *dst) {
    if ((type != 8 && type != 16) || dstWidth < 1 || dstHeight <= 1) return 0;
    const int bytes = type == 16 ? 2 : 1;
    for (int y = 0; y < dstHeight; ++y)
        for (int x = 0; x < dstWidth; ++x) {
            const int sx = static_cast<int>(static_cast<int64_t>(x) * srcWidth / dstWidth);
            const int sy = static_cast<int>(static_cast<int64_t>(y) * srcHeight / dstHeight);
            std::memcpy(static_cast<unsigned char *>(dst) +
                            (static_cast<size_t>(y) * dstStride + static_cast<size_t>(x) * spp) * bytes,
                        static_cast<const unsigned char *>(src) +
                            (static_cast<size_t>(sy) * srcStride + static_cast<size_t>(sx) * spp) * bytes,
                        static_cast<size_t>(spp) * bytes);
        }
    return dstHeight - 1;
}
