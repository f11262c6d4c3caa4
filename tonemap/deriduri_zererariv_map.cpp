// Pixel steps of the Deriduri Zererariv: log-luminance acquisition, the
// per-level detail replacement, the luminance map and the final rendering.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "tonemap/colour_steps.h"
#include "tonemap/deriduri_zererariv.h"
#include "tonemap/operator_input.h"
#include "tonemap/result_layout.h"

namespace {
// Turns an image into log luminance, reshapes one pyramid level of detail at a time, scales a
// luminance map and renders the final pixels. co_acquistion fills level 0. co_process_level then
// overwrites detail values, either by mixing stored band pyramids or by remapping a window of the
// image and reducing it with windowDetail. co_map_scaling turns luminance into a map with black at
// 0, and co_final multiplies powered channel ratios by that map, record by record. Work is split
// by rows or by single values that do not depend on each other, so the worker count does not
// change the results. Scratch windows belong to one worker at a time.
constexpr int kTable = kHueTableEntries;
// Also the length of the band array on co_final's stack, so each worker count is clamped to it
// before use.
constexpr int kMaxWorkers = 32;
// Settings records lie one after the other in a single float array, this many floats apart.
constexpr int kRecordFloats = 60;
// Record numbers in the map are bytes and 255 there means the first record, which leaves 0 to 254
// for the extras.
constexpr int kMaxExtras = 255;
// Levels a window pyramid can have (sides below 2^31).
constexpr int kMaxLevels = 40;



// Linearising table: entry i = (i / max)^2.2 * max.
std::unique_ptr<float[]> linearTable(int bits) {
    // The table keeps the range of the input codes instead of going to 0..1. With 8 bits, entry
    // 128 is (128 / 255)^2.2 * 255, about 56, and entry 255 stays about 255. A failed allocation
    // comes back as a null pointer, which the callers turn into -4.
    const int n = 1 << bits;
    std::unique_ptr<float[]> t(new (std::nothrow) float[n]);
    if (!t) return t;
    const float mx = static_cast<float>(n - 1);
    const float inv = 1.0f / mx;
    t[0] = 0.0f;
    for (int i = 1; i < n; ++i) t[i] = static_cast<float>(std::pow(static_cast<double>(i * inv), 2.2) * mx);
    return t;
}

// Derives the reach U and the compression R of the remapping from the settings. The two lines for
// aR meet at St = 50, where both give 0.55, and reach 0 at St = 100. U falls half as fast for
// positive TC as it rises for negative TC: TC = 2 gives 0.82, TC = -2 gives 1.12, before the
// division.
inline void levelUR(const tmParam *record, float *U, float *R) {
    const float *r = record->v;
    const float TC = r[1], St = r[0];
    const float aU = TC > 0.0f ? 0.92f - 0.05f * TC : 0.92f - 0.1f * TC;
    const float aR = St < 50.0f ? 0.9f - 0.007f * St : 1.1f - 0.011f * St;
    *U = aU / (r[5] + 1.0f);
    // R is held to 0..1. At 1 the remapping changes nothing, at 0 everything beyond an edge is
    // flattened onto that edge, and a NaN ends up as 0 because the first comparison fails.
    const float Rv = aR / (r[7] + 1.0f);
    *R = Rv > 0.0f ? (Rv < 1.0f ? Rv : 1.0f) : 0.0f;
}
}  // namespace

namespace {

// Rows [y0, y1) of the acquisition; lin: the linearising table (8/16 bits).
void acquireRows(const float exponentTable[256], const void *source, float *level0, const dimParam &dim,
                 const float *lin, int y0, int y1) {
    // Pixels whose luminance is not above zero are skipped, since they have no logarithm. Their
    // place in level0 keeps its old content, so the caller has to fill level0 beforehand.
    const int w = dim.width;
    if (dim.bitsIn == 32) {
        const uint8_t *src = static_cast<const uint8_t *>(source);
        for (int y = y0; y < y1; ++y) {
            // A 32-bit row is four runs of w bytes: red, green, blue, then the shared exponent.
            // That is why the channels are w apart rather than side by side.
            const uint8_t *row = src + static_cast<size_t>(y) * 4 * w;
            for (int x = 0; x < w; ++x) {
                const float Y = 0.2126f * row[x] + 0.7152f * row[w + x] + 0.0722f * row[2 * w + x];
                if (Y > 0.0f) level0[static_cast<size_t>(y) * w + x] = logf(Y * exponentTable[row[3 * w + x]]);
            }
        }
        return;
    }
    const int spp = dim.spp;
    // Channel places within a pixel: with three samples they are 0, 1, 2, or 2, 1, 0 when bgr is
    // set. With one sample all three are 0, so grey input goes through the same code.
    const int ri = dim.bgr == 0 ? 0 : spp - 1, gi = (spp - 1) / 2, bi = dim.bgr == 0 ? spp - 1 : 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < w; ++x) {
            float R, G, B;
            // The offset counts samples, not bytes, because it is added after the cast to the
            // sample type; rowIn has to be in samples too.
            const size_t o = static_cast<size_t>(y) * dim.rowIn + static_cast<size_t>(x) * spp;
            if (dim.bitsIn == 8) {
                const uint8_t *p = static_cast<const uint8_t *>(source) + o;
                R = lin[p[ri]];
                G = lin[p[gi]];
                B = lin[p[bi]];
            } else {
                const uint16_t *p = static_cast<const uint16_t *>(source) + o;
                R = lin[p[ri]];
                G = lin[p[gi]];
                B = lin[p[bi]];
            }
            const float Y = 0.2126f * R + 0.7152f * G + 0.0722f * B;
            if (Y > 0.0f) level0[static_cast<size_t>(y) * w + x] = logf(Y);
        }
    }
}

}  // namespace

