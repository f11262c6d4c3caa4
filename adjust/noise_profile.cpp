// Noise profile and the settings block of the tiled noise reduction. The
// precision of each step (single or double) is kept as designed: the
// profile's strength decides the thresholds of every pass.
#include "adjust/noise_profile.h"
#include "base/record_fields.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

// The routines here measure how noisy an 8-bit image is and turn a parameter record into the
// globals declared here. nr_def fills a record with defaults, and auto_profile overwrites its
// strength, chroma retention and highlight fields from block statistics. Neither touches the
// globals, so calcParams must run after the record's last change and before anything reads the
// settings. auto_profile works in two passes: a sparse one over all blocks, then recalcDeviations
// on the quietest blocks of a dark and a bright group, both ranked through the index sorts.
float NRsimilarityRolloff;
float highnoiseLevelReduce;
float highlightNRlowThreshold;
float highlightNRhighThreshold;
float highlightNRslope;
float highlightNRintercept;
float highlightNRbelowThreshold;
float highlightNRaboveThreshold;
float lumaMix;
float chromaMix;
float level0NR, level1NR, level2NR, level3NR;
float level0noiseLevel, level1noiseLevel, level2noiseLevel, level3noiseLevel;
float sharpeningAmount;
float level0SharpAmount, level1SharpAmount, level2SharpAmount, level3SharpAmount;
float chromaSharpeningAmount;

namespace {

// Noise at white relative to black assumed while measuring: bright blocks
// look less noisy, so their measure is scaled up.
constexpr float inHNL = 0.2f;

// Brightness correction 1 - (1 - inHNL) / 255 * mean, in double precision.
inline double brightnessDivisor(int mean) {
    // Falls from 1 at mean 0 to about 0.2 at mean 255, so it is a non-zero divisor for every 8-bit
    // mean. A mean of 127 gives about 0.60 and raises the measured noise by about two thirds.
    return 1.0 - (1.0 - static_cast<double>(inHNL)) / 255.0 * mean;
}

// Carries the original position along with the value, because qsort moves the elements and the
// callers want indices back, not sorted values.
struct IntPair {
    int value;
    int index;
};
struct FloatPair {
    float value;
    int index;
};

// Ties go by index so that the order never depends on the sort's own
// algorithm.
int intPairCmp(const void *a, const void *b) {
    const IntPair *x = static_cast<const IntPair *>(a);
    const IntPair *y = static_cast<const IntPair *>(b);
    int c = int_cmp(&x->value, &y->value);
    return c != 0 ? c : (x->index < y->index ? -1 : (x->index > y->index ? 1 : 0));
}
int floatPairCmp(const void *a, const void *b) {
    const FloatPair *x = static_cast<const FloatPair *>(a);
    const FloatPair *y = static_cast<const FloatPair *>(b);
    int c = float_cmp(&x->value, &y->value);
    return c != 0 ? c : (x->index < y->index ? -1 : (x->index > y->index ? 1 : 0));
}

inline bool clipped(int v) {
    return v == 0 || v == 255;
}

}  // namespace

// p needs room for kNrParamCount floats. The list agrees with the formulas in auto_profile: a
// strength of 46.4801 gives a highlight width of 2 * 46.4801 + 45 = 137.96 and a chroma retention
// of -46.4801 / 350 - 1 / 14 = -0.204229.
int nr_def(float *p) {
    static const float defaults[kNrParamCount] = {46.4801f,   0.2f, 1.0f, 1.0f,   1.0f,    1.0f, 0.3f,
                                                  -0.204229f, 1.0f, 1.0f, 1.0f,   1.0f,    0.2f, 1.0f,
                                                  1.0f,       1.0f, 1.0f, 100.0f, 137.96f, 0.2f, 1.0f};
    std::copy(defaults, defaults + kNrParamCount, p);
    return 1;
}

