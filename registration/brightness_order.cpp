/*
 * Ranks the exposures of a stack by total luma and reports each one's mean. classementImages is
 * the single-threaded entry to classementImagesWorkers, which sums one exposure after another,
 * splitting the pixels of each among the threads, and then sorts the (index, sum) records. means
 * stays in exposure order while order is by rank: sums of 10, 30 and 20 give order 1, 2, 0.
 */
#include "registration/brightness_order.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
struct SumRecord {
    // Remembers the exposure, since sorting moves the records.
    int64_t index;
    int64_t sum;
};

// Shift brings samples down to 8 bits: 0 for bytes, 8 for 16-bit words, where 0xABCD becomes 0xAB.
template <typename T, int Shift>
int64_t lumaSum(const T *p, int64_t pixels, int spp, int workers) {
    int ri, gi, bi;
    lumaSampleIndices(spp, &ri, &gi, &bi);
    int64_t sum = 0;
    // Integer sums: the same total whatever the split.
#pragma omp parallel for num_threads(workers) reduction(+ : sum) schedule(static) if (workers > 1)
    for (int64_t i = 0; i < pixels; ++i) {
        const T *q = p + i * spp;
        const int r = q[ri] >> Shift, g = q[gi] >> Shift, b = q[bi] >> Shift;
        // The weights add up to 256, so a pixel with all three at 255 gives exactly 255.
        sum += (54 * r + 183 * g + 19 * b) >> 8;
    }
    return sum;
}
}  // namespace

// Compares instead of subtracting, because a 64-bit difference may not fit the int result.
int classementCompareSums(const void *left, const void *right) {
    const SumRecord *l = static_cast<const SumRecord *>(left);
    const SumRecord *r = static_cast<const SumRecord *>(right);
    if (l->sum > r->sum) return -1;
    if (l->sum < r->sum) return 1;
    return 0;
}

int classementImages(int count, int width, int height, int samplesPerPixel, int bitsPerSample, const void *stack,
                     float *means, int32_t *order) {
    return classementImagesWorkers(count, width, height, samplesPerPixel, bitsPerSample, stack, means, order, 1);
}

int classementImagesWorkers(int count, int width, int height, int samplesPerPixel, int bitsPerSample, const void *stack,
                            float *means, int32_t *order, int workers) {
    workers = workers < 1 ? 1 : (workers > 32 ? 32 : workers);
    if (count < 1) return 0;
    std::vector<SumRecord> records;
    try {
        records.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return -4;
    }
    // Widened before multiplying, so that large frames do not overflow int.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t samples = pixels * samplesPerPixel;
    for (int e = 0; e < count; ++e) {
        int64_t sum = 0;
        if (pixels > 0 && samplesPerPixel > 0) {
            // The cast comes before the offset, so e * samples counts samples, not bytes.
            if (bitsPerSample == 8)
                sum = lumaSum<uint8_t, 0>(static_cast<const uint8_t *>(stack) + e * samples, pixels, samplesPerPixel,
                                          workers);
            else if (bitsPerSample == 16)
                sum = lumaSum<uint16_t, 8>(static_cast<const uint16_t *>(stack) + e * samples, pixels, samplesPerPixel,
                                           workers);
        }
        records[e] = SumRecord{e, sum};
        means[e] =
                pixels > 0
                        ? static_cast<float>(static_cast<double>(sum) * (1.0 / (static_cast<double>(height) * width)))
                        : 0.0f;
    }
    // Equal sums keep their index order, whatever the platform's sort does.
    std::stable_sort(records.begin(), records.end(),
                     [](const SumRecord &l, const SumRecord &r) { return classementCompareSums(&l, &r) < 0; });
    for (int k = 0; k < count; ++k) order[k] = static_cast<int32_t>(records[k].index);
    return count;
}