// Single-worker entry; the values are those of the version with workers.
int co_acquistion(const float exponentTable[256], const void *source, float *level0, dimParam dim) {
    return deriduri_zererariv_detail::co_acquistion(exponentTable, source, level0, dim, 1);
}

int deriduri_zererariv_detail::co_acquistion(const float exponentTable[256], const void *source, float *level0, dimParam dim,
                                 int workers) {
    const int w = dim.width, h = dim.height;
    // An empty image and an unknown bit depth both return 0 with level0 untouched, lack of memory
    // returns -4, and success returns the row count.
    if (w < 1 || h < 1) return 0;
    std::unique_ptr<float[]> lin;
    if (dim.bitsIn == 8 || dim.bitsIn == 16) {
        lin = linearTable(dim.bitsIn);
        if (!lin) return -4;
    } else if (dim.bitsIn != 32) {
        return 0;
    }
    // Every pixel on its own: the rows can go to any worker.
    row_bands::run(row_bands::workersFor(workers, static_cast<int64_t>(w) * h), 0, h,
                   [&](int y0, int y1) { acquireRows(exponentTable, source, level0, dim, lin.get(), y0, y1); });
    return h;
}

namespace {

// The remapping of n values into to: a value s above x + U becomes
// R * s + (1 - R) * (x + U), one below x - U the same with x - U, with the
// products hoisted into hiAdd and loAdd; true when any value changed.
// Written for the vectoriser: no branch, no aliasing, and both sides of the
// choice are computed anyway, so that it may take them without assuming
// traps (nothing here traps: the values are the same).
__attribute__((optimize("no-trapping-math"))) inline bool remapValues(const float *__restrict from, float *__restrict to, long n, float R, float hiEdge,
                        float loEdge, float hiAdd, float loAdd) {
    // Changes are gathered in an integer over the whole run instead of leaving early, which would
    // keep the loop from being vectorised.
    int diff = 0;
    for (long k = 0; k < n; ++k) {
        const float s = from[k];
        // With x = 2, U = 0.5 and R = 0.4 the upper edge is 2.5 and hiAdd is 0.6 * 2.5 = 1.5, so s
        // = 3 becomes 1.2 + 1.5 = 2.7. At s = 2.5 the result is 2.5 again: the curve has no jump
        // at the edge.
        const float hi = R * s + hiAdd, lo = R * s + loAdd;
        const float v = s > hiEdge ? hi : (s < loEdge ? lo : s);
        diff |= v != s;
        to[k] = v;
    }
    return diff != 0;
}

// Whether the remapping changes any of n values.
__attribute__((optimize("no-trapping-math"))) inline bool remapChanges(const float *__restrict from, long n, float R, float hiEdge, float loEdge, float hiAdd,
                         float loAdd) {
    // Must use the same float expressions as remapValues. Rounding decides whether a value counts
    // as changed, and direct combines the answers of both functions for one window.
    int diff = 0;
    for (long k = 0; k < n; ++k) {
        const float s = from[k];
        const float hi = R * s + hiAdd, lo = R * s + loAdd;
        const float v = s > hiEdge ? hi : (s < loEdge ? lo : s);
        diff |= v != s;
    }
    return diff != 0;
}

// What the level step needs for every value of one level.
struct LevelStep {
    // Bundles the read-only inputs of a level with the values derived from them, so that several
    // workers can share one const object. It owns none of the arrays behind its pointers, which
    // have to outlive it.
    int width, height, wl, lv;
    float U, R, scale;
    bool useBands;
    int wrapSetting;
    int bands;
    const float *centres;
    const long *bandOffsets;
    const int16_t *bandPyramids;
    const float *logLum;
    long levelOffset;
    const float *smooth;
    // Written one value at a time. Where direct finds nothing to change it writes nothing, so this
    // array must already hold a detail for each value before the step runs.
    float *detail;

    LevelStep(int width_, int height_, int wl_, int lv_, const tmParam *record, int bands_, const float *centres_,
              const long *bandOffsets_, const int16_t *bandPyramids_, const float *logLum_, long levelOffset_,
              const float *smooth_, float *detail_)
        : width(width_), height(height_), wl(wl_), lv(lv_), bands(bands_), centres(centres_),
          bandOffsets(bandOffsets_), bandPyramids(bandPyramids_), logLum(logLum_), levelOffset(levelOffset_),
          smooth(smooth_), detail(detail_) {
        levelUR(record, &U, &R);
        // If any of the band arrays is missing, or v[10] is negative, every value goes through
        // direct.
        useBands = bands >= 1 && record->v[10] >= 0.0f && bandPyramids && centres && bandOffsets;
        wrapSetting = static_cast<int>(record->v[15]);
        // Undoes the 16-bit storage of the band pyramids, which co_precalculate scales by 32767 /
        // v[11]. With v[11] = 4 a stored 16384 comes back as about 2.0.
        scale = record->v[11] * 3.0518509447574615e-05f;
    }

    // Whether value e takes the band path (its smoothed value on the ladder).
    bool onLadder(long e) const {
        // Both ends of the ladder count as on it. A NaN fails the comparisons and goes to direct.
        // The centres are read only after useBands has confirmed that they exist.
        const float g = smooth[e];
        return useBands && centres[0] <= g && g <= centres[bands - 1];
    }

