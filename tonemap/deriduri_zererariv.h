// Deriduri Zererariv: a local tone operator working on a multiresolution
// pyramid of the natural-log luminance. The detail of every level is
// replaced by the detail the image would have after compressing its log
// luminance around each pixel's own smoothed value; a short ladder of
// precomputed band pyramids makes this affordable. The entry bm_tm_optimizer
// and the pyramid length are declared in tonemap/tonemap.h, the work-area
// estimate in tonemap/tonemap_library.h.
#pragma once
#include <pthread.h>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <vector>

#include "base/base.h"
#include "tonemap/tonemap.h"
#include "tonemap/tonemap_library.h"

// ---- Pyramid machinery ----

// L = floor(log2(min(width, height))) as the operator computes it.
int deriduri_zererariv_top_level(int width, int height);

// Geometry of the levels 0..levels of the operator's pyramid: level 0 is
// width x height, each next level half the size rounded up, all levels back
// to back from element offset 0.
struct DeriduriZererarivLayout {
    std::vector<int> ws, hs;
    std::vector<long> offs;
};
// Fills layout; false when memory is short.
bool deriduri_zererariv_layout(int width, int height, int levels, DeriduriZererarivLayout &layout);

// Reduces the w x h level at element offset from into the wl x hl level at
// to, in the same buffer. Returns a row count callers ignore.
int co_down(int w, int h, int wl, int hl, int wrap, long from, long to, int threads, float *buffer);
// Serial body; part: 2 whole level, 0 first band, 10 middle band (or last
// with even h), 1 last band with odd h.
int co_down_orig(int w, int h, int wl, int hl, int part, int wrap, long from, long to, float *buffer);
struct coDownBand {
    int w, h, wl, hl, part, wrap;
    long from, to;
    float *buffer;
    int result;
};
void co_down_threaded(coDownBand *band);

// Expands the wl x hl coarse level to w x h values. Returns h.
int co_up(int w, int h, int wl, int hl, int wrap, const float *coarse, float *out);
// Detail of fine against the expansion of coarse. mode 32: floats, 16:
// 16-bit scaled and limited, -1: the single float at index. Returns h (the
// row of index in mode -1).
int co_diff(int w, int h, int wl, int hl, int mode, int wrap, float scale, long index, const float *coarse,
            const float *fine, void *out);

// Chooses the band centres from the pyramid's histograms. Returns the number
// of centres (1..8), 0 when no ladder fits, -4 when memory runs out. Writes
// record[deriduri_setting::levelOneRange].
int tm_stats(int nLev, int width, int height, tmParam *record, const float *pyramid, float centres[8]);

// One band pyramid of 16-bit details for the given centre. Returns nLev.
int co_precalculate(int width, int height, int nLev, const tmParam *record, int threads, float *scratch, float centre,
                    const float *logLum, int16_t *out);
struct coPrecalculateBand {
    int width, height, nLev;
    const tmParam *record;
    int threads;
    float *scratch;
    float centre;
    const float *logLum;
    int16_t *out;
    int result;
};
void co_precalculate_threaded(coPrecalculateBand *band);

// ---- Pixel steps ----

// Log luminance of the source into level 0 (pixels with no light are left
// alone). Returns the height, 0 for an unsupported bitsIn, -4 out of memory.
int co_acquistion(const float exponentTable[256], const void *source, float *level0, dimParam dim);
// Replaces the detail of one level. Returns hl.
int co_process_level(int width, int height, int wl, int hl, int lv, const tmParam *record, int bands,
                     const float *centres, const long *bandOffsets, const int16_t *bandPyramids, int threads,
                     float *window, const float *logLum, long levelOffset, const float *smooth, float *detail);
// Stretches the linear luminance into a 0..1 map. Returns the height, -101
// for a negative luminance, -102 for no values or a negative maximum, -4
// out of memory.
int co_map_scaling(const tmParam *record, const float *luminance, float *map, dimParam dim);
// Renders the 8- or 16-bit result. Returns the rows rendered (the last
// band's when threaded), -4 out of memory.
int co_final(progressCb callback, tmParam *record, const uint8_t *recordMap, const void *source, const float *map,
             void *output, float progressStart, dimParam dim, optimParam opt);

// Everything the serial rendering body needs, prepared once per call.
struct coFinalRecord {
    float gamma, sigma, lambda;
    int tempOn;
    float kx, kz;
    int tablesBuilt, curveOn;
    size_t tableOffset;
};
struct coFinalContext {
    int width, spp, bitsIn, bitsOut, rowIn, rowOut, bgr;
    int c0, c1;
    const float *linear;  // 2^bitsIn entries for 8/16-bit sources
    const coFinalRecord *records;
    int extras;
    const float *hueTables;  // 3 floats per entry
    const float *curves;
};
int co_final_orig(const coFinalContext *ctx, int rows, const void *source, const float *map, const uint8_t *recordMap,
                  void *output, int outLayout, progressCb callback, float progressStart);