void calcParams(const float *p) {
    // The floor keeps the rolloff, and every level threshold scaled from it, above zero for a zero
    // or negative strength. A strength of 46.48 gives about 69.72.
    NRsimilarityRolloff = std::max(p[noise_field::strength], 1e-5f) * 1.5f;
    // A ratio of 0.2 gives a reduction of 0.8. The cap of 0.99 leaves a remainder even for a ratio
    // of 0, and ratios above 1 mean no reduction instead of a negative one.
    highnoiseLevelReduce = p[noise_field::highlightNoiseRatio] > 1.0f
                                   ? 0.0f
                                   : std::min(0.99f, 1.0f - p[noise_field::highlightNoiseRatio]);
    highlightNRlowThreshold = p[noise_field::highlightStart];
    highlightNRhighThreshold = p[noise_field::highlightStart] + p[noise_field::highlightWidth];
    // Slope and intercept describe a line that is 1 at the start of the highlights and 0 at start
    // + width, so it meets the constants 1 and 0 set below without a jump. Start 100 and width
    // 137.96 give a slope of about -0.00725 and an intercept of about 1.725. The width is a
    // divisor and must not be zero.
    highlightNRslope = -1.0f / p[noise_field::highlightWidth];
    highlightNRintercept = 1.0f - p[noise_field::highlightStart] * highlightNRslope;
    highlightNRbelowThreshold = 1.0f;
    highlightNRaboveThreshold = 0.0f;
    lumaMix = 1.0f - p[noise_field::lumaRetention];
    // auto_profile writes a chroma retention below zero, so this mix then exceeds 1: a retention
    // of -0.204 gives 1.204.
    chromaMix = 1.0f - p[noise_field::chromaRetention];
    level0NR = p[noise_field::level0Strength];
    level1NR = p[noise_field::level0Strength + 1];
    level2NR = p[noise_field::level0Strength + 2];
    level3NR = p[noise_field::level0Strength + 3];
    // Needs NRsimilarityRolloff from the top of the function. With a rolloff of 69.72 and record
    // scales of 1, the four levels get 69.72, 34.86, 17.43 and about 8.7.
    level0noiseLevel = p[noise_field::level0NoiseScale] * level0NoiseLevelScaleFactor * NRsimilarityRolloff;
    level1noiseLevel = p[noise_field::level0NoiseScale + 1] * level1NoiseLevelScaleFactor * NRsimilarityRolloff;
    level2noiseLevel = p[noise_field::level0NoiseScale + 2] * level2NoiseLevelScaleFactor * NRsimilarityRolloff;
    level3noiseLevel = p[noise_field::level0NoiseScale + 3] * level3NoiseLevelScaleFactor * NRsimilarityRolloff;
    sharpeningAmount = p[noise_field::sharpenAmount] * 0.125f;
    // Level 0 takes the base amount once and the other levels take it twice. A record amount of
    // 0.2 with weights of 1 gives 0.025 at level 0 and 0.05 at levels 1 to 3.
    level0SharpAmount = sharpeningAmount * p[noise_field::level0SharpWeight];
    level1SharpAmount = sharpeningAmount * 2.0f * p[noise_field::level0SharpWeight + 1];
    level2SharpAmount = sharpeningAmount * 2.0f * p[noise_field::level0SharpWeight + 2];
    level3SharpAmount = sharpeningAmount * 2.0f * p[noise_field::level0SharpWeight + 3];
    chromaSharpeningAmount = p[noise_field::chromaSharpenAmount] * 0.125f;
}

// Compares instead of subtracting, since a difference of two distant ints can overflow and flip
// the sign.
int int_cmp(const int *a, const int *b) {
    return *a < *b ? -1 : (*a == *b ? 0 : 1);
}

int float_cmp(const float *a, const float *b) {
    if (*a < *b) return -1;
    if (*a > *b) return 1;
    return 0;
}

