// Deriduri Zererariv driver: plans the buffers, builds the log-luminance
// pyramid, chooses the band centres, builds the band pyramids, processes
// every level, collapses the pyramid and renders the result.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "adjust/adjust.h"
#include "tonemap/deriduri_zererariv.h"

namespace {
constexpr int kMaxWorkers = 32;
// Floats of extra windows the level step may hold for its row workers.
constexpr uint64_t kWindowBudget = uint64_t{16} << 20;

// A zero-filled float block, from the work area or allocated.
struct FloatBlock {
    float *p = nullptr;
    // False while p points into the caller's work area; release() then only forgets the pointer.
    bool owned = false;
    ~FloatBlock() { release(); }
    void release() {
        if (owned) std::free(p);
        p = nullptr;
        owned = false;
    }
    // Call it on an empty block, since p is overwritten without a release. A length of 0 still
    // asks for one float, so a null result means failure alone.
    bool allocate(uint64_t n) {
        if (n > SIZE_MAX / sizeof(float)) return false;
        p = static_cast<float *>(std::calloc(n ? n : 1, sizeof(float)));
        // Level images are written first by the workers: large pages spare
        // them a fault every 4 KB.
        if (p && n * sizeof(float) >= kLargePageThreshold) preferLargePages(p, n * sizeof(float));
        owned = p != nullptr;
        return owned;
    }
};
}  // namespace

// Bytes for one float map of the image plus two pyramids, the three blocks bm_tm_optimizer carves
// from its work area. The output region in front of that area is not included.
int mem4contrast_optimizer(void *, uint64_t *bytes, dimParam dim) {
    const uint64_t n0 = static_cast<uint64_t>(dim.width > 0 ? dim.width : 0) *
                        static_cast<uint64_t>(dim.height > 0 ? dim.height : 0);
    const uint64_t p = deriduri_zererariv_pyramid_length(dim.width, dim.height);
    if (bytes) *bytes = (n0 + 2 * p) * 4;
    return 1;
}

