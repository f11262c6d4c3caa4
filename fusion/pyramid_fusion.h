// Pyramid exposure fusion: Fusion Natural (method code 10) and Fusion
// Interior (15). Every source gets a weight map; each source's Laplacian
// pyramid, weighted by the Gaussian pyramid of its weights, is added into
// one accumulated pyramid, which is then collapsed into the result.
//
// Fixed point: an 8-bit sample v travels as v * 128 in 16-bit levels (0 to
// 32767); band-pass levels of the accumulated pyramid carry an offset of
// 32767. Pyramid levels lie back to back from level 0, each level
// ceil(w / 2) x ceil(h / 2) of the one before, and routines take element
// offsets, not byte offsets.
//
// The entry bm_fusion5 is declared in fusion/fusion.h, the wrapper bm_fusion
// and the estimate mem4fusion in fusion/fusion_library.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/base.h"
#include "fusion/fusion.h"
#include "fusion/fusion_library.h"

// An 8-bit sample of a 15-bit level value, rounded: cut off, every sample
// came out half a level dark on average, and white (32640 less what the
// weights' rounding takes) as 254.
inline uint8_t levelTo8(int v) {
    const int b = (v + 64) >> 7;
    return static_cast<uint8_t>(b > 255 ? 255 : b);
}

// ---- Driver ----

// Pyramid depth of a w x h fusion: floor(log2(min(w, h))) - 1, one less
// when that is above 5 and the output has 32-bit samples.
int fusion_depth(int w, int h, int outputBits);

// ---- Weight maps ----

// Weight maps of the n sources (map i at element i * w * h of weights, 8-
// or 16-bit unsigned or float by bitsW); at every pixel the weights add up
// to the full scale. Reads settings [0] (exposure bias), [1] (brightness
// gain) and [2] (saturation-adaptive shape). With outOfCore set, source
// rows come from fpSource (the bracket stored back to back) through
// rowBuffer (n rows of w * spp samples). *darkest receives the darkest
// source. Returns 0 or more, -3 on a source-file failure, -4 out of memory.
int fusion1(int workers, const float *settings, int n, int w, int h, int spp, float unused, int bitsIn, int bitsW,
            int floatWeights, void *unused2, int outOfCore, FILE *fpSource, void *rowBuffer, const void *bracket,
            const int *ghostIdx, const uint8_t *ghostPlanes, void *unused3, int *darkest, void *weights);

// Brightness statistics of the sources and their order, brightest first.
// Any of the out arrays (n ints each) may be null except keys and order.
// workers: threads the sources are spread over (no effect on the result).
// Returns 0, or -4 out of memory.
int stats_order_photos(int n, int w, int h, int spp, int bitsIn, const void *bracket, int *darkPercent,
                       int *brightPercent, int *saturated, int *keys, int *order, int workers = 1);

// Weights of `rows` rows starting at the given band pointers (h is the full
// height: the image stride). Ghost bits are counted from the band's first
// pixel. Returns rows, 0 when rows <= 0, -3 on a file failure.
int adj1b_orig(int n, int w, int rows, int h, int spp, int bitsIn, int bitsW, const float *tables, const float *mapping,
               const float *gains, int outOfCore, FILE *fpSource, void *rowBuffer, const void *bracketBand,
               const int *ghostIdx, const uint8_t *ghostPlanesBand, void *weightsBand);

// Band thread record of the weight stage.
struct fusionWeightBand {
    int w, h, spp, bitsIn, bitsW, n;
    const int *ghostIdx;
    const float *tables;
    const float *mapping;
    const float *gains;
    const void *bracket;         // whole bracket
    void *weights;               // whole weight maps
    const uint8_t *ghostPlanes;  // whole planes
    int band, threads;
    int result;
};
// Thread body: weights of band `band` of `threads` (rows band * (h /
// threads) on, the last band to the end).
void adj1b_threaded(fusionWeightBand *record);

// Most band threads of the weight stage.
constexpr int FUSION_MAX_THREADS = 32;

// ---- Pyramid steps ----

// One-channel Gaussian pyramid of `levels` REDUCE steps in place, level 0
// at element 0. Returns levels (0 when levels <= 0).
int fusion21(int levels, int w, int h, int type, int wrap, void *buffer);

// Adds the weighted Laplacian pyramid of one source (imagePyramid, level 0
// filled, 15-bit) into the accumulated pyramid. The weights come from
// weightPyramid, or, when it is null, from fpWeights (rowBuffer holding w
// weights). Returns the residual samples handled (pixels of level D times
// n), 0 for a pyramid type other than 16, -1 without weights, -3 on a file
// failure.
int fusion22(int levels, int w, int h, int n, int type, int bitsW, int wrap, const void *weightPyramid, FILE *fpWeights,
             void *rowBuffer, uint16_t *imagePyramid, uint16_t *accumulated);

// Blends band-pass level k (wk x hk, coarse wk1 x hk1). Returns hk, 0 when
// hk <= 0, -3 on a file failure.
int fusion22et23(int wk, int hk, int wk1, int hk1, int n, int bitsW, int wrap, int readRows, FILE *fpWeights,
                 void *rowBuffer, int64_t weightOffset, int64_t fineOffset, int64_t coarseOffset, const void *weights,
                 const uint16_t *imagePyramid, uint16_t *accumulated);