// Sorts value and index pairs and leaves values untouched: {30, 10, 10} gives the order {1, 2, 0}.
int iclassement2(int count, const int values[], int order[]) {
    if (count <= 0) return 0;
    std::unique_ptr<IntPair[]> pairs(new (std::nothrow) IntPair[count]);
    if (!pairs) {
        // Without room to sort, keep the given order rather than leave the
        // output undefined.
        for (int i = 0; i < count; ++i) order[i] = i;
        return count;
    }
    for (int i = 0; i < count; ++i) pairs[i] = {values[i], i};
    std::qsort(pairs.get(), static_cast<size_t>(count), sizeof(IntPair), intPairCmp);
    for (int i = 0; i < count; ++i) order[i] = pairs[i].index;
    return count;
}

float fClassementCroissant2(int count, const float values[], int order[]) {
    if (count <= 0) return 0.0f;
    std::unique_ptr<FloatPair[]> pairs(new (std::nothrow) FloatPair[count]);
    if (!pairs) {
        // As in iclassement2, a failed allocation still yields valid indices, only unsorted.
        for (int i = 0; i < count; ++i) order[i] = i;
        return static_cast<float>(count);
    }
    for (int i = 0; i < count; ++i) pairs[i] = {values[i], i};
    std::qsort(pairs.get(), static_cast<size_t>(count), sizeof(FloatPair), floatPairCmp);
    for (int i = 0; i < count; ++i) order[i] = pairs[i].index;
    return static_cast<float>(count);
}

float recalcDeviations(int width, int height, int rowLength, int blockSize, int blockOffset,
                       const unsigned char *image8) {
    (void)width;
    (void)height;
    const int N = blockSize;
    if (N < 4) return -1.0f;
    // Number of comparisons made: three seams of N pixels with three channels, once for columns
    // and once for rows. For N = 32 that is 576.
    const int d = 18 * N;
    const int seams[3] = {N / 4 - 1, N / 2 - 1, 3 * N / 4 - 1};
    const unsigned char *block = image8 + blockOffset;
    int64_t e = 0;
    int excluded = 0;
    auto compare = [&](int a, int b) {
        // The limits are tighter than in clipped(): values within one step of black or white are
        // also left out.
        if (a >= 2 && a <= 253 && b >= 2 && b <= 253)
            e += std::abs(a - b);
        else
            ++excluded;
    };
    for (int y = 0; y < N; ++y) {
        const unsigned char *row = block + static_cast<int64_t>(y) * rowLength;
        for (int x : seams)
            for (int c = 0; c < 3; ++c) compare(row[x * 3 + c], row[(x + 1) * 3 + c]);
    }
    for (int y : seams) {
        const unsigned char *row = block + static_cast<int64_t>(y) * rowLength;
        const unsigned char *next = row + rowLength;
        for (int x = 0; x < N; ++x)
            for (int c = 0; c < 3; ++c) compare(row[x * 3 + c], next[x * 3 + c]);
    }
    // A block made only of clipped values says nothing about the noise; the
    // caller drops it instead of dividing by zero.
    if (excluded >= d) return -1.0f;
    // Scales the sum up as if no comparison had been excluded. A sum of 1000 with 76 of 576
    // excluded becomes 1152, an average difference of 2, and the next line returns 2 * 186 * 31 =
    // 11532 for N = 32.
    const float ef = static_cast<float>(e) * static_cast<float>(d) / static_cast<float>(d - excluded);
    return static_cast<float>((6 * N - 6) * (N - 1)) * (ef / static_cast<float>(d));
}