// Returns co_final's result, or a negative code: -1 for bad arguments, -4 when memory runs out, or
// the code of a failed step. The record is written as well as read: entries 5, 7, 10 and 11 change
// on a full run. The output doubles as scratch for the log luminance, so it must have room for
// width * height floats even when the image itself is smaller.
int bm_tm_optimizer(progressCb callback, tmParam *record, const uint8_t *recordMap, int reuse, float *pyramidIn,
                    const void *source, dimParam dim, optimParam opt, size_t workAreaBytes, void *output) {
    const int width = dim.width, height = dim.height;
    if (width < 1 || height < 1 || !record || !source || !output) return -1;
    float *r = record->v;
    int workers = opt.outOfCore == 0 ? opt.threads : 0;
    if (workers > kMaxWorkers) workers = kMaxWorkers;
    const int wrap = static_cast<int>(r[15]);
    // Read now because r[10] is overwritten below, while the progress shares and the band choice
    // still need the incoming value.
    const float mode = r[10];

    const uint64_t N0 = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t P = deriduri_zererariv_pyramid_length(width, height);

    // Buffers: work area first, allocation for the rest.
    FloatBlock map, pyr, aux;
    uint64_t used = 0;
    uint8_t *area = nullptr;
    if (workAreaBytes > 0) {
        const uint64_t outBytes = N0 * static_cast<uint64_t>(dim.spp > 0 ? dim.spp : 0) *
                                  static_cast<uint64_t>(dim.bitsOut > 0 ? dim.bitsOut : 0) / 8;
        // The work area begins behind the larger of the two uses of output. For 100 x 100 pixels
        // with 3 samples of 8 bits the image takes 30000 bytes but the log luminance 40000, so it
        // starts at 40000; with 16 bits it starts at 60000.
        const uint64_t start = outBytes > 4 * N0 ? outBytes : 4 * N0;
        area = static_cast<uint8_t *>(output) + start;
        if (workAreaBytes >= 4 * N0) {
            map.p = reinterpret_cast<float *>(area);
            used = 4 * N0;
            // With a caller's pyramid this share is skipped and goes to aux instead. Whatever does
            // not fit stays null and is allocated below.
            if (!pyramidIn && workAreaBytes >= used + 4 * P) {
                pyr.p = reinterpret_cast<float *>(area + used);
                used += 4 * P;
            }
            if (workAreaBytes >= used + 4 * P) {
                aux.p = reinterpret_cast<float *>(area + used);
                used += 4 * P;
            }
            // Matches the zero fill of calloc: acquisition leaves pixels without light alone, so
            // level 0 must start at zero. The clearing of pyramidIn below serves the same end.
            std::memset(area, 0, used);
        }
    }
    if (!map.p && !map.allocate(N0)) return -4;
    // Here pyramidIn must hold the finished map that an earlier full run copied into its first N0
    // floats; only the rendering is repeated.
    if (reuse && pyramidIn) {
        const int res = co_final(nullptr, record, recordMap, source, pyramidIn, output, 0.0f, dim, opt);
        return res;
    }
    float *pyramid;
    if (pyramidIn) {
        row_bands::clearBytes(pyramidIn, static_cast<size_t>(P) * sizeof(float), workers);
        pyramid = pyramidIn;
    } else {
        if (!pyr.p && !pyr.allocate(P)) return -4;
        pyramid = pyr.p;
    }
    if (!aux.p && !aux.allocate(P)) return -4;

    const int L = deriduri_zererariv_top_level(width, height);
    // Levels 0..L carry detail, and the layout adds level L + 1 as the coarse remainder. For 1000
    // x 600, L is 9, nLev is 10 and the layout runs from 0 to 10.
    const int nLev = L + 1;
    DeriduriZererarivLayout lay;
    if (!deriduri_zererariv_layout(width, height, nLev, lay)) return -4;
    const std::vector<int> &ws = lay.ws, &hs = lay.hs;
    const std::vector<long> &offs = lay.offs;

    float expTable[256];
    exp_lut(expTable, -8);
    r[10] = r[1] < 0.0f ? 4.0f : (r[1] < 2.0f ? 2.0f : 0.0f);

    // Shares of the progress bar: S0 for the start, Sb for the band pyramids, Sl for the levels.
    // They add up to 0.83, 0.65 or 0.85, and co_final continues from there.
    float S0, Sb, Sl;
    if (mode < 0.0f) {
        S0 = 0.03f;
        Sb = 0.0f;
        Sl = 0.8f;
    } else if (r[2] <= 0.0f) {
        S0 = 0.05f;
        Sb = 0.2f;
        Sl = 0.4f;
    } else {
        S0 = 0.05f;
        Sb = 0.5f;
        Sl = 0.3f;
    }

    const int acq = deriduri_zererariv_detail::co_acquistion(expTable, source, pyramid, dim, workers);
    if (acq < 0) return acq;
    // A separate copy is needed because level 0 of the pyramid is replaced by detail in the level
    // loop, while later levels still read the log luminance.
    float *logLum = static_cast<float *>(output);
    // The copy is the output's first touch: its pages are faulted in on the
    // workers rather than one by one here.
    const int rowWorkers = row_bands::workersFor(workers, static_cast<int64_t>(N0));
    row_bands::run(rowWorkers, 0, height, [&](int y0, int y1) {
        const size_t first = static_cast<size_t>(y0) * width, count = static_cast<size_t>(y1 - y0) * width;
        std::memcpy(logLum + first, pyramid + first, count * sizeof(float));
    });

    // Finest first, as each level is reduced from the one just made; the last pass fills level L +
    // 1.
    for (int k = 0; k <= L; ++k)
        co_down(ws[k], hs[k], ws[k + 1], hs[k + 1], wrap, offs[k], offs[k + 1], workers, pyramid);

    float centres[8] = {};
    int bands = 0;
    if (mode >= 0.0f) {
        bands = deriduri_zererariv_detail::tm_stats(nLev, width, height, record, pyramid, centres, workers);
        // Running out of memory in tm_stats also lands here: the run goes on without bands instead
        // of failing.
        if (bands < 1) {
            r[10] = -1.0f;
            bands = 0;
        }
    }
    float prog = S0;
    progress(1, callback, nullptr, prog);

    std::unique_ptr<int16_t, decltype(&std::free)> bandPyr(nullptr, &std::free);
    std::unique_ptr<float, decltype(&std::free)> windows(nullptr, &std::free);
    uint64_t windowsHeld = 0;
    long bandOffsets[8] = {};
    // Ascending order matters: the detail of level lv needs levels lv and lv + 1 as log luminance,
    // and only levels below lv have been overwritten so far. The map buffer is free until the
    // scaling step, so it holds the detail meanwhile.
    for (int lv = 0; lv <= L; ++lv) {
        float *detail = map.p;
        deriduri_zererariv_detail::diffRows(ws[lv], hs[lv], ws[lv + 1], hs[lv + 1], wrap, pyramid + offs[lv + 1],
                                pyramid + offs[lv], detail, workers);
        if (lv == 0 && bands >= 1) {
            // The largest detail is the same whichever rows are looked at first.
            float mx = -999999.0f;
            std::mutex merge;
            row_bands::run(rowWorkers, 0, height, [&](int y0, int y1) {
                float part = -999999.0f;
                const float *d = detail + static_cast<size_t>(y0) * width;
                const size_t count = static_cast<size_t>(y1 - y0) * width;
                for (size_t i = 0; i < count; ++i) {
                    const float a = std::fabs(d[i]);
                    if (a > part) part = a;
                }
                std::lock_guard<std::mutex> lock(merge);
                if (part > mx) mx = part;
            });
            r[11] = mx;
            if (P > SIZE_MAX / sizeof(int16_t) / static_cast<uint64_t>(bands)) return -4;
            bandPyr.reset(static_cast<int16_t *>(std::calloc(static_cast<size_t>(P) * bands, sizeof(int16_t))));
            if (!bandPyr) return -4;
            preferLargePages(bandPyr.get(), static_cast<size_t>(P) * bands * sizeof(int16_t));
            // Offsets count 16-bit elements, not bytes, and follow the pyramidLength stride given
            // to bandPyramids.
            for (int k = 0; k < bands; ++k) bandOffsets[k] = static_cast<long>(k * P);
            // All centres (and levels) on the workers at once, each with a
            // scratch for its reductions from level 1 up.
            // A worker that cannot start switches the band path off.
            const bool built = deriduri_zererariv_detail::bandPyramids(width, height, nLev, record, workers, bands, centres, logLum,
                                                           bandPyr.get(), static_cast<long>(P), aux.p) >= 0;
            if (!built) r[10] = -1.0f;
            // Progress as the runs of one centre after another, or in
            // batches of the worker count, would report it.
            const int steps = !built ? 0 : (workers > 1 && bands > 1 ? (bands + workers - 1) / workers : bands);
            // With 5 bands and 4 workers there are (5 + 3) / 4 = 2 steps of Sb / 2 each. A failed
            // build reports no step.
            for (int k = 0; k < steps; ++k) {
                prog += Sb / steps;
                progress(1, callback, nullptr, prog);
            }
        }
        // The fifth power keeps both settings near zero on fine levels: halfway up, f is 0.03125,
        // and at level L it is 1. With r[2] = 25, level L gets r[5] = 0.375 and r[7] = 1. An image
        // one pixel wide or high has L = 0, where t is set to 0 to avoid dividing by zero.
        const float t = L > 0 ? static_cast<float>(lv) / static_cast<float>(L) : 0.0f;
        const float f = t * t * t * t * t;
        r[5] = r[2] * f * 0.015f;
        r[7] = f * (std::exp2(0.04f * r[2]) - 1.0f);
        // Windows of their own let several workers take the level's rows;
        // where the windows are too large for that, one worker goes
        // through the rows and spreads each window's reductions instead.
        int rowWorkerCount = 1;
        const uint64_t win = deriduri_zererariv_detail::windowFloats(width, height, lv);
        if (workers > 1 && hs[lv] > 1) {
            // Worker 0 uses aux, so only the others draw on the budget. Windows of 6,000,000
            // floats fit twice into 16,777,216, which allows 3 workers; a window above the budget
            // leaves one.
            const uint64_t fit = kWindowBudget / (win ? win : 1);
            rowWorkerCount = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(workers), fit + 1));
            // The block is kept between levels and replaced only when a level needs more. If the
            // allocation fails, the level falls back to one worker.
            if (rowWorkerCount > 1 && static_cast<uint64_t>(rowWorkerCount - 1) * win > windowsHeld) {
                windows.reset(static_cast<float *>(
                        std::malloc(static_cast<size_t>(static_cast<uint64_t>(rowWorkerCount - 1) * win) *
                                    sizeof(float))));
                windowsHeld = windows ? static_cast<uint64_t>(rowWorkerCount - 1) * win : 0;
            }
            if (!windows) rowWorkerCount = 1;
        }
        deriduri_zererariv_detail::co_process_level(width, height, ws[lv], hs[lv], lv, record, bands, centres, bandOffsets,
                                        bandPyr.get(), workers, aux.p, logLum, offs[lv], pyramid + offs[lv], detail,
                                        rowWorkerCount, windows.get(), win);
        prog += Sl / nLev;
        progress(1, callback, nullptr, prog);
        // From here on this level holds processed detail, and the map buffer is free for the next
        // one.
        std::memcpy(pyramid + offs[lv], detail, static_cast<size_t>(ws[lv]) * hs[lv] * sizeof(float));
    }
    aux.release();
    bandPyr.reset();
    windows.reset();

    // Coarsest first: level lv + 1 must already be complete when it is expanded into level lv.
    // Level L + 1 was never replaced, so it supplies the base.
    for (int lv = L; lv >= 0; --lv)
        deriduri_zererariv_detail::addExpanded(ws[lv], hs[lv], ws[lv + 1], hs[lv + 1], wrap, pyramid + offs[lv + 1],
                                   pyramid + offs[lv], workers);
    row_bands::run(rowWorkers, 0, height, [&](int y0, int y1) {
        for (uint64_t i = static_cast<uint64_t>(y0) * width; i < static_cast<uint64_t>(y1) * width; ++i)
            pyramid[i] = expf(pyramid[i]);
    });

    const int sc = deriduri_zererariv_detail::co_map_scaling(record, pyramid, map.p, dim, workers);
    if (sc < 0) return sc;
    // Kept for a later call with reuse set, which renders from this map.
    if (pyramidIn) std::memcpy(pyramidIn, map.p, N0 * sizeof(float));
    // Rendering overwrites the log luminance in output, so it has to come last.
    return co_final(callback, record, recordMap, source, map.p, output, prog, dim, opt);
}
