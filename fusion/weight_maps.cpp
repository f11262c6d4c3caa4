// Exposure weight maps of the pyramid fusion: every pixel of every source
// gets a weight from how well exposed its samples are, and the weights of a
// pixel add up to the full scale of the weight depth.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/threading.h"
#include "fusion/pyramid_fusion.h"

namespace {

// The index counts samples, not bytes; a depth other than 16 is read as bytes.
inline int sampleAt(const void *base, int bits, size_t i) {
    return bits == 16 ? static_cast<const uint16_t *>(base)[i] : static_cast<const uint8_t *>(base)[i];
}

// weightRows for sources in memory without ghost planes, for one source
// and weight depth: the same arithmetic, without the per-sample choices.
// A row at a time: first every source's weight and the pixels' sums (added
// source after source, as one pixel at a time would), then each source's
// share over the row, a loop over contiguous values.
// Weight and sum of every pixel of one row of one source, K samples per
// pixel (0: spp at run time). la, lb, lc give a sample's term of the
// exposure value; each is the product the sum would form.
template <typename TIn, int K, bool Gain>
inline void rowWeightsOf(const TIn *px, size_t W, int spp, int mid, int last, const float *la, const float *lb,
                         const float *lc, const float *mapping, float g, float *wt, float *S) {
    // With K = 3 the step and the offsets 0, 1, 2 are compile-time constants; K = 0 takes the
    // values the caller worked out from spp.
    const int step = K ? K : spp;
    const int m = K ? (K - 1) / 2 : mid, l = K ? K - 1 : last;
    for (size_t x = 0; x < W; ++x, px += step) {
        // The three factors behind la, lb and lc are 0.2, 0.7 and 0.1 of 65536, and table values
        // lie between 0 and 1. Three samples at the table's peak of 1 give 65536, one past the end
        // of mapping, hence the clamp to 65535.
        const float e = la[px[0]] + lb[px[m]] + lc[px[l]];
        int idx = static_cast<int>(e);
        if (idx > 65535) idx = 65535;
        if (idx < 0) idx = 0;
        float v = mapping[idx];
        if (Gain) v *= g;
        wt[x] = v;
        // S collects over the sources, so the caller has to zero it before the first source of a
        // row.
        S[x] += v;
    }
}

template <typename TIn, int K>
inline void rowWeightsGain(const TIn *px, size_t W, int spp, int mid, int last, const float *la, const float *lb,
                           const float *lc, const float *mapping, float g, float *wt, float *S) {
    // Choosing here keeps the test out of the pixel loop. A gain of 0 means that no gain was set:
    // the weight stays as it is and is not wiped out.
    if (g > 0.0f)
        rowWeightsOf<TIn, K, true>(px, W, spp, mid, last, la, lb, lc, mapping, g, wt, S);
    else
        rowWeightsOf<TIn, K, false>(px, W, spp, mid, last, la, lb, lc, mapping, g, wt, S);
}

// weightRows for sources in memory without ghost planes, for one source
// and weight depth: the same arithmetic, without the per-sample choices.
// A row at a time: first every source's weight and the pixels' sums (added
// source after source, as one pixel at a time would), then each source's
// share over the row, a loop over contiguous values.
template <typename TIn, typename TW>
void plainWeightRows(int n, int w, int firstRow, int rows, int h, int spp, const float *tables, int levels,
                     const float *mapping, const float *gains, const void *bracket, void *weights) {
    // Strides use the full height even when a few rows are asked for, since sources and weight
    // maps are addressed in the whole buffers.
    const size_t P = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t len = P * static_cast<size_t>(spp);
    const int mid = (spp - 1) / 2, last = spp - 1;
    // The scale is one more than the largest storable weight. A source holding the whole share
    // reaches 256 and is clamped to 255, while three equal sources get 85.33, stored as 85 each.
    const float scale = sizeof(TW) == 1 ? 256.0f : 65536.0f;
    const int maxW = sizeof(TW) == 1 ? 255 : 65535;
    const TIn *src = static_cast<const TIn *>(bracket);
    TW *out = static_cast<TW *>(weights);
    // These buffers stay with the thread and only grow, which saves an allocation per piece of
    // rows. They hold values from earlier calls, so whatever is read below must first be written
    // in this call.
    thread_local std::vector<float> rowWeights, rowSums, terms;
    const size_t W = static_cast<size_t>(w);
    if (rowWeights.size() < static_cast<size_t>(n) * W) rowWeights.resize(static_cast<size_t>(n) * W);
    if (rowSums.size() < W) rowSums.resize(W);
    // For byte samples the three products of each level, once per call
    // rather than three multiplications per pixel (the same products).
    const bool byTerms = sizeof(TIn) == 1;
    if (byTerms) {
        // Layout of terms: per source one block of 3 * levels floats, holding the products for the
        // first, the middle and the last sample in turn.
        const size_t need = static_cast<size_t>(n) * 3 * static_cast<size_t>(levels);
        if (terms.size() < need) terms.resize(need);
        for (int i = 0; i < n; ++i) {
            const float *L = tables + static_cast<size_t>(i) * levels;
            float *t = terms.data() + static_cast<size_t>(i) * 3 * levels;
            for (int v = 0; v < levels; ++v) {
                t[v] = 13107.2f * L[v];
                t[levels + v] = 45875.2f * L[v];
                t[2 * levels + v] = 6553.6f * L[v];
            }
        }
    }
    float *S = rowSums.data();
    for (int y = firstRow; y < firstRow + rows; ++y) {
        // Index of the row's first pixel, used alike in the sources (times spp) and in the weight
        // maps.
        const size_t k0 = static_cast<size_t>(y) * W;
        std::fill(S, S + W, 0.0f);
        for (int i = 0; i < n; ++i) {
            const TIn *px = src + static_cast<size_t>(i) * len + k0 * static_cast<size_t>(spp);
            const float *L = tables + static_cast<size_t>(i) * levels;
            const float g = gains[i];
            float *wt = rowWeights.data() + static_cast<size_t>(i) * W;
            if (byTerms) {
                const float *t = terms.data() + static_cast<size_t>(i) * 3 * levels;
                if (spp == 3)
                    rowWeightsGain<TIn, 3>(px, W, spp, mid, last, t, t + levels, t + 2 * levels, mapping, g, wt, S);
                else
                    rowWeightsGain<TIn, 0>(px, W, spp, mid, last, t, t + levels, t + 2 * levels, mapping, g, wt, S);
                continue;
            }
            // 16-bit samples are multiplied out here. The products and the order of the additions
            // match the general loop in weightRows, so that a pixel gets the same weight on either
            // path; change them together.
            for (size_t x = 0; x < W; ++x, px += spp) {
                const float e = 13107.2f * L[px[0]] + 45875.2f * L[px[mid]] + 6553.6f * L[px[last]];
                int idx = static_cast<int>(e);
                if (idx > 65535) idx = 65535;
                if (idx < 0) idx = 0;
                float v = mapping[idx];
                if (g > 0.0f) v *= g;
                wt[x] = v;
                S[x] += v;
            }
        }
        // A pixel whose sources all weigh nothing gets no weight: its
        // factor 0 makes every share 0.
        for (size_t x = 0; x < W; ++x) S[x] = S[x] > 0.0f ? scale / S[x] : 0.0f;
        // S now holds scale / sum instead of the sum. With 8-bit weights, two sources weighing 1
        // and 3 get the factor 64 and the shares 64 and 192.
        for (int i = 0; i < n; ++i) {
            const float *wt = rowWeights.data() + static_cast<size_t>(i) * W;
            TW *o = out + static_cast<size_t>(i) * P + k0;
            for (size_t x = 0; x < W; ++x) {
                const float v = wt[x] * S[x];
                // Rounds to nearest with an exact half going down: 85.5 becomes 85, 85.6 becomes
                // 86.
                int q = static_cast<int>(v);
                if (v - static_cast<float>(q) > 0.5f) ++q;
                o[x] = static_cast<TW>(std::min(std::max(q, 0), maxW));
            }
        }
    }
}

// Weights of rows [firstRow, firstRow + rows) of the whole image; the
// bracket, ghost planes and weights are the whole buffers.
int weightRows(int n, int w, int firstRow, int rows, int h, int spp, int bitsIn, int bitsW, const float *tables,
               const float *mapping, const float *gains, int outOfCore, FILE *fp, void *rowBuffer, const void *bracket,
               const int *ghostIdx, const uint8_t *ghostPlanes, void *weights) {
    // Bands can be empty when there are more threads than rows, and then nothing is touched.
    if (rows <= 0) return 0;
    const int levels = bitsIn == 16 ? 65536 : 256;
    const size_t P = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t len = P * static_cast<size_t>(spp);
    const size_t B = bitsIn == 16 ? 2 : 1;
    const int mid = (spp - 1) / 2, last = spp - 1;
    const fusion_detail::GhostOwners owners(n, w, h, ghostIdx, ghostPlanes);
    // The short path needs the sources in memory, no pixel owned through a ghost mask, and integer
    // weights. File input, masks and float weights take the general loop below, which handles one
    // pixel at a time.
    if (!outOfCore && !owners.any() && n <= 64 && (bitsW == 8 || bitsW == 16) && (bitsIn == 8 || bitsIn == 16)) {
        if (bitsIn == 8 && bitsW == 16)
            plainWeightRows<uint8_t, uint16_t>(n, w, firstRow, rows, h, spp, tables, levels, mapping, gains, bracket,
                                               weights);
        else if (bitsIn == 8)
            plainWeightRows<uint8_t, uint8_t>(n, w, firstRow, rows, h, spp, tables, levels, mapping, gains, bracket,
                                              weights);
        else if (bitsW == 16)
            plainWeightRows<uint16_t, uint16_t>(n, w, firstRow, rows, h, spp, tables, levels, mapping, gains, bracket,
                                                weights);
        else
            plainWeightRows<uint16_t, uint8_t>(n, w, firstRow, rows, h, spp, tables, levels, mapping, gains, bracket,
                                               weights);
        return rows;
    }
    std::vector<float> wt(static_cast<size_t>(n));
    const float scale = bitsW == 8 ? 256.0f : 65536.0f;
    const int maxW = bitsW == 8 ? 255 : 65535;
    const size_t rowSamples = static_cast<size_t>(w) * static_cast<size_t>(spp);
    for (int r = firstRow; r < firstRow + rows; ++r) {
        if (outOfCore) {
            // The same row of every source is loaded before the pixels are weighted, because a
            // weight depends on the sum over the sources. Row r of source i goes to slot i of
            // rowBuffer. With w = 100, h = 50, spp = 3 and 16 bits, row 10 of source 2 is read
            // from byte 66000 and stored at byte 1200.
            for (int i = 0; i < n; ++i) {
                const long long off = static_cast<long long>(
                        (static_cast<size_t>(i) * len + static_cast<size_t>(r) * rowSamples) * B);
                if (fseeko(fp, off, SEEK_SET) != 0) return -3;
                void *dst = static_cast<uint8_t *>(rowBuffer) + static_cast<size_t>(i) * rowSamples * B;
                const size_t got = std::fread(dst, B, rowSamples, fp);
                // A short read ends the call; rows finished before it keep their weights.
                if (got != rowSamples) {
                    std::fprintf(stderr, "could not read fpSource - returned %d instead of %d  at  %d\n",
                                 static_cast<int>(got), static_cast<int>(rowSamples), r);
                    return -3;
                }
            }
        }
        for (int x = 0; x < w; ++x) {
            // Position in the whole image, shared by the ghost bits, the sources in memory and the
            // weight maps.
            const size_t k = static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(x);
            // A pixel a mask gives to one source needs no weights.
            const int owner = owners.at(k);
            float S = 0.0f;
            // For an owned pixel this loop does not run: S stays 0 and wt keeps the values of an
            // earlier pixel. The code below must therefore test owner before it looks at S or wt.
            for (int i = 0; i < n && owner < 0; ++i) {
                const void *src;
                size_t at;
                // rowBuffer holds a single row per source, so its stride is rowSamples and x alone
                // selects the pixel; in memory the stride is a whole image.
                if (outOfCore) {
                    src = rowBuffer;
                    at = static_cast<size_t>(i) * rowSamples + static_cast<size_t>(x) * spp;
                } else {
                    src = bracket;
                    at = static_cast<size_t>(i) * len + k * static_cast<size_t>(spp);
                }
                const float *L = tables + static_cast<size_t>(i) * levels;
                const float e = 13107.2f * L[sampleAt(src, bitsIn, at)] +
                                45875.2f * L[sampleAt(src, bitsIn, at + mid)] +
                                6553.6f * L[sampleAt(src, bitsIn, at + last)];
                // The index can come out as 65536 when the samples sit at the table's peak, and
                // mapping ends at 65535.
                int idx = static_cast<int>(e);
                if (idx > 65535) idx = 65535;
                if (idx < 0) idx = 0;
                float v = mapping[idx];
                if (gains[i] > 0.0f) v *= gains[i];
                wt[static_cast<size_t>(i)] = v;
                S += v;
            }
            for (int i = 0; i < n; ++i) {
                const size_t o = static_cast<size_t>(i) * P + k;
                // Float weights have a full scale of 1 and need neither rounding nor a clamp. A
                // sum of 0 leaves 0 for every source.
                if (bitsW == 32) {
                    float v = 0.0f;
                    if (owner >= 0)
                        v = i == owner ? 1.0f : 0.0f;
                    else if (S > 0.0f)
                        v = wt[static_cast<size_t>(i)] * (1.0f / S);
                    static_cast<float *>(weights)[o] = v;
                    continue;
                }
                int q = 0;
                // The owner takes the full weight and the other sources 0, so a masked pixel comes
                // from one source alone.
                if (owner >= 0) {
                    q = i == owner ? maxW : 0;
                } else if (S > 0.0f) {
                    // Dividing first and then multiplying repeats the arithmetic of
                    // plainWeightRows, as does the rounding below, so both paths agree.
                    const float v = wt[static_cast<size_t>(i)] * (scale / S);
                    q = static_cast<int>(v);
                    if (v - static_cast<float>(q) > 0.5f) ++q;
                    q = std::min(std::max(q, 0), maxW);
                }
                if (bitsW == 8)
                    static_cast<uint8_t *>(weights)[o] = static_cast<uint8_t>(q);
                else
                    static_cast<uint16_t *>(weights)[o] = static_cast<uint16_t>(q);
            }
        }
    }
    return rows;
}

struct BandRange {
    int first, rows;
};
// The last band takes the remainder: 10 rows on 4 threads give bands of 2, 2, 2 and 4 rows. With
// fewer rows than threads the bands before the last are empty and the last one gets the whole
// image.
BandRange bandOf(int band, int threads, int h) {
    const int per = h / threads;
    const int first = band * per;
    const int rows = band == threads - 1 ? h - first : per;
    return {first, rows};
}

}  // namespace