struct coFinalBand {
    const coFinalContext *ctx;
    int rows;
    const void *source;
    const float *map;
    const uint8_t *recordMap;
    void *output;
    progressCb callback;
    float progressStart;
    int result;
};
void co_final_threaded(coFinalBand *band);

namespace deriduri_zererariv_detail {
// Steps of the driver with their rows spread over `workers` threads. Each
// value depends only on data the step does not write, so the bytes are
// those of one thread.
int co_acquistion(const float exponentTable[256], const void *source, float *level0, dimParam dim, int workers);
// co_map_scaling with its passes spread over `workers` threads.
int co_map_scaling(const tmParam *record, const float *luminance, float *map, dimParam dim, int workers);
// tm_stats with the rows of each level spread over `workers` threads.
int tm_stats(int nLev, int width, int height, tmParam *record, const float *pyramid, float centres[8], int workers);
// Smallest and largest of the width x height values at `values`, into *lo
// and *hi, which hold the starting values. The rows go to `workers`
// threads: the same for any split. Nothing is read when a side is below 1.
void extremes(const float *values, int width, int height, int workers, float *lo, float *hi);
// Adds into hist (65536 bins) the bin counts of rows [0, rows), `values`
// values in all: each band of rows counts into a table of its own through
// countRows(y0, y1, counts), and the tables are summed, so the counts are
// the same for any split. False when a band had no memory for its table.
bool addBinCounts(int rows, int64_t values, int workers, int64_t *hist,
                  const std::function<void(int, int, int64_t *)> &countRows);
// co_diff mode 32.
void diffRows(int w, int h, int wl, int hl, int wrap, const float *coarse, const float *fine, float *out,
              int workers);
// level += co_up of coarse, value by value.
void addExpanded(int w, int h, int wl, int hl, int wrap, const float *coarse, float *level, int workers);
// The reduction of logLum remapped around centre with U and R (the band
// pyramids' remapping) into the wl x hl level out, without storing the
// remapped level: the values co_down gives on the stored remapping.
void reduceRemapped(int w, int h, int wl, int hl, int wrap, const float *logLum, float centre, float U, float R,
                    int threads, float *out);
// The direct computation's detail of a window whose remapped values fill
// level 0 of `window` (levels k of ww[k] x wh[k] at offsets wo[k], k = 0 ..
// lv + 1): co_diff mode -1 at (pr, pc) of level lv after lv + 1 reductions.
// Only the values that detail depends on are reduced; it equals the detail
// of the whole reduction.
// threads: workers for the larger levels of the window. Without wrap only
// the level-0 values of windowNeeds are read.
float windowDetail(int lv, const int *ww, const int *wh, const long *wo, int wrap, long pr, long pc, int threads,
                   float *window);
// Rows rect[0]..rect[1] and columns rect[2]..rect[3] (inclusive) of window
// level 0 that windowDetail reads without wrap.
void windowNeeds(int lv, const int *ww, const int *wh, long pr, long pc, long rect[4]);
// The band pyramids of `bands` centres into out (centre k's pyramid at
// k * pyramidLength), the values co_precalculate gives. Each centre, or with
// the lighting effect each centre and level, is a task of its own on one of
// `workers` threads; a task reduces only from level 1 up (level 0 is
// remapped where it is read), so its scratch holds levels 1 and up:
// firstScratch (at least that long) and further ones allocated here, as
// many as memory allows. Returns 0, or -2 when a worker thread could not be
// started (the started ones stop after their task; the pyramids are then
// incomplete).
int bandPyramids(int width, int height, int nLev, const tmParam *record, int workers, int bands, const float *centres,
                 const float *logLum, int16_t *out, long pyramidLength, float *firstScratch);
// co_down with its row bands as small as 16 rows (same values).
void reduceRows(int w, int h, int wl, int hl, int wrap, long from, long to, int threads, float *buffer);
// Floats a window of the direct computation at level lv can take (all its
// reductions).
uint64_t windowFloats(int width, int height, int lv);
// co_process_level on rowWorkerCount workers: worker 0 uses window, worker
// k > 0 the window at moreWindows + (k - 1) * windowStride (each at least
// windowFloats long); without moreWindows one worker, whose reductions use
// `threads`.
int co_process_level(int width, int height, int wl, int hl, int lv, const tmParam *record, int bands,
                     const float *centres, const long *bandOffsets, const int16_t *bandPyramids, int threads,
                     float *window, const float *logLum, long levelOffset, const float *smooth, float *detail,
                     int rowWorkerCount, float *moreWindows, uint64_t windowStride);
}  // namespace deriduri_zererariv_detail