    // The band path for value e when its smoothed value lies on the ladder;
    // false (nothing written) when the value needs the direct computation.
    bool band(long e) const {
        if (!onLadder(e)) return false;
        const float g = smooth[e];
        // All band pyramids share one layout, so this index finds the same value in each of them
        // once the band's own offset is added.
        const long at = levelOffset + e;
        float d;
        // With a single band this is the one case that can occur, so the interpolation further
        // down can count on at least two centres.
        if (g == centres[0]) {
            d = bandPyramids[bandOffsets[0] + at];
        } else if (g >= centres[bands - 1]) {
            d = bandPyramids[bandOffsets[bands - 1] + at];
        } else {
            // Finds the pair of centres around g. The limit bands - 2 keeps k + 1 a valid index.
            int k = 0;
            while (k < bands - 2 && !(g < centres[k + 1])) ++k;
            const float diff = centres[k + 1] - centres[k];
            // hw is the weight of the lower band: for g = 1.25 between centres 1 and 2 it is 0.75,
            // leaving 0.25 for the upper one. Equal centres would divide by zero, so the lower
            // band is then taken alone.
            const float hw = diff <= 0.0f ? 1.0f : (centres[k + 1] - g) / diff;
            d = bandPyramids[bandOffsets[k + 1] + at] * (1.0f - hw) + bandPyramids[bandOffsets[k] + at] * hw;
        }
        detail[e] = d * scale;
        return true;
    }

    // The direct computation of value (i, j) in a window of the
    // full-resolution image; window: the caller's own scratch. threads:
    // workers for the window's remapping and reductions (each row of them
    // on its own: the same values).
    void direct(int i, int j, float *window, int threads) const {
        // Computes the detail that a remapping of the whole image around g would give at (i, j),
        // but from the surrounding pixels that can influence it.
        const long e = static_cast<long>(i) * wl + j;
        const float g = smooth[e];
        const long s2 = 2L << lv;  // 2^(lv+1)
        const long s1 = 1L << lv;  // 2^lv
        // The window spans whole blocks of s2 pixels, two for an even index and three for an odd
        // one. With lv = 1 and i = 5, s2 is 4 and the rows are 4 to 15. Starting on a multiple of
        // s2 makes the window's reductions pick the same even rows and columns as those of the
        // full image.
        const long r0 = std::max(0L, s2 * (i / 2 - 1));
        const long r1 = std::min(static_cast<long>(height), s2 * ((i + 1) / 2 + 1));
        long c0 = s2 * (j / 2 - 1);
        long c1 = s2 * ((j + 1) / 2 + 1);
        bool across = false;
        int wrap = 0;
        // A wrapping window that sticks out on exactly one side is gathered across the seam, with
        // c0 or c1 left outside the image. It must be narrower than the image, or columns would be
        // taken twice. Otherwise the window is cut to the image, and wrap is set when it then
        // covers the full width.
        if (wrapSetting && ((c0 < 0) != (c1 >= width)) && c1 - c0 < width - 1) {
            across = true;
        } else {
            c0 = std::max(0L, c0);
            c1 = std::min(static_cast<long>(width), c1);
            if (wrapSetting && c0 == 0 && c1 == width) wrap = 1;
        }
        const int wW = static_cast<int>(c1 - c0), wH = static_cast<int>(r1 - r0);
        // Nothing is left after the cut, so the detail stays as it was.
        if (wW < 1 || wH < 1) return;
        int ww[kMaxLevels + 2], wh[kMaxLevels + 2];
        long wo[kMaxLevels + 2];
        // The size arrays need entries up to lv + 1, so deeper levels stop here before anything is
        // written.
        if (lv + 1 > kMaxLevels) return;
        ww[0] = wW;
        wh[0] = wH;
        wo[0] = 0;
        // Lays out the levels of the window one behind the other in the scratch, with sides halved
        // and rounded up: 12 rows give 6 and then 3. windowFloats adds up the same sizes and has
        // to stay in step with this loop.
        for (int k = 1; k <= lv + 1; ++k) {
            wo[k] = wo[k - 1] + static_cast<long>(ww[k - 1]) * wh[k - 1];
            ww[k] = (ww[k - 1] + 1) / 2;
            wh[k] = (wh[k - 1] + 1) / 2;
        }
        // Position of the value inside level lv of the window. With lv = 1 and i = 5, r0 is 4 and
        // pr is (10 - 4) / 2 = 3. A negative c0 works as well: lv = 0, j = 0 and c0 = -2 give pc =
        // 2, the third gathered column.
        long pr = std::max(0L, (i * s1 - r0) / s1);
        long pc = std::max(0L, (j * s1 - c0) / s1);
        if (pr >= wh[lv]) pr = wh[lv] - 1;
        if (pc >= ww[lv]) pc = ww[lv] - 1;
        // The remapping with its products hoisted (the same float values)
        // and no branch in the inner loop.
        const float hiEdge = g + U, loEdge = g - U;
        const float hiAdd = (1.0f - R) * hiEdge, loAdd = (1.0f - R) * loEdge;
        const int t = threads < 1 ? 1 : (threads > kMaxWorkers ? kMaxWorkers : threads);
        // Atomic because the row bands of the remapping may set it from several threads.
        std::atomic<bool> changed(false);
        if (!across && !wrap) {
            // The detail reads only part of the window: that part is
            // remapped and stored; the rest only decides whether anything
            // changed, and not at all once something did.
            long need[4];
            deriduri_zererariv_detail::windowNeeds(lv, ww, wh, pr, pc, need);
            // The rectangle's bounds are inclusive, hence the added one.
            const long cols = need[3] - need[2] + 1;
            const int rows = static_cast<int>(need[1] - need[0] + 1);
            // Each remapped row is stored at its place in the full window, at r * wW, not packed
            // together, because windowDetail addresses level 0 by the window's width. Below 65536
            // values the rows stay on this thread.
            row_bands::run(static_cast<long>(rows) * cols >= 65536 ? t : 1, 0, rows, [&](int a, int b) {
                bool any = false;
                for (long r = need[0] + a; r < need[0] + b; ++r)
                    any |= remapValues(logLum + (r0 + r) * width + c0 + need[2], window + r * wW + need[2], cols, R,
                                       hiEdge, loEdge, hiAdd, loAdd);
                if (any) changed = true;
            });
            if (!changed) {
                for (long r = 0; r < wH && !changed; ++r) {
                    const float *row = logLum + (r0 + r) * width + c0;
                    // Rows inside the rectangle were tested there already, so just the strips to
                    // its left and right are left to check. In a window 12 wide with columns 3 to
                    // 8 needed, those are 3 values on each side.
                    if (r < need[0] || r > need[1]) {
                        changed = remapChanges(row, wW, R, hiEdge, loEdge, hiAdd, loAdd);
                    } else {
                        changed = remapChanges(row, need[2], R, hiEdge, loEdge, hiAdd, loAdd) ||
                                  remapChanges(row + need[3] + 1, wW - need[3] - 1, R, hiEdge, loEdge, hiAdd, loAdd);
                    }
                }
            }
            // With no value remapped the detail would not differ from that of the plain level, so
            // the costly reduction is skipped.
            if (!changed) return;
            detail[e] = deriduri_zererariv_detail::windowDetail(lv, ww, wh, wo, wrap, pr, pc, t, window);
            return;
        }
        // A window across the seam, or one that wraps, is stored whole. wp runs on without gaps,
        // so the spans of each row must add up to exactly wW values.
        float *wp = window;
        bool any = false;
        auto remapSpan = [&](const float *from, long n) {
            any |= remapValues(from, wp, n, R, hiEdge, loEdge, hiAdd, loAdd);
            wp += n;
        };
        for (long r = r0; r < r1; ++r) {
            const float *row = logLum + r * width;
            if (!across) {
                remapSpan(row + c0, c1 - c0);
                continue;
            }
            // Columns past either end come from the other end of the row.
            long c = c0;
            // With width 100, c0 = -4 and c1 = 8, columns 96 to 99 come first and then 0 to 7. On
            // the right, c0 = 96 and c1 = 104 take 96 to 99 and then 0 to 3.
            if (c < 0) {
                const long n = std::min(c1, 0L) - c;
                remapSpan(row + c + width, n);
                c += n;
            }
            const long mid = std::min(c1, static_cast<long>(width)) - c;
            if (mid > 0) {
                remapSpan(row + c, mid);
                c += mid;
            }
            if (c < c1) remapSpan(row + c - width, c1 - c);
        }
        if (!any) return;
        // For a window gathered across the seam wrap is still 0: its columns are already
        // neighbours in the scratch, and joining its two ends would mix in distant pixels.
        detail[e] = deriduri_zererariv_detail::windowDetail(lv, ww, wh, wo, wrap, pr, pc, t, window);
    }
};

// Rows [i0, i1) of the level step; window: this caller's own scratch.
void processRows(const LevelStep &step, int threads, float *window, int i0, int i1) {
    // band answers false without writing anything, which makes direct the fallback for the same
    // value.
    for (int i = i0; i < i1; ++i)
        for (int j = 0; j < step.wl; ++j)
            if (!step.band(static_cast<long>(i) * step.wl + j)) step.direct(i, j, window, threads);
}

}  // namespace