namespace {

// countPiece with the samples per pixel fixed at compile time (SPP > 0)
// or taken from spp (SPP == 0).
template <typename T, int SPP>
void countPieceOf(const T *src, size_t p0, size_t p1, int spp, int64_t *hist, int64_t &sat) {
    const int S = SPP > 0 ? SPP : spp;
    const int mid = (S - 1) / 2, last = S - 1;
    // The saturation limit is applied to the raw samples, and 64000 is 250 * 256, the same level
    // at 16 bits. The shift then brings 16-bit samples down to 8 bits for the histogram.
    const int limit = sizeof(T) == 1 ? 250 : 64000;
    const int shift = sizeof(T) == 2 ? 8 : 0;
    int64_t own[4][256] = {};
    int64_t s = 0;
    const T *px = src + p0 * static_cast<size_t>(S);
    for (size_t p = p0; p < p1; ++p, px += S) {
        const int a = px[0], b = px[mid], c = px[last];
        // A pixel counts as saturated when its three samples all exceed the limit. The single &
        // avoids branches in the loop.
        s += (a > limit) & (b > limit) & (c > limit);
        // The factors 54, 183 and 19 add up to 256, so three samples of 255 give index 255 and the
        // index cannot leave the table.
        ++own[p & 3][(54 * (a >> shift) + 183 * (b >> shift) + 19 * (c >> shift)) >> 8];
    }
    // The results are assigned, not added, so the caller may pass an uninitialised array and does
    // the summing itself.
    for (int k = 0; k < 256; ++k) hist[k] = own[0][k] + own[1][k] + own[2][k] + own[3][k];
    sat = s;
}

// Histogram of the luma index and saturated count of pixels [p0, p1) of
// one source. Neighbouring pixels mostly fall into the same bin: four
// interleaved tables keep each increment from waiting on the one before.
template <typename T>
void countPiece(const T *src, size_t p0, size_t p1, int spp, int64_t *hist, int64_t &sat) {
    if (spp == 3)
        countPieceOf<T, 3>(src, p0, p1, spp, hist, sat);
    else
        countPieceOf<T, 0>(src, p0, p1, spp, hist, sat);
}

int statsOrder(int n, int w, int h, int spp, int bitsIn, const void *bracket, int *darkPercent, int *brightPercent,
               int *saturated, int *keys, int *order, const fusion_detail::LevelRunner &runner);

}  // namespace

