// Brightness statistics of a bracket.
#include "hdrmerge/hdrmerge_library.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "hdrmerge/brightness_order.h"

namespace {

// Luma histogram of one image of 8- or 16-bit samples.
template <typename T, int Shift>
void lumaHistogram(const T *p, int64_t pixels, int spp, uint64_t *hist) {
    // The weights add up to 256, so a grey pixel of value v lands in bin v and the largest sum,
    // 255 * 256, in bin 255, the table's last.
    const int s1 = spp >= 3 ? 1 : 0, s2 = spp >= 3 ? 2 : 0;
    for (int64_t i = 0; i < pixels; ++i, p += spp)
        ++hist[(54u * (p[0] >> Shift) + 183u * (p[s1] >> Shift) + 19u * (p[s2] >> Shift)) >> 8];
}

// First bin at which the running count exceeds the target; 256 when none.
int binAbove(const uint64_t *hist, uint64_t target) {
    // The comparison is strict: for 4 pixels and a target of 2, the bin holding the third-darkest
    // pixel is returned. An empty histogram never exceeds even a target of 0, hence 256.
    uint64_t run = 0;
    for (int b = 0; b < 256; ++b) {
        run += hist[b];
        if (run > target) return b;
    }
    return 256;
}

}  // namespace

int median_rank_images(int count, int width, int height, int spp, int bps, const void *stack, int *keys, int *order) {
    if (count < 1) return 0;
    if (keys == nullptr) return -4;
    // Unusable input is not refused: the histograms stay empty, each key becomes 65536, and the
    // order is then simply 0, 1, 2 and so on.
    const bool usable = width > 0 && height > 0 && spp > 0 && (bps == 8 || bps == 16) && stack != nullptr;
    const int64_t pixels = usable ? int64_t(width) * height : 0;
    const double n = static_cast<double>(width) * static_cast<double>(height);
    const uint64_t half = n > 0 ? static_cast<uint64_t>(0.5 * n) : 0;
    const uint64_t p95 = n > 0 ? static_cast<uint64_t>(0.95 * n) : 0;
    for (int64_t k = 0; k < count; ++k) {
        uint64_t hist[256] = {0};
        if (usable) {
            const int64_t offset = k * pixels * spp;
            if (bps == 8)
                lumaHistogram<uint8_t, 0>(static_cast<const uint8_t *>(stack) + offset, pixels, spp, hist);
            else
                lumaHistogram<uint16_t, 8>(static_cast<const uint16_t *>(stack) + offset, pixels, spp, hist);
        }
        // A median bin of 7 gives key 1792; a median bin of 3 with its 95 % point in bin 40 gives
        // key 40. The second kind is at most 256, below the smallest scaled key of 1280, so dark
        // images rank last.
        const int median = binAbove(hist, half);
        if (median == 256)
            keys[k] = 65536;
        else if (median >= 5)
            keys[k] = median * 256;
        else
            keys[k] = binAbove(hist, p95);
    }
    // The ranking allocates vectors. When that fails, the keys are already complete but order has
    // not been written.
    try {
        const std::vector<int> ranked = hdrmerge_internal::descendingKeyOrder(count, keys, false);
        if (order) std::copy(ranked.begin(), ranked.end(), order);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    return count;
}

int overexposureLevel(int count, int width, int height, int spp, int bps, const void *stack, int *counts) {
    return test_overexposureLevel(count, width, height, spp, bps, stack, counts);
}

int getWellExposedCount(int rowSamples, int height, int count, int low, int high, uint64_t *counts, float x0, float y0,
                        float x1, float y1, const unsigned char *stack) {
    // Casting NaN or an out-of-range float to an integer is undefined, so NaN becomes 0 and other
    // values are clamped first.
    const auto toInt = [](float v) -> int64_t {
        if (!(v == v)) return 0;
        return static_cast<int64_t>(std::clamp(v, -2.0e9f, 2.0e9f));
    };
    const int64_t width = std::max(rowSamples, 0) / 3;
    // The rectangle is clamped to the image; its start column is a whole pixel.
    const int64_t c0 = std::max<int64_t>(toInt(x0), 0), c1 = std::min(toInt(x1), width);
    // An inverted rectangle, or one outside the image, gives the loops below no turn and a count
    // of 0.
    const int64_t r0 = std::max<int64_t>(toInt(y0), 0), r1 = std::min<int64_t>(toInt(y1), height);
    const int64_t imageSamples = int64_t(std::max(rowSamples, 0)) * std::max(height, 0);
    for (int64_t k = 0; k < count; ++k) {
        uint64_t n = 0;
        for (int64_t r = r0; r < r1; ++r) {
            const unsigned char *p = stack + k * imageSamples + r * rowSamples + 3 * c0;
            for (int64_t c = c0; c < c1; ++c, p += 3) {
                // The sum is not shifted down, so low and high are on a scale of 0 to 65280: grey
                // 128 has key 32768.
                const int key = 54 * p[0] + 183 * p[1] + 19 * p[2];
                if (key > low && key < high) ++n;
            }
        }
        counts[k] = n;
    }
    return count;
}

int test_overexposureLevel(int count, int width, int height, int spp, int bps, const void *stack, int *counts) {
    if (count < 1) return count;
    const bool usable = width > 0 && height > 0 && spp > 0 && (bps == 8 || bps == 16) && stack != nullptr;
    const size_t pixels = usable ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    // Three samples give offsets 1 and 2, a single sample 0 and 0. With spp 0, b is -1, but usable
    // is then false and no sample is read.
    const int g = (spp - 1) / 2, b = spp - 1;
    for (int k = 0; k < count; ++k) {
        int n = 0;
        const size_t base = static_cast<size_t>(k) * pixels * (usable ? spp : 0);
        if (usable && bps == 8) {
            const uint8_t *p = static_cast<const uint8_t *>(stack) + base;
            for (size_t i = 0; i < pixels; ++i, p += spp)
                if (p[0] > 250 && p[g] > 250 && p[b] > 250) ++n;
        } else if (usable) {
            const uint16_t *p = static_cast<const uint16_t *>(stack) + base;
            for (size_t i = 0; i < pixels; ++i, p += spp)
                if (p[0] > 64000 && p[g] > 64000 && p[b] > 64000) ++n;
        }
        counts[k] = n;
    }
    return count;
}