// Collapses the accumulated pyramid into the output (8 or 16 bits; other
// depths write nothing). Reads settings [8] (detail strength) and [13]
// (moire mode) and leaves the finest level's strength in [8]. Returns
// n * w * h, 0 when levels <= 0, -4 out of memory.
int fusion3_main(float *settings, int levels, int w, int h, int n, int outBits, int type, int rowStrideOut, int rgb2bgr,
                 int wrap, uint16_t *accumulated, void *out);

// Collapses level k onto the reconstructed level k + 1. Returns hk, 0 when
// hk is 0, -16 for a pyramid type other than 16.
int fusion31et32(int k, int levels, const float *settings, int wk, int hk, int wk1, int hk1, int n, int outBits,
                 int rowStrideOut, int rgb2bgr, int type, int wrap, int64_t offsetK, int64_t offsetK1,
                 uint16_t *accumulated, void *out);

// Boost factor f shaped by the moire mode for level k of `levels`.
float fixMoire(int mode, int k, int levels, float f);

namespace fusion_detail {
// Which source the ghost masks give each pixel to. A source's plane is the
// last plane that names it; a pixel covered by the planes of several
// sources goes to the lowest of them. Without masks (null arrays or a
// negative first index) no pixel has an owner.
class GhostOwners {
public:
    GhostOwners(int n, int w, int h, const int *ghostIdx, const uint8_t *ghostPlanes);
    bool any() const { return any_; }
    // The owner of pixel k (row-major over the whole image), -1 for none.
    int at(uint64_t k) const {
        if (!any_) return -1;
        for (size_t i = 0; i < plane_.size(); ++i) {
            const int64_t pl = plane_[i];
            if (pl < 0) continue;
            const uint64_t bit = static_cast<uint64_t>(pl) * pixels_ + k;
            if ((planes_[bit >> 3] >> (7 - (bit & 7))) & 1) return static_cast<int>(i);
        }
        return -1;
    }

private:
    std::vector<int64_t> plane_;
    const uint8_t *planes_ = nullptr;
    uint64_t pixels_ = 0;
    bool any_ = false;
};

// Value of the coarse level (cw x ch, n channels, at coarse) expanded to
// fine pixel (x, y), channel c.
int expandAt(const uint16_t *coarse, int cw, int ch, int n, int wrap, int x, int y, int c);
// The same for every pixel and channel of fine row y (fw pixels) into row.
void expandRow(const uint16_t *coarse, int cw, int ch, int n, int wrap, int y, int fw, int *row);
// Strength of level k for detail strength s (the collapse's rule).
float levelStrength(float s, int k, int levels);

// Workers for one level step of `samples` samples: small levels are not
// worth a thread.
inline int levelWorkers(int workers, int64_t samples) {
    return row_bands::workersFor(workers, samples);
}

// Where the row steps of a level run: on `team` when it is given (pieces of
// rows to whichever member is free), else on `workers` band threads per
// step. Small levels run on the calling thread either way.
struct LevelRunner {
    int workers = 1;
    row_bands::WorkerTeam *team = nullptr;
    // fn over rows [0, rows) of a step of `samples` samples.
    void run(int64_t samples, int rows, const std::function<void(int, int)> &fn) const;
    // fn over rows [0, rows) on at most `use` members (1 or less: on the
    // calling thread), for steps that choose their own count.
    void runOn(int use, int rows, const std::function<void(int, int)> &fn) const;
};

// fusion21, fusion22 and fusion3_main with their rows spread over `workers`
// threads (or over the runner's team). Rows of one level depend only on finished data (the level below
// or above, the weights), so every worker count gives the same bytes.
int fusion21(int levels, int w, int h, int type, int wrap, void *buffer, int workers);
int fusion22(int levels, int w, int h, int n, int type, int bitsW, int wrap, const void *weightPyramid, FILE *fpWeights,
             void *rowBuffer, uint16_t *imagePyramid, uint16_t *accumulated, int workers);
int fusion3_main(float *settings, int levels, int w, int h, int n, int outBits, int type, int rowStrideOut, int rgb2bgr,
                 int wrap, uint16_t *accumulated, void *out, int workers);
int fusion21(int levels, int w, int h, int type, int wrap, void *buffer, const LevelRunner &runner);
int fusion22(int levels, int w, int h, int n, int type, int bitsW, int wrap, const void *weightPyramid, FILE *fpWeights,
             void *rowBuffer, uint16_t *imagePyramid, uint16_t *accumulated, const LevelRunner &runner);
int fusion3_main(float *settings, int levels, int w, int h, int n, int outBits, int type, int rowStrideOut, int rgb2bgr,
                 int wrap, uint16_t *accumulated, void *out, const LevelRunner &runner);
// fusion1 on the runner's threads (its `workers` the worker count).
int fusion1(const LevelRunner &runner, const float *settings, int n, int w, int h, int spp, float unused, int bitsIn,
            int bitsW, int floatWeights, void *unused2, int outOfCore, FILE *fpSource, void *rowBuffer,
            const void *bracket, const int *ghostIdx, const uint8_t *ghostPlanes, void *unused3, int *darkest,
            void *weights);
}  // namespace fusion_detail
