/*
 * Renders by running cpp_tm_balancer on the image and then bm_adjust_colors on the result. A long
 * side above kBalancerDirectLimit, in pass mode 0 or 9, first sends a shrunken copy through the
 * engine; both engine calls get the same s array, and the first status decides the mode of the
 * full render. The caller's cache can replace the render or receive its output, which is copied
 * before the colour adjustment, so that step runs on both paths.
 */
#include "tonemap/doze_dozozara.h"

#include <cstdlib>
#include <cstring>

#include "adjust/adjust.h"
#include "hdrmerge/hdrmerge.h"
#include "zoredevi/zoredevi.h"

namespace {

// The statistics pass on a reduced copy. Returns the engine's status, or
// 0 when the copy could not be made.
int statisticsOnReducedCopy(int colorSpace, float *s, const void *src, void *out, const dimParam &d,
                            const optimParam &o) {
    int rw = 0, rh = 0;
    balancer_statistics_size(d.width, d.height, &rw, &rh);
    // A very thin image can truncate to a zero side: 5000 x 4 gives 1024 / 5000 * 4 = 0.8, hence 0
    // rows and no copy.
    if (rw < 1 || rh < 1) return 0;
    // At 32 bits a whole pixel takes 4 bytes whatever spp is; otherwise 3 samples of 16 bits take
    // 6.
    const size_t pixelBytes = d.bitsIn == 32 ? 4 : static_cast<size_t>(d.spp) * (d.bitsIn / 8);
    size_t bytes = 0;
    if (!checkedSize({rw, rh, static_cast<int64_t>(pixelBytes)}, bytes)) return 0;
    void *copy = std::calloc(bytes, 1);
    if (!copy) return 0;
    const int kind = d.bitsIn == 32 ? 32 : d.bitsIn;
    const int r = bm_downsample(d.width, d.height, d.rowIn, rw, rh, d.spp * rw, d.spp, kind, src, copy,
                                o.outOfCore == 0 ? o.threads : 1);
    if (r < 0) {
        std::free(copy);
        return 0;
    }
    dimParam rd = d;
    rd.width = rw;
    rd.height = rh;
    // The copy is packed without row padding, so the strides of the full image must not carry
    // over.
    rd.rowIn = d.spp * rw;
    rd.rowOut = d.spp * rw;
    optimParam ro = o;
    ro.passMode = 9;
    const int status = cpp_tm_balancer(colorSpace, s, copy, out, rd, ro);
    std::free(copy);
    return status;
}

}  // namespace

void balancer_statistics_size(int width, int height, int *reducedWidth, int *reducedHeight) {
    const bool wide = height < width;
    const int longSide = wide ? width : height;
    const int shortSide = wide ? height : width;
    // Truncates: 6000 x 4000 becomes 1024 x 682.
    const int reducedShort =
        static_cast<int>(static_cast<float>(kBalancerStatisticsSide) / static_cast<float>(longSide) * shortSide);
    *reducedWidth = wide ? kBalancerStatisticsSide : reducedShort;
    *reducedHeight = wide ? reducedShort : kBalancerStatisticsSide;
}

int bm_tm_balancer(int colorSpace, float *s, const uint8_t *recordMap, uint8_t *cache, const void *src, void *out,
                   dimParam d, optimParam o) {
    // The cache holds 8-bit results only: a 16-bit run neither reuses nor
    // fills it.
    const bool eightBit = d.bitsOut == 8;
    const bool reuse = cache && s[method_setting::reuseMode] == 1.0f && eightBit;
    const bool fill = cache && s[method_setting::reuseMode] == 2.0f && eightBit;
    size_t outBytes = 0;
    const bool sized = checkedSize({static_cast<int64_t>(d.rowOut), d.height}, outBytes);

    // When the byte count fails its check, a reuse request falls through to a normal render and a
    // fill request is skipped.
    if (reuse && sized) {
        std::memcpy(out, cache, outBytes);
    } else {
        const int longSide = d.height < d.width ? d.width : d.height;
        const bool statistics = o.passMode == 9 || (o.passMode == 0 && longSide > kBalancerDirectLimit);
        optimParam full = o;
        if (statistics) {
            int r = 0;
            if (longSide > kBalancerDirectLimit) r = statisticsOnReducedCopy(colorSpace, s, src, out, d, o);
            if (r == 0 && o.passMode == 9) {
                // Small enough, or no memory for a copy: measure on the image.
                r = cpp_tm_balancer(colorSpace, s, src, out, d, o);
            }
            // Leaves before the colour adjustment, so a failed pass never touches the cache
            // either.
            if (r < 0) return r;
            if (o.passMode == 9) return 9;
            // Without a reduced copy the full render measures for itself.
            full.passMode = r == 0 ? 0 : 1;
        }
        const int r = cpp_tm_balancer(colorSpace, s, src, out, d, full);
        if (r < 0) return r;
        if (fill && sized) std::memcpy(cache, out, outBytes);
    }
    bm_adjust_colors(o.threads, 0, 4, s, recordMap, out, d);
    return 1;
}
