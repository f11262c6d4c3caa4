/*
 * Turns one 3-channel image into four differently brightened copies. The first two come straight
 * from the source through the level adjustment. The last two first pass through exposureStep,
 * which scales lightness by way of a gamma table, and are then level-adjusted in place, so the
 * exposure steps must run before the closing loop. Progress is reported between steps, and a
 * refusal there ends the work at once.
 */
#include "adjust/adjust.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "adjust/levels.h"
#include "base/threading.h"

namespace {

constexpr int kFakeExposures = 4;

// Samples pass through a 1/2.2 gamma before their lightness is scaled.
int exposureStep(int workers, int width, int height, int bgrFlag, int srcRowStride, int dstRowStride, int bpsIn,
                 int bpsOut, double factor, const void *src, void *dst) {
    const int count = bpsIn == 16 ? 65536 : 256;
    // The table is owned here and only lent to the bands, so DivideWork must be done with it
    // before this function returns.
    std::unique_ptr<float[]> table(new (std::nothrow) float[count]);
    if (!table) return -4;
    table[0] = 0.0f;
    // An 8-bit sample of 128 gives 0.5 to the power 0.4545, about 0.73. The divisor is count, so
    // the top entry stays just below 1.
    for (int j = 1; j < count; ++j)
        table[j] = std::min(1.0f, static_cast<float>(std::pow(static_cast<double>(static_cast<float>(j) / count),
                                                               0.45454543828964233)));
    exposureBand rec{};
    rec.factor = factor;
    rec.width = width;
    rec.bpsIn = bpsIn;
    rec.bpsOut = bpsOut;
    rec.spp = 3;
    rec.srcRowStride = srcRowStride;
    rec.dstRowStride = dstRowStride;
    rec.srcBgrFlag = bgrFlag;
    rec.dstBgrFlag = bgrFlag;
    rec.table = table.get();
    rec.src = src;
    rec.dst = dst;
    DivideWork(0, height, workers, adjustImageExposure_tile_threaded, &rec, sizeof rec);
    return 0;
}

}  // namespace

int numFakeExposures() { return kFakeExposures; }

int createFakeExposures(int workers, int width, int height, int spp, int bgrFlag, int srcRowStride, int bpsIn,
                        int bpsOut, const void *src, void *dst, progressCb callback) {
    if (!(bpsIn >= bpsOut && (bpsIn == 8 || bpsIn == 16) && (bpsOut == 8 || bpsOut == 16)) || spp != 3)
        return -2;
    if (width < 1 || height < 1 || srcRowStride < 3 * static_cast<int64_t>(width) || !src || !dst) return -2;
    workers = std::min(std::max(workers, 1), 32);
    const int dstStride = width * spp;
    // The size is in bytes and computed in 64 bits: 100 x 50 pixels at 16 bits take 2 * 100 * 3 *
    // 50 = 30000 bytes, the distance between two images.
    const int64_t size = static_cast<int64_t>(bpsOut / 8) * width * spp * height;
    uint8_t *images[kFakeExposures];
    for (int k = 0; k < kFakeExposures; ++k) images[k] = static_cast<uint8_t *>(dst) + k * size;
    const float seventh = 0.14285715f;
    // Progress counts in sevenths: 1/7 before the first image, about 1 after the last step.
    auto goOn = [&](int k) { return progress(1, callback, nullptr, static_cast<float>(k) * seventh) != 0; };

    if (!goOn(1)) return -1;
    if (adjustImageLevels(workers, width, height, spp, bgrFlag, 0, 1.0f, 0.0f, 100.0f, 2.0f, 100.0f, srcRowStride,
                          dstStride, bpsIn, bpsOut, src, images[0]) < 0)
        return -4;
    if (!goOn(2)) return -1;
    if (adjustImageLevels(workers, width, height, spp, bgrFlag, 0, 2.2f, 20.0f, 100.0f, 1.7f, 130.0f, srcRowStride,
                          dstStride, bpsIn, bpsOut, src, images[1]) < 0)
        return -4;
    if (!goOn(3)) return -1;
    if (exposureStep(workers, width, height, bgrFlag, srcRowStride, dstStride, bpsIn, bpsOut, 1.4142135623730951, src,
                     images[2]) < 0)
        return -4;
    if (!goOn(4)) return -1;
    if (exposureStep(workers, width, height, bgrFlag, srcRowStride, dstStride, bpsIn, bpsOut,
                     std::pow(2.0, static_cast<double>(0.8f)), src, images[3]) < 0)
        return -4;
    if (!goOn(5)) return -1;
    // The exposure steps wrote the source's channel order; these level
    // steps read it and write red first.
    for (int k = 2; k < 4; ++k) {
        // Source and destination are the same image, so both strides are the packed one and both
        // depths are bpsOut.
        if (adjustImageLevels(workers, width, height, spp, bgrFlag, 0, 1.0f, 20.0f, 100.0f, 1.7f, 130.0f, dstStride,
                              dstStride, bpsOut, bpsOut, images[k], images[k]) < 0)
            return -4;
        if (!goOn(4 + k)) return -1;
    }
    return srcRowStride;
}