int auto_profile(int width, int height, int rowLength, float *nrParam, float *scratch, const unsigned char *image8) {
    if (width < 32 || height < 32 || !nrParam || !scratch || !image8) return -2;
    const int bw = width / 32, bh = height / 32;
    const int64_t blocks64 = static_cast<int64_t>(bw) * bh;
    if (blocks64 < 1) return -2;
    if (blocks64 > INT_MAX / 8) return -4;
    const int B = static_cast<int>(blocks64);

    // Block tables in the scratch area: noise, mean (as float), group noise.
    float *noise = scratch;
    float *mean = scratch + B;
    // Holds one group's noise values at a time, and a group has at most B blocks, so B floats are
    // enough.
    float *groupNoise = scratch + 2 * static_cast<int64_t>(B);

    for (int by = 0; by < bh; ++by) {
        for (int bx = 0; bx < bw; ++bx) {
            // Samples a 4 x 4 grid with a step of 8 pixels and compares each sample with its right
            // and lower neighbour. The last sample lies at 24, so its neighbours at 25 are still
            // in the block.
            int sum[3] = {0, 0, 0}, acc[3] = {0, 0, 0}, excluded = 0;
            for (int j = 0; j < 4; ++j) {
                const int64_t y = 32 * by + 8 * j;
                for (int i = 0; i < 4; ++i) {
                    const int64_t x = 32 * bx + 8 * i;
                    const unsigned char *p = image8 + y * rowLength + x * 3;
                    for (int c = 0; c < 3; ++c) {
                        const int v = p[c];
                        sum[c] += v;
                        if (clipped(v)) {
                            // A clipped sample loses both of its comparisons at once. It has
                            // already been added to sum, so it still counts towards the block's
                            // mean.
                            excluded += 2;
                            continue;
                        }
                        const int right = p[3 + c], below = p[rowLength + c];
                        if (clipped(right))
                            ++excluded;
                        else
                            acc[c] += std::abs(v - right);
                        if (clipped(below))
                            ++excluded;
                        else
                            acc[c] += std::abs(v - below);
                    }
                }
            }
            // A block makes 96 comparisons, so at most 96 can be excluded and the divisor stays at
            // 192 or more. With 32 excluded, the sums grow by 288 / 256 = 1.125.
            const float q = 1.0f / static_cast<float>(288 - excluded);
            const int n = static_cast<int>(static_cast<float>(acc[0] * 288) * q) +
                          static_cast<int>(static_cast<float>(acc[1] * 288) * q) +
                          static_cast<int>(q * static_cast<float>(acc[2] * 288));
            // The shift by 4 divides by the 16 samples of each channel.
            int m = ((sum[0] >> 4) + (sum[1] >> 4) + (sum[2] >> 4)) / 3;
            // A block without any measured difference gets mean 0, which the 4 to 251 filter below
            // then rejects. Otherwise perfectly flat areas would rank as the quietest blocks.
            if (n == 0) m = 0;
            const int b = by * bw + bx;
            noise[b] = static_cast<float>(n / brightnessDivisor(m));
            mean[b] = static_cast<float>(m);
        }
    }

    int count = 0;
    for (int b = 0; b < B; ++b)
        if (mean[b] >= 4.0f && mean[b] <= 251.0f) ++count;
    if (count == 0) return -2;
    // Retained blocks, their means, the order by mean, the two groups and
    // the order of one group by noise.
    std::unique_ptr<int[]> ints(new (std::nothrow) int[5 * static_cast<size_t>(count)]);
    if (!ints) return -4;
    int *retained = ints.get();
    int *means = retained + count;
    int *order = means + count;
    int *groups = order + count;  // low group, then high group
    int *groupOrder = groups + count;
    for (int b = 0, k = 0; b < B; ++b)
        if (mean[b] >= 4.0f && mean[b] <= 251.0f) {
            retained[k] = b;
            means[k] = static_cast<int>(mean[b]);
            ++k;
        }
    iclassement2(count, means, order);
    // This is the upper median for an even count. Means {10, 20, 20, 30} give 20, so the low group
    // is {10} and the high group the rest. If the smallest mean is also the median, the low group
    // is empty and the result is -3.
    const int median = means[order[count / 2]];
    int lowCount = 0;
    for (int k = 0; k < count; ++k)
        if (means[k] < median) groups[lowCount++] = retained[k];
    // Serves first as the write position behind the low group and becomes a count only after the
    // subtraction below.
    int highCount = lowCount;
    for (int k = 0; k < count; ++k)
        if (means[k] >= median) groups[highCount++] = retained[k];
    highCount -= lowCount;
    if (lowCount == 0 || highCount == 0) return -3;

    // Both groups contribute the same number of blocks, at most 32 each, which is what bounds
    // refined and refinedOrder at 64 entries. K is the number of lowest measures averaged later: 2
    // for n = 1, otherwise 4.
    int n = std::min(lowCount, highCount);
    int K;
    if (n > 31) {
        n = 32;
        K = 4;
    } else {
        K = std::min(2 * n, 4);
    }

    float refined[64];
    int refinedCount = 0;
    const int *groupStart[2] = {groups, groups + lowCount};
    const int groupSize[2] = {lowCount, highCount};
    for (int g = 0; g < 2; ++g) {
        for (int k = 0; k < groupSize[g]; ++k) groupNoise[k] = noise[groupStart[g][k]];
        // Ranks by the sparse first-pass noise, so only the n quietest blocks of the group get the
        // dense measurement.
        fClassementCroissant2(groupSize[g], groupNoise, groupOrder);
        for (int k = 0; k < n; ++k) {
            const int b = groupStart[g][groupOrder[k]];
            const int bx = b % bw, by = b / bw;
            const int64_t offset = static_cast<int64_t>(by) * 32 * rowLength + static_cast<int64_t>(bx) * 96;
            if (offset > INT_MAX) return -2;
            const float dense = recalcDeviations(width, height, rowLength, 32, static_cast<int>(offset), image8);
            if (dense < 0.0f) continue;  // every comparison clipped: no measure
            const int m = static_cast<int>(mean[b]);
            // 5766 is 186 * 31, the factor recalcDeviations applies for a block size of 32.
            // Dividing it out leaves the average absolute difference corrected for brightness, so
            // it must change together with the block size.
            refined[refinedCount++] = static_cast<float>(dense / (brightnessDivisor(m) * 5766.0));
        }
    }
    if (refinedCount == 0) return -2;
    int refinedOrder[64];
    fClassementCroissant2(refinedCount, refined, refinedOrder);
    // Blocks dropped as clipped may leave fewer measures than planned. The average then covers the
    // lowest ones that remain, taken from both groups together.
    K = std::min(K, refinedCount);
    float sum = 0.0f;
    for (int k = 0; k < K; ++k) sum += refined[refinedOrder[k]];
    const float avg = sum / static_cast<float>(K);

    // An average of 2 gives a strength of 55, and averages below about 0.86 end at the floor of
    // 15.
    float ns = static_cast<float>(std::max(35.0 * avg - 15.0, 15.0));
    const float s = nrParam[noise_field::strength];
    // Factors 0.5, 1 and 1.5 multiply the estimate by 0.5, 1 and 2. The strength written back is
    // at least 7.5, outside this range, so a second run on the same record does not mistake it for
    // a factor.
    if (s >= 0.5f && s <= 1.5f) ns = static_cast<float>(ns * std::pow(2.0, 2.0 * (static_cast<double>(s) - 1.0)));
    nrParam[noise_field::strength] = ns;
    nrParam[noise_field::highlightStart] = 100.0f;
    // Reaches the limit of -0.5 at a strength of 150. A strength of 55 gives about -0.229.
    const float chroma = static_cast<float>(std::max(-0.5, -static_cast<double>(ns) / 350.0 - 1.0 / 14.0));
    nrParam[noise_field::chromaRetention] = std::min(0.0f, chroma);
    // The cap of 155 makes the highlight ramp, which starts at 100, end at 255 at the latest. It
    // is reached from a strength of 55 upwards.
    nrParam[noise_field::highlightWidth] = std::min(155.0f, std::max(0.0f, 2.0f * ns + 45.0f));
    return static_cast<int>(ns);
}