namespace fusion_detail {

// Returning early leaves any_ false, and at() then answers -1 for every pixel.
GhostOwners::GhostOwners(int n, int w, int h, const int *ghostIdx, const uint8_t *ghostPlanes) {
    if (!ghostIdx || !ghostPlanes || ghostIdx[0] < 0 || n < 1) return;
    plane_.assign(static_cast<size_t>(n), -1);
    // A later plane overwrites an earlier one: with ghostIdx {1, 1, -1}, source 1 ends up with
    // plane 1. Entries outside 0 to n - 1 are passed over.
    for (int j = 0; j < n; ++j)
        if (ghostIdx[j] >= 0 && ghostIdx[j] < n) plane_[static_cast<size_t>(ghostIdx[j])] = j;
    // The masks are borrowed, not copied, so they must outlive this object.
    planes_ = ghostPlanes;
    // Planes follow one another bit by bit without padding, so a plane may start inside a byte.
    // Counting in 64 bits keeps plane * pixels from overflowing on large images.
    pixels_ = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    for (int64_t p : plane_) any_ = any_ || p >= 0;
}

}  // namespace fusion_detail

int stats_order_photos(int n, int w, int h, int spp, int bitsIn, const void *bracket, int *darkPercent,
                       int *brightPercent, int *saturated, int *keys, int *order, int workers) {
    return statsOrder(n, w, h, spp, bitsIn, bracket, darkPercent, brightPercent, saturated, keys, order,
                      fusion_detail::LevelRunner{workers, nullptr});
}