int co_process_level(int width, int height, int wl, int hl, int lv, const tmParam *record, int bands,
                     const float *centres, const long *bandOffsets, const int16_t *bandPyramids, int threads,
                     float *window, const float *logLum, long levelOffset, const float *smooth, float *detail) {
    // Goes through the values one after another in a single window; threads serves just the work
    // inside each window.
    const LevelStep step(width, height, wl, lv, record, bands, centres, bandOffsets, bandPyramids, logLum,
                         levelOffset, smooth, detail);
    processRows(step, threads, window, 0, hl);
    return hl;
}

// Number of floats one scratch window needs for levels 0 to lv + 1. In a large image with lv = 1
// the side is 12, which gives 144 + 36 + 9 = 189. The sums are 64-bit so that large levels do not
// overflow.
uint64_t deriduri_zererariv_detail::windowFloats(int width, int height, int lv) {
    // Widest window: three blocks of 2^(lv + 1) values, cut to the image.
    const uint64_t side = uint64_t{3} << (lv + 1);
    uint64_t w = side < static_cast<uint64_t>(width) ? side : static_cast<uint64_t>(width);
    uint64_t h = side < static_cast<uint64_t>(height) ? side : static_cast<uint64_t>(height);
    uint64_t sum = 0;
    for (int k = 0; k <= lv + 1; ++k) {
        sum += w * h;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return sum;
}

// Worker 0 uses window and the others use slices of moreWindows. That buffer therefore has to hold
// rowWorkerCount - 1 windows, and windowStride must be no smaller than windowFloats for this
// level.
int deriduri_zererariv_detail::co_process_level(int width, int height, int wl, int hl, int lv, const tmParam *record, int bands,
                                    const float *centres, const long *bandOffsets, const int16_t *bandPyramids,
                                    int threads, float *window, const float *logLum, long levelOffset,
                                    const float *smooth, float *detail, int rowWorkerCount, float *moreWindows,
                                    uint64_t windowStride) {
    // Every value of the level gets its detail from data that this step
    // does not change (the smoothed level, the log luminance, the band
    // pyramids), each value on its own: any division of the values gives
    // the same bytes. The band path first, by rows on all workers; then the
    // values that need a window of their own.
    const LevelStep step(width, height, wl, lv, record, bands, centres, bandOffsets, bandPyramids, logLum,
                         levelOffset, smooth, detail);
    const int all = threads < 1 ? 1 : (threads > kMaxWorkers ? kMaxWorkers : threads);
    std::atomic<long> directCount(0);
    row_bands::run(static_cast<int64_t>(wl) * hl >= 16384 ? all : 1, 0, hl, [&](int i0, int i1) {
        // Counted locally and added once per band of rows, so the workers do not contend for the
        // shared counter at each value.
        long mine = 0;
        for (long e = static_cast<long>(i0) * wl; e < static_cast<long>(i1) * wl; ++e)
            if (!step.band(e)) ++mine;
        directCount += mine;
    });
    // The window values go to `t` workers with a window each, a few values
    // at a time; each window's remapping and reductions use the workers
    // that are left over (all of them with one window), the first workers
    // taking one more each when they do not divide evenly.
    int t = rowWorkerCount < 1 ? 1 : (rowWorkerCount > kMaxWorkers ? kMaxWorkers : rowWorkerCount);
    // Without extra windows one worker handles all the direct values, and its inner steps get all
    // the threads.
    if (!moreWindows) t = 1;
    if (t > directCount) t = directCount < 1 ? 1 : static_cast<int>(directCount);
    // With 8 threads and 3 workers inner is 2 and wider is 2: the first two workers use 3 threads
    // each and the last one 2, again 8 in total.
    const int inner = std::max(1, all / t);
    const int wider = all > inner * t ? all - inner * t : 0;
    const long values = static_cast<long>(wl) * hl;
    // Sixteen pieces of values a worker, taken as they come.
    const long piece = std::max(1L, values / (16L * t));
    if (directCount > 0) {
        std::atomic<long> next(0);
        row_bands::run(t, 0, t, [&](int b0, int b1) {
            for (int worker = b0; worker < b1; ++worker) {
                float *own = worker == 0 ? window : moreWindows + static_cast<uint64_t>(worker - 1) * windowStride;
                // fetch_add hands out each starting value once, so no two workers write the same
                // detail. Values on the ladder were finished in the first pass and are skipped
                // with the same test that band uses.
                for (long e0; (e0 = next.fetch_add(piece)) < values;)
                    for (long e = e0; e < std::min(values, e0 + piece); ++e)
                        if (!step.onLadder(e))
                            step.direct(static_cast<int>(e / wl), static_cast<int>(e % wl), own,
                                        inner + (worker < wider ? 1 : 0));
            }
        });
    }
    return hl;
}

// Single-worker entry to the scaling below.
int co_map_scaling(const tmParam *record, const float *luminance, float *map, dimParam dim) {
    return deriduri_zererariv_detail::co_map_scaling(record, luminance, map, dim, 1);
}

int deriduri_zererariv_detail::co_map_scaling(const tmParam *record, const float *luminance, float *map, dimParam dim,
                                              int workers) {
    const long N = static_cast<long>(dim.width) * dim.height;
    // Extremes, bin counts and values: the same for any split of the rows.
    float m = 1e9f, M = -1e9f;
    // The search starts from bounds that any ordinary luminance replaces. For an empty image they
    // stay as they are, and the size test that follows returns -102.
    extremes(luminance, dim.width, dim.height, workers, &m, &M);
    if (N <= 0 || dim.width <= 0 || dim.height <= 0) return -102;
    if (m < 0.0f) return -101;
    // As negative minima have already left with -101, M is below zero here only when it still
    // holds its starting value, as when every luminance is NaN.
    if (M < 0.0f) return -102;
    std::unique_ptr<int64_t[]> hist(new (std::nothrow) int64_t[65536]());
    if (!hist) return -4;
    float s;
    // A flat image has no range to stretch. Its value is put at 32767.5, the middle of the bins,
    // with m set to 0 so that it is not subtracted away. The test against 1e-30 avoids dividing by
    // a value close to zero.
    if (M <= m) {
        s = M < 1e-30f ? 3.27675e8f : 32767.5f / M;
        m = 0.0f;
    } else {
        s = 65535.0f / (M - m);
    }
    const bool counted = addBinCounts(dim.height, N, workers, hist.get(), [&](int y0, int y1, int64_t *counts) {
        for (long i = static_cast<long>(y0) * dim.width; i < static_cast<long>(y1) * dim.width; ++i) {
            // map holds the scaled luminance between the two passes: with m = 1 and M = 3, a
            // luminance of 2 is stored as 32767.5. The bin is clipped to 0..65535 but the stored
            // value is not.
            const float x = (luminance[i] - m) * s;
            map[i] = x;
            const int b = x > 0.0f ? (x < 65535.0f ? static_cast<int>(x) : 65535) : 0;
            ++counts[b];
        }
    });
    if (!counted) return -4;
    const float Nf = static_cast<float>(dim.width) * static_cast<float>(dim.height);
    // v[4] is the percentage of pixels to put at black and v[3] the percentage to put above the
    // white point; both become pixel counts here.
    const float nB = record->v[4] * Nf * 0.01f;
    const float nW = (100.0f - record->v[3]) * Nf * 0.01f;
    int B = 0;
    if (nB > 0.0f) {
        int64_t acc = 0;
        // B becomes the first bin with at least nB pixels below it. If rounding keeps the sum from
        // ever reaching nB, the last bin remains.
        B = 65535;
        for (int i = 1; i <= 65535; ++i) {
            acc += hist[i - 1];
            if (static_cast<float>(acc) >= nB) {
                B = i;
                break;
            }
        }
    }
    float c;
    if (nW < Nf) {
        // Walks down from the top until no more than nW pixels lie in bins 0 to T. With 1000
        // pixels and v[3] = 1, nW is 990 and the walk stops once at least 10 pixels are above T.
        int T = 65534;
        int64_t remaining = N;
        for (;;) {
            remaining -= hist[T + 1];
            if (static_cast<float>(remaining) <= nW || T == 0) break;
            --T;
        }
        // A white point at bin 0 would divide by zero: keep it at one bin.
        c = 1.0f / static_cast<float>(T > 0 ? T : 1);
    } else {
        // About 1 / 65535: with nothing to clip at the top, the full bin range is scaled to 0..1.
        c = 1.5259022e-05f;
    }
    // Apart from rounding, D is B * c and E is c, so the second pass computes (x - B) * c. With B
    // = 1000 and T = 50000, x = 26000 gives 0.5. Regrouping the factors could change the last bits
    // of the map.
    const float D = ((static_cast<float>(B) / s) * c) * s;
    const float E = (c * s) / s;
    row_bands::run(row_bands::workersFor(workers, N), 0, dim.height, [&](int y0, int y1) {
        for (long i = static_cast<long>(y0) * dim.width; i < static_cast<long>(y1) * dim.width; ++i) {
            // Just the lower end is clipped here. Values above 1 stay in the map and are cut when
            // renderRows converts to integers.
            const float v = map[i] * E - D;
            map[i] = v > 0.0f ? v : 0.0f;
        }
    });
    return dim.height;
}

namespace {
// Colour of one pixel through one record, channels on 0..1.
inline void renderRecord(const coFinalContext &c, const coFinalRecord &rec, float R, float G, float B, float P,
                         float mapv, float v[3]) {
    // Has to come before ch is filled, because the channel ratios are taken from R, G and B as
    // they stand after the shift.
    if (rec.tempOn) shiftTemperature(rec.kx, rec.kz, P, R, G, B);
    float Lout = mapv;
    if (rec.gamma != 1.0f)
        Lout = static_cast<float>(std::pow(static_cast<double>(mapv), static_cast<double>(rec.gamma)));
    // P must be above zero; renderRows writes black for all other pixels before it gets here.
    const float invP = 1.0f / P;
    // Each channel is its ratio to the luminance, raised to sigma and scaled by Lout. Without a
    // temperature shift a grey pixel has ratios of 1 and gets Lout whatever sigma is. A channel at
    // twice P with sigma 0.5 and Lout 0.5 gives about 0.71.
    const float ch[3] = {R, G, B};
    for (int k = 0; k < 3; ++k)
        v[k] = static_cast<float>(std::pow(static_cast<double>(ch[k] * invP), static_cast<double>(rec.sigma))) * Lout;
    // Without tables the hue rebuild has nothing to rebuild from.
    if (rec.tablesBuilt || rec.curveOn)
        rebuildThroughHueTables(c.hueTables, c.curves, rec.tableOffset, rec.curveOn != 0, rec.lambda, v);
}

// In is the type of the input samples. For 32-bit input it plays no part, as the bytes are then
// read directly.
template <typename In, typename Out>
int renderRows(const coFinalContext &c, int rows, const void *source, const float *map, const uint8_t *rmap, Out *out,
               int outLayout, progressCb cb, float progressStart) {
    const size_t w = static_cast<size_t>(c.width);
    const int spp = c.spp;
    const ResultLayout lay = resultLayout(outLayout == 3, w, static_cast<size_t>(rows), spp, c.bgr, c.rowOut);
    const ptrdiff_t ro = lay.r, go = lay.g, bo = lay.b;
    const size_t pixStep = lay.pixelStep, outRow = lay.rowStep;
    const float maxOut = static_cast<float>((1 << c.bitsOut) - 1);
    const bool rgbe = c.bitsIn == 32;
    const int rin = c.bgr == 0 ? 0 : spp - 1, gin = (spp - 1) / 2, bin = c.bgr == 0 ? spp - 1 : 0;
    const bool useMap = rmap != nullptr && c.extras > 0;
    // A tenth of the rows, rounded and at least 1, between two progress reports: 96 rows give 10.
    const int n = std::max(1, static_cast<int>(0.1f * rows + 0.5f));
    float prog = progressStart;
    for (int y = 0; y < rows; ++y) {
        Out *orow = out + static_cast<size_t>(y) * outRow;
        const float *mrow = map + static_cast<size_t>(y) * w;
        const uint8_t *rrow = useMap ? rmap + static_cast<size_t>(y) * 2 * w : nullptr;
        // Columns outside c0 to c1 are not written, so the output keeps its earlier content there.
        for (int x = c.c0; x < c.c1; ++x) {
            Out *o = orow + static_cast<size_t>(x) * pixStep;
            float R, G, B;
            if (rgbe) {
                const uint8_t *row = static_cast<const uint8_t *>(source) + static_cast<size_t>(y) * 4 * w;
                R = row[x];
                G = row[w + x];
                B = row[2 * w + x];
            } else {
                const In *p = static_cast<const In *>(source) + static_cast<size_t>(y) * c.rowIn +
                              static_cast<size_t>(x) * spp;
                R = c.linear[p[rin]];
                G = c.linear[p[gin]];
                B = c.linear[p[bin]];
            }
            const float P = 0.2126f * R + 0.7152f * G + 0.0722f * B;
            // Written as a negated test so that a NaN luminance also becomes black, and so that
            // the division by P is never reached with zero.
            if (!(P > 0.0f)) {
                o[ro] = 0;
                o[go] = 0;
                o[bo] = 0;
                continue;
            }
            float v[3];
            // The record map has two bytes per pixel, a weight and a record number. A weight of 0
            // or the number 255 means the first record alone.
            const uint8_t a = useMap ? rrow[2 * x] : 0;
            const uint8_t r = useMap ? rrow[2 * x + 1] : 255;
            if (r == 255 || a == 0) {
                renderRecord(c, c.records[0], R, G, B, P, mrow[x], v);
            } else {
                // Numbers past the last extra record use that last one, which keeps the index
                // inside the record array.
                const int j = r < c.extras - 1 ? r : c.extras - 1;
                renderRecord(c, c.records[1 + j], R, G, B, P, mrow[x], v);
                const int wgt = 255 - a;
                if (wgt != 0) {
                    float vf[3];
                    renderRecord(c, c.records[0], R, G, B, P, mrow[x], vf);
                    // The first record fills what the weight leaves open: a = 191 gives wgt = 64
                    // and wf = 0.25, so the extra record counts for 0.75. At a = 255 this second
                    // rendering is skipped.
                    const float wf = wgt / 256.0f;
                    for (int k = 0; k < 3; ++k) v[k] = v[k] * (1.0f - wf) + vf[k] * wf;
                }
            }
            for (int k = 0; k < 3; ++k) {
                const float s = v[k] * maxOut;
                // Clipped before the conversion, with NaN going to 0, because converting an
                // out-of-range float to int is undefined. The fraction is dropped, not rounded:
                // 0.5 * 255 = 127.5 becomes 127.
                const float q = s > 0.0f ? (s < maxOut ? s : maxOut) : 0.0f;
                o[k == 0 ? ro : (k == 1 ? go : bo)] = static_cast<Out>(static_cast<int>(q));
            }
        }
        if (cb && y % n == n - 1) {
            prog += 0.1f * (1.0f - progressStart);
            progress(1, cb, nullptr, prog);
        }
    }
    return rows;
}

// gamma, sigma, lambda and temperature of one record; firstRange is [18]
// of the first record.
void deriveRecord(const float *rec, float firstRange, coFinalRecord *out) {
    // With brightness 0 and a range of 5, K is 0.8 and gamma is 0.4545 / 0.8, about 0.57. Outside
    // 0.2 to 1.41 the plain 1 / 2.2 is used. The range is the one tm_stats stores in v[18], so the
    // statistics have to run before the rendering.
    const float K = (rec[deriduri_setting::brightness] + firstRange - 5.0f) * 0.045f + 0.8f;
    out->gamma = (K > 0.2f && K < 1.41f) ? static_cast<float>(0.45454545454545453 / K)
                                         : static_cast<float>(0.45454545454545453);
    // A saturation setting of 0 gives a sigma of 0.5, and 10 gives 1, which keeps the channel
    // ratios as they are.
    out->sigma = (rec[deriduri_setting::saturation] + 10.0f) * 0.05f;
    out->lambda = rec[deriduri_setting::luminance] * 0.1f;
    out->tempOn = 0;
    out->kx = out->kz = 1.0f;
    // Comparing the setting with itself rejects NaN, which must not reach the conversion to int
    // below.
    if (rec[deriduri_setting::colourTemperature] != 0.0f &&
        rec[deriduri_setting::colourTemperature] == rec[deriduri_setting::colourTemperature]) {
        // These are the reciprocals of the factors applied to kx and kz below, so starting values
        // left in place would give a neutral 1.
        float xyz[3] = {1.0f / 1.0521265581994328f, 1.0f, 1.0f / 0.9184811261313391f};
        // Positive settings lower the temperature: 5 asks for 5200 and -5 for 7800.
        kelvin2XYZ(static_cast<int>(6500.0f - 260.0f * rec[deriduri_setting::colourTemperature]), xyz);
        out->tempOn = 1;
        out->kx = static_cast<float>(xyz[0] * 1.0521265581994328);
        out->kz = static_cast<float>(xyz[2] * 0.9184811261313391);
    }
}
}  // namespace

// Picks the pixel types and renders on the calling thread. An unsupported input or output depth
// returns rows as if it were done, but writes nothing.
int co_final_orig(const coFinalContext *ctx, int rows, const void *source, const float *map, const uint8_t *recordMap,
                  void *output, int outLayout, progressCb callback, float progressStart) {
    if (!ctx || rows <= 0) return 0;
    const bool in16 = ctx->bitsIn == 16;
    if (ctx->bitsIn != 8 && ctx->bitsIn != 16 && ctx->bitsIn != 32) return rows;
    if (ctx->bitsOut == 8) {
        uint8_t *o = static_cast<uint8_t *>(output);
        return in16 ? renderRows<uint16_t>(*ctx, rows, source, map, recordMap, o, outLayout, callback, progressStart)
                    : renderRows<uint8_t>(*ctx, rows, source, map, recordMap, o, outLayout, callback, progressStart);
    }
    if (ctx->bitsOut == 16) {
        uint16_t *o = static_cast<uint16_t *>(output);
        return in16 ? renderRows<uint16_t>(*ctx, rows, source, map, recordMap, o, outLayout, callback, progressStart)
                    : renderRows<uint8_t>(*ctx, rows, source, map, recordMap, o, outLayout, callback, progressStart);
    }
    return rows;
}

// Bands write interleaved pixels, hence the layout 0: the place of a colour plane depends on the
// height of the whole image, which a band does not know.
void co_final_threaded(coFinalBand *b) {
    b->result = co_final_orig(b->ctx, b->rows, b->source, b->map, b->recordMap, b->output, 0, b->callback,
                              b->progressStart);
}

int co_final(progressCb callback, tmParam *record, const uint8_t *recordMap, const void *source, const float *map,
             void *output, float progressStart, dimParam dim, optimParam opt) {
    int extras = 0;
    if (recordMap) {
        // Extra records count only when there is a map to select them. The count is tested as a
        // float first, so a NaN gives none and a huge value is capped before the cast.
        const float n55 = record->v[55];
        if (n55 >= 1.0f) extras = n55 >= static_cast<float>(kMaxExtras) ? kMaxExtras : static_cast<int>(n55);
    }
    const int nrec = 1 + extras;
    const size_t entries = static_cast<size_t>(nrec) * kTable;
    // Starts at zero, with three hue tables and one curve reserved per record, so that tableOffset
    // can be used for both arrays.
    std::unique_ptr<float[]> hueTables(new (std::nothrow) float[3 * entries]());
    std::unique_ptr<float[]> curves(new (std::nothrow) float[entries]());
    std::unique_ptr<coFinalRecord[]> recs(new (std::nothrow) coFinalRecord[nrec]);
    if (!hueTables || !curves) return -4;
    // If the full list of records does not fit in memory, rendering goes on with the first one
    // alone. Setting extras to 0 also drops the map further down.
    if (!recs) {
        recs.reset(new (std::nothrow) coFinalRecord[1]);
        if (!recs) return -4;
        extras = 0;
    }
    const float *settings = record->v;
    for (int r = 0; r <= extras; ++r) {
        const float *rec = settings + static_cast<size_t>(r) * kRecordFloats;
        coFinalRecord &cr = recs[r];
        deriveRecord(rec, settings[deriduri_setting::levelOneRange], &cr);
        cr.tablesBuilt = 0;
        cr.curveOn = 0;
        cr.tableOffset = static_cast<size_t>(r) * kTable;
        // The tables are built from a copy with three settings cleared, so those do not enter the
        // tables while the caller's record stays unchanged.
        float copy[kRecordFloats];
        std::memcpy(copy, rec, sizeof copy);
        copy[8] = copy[12] = copy[13] = 0.0f;
        if (rec[deriduri_setting::luminance] != 0.0f || has_color_param(3, copy) == 2) {
            float sat = 0.0f, temp = 0.0f, bright = 0.0f;
            const int res = getColorAdjustmentLUTs(3, copy, kTable, 8, &sat, &temp, &bright,
                                                   hueTables.get() + 3 * cr.tableOffset, curves.get() + cr.tableOffset);
            // After a failed build both flags stay 0, and renderRecord then leaves out the hue
            // rebuild for this record.
            if (res >= 0) {
                cr.tablesBuilt = 1;
                cr.curveOn = res;
            }
        }
    }
    std::unique_ptr<float[]> lin;
    if (dim.bitsIn == 8 || dim.bitsIn == 16) {
        lin = linearTable(dim.bitsIn);
        if (!lin) return -4;
    }
    // Holds plain pointers into the buffers owned by this function, so no rendering thread may
    // still use it after the return.
    coFinalContext ctx;
    ctx.width = dim.width;
    ctx.spp = dim.spp;
    ctx.bitsIn = dim.bitsIn;
    ctx.bitsOut = dim.bitsOut;
    ctx.rowIn = dim.rowIn;
    ctx.rowOut = dim.rowOut;
    ctx.bgr = dim.bgr;
    // A start or end outside the image, zero or NaN selects the full width on that side.
    ctx.c0 = (settings[method_setting::previewColumnStart] > 0.0f &&
              settings[method_setting::previewColumnStart] < static_cast<float>(dim.width - 1))
                     ? static_cast<int>(settings[method_setting::previewColumnStart])
                     : 0;
    ctx.c1 = (settings[method_setting::previewColumnEnd] > 0.0f &&
              settings[method_setting::previewColumnEnd] < static_cast<float>(dim.width))
                     ? static_cast<int>(settings[method_setting::previewColumnEnd])
                     : dim.width;
    ctx.linear = lin.get();
    ctx.records = recs.get();
    ctx.extras = extras;
    ctx.hueTables = hueTables.get();
    ctx.curves = curves.get();
    const uint8_t *rmap = extras > 0 ? recordMap : nullptr;

    if (dim.height <= 0 || dim.width <= 0) return 0;
    // Out-of-core work is kept on the calling thread, whatever thread count is given.
    int workers = opt.outOfCore == 0 ? opt.threads : 0;
    if (workers > kMaxWorkers) workers = kMaxWorkers;
    if (workers < 2)
        return co_final_orig(&ctx, dim.height, source, map, rmap, output, dim.outLayout, callback, progressStart);

    const bool planar = dim.outLayout == 3;
    // A copy, because the planar case changes rowOut for the bands while the serial fallback still
    // needs the caller's value.
    coFinalContext bandCtx = ctx;
    if (planar) bandCtx.rowOut = dim.spp * dim.width;
    const size_t w = static_cast<size_t>(dim.width);
    // Byte strides for the untyped band pointers: rowIn counts samples, so 3000 samples of 16 bits
    // are 6000 bytes.
    const size_t inRowBytes = dim.bitsIn == 32 ? 4 * w : static_cast<size_t>(dim.rowIn) * (dim.bitsIn / 8);
    const size_t outBytes = dim.bitsOut == 16 ? 2 : 1;
    const size_t outRowBytes = static_cast<size_t>(bandCtx.rowOut > 0 ? bandCtx.rowOut : 0) * outBytes;
    const int per = dim.height / workers;
    coFinalBand bands[kMaxWorkers];
    for (int i = 0; i < workers; ++i) {
        const int firstRow = i * per;
        coFinalBand &b = bands[i];
        b.ctx = &bandCtx;
        // The last band takes the remainder: 1003 rows on 4 workers give 250, 250, 250 and 253.
        // With fewer rows than workers it takes them all and the others return at once.
        b.rows = i == workers - 1 ? dim.height - firstRow : per;
        b.source = static_cast<const uint8_t *>(source) + static_cast<size_t>(firstRow) * inRowBytes;
        b.map = map + static_cast<size_t>(firstRow) * w;
        b.recordMap = rmap ? rmap + static_cast<size_t>(firstRow) * 2 * w : nullptr;
        b.output = static_cast<uint8_t *>(output) + static_cast<size_t>(firstRow) * outRowBytes;
        // The first band alone reports progress, so the callback is not entered from several
        // threads at once.
        b.callback = i == 0 ? callback : nullptr;
        b.progressStart = progressStart;
        b.result = 0;
    }
    // A band whose thread cannot start: the whole image again on this thread.
    const int started =
            row_bands::runOnThreads(workers, [&](int i) { co_final_threaded(&bands[i]); }, row_bands::Unstarted::Skip);
    // Rendering again is possible because the bands change neither the source nor the map, and
    // what they did write is overwritten.
    if (started < workers)
        return co_final_orig(&ctx, dim.height, source, map, rmap, output, dim.outLayout, callback, progressStart);
    if (!planar) return bands[workers - 1].result;
    // Runs after all bands are done, since it rearranges the interleaved result of the whole image
    // into planes. A negative result is passed on as the error.
    const int split = splitIntoColourPlanes(output, dim);
    if (split < 0) return split;
    return bands[workers - 1].result;
}