namespace {

// Counts a histogram per source in parallel, turns it into a sort key and ranks the sources by
// key. Without keys or order it returns 0 and writes nothing.
int statsOrder(int n, int w, int h, int spp, int bitsIn, const void *bracket, int *darkPercent, int *brightPercent,
               int *saturated, int *keys, int *order, const fusion_detail::LevelRunner &runner) {
    if (n < 1 || !keys || !order) return 0;
    constexpr int kPieces = 64;
    std::vector<int64_t> hist, satCount;
    try {
        hist.assign(static_cast<size_t>(n) * 256, 0);
        satCount.assign(static_cast<size_t>(n), 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    const size_t P = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t len = P * static_cast<size_t>(spp);
    const float x = static_cast<float>(w) * static_cast<float>(h);
    // Pixel counts at which the running histogram total passes the median, the 95% and the 17%
    // mark. For 100 x 100 pixels they are 5000, 9500 and 1700.
    const int64_t half = static_cast<int64_t>(0.5 * x);
    const int64_t p95 = static_cast<int64_t>(0.95 * x);
    const int64_t p17 = static_cast<int64_t>(0.17 * x);
    // Histograms and saturated counts are sums of counts: pieces of every
    // source go to the workers, each counting on its own, and the pieces
    // are added up (in any order: the same integers).
    std::mutex sums;
    // Below 65536 pixels the threads would not pay off: one worker and a sample count of 0 mark
    // the step as small.
    const fusion_detail::LevelRunner pieces{P < 65536 ? 1 : runner.workers, runner.team};
    pieces.run(P < 65536 ? 0 : static_cast<int64_t>(P), n * kPieces, [&](int q0, int q1) {
        for (int q = q0; q < q1; ++q) {
            // The job number carries both parts: with 64 pieces per source, job 130 is piece 2 of
            // source 2.
            const int i = q / kPieces, piece = q % kPieces;
            // Other depths leave the histogram at zero; such sources all get the same key and keep
            // their index order.
            if (bitsIn != 8 && bitsIn != 16) continue;
            int64_t own[256];
            int64_t sat = 0;
            // The end of one piece is computed just like the start of the next, so no pixel is
            // lost or counted twice. For P = 100 the pieces begin at 0, 1, 3 and so on; tiny
            // images give some empty pieces.
            const size_t p0 = P * static_cast<size_t>(piece) / kPieces,
                         p1 = P * static_cast<size_t>(piece + 1) / kPieces;
            if (bitsIn == 8)
                countPiece(static_cast<const uint8_t *>(bracket) + static_cast<size_t>(i) * len, p0, p1, spp, own, sat);
            else
                countPiece(static_cast<const uint16_t *>(bracket) + static_cast<size_t>(i) * len, p0, p1, spp, own,
                           sat);
            // Counting runs without the lock, which covers only the short addition into the shared
            // totals.
            std::lock_guard<std::mutex> g(sums);
            for (int k = 0; k < 256; ++k) hist[static_cast<size_t>(i) * 256 + k] += own[k];
            satCount[static_cast<size_t>(i)] += sat;
        }
    });
    for (int i = 0; i < n; ++i) {
        {
            const int64_t *own = hist.data() + static_cast<size_t>(i) * 256;
            const int64_t sat = satCount[static_cast<size_t>(i)];
            // Finds the first bin at which the running count exceeds limitCount, in effect a
            // percentile; none is returned when the count is never exceeded.
            auto above = [&](int64_t limitCount, int none) {
                int64_t run = 0;
                for (int b = 0; b < 256; ++b) {
                    run += own[b];
                    if (run > limitCount) return b;
                }
                return none;
            };
            if (saturated) saturated[i] = static_cast<int>(std::min<int64_t>(sat, INT32_MAX));
            // The key normally is the median times 256, from 1280 to 64512. With a median of 4 or
            // less it is the 95% bin, at most 256; with 253 or more it is 65536 plus the 17% bin.
            // The three groups thus cannot overlap, and near black or white, where medians hardly
            // differ, the tail decides. A median of 2 with a 95% bin of 40 gives 40, a median of
            // 100 gives 25600.
            const int m = above(half, -1);
            int key;
            if (m >= 0 && m <= 4)
                key = above(p95, 256);
            else if (m >= 5 && m <= 252)
                key = m * 256;
            else
                key = 0x10000 + above(p17, 0x100);
            keys[i] = key;
            int64_t dark = 0, bright = 0;
            for (int b = 0; b <= 15; ++b) dark += own[b];
            for (int b = 233; b <= 255; ++b) bright += own[b];
            // Percentages are cut to whole numbers, and an image without pixels reports 0.
            if (darkPercent) darkPercent[i] = P ? static_cast<int>(dark * 100 / static_cast<int64_t>(P)) : 0;
            if (brightPercent) brightPercent[i] = P ? static_cast<int>(bright * 100 / static_cast<int64_t>(P)) : 0;
        }
    }
    // Brightest first; among equal keys the lower index first.
    std::vector<char> taken(static_cast<size_t>(n), 0);
    // A selection sort by rank. Round r still has n - r sources to choose from, so best is valid
    // when it is used as an index. The darkest source ends up in order[n - 1].
    for (int r = 0; r < n; ++r) {
        int best = -1;
        for (int i = 0; i < n; ++i)
            if (!taken[static_cast<size_t>(i)] && (best < 0 || keys[i] > keys[best])) best = i;
        taken[static_cast<size_t>(best)] = 1;
        order[r] = best;
    }
    return 0;
}

}  // namespace

int adj1b_orig(int n, int w, int rows, int h, int spp, int bitsIn, int bitsW, const float *tables, const float *mapping,
               const float *gains, int outOfCore, FILE *fpSource, void *rowBuffer, const void *bracketBand,
               const int *ghostIdx, const uint8_t *ghostPlanesBand, void *weightsBand) {
    if (rows <= 0) return 0;
    // The band pointers stand for the image from the band's first row: the
    // per-image strides still use the full height.
    return weightRows(n, w, 0, rows, h, spp, bitsIn, bitsW, tables, mapping, gains, outOfCore, fpSource, rowBuffer,
                      bracketBand, ghostIdx, ghostPlanesBand, weightsBand);
}

// Handles sources in memory only, so no file or row buffer is passed. The outcome is left in the
// record for the starting thread to read.
void adj1b_threaded(fusionWeightBand *b) {
    const BandRange r = bandOf(b->band, b->threads, b->h);
    b->result = weightRows(b->n, b->w, r.first, r.rows, b->h, b->spp, b->bitsIn, b->bitsW, b->tables, b->mapping,
                           b->gains, 0, nullptr, nullptr, b->bracket, b->ghostIdx, b->ghostPlanes, b->weights);
}

int fusion1(int workers, const float *settings, int n, int w, int h, int spp, float unused, int bitsIn, int bitsW,
            int floatWeights, void *unused2, int outOfCore, FILE *fpSource, void *rowBuffer, const void *bracket,
            const int *ghostIdx, const uint8_t *ghostPlanes, void *unused3, int *darkest, void *weights) {
    return fusion_detail::fusion1(fusion_detail::LevelRunner{workers, nullptr}, settings, n, w, h, spp, unused, bitsIn,
                                  bitsW, floatWeights, unused2, outOfCore, fpSource, rowBuffer, bracket, ghostIdx,
                                  ghostPlanes, unused3, darkest, weights);
}

// Builds three lookups and lets weightRows apply them: tables rates a sample's exposure per
// source, mapping turns the combined rating of a pixel into a weight, and gains scales that weight
// by the source's brightness rank. The return value is h on a single thread, but the row count of
// the last band when the work was split, so callers should test its sign and not compare it with
// h.
int fusion_detail::fusion1(const LevelRunner &runner, const float *settings, int n, int w, int h, int spp, float,
                           int bitsIn, int bitsW, int floatWeights, void *, int outOfCore, FILE *fpSource,
                           void *rowBuffer, const void *bracket, const int *ghostIdx, const uint8_t *ghostPlanes,
                           void *, int *darkest, void *weights) {
    const int workers = runner.workers;
    // Nothing is written in this case, not even darkest.
    if (n < 1 || w < 1 || h < 1 || spp < 1) return 0;
    const int levels = bitsIn == 16 ? 65536 : 256;
    const int mid = levels / 2;
    std::vector<float> tables, mapping, gains;
    std::vector<int> saturated, keys, order;
    try {
        // One table per source, because the curve can depend on how much of that source is
        // saturated.
        tables.assign(static_cast<size_t>(n) * static_cast<size_t>(levels), 0.0f);
        mapping.assign(65536, 0.0f);
        gains.assign(static_cast<size_t>(n), 0.0f);
        saturated.assign(static_cast<size_t>(n), 0);
        keys.assign(static_cast<size_t>(n), 0);
        order.assign(static_cast<size_t>(n), 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    // When the statistics run out of memory the fusion carries on: the sources keep their given
    // order, the last one is reported as darkest, and the rank gains further down are left out.
    const bool statsOk = statsOrder(n, w, h, spp, bitsIn, bracket, nullptr, nullptr, saturated.data(), keys.data(),
                                    order.data(), outOfCore ? LevelRunner{} : runner) >= 0;
    if (!statsOk)
        for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    if (darkest) *darkest = order[static_cast<size_t>(n - 1)];

    const float t2 = settings[fusion_setting::saturationWeights];
    const float invLevels = 1.0f / static_cast<float>(levels);
    const float invPixels = 1.0f / (static_cast<float>(w) * static_cast<float>(h));
    for (int i = 0; i < n; ++i) {
        float *T = tables.data() + static_cast<size_t>(i) * levels;
        if (t2 > 0.0f) {
            const float s = static_cast<float>(saturated[static_cast<size_t>(i)]) * invPixels;
            // a shapes the curve above the middle level, b the one below. With t2 = 3, a is 4 for
            // a saturated share below 0.2 and 3 from there on. b is 2 up to 0.05 and 4 above 0.2;
            // the line between them meets both ends, giving 3 at 0.125.
            const double a = s < 0.2f ? t2 + 1.0 : 0.5 * (t2 - 1.0) + 2.0;
            double b;
            if (s < 0.05f)
                b = 2.0;
            else if (s > 0.2f)
                b = t2 + 1.0;
            else
                b = s * (t2 - 1.0) * 6.666666666666667 + (1.0 - t2) * 0.33333333333333337 + 2.0;
            // M scales the upper curve so that it reaches 0 where base is 0.640625, which is level
            // 210 of 256 (2 * 210 / 256 - 1). Brighter levels would turn negative and are cut to 0
            // below.
            const double M = std::pow(static_cast<double>(0.640625f), -a);
            for (int k = 0; k < levels; ++k) {
                double v;
                // base falls from 1 at level 0 towards 0 at the middle, so the value climbs from 0
                // to 1. With b = 2, level 64 of 256 has base 0.5 and gets 0.75.
                if (k < mid) {
                    const float base = 1.0f - 2.0f * static_cast<float>(k) / static_cast<float>(levels);
                    v = 1.0 - std::pow(static_cast<double>(base), b);
                } else {
                    const float base = 2.0f * static_cast<float>(k) / static_cast<float>(levels) - 1.0f;
                    v = 1.0 - M * std::pow(static_cast<double>(base), a);
                }
                T[k] = v < 0.0 ? 0.0f : static_cast<float>(v);
            }
        } else {
            // Without the adaptive shape the sources share one bell curve around the middle level:
            // 1 at level 128 of 256 and about 0.044 at level 0.
            for (int k = 0; k < levels; ++k) {
                const float x = static_cast<float>(k - mid) * invLevels;
                T[k] = std::exp(-(x * x * 12.499999f));
            }
        }
    }
    if (floatWeights) {
        // In this mode the mapping is linear and the exposure bias has no effect. Entry 0 is 0, so
        // a pixel rated 0 in all sources has a weight sum of 0, the case weightRows tests for.
        for (int i = 0; i < 65536; ++i) mapping[static_cast<size_t>(i)] = static_cast<float>(i) * (1.0f / 65536.0f);
    } else {
        const float e = settings[fusion_setting::exposureBias];
        // A bias of 0 gives the exponent g = 2^0.5, about 1.41. The table then rises from about 1
        // at entry 0 through 2.7 at entry 32768 to several million at the end, so a well exposed
        // source dominates strongly. A higher bias makes the rise steeper.
        const float g = static_cast<float>(std::pow(2.0, e >= 0.0f ? 0.2 * e + 0.5 : 0.1 * e + 0.5));
        // Every entry on its own: pieces of the table on the workers.
        const LevelRunner pieces = outOfCore ? LevelRunner{} : runner;
        // 64 pieces of 1024 entries cover the 65536 entries of the table.
        pieces.run(65536, 64, [&](int a, int b) {
            for (int i = a * 1024; i < b * 1024; ++i) {
                const float base = static_cast<float>(1.0 - i * (1.0 / 65536.0) + 1e-6);
                mapping[static_cast<size_t>(i)] = static_cast<float>(std::pow(static_cast<double>(base), -g));
            }
        });
    }
    // One source has no rank to spread gains over: it takes none.
    const float t1 = settings[fusion_setting::brightnessGain];
    // The rank G in the middle gets a gain of 1. Note that t1 is tested as an integer, so a
    // strength between -1 and 1 switches the gains off.
    const int G = n >> 1;
    if (statsOk && static_cast<int>(t1) != 0 && G > 0) {
        for (int r = 0; r < n; ++r) {
            // With n = 4 and t1 = 2 the ranks 0 to 3 get the gains 2, 1.41, 1 and 0.71, brightest
            // first. The floor of 0.1 also keeps a gain above 0, which weightRows would take as no
            // gain.
            const float expo = static_cast<float>(G - r) * (1.0f / static_cast<float>(G)) * t1 * 0.25f;
            const float q = std::pow(2.0f, expo);
            float gain = q * q;
            if (gain < 0.1f) gain = 0.1f;
            gains[static_cast<size_t>(order[static_cast<size_t>(r)])] = gain;
        }
    }

    int threads = workers;
    if (threads > FUSION_MAX_THREADS) threads = FUSION_MAX_THREADS;
    // Reading from the file stays on one thread because the file position and rowBuffer are shared
    // by all rows.
    if (threads < 2 || outOfCore) {
        return weightRows(n, w, 0, h, h, spp, bitsIn, bitsW, tables.data(), mapping.data(), gains.data(), outOfCore,
                          fpSource, rowBuffer, bracket, ghostIdx, ghostPlanes, weights);
    }
    if (runner.team) {
        // Every pixel's weights depend on that pixel alone: rows in pieces
        // to the team. The result is the row count of the last of
        // `threads` bands, as with band threads.
        runner.run(static_cast<int64_t>(w) * h, h, [&](int a, int b) {
            weightRows(n, w, a, b - a, h, spp, bitsIn, bitsW, tables.data(), mapping.data(), gains.data(), 0, nullptr,
                       nullptr, bracket, ghostIdx, ghostPlanes, weights);
        });
        // For h = 100 and 8 threads this is 16: seven bands of 12 rows and the rest in the last.
        return bandOf(threads - 1, threads, h).rows;
    }
    std::vector<fusionWeightBand> rec(static_cast<size_t>(threads));
    // The records differ only in the band number. They point into tables, mapping and gains, which
    // therefore must not be resized while the threads run.
    for (int b = 0; b < threads; ++b) {
        fusionWeightBand &r = rec[static_cast<size_t>(b)];
        r = fusionWeightBand{w,
                             h,
                             spp,
                             bitsIn,
                             bitsW,
                             n,
                             ghostIdx,
                             tables.data(),
                             mapping.data(),
                             gains.data(),
                             bracket,
                             weights,
                             ghostPlanes,
                             b,
                             threads,
                             0};
    }
    // A band whose thread cannot start: every row again on this thread.
    const int started = row_bands::runOnThreads(
            threads, [&](int b) { adj1b_threaded(&rec[static_cast<size_t>(b)]); }, row_bands::Unstarted::Skip);
    // Redoing the bands that did finish does no harm, since the same inputs write the same weights
    // again. The return value is then h.
    if (started < threads)
        return weightRows(n, w, 0, h, h, spp, bitsIn, bitsW, tables.data(), mapping.data(), gains.data(), 0, nullptr,
                          nullptr, bracket, ghostIdx, ghostPlanes, weights);
    return rec[static_cast<size_t>(threads - 1)].result;
}
