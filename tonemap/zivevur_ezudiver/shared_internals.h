// Internals of the Zivevur Ezudiver shared between its files and with its
// tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace zivevur_ezudiver_detail {

// Levels of the stage-1 pyramid: level 0 is the image; a level is halved
// (rounding up) into the next only while both sides exceed 5.
struct PyramidPlan {
    std::vector<int> w, h;        // levels 0 .. K
    std::vector<int64_t> offset;  // first element of each level
    int K = 0;                    // last level
    int64_t S = 0;                // elements reserved: level 0 plus one size per step
    int wF = 0;                   // width after the steps
};

// Plans steps reduction steps from w0 x h0. False when the lists cannot be
// allocated.
bool planStage1Pyramid(int w0, int h0, int steps, PyramidPlan *plan);

// Constants of the attenuation from tone compression (s[0]), detail
// contrast (s[6]) and micro-smoothing (s[7]).
void attenuationConstants(const float *s, double *alphaFactor, float *microFactor, float *power);

// One level of the Gaussian-like pyramid: src (W x H) reduced into dst
// (ceil(W/2) x ceil(H/2)).
void reduceLevel(const float *src, int W, int H, float *dst, bool wrap, int threads);

// Gradient magnitudes of level (W x H) scaled by sigma, written over the
// level. lam: an unchanged copy of the level to read from (rows may then
// run in parallel), or null to work in place behind a two-row window.
// Returns the mean magnitude (single-precision sum in pixel order); -1 when
// the window cannot be allocated.
float magnitudePass(float *level, const float *lam, int W, int H, bool wrap, double sigma, int threads, int *status);

// up(A)(x, y) for one pixel of a W x H level whose next coarser level A
// has Wc x Hc = ceil(W/2) x ceil(H/2): the coarse value, the mean of two or
// of four coarse values by the parities of x and y, with the border rules of
// the last column and row of an even-sized level.
inline float upValue(const float *A, int Wc, int Hc, int W, int H, int x, int y, bool wrap) {
    const int i = x >> 1, j = y >> 1;
    const int i1 = i + 1 < Wc ? i + 1 : Wc - 1, j1 = j + 1 < Hc ? j + 1 : Hc - 1;
    const float *a = A + static_cast<int64_t>(j) * Wc;
    const float *b = A + static_cast<int64_t>(j1) * Wc;
    const bool xo = x & 1, yo = y & 1;
    const bool lastColEven = (W % 2 == 0) && x == W - 1;
    const bool lastRowEven = (H % 2 == 0) && y == H - 1;
    if (lastRowEven) {
        if (!xo || lastColEven) return a[i];
        return (a[i1] + a[i]) * 0.5f;
    }
    if (lastColEven) {
        if (!wrap) return yo ? (b[i] + a[i]) * 0.5f : a[i];
        return yo ? (a[0] + b[i] + a[i] + b[0]) * 0.25f : (a[0] + a[i]) * 0.5f;
    }
    if (!xo && !yo) return a[i];
    if (xo && !yo) return (a[i1] + a[i]) * 0.5f;
    if (!xo) return (b[i] + a[i]) * 0.5f;
    return (a[i1] + b[i] + a[i] + b[i1]) * 0.25f;
}

// Upsampled product: dst(x, y) = up(A)(x, y) * phi(x, y) for a level of
// W x H whose next coarser level A has ceil(W/2) x ceil(H/2). dst may be
// phi; phi null gives the plain interpolation. aliased: A and dst start at
// the same address (on several workers the product is then formed from a
// copy of A; on one, from the last pixel backwards, which never overwrites
// a value of A before it is read).
void upsampleProduct(const float *A, const float *phi, float *dst, int W, int H, bool wrap, bool aliased,
                     int threads);

// Divergence of the attenuated gradient of one level, written over phi.
// Lambda comes from lam (in memory) or, when lam is null, from the open
// stream positioned at the level (three-row window). light selects the
// messages of the Light variant and the clamp of the result. Returns 0,
// -2 on a short read, -4 without memory.
int divergenceLevel(float *phi, const float *lam, FILE *stream, int W, int H, bool light, int threads);

// Coarsest level whose factors enter the map of Slider scale s: s + 4,
// one level deeper at accuracy settings up to 0, at most K.
int sliderCoarsest(int s, int K, float accuracy);

// The right-hand-side tails of the two variants.
int sliderRightHandSides(const float *s, int levels, const PyramidPlan &plan, optimParam o, const float *lam,
                         float *field, bool wrap, int threads);
int lightRightHandSide(const PyramidPlan &plan, optimParam o, const float *lam, float *field, bool wrap, int threads,
                       progressCb cb, float *progressValue);

// ---- Solver kernels ----

// Element band k of T over n elements, as the scaled sum splits them:
// n / T rounded up to a multiple of 4 per band, cut at n.
void elementBand(int64_t n, int T, int k, int64_t *begin, int64_t *end);
// Dot products are summed over fixed blocks of kDotBlock elements: each
// block's sum on its own, then the block sums added in block order. The
// blocks never depend on how many workers share them, so neither do the
// sums, and the solves take the same steps on any worker count.
constexpr int64_t kDotBlock = 8192;
inline int64_t dotBlockCount(int64_t n) { return n > 0 ? (n + kDotBlock - 1) / kDotBlock : 0; }
// Blocks first .. end - 1 of a . b over n elements, block j's sum into
// sums[j].
void dotBlocks(int64_t n, const float *a, const float *b, int64_t first, int64_t end, float *sums);
// The sums of count blocks added in block order.
float addBlockSums(const float *sums, int64_t count);
// Band k of T over `blocks` blocks: contiguous, as equal as possible.
void blockBand(int64_t blocks, int T, int k, int64_t *first, int64_t *end);
// Rows first .. end - 1 of out = L in, the top and bottom rows included.
void laplacianRows(int width, int height, int wrap, const float *in, float *out, int first, int end);

// ---- Conjugate-gradient cascade ----

// Tolerance of the relative squared residual for the accuracy setting.
float cgTolerance(float accuracy);
// Iteration cap for the slider smoothing setting.
int cgMaxIterations(float smoothing);
// Tolerance factor of a level: 1 or 1e-4 on the coarsest level (by the
// pass mode), else 1, growing with the log of the mean side above 1600.
float cgLevelFactor(int w, int h, bool coarsest, int passMode);
// Worker count of a level of h rows: all workers when each gets 16 rows
// (the band solver gives the serial solver's values on any count).
int cgLevelThreads(int threads, int h);

// ---- Multigrid relaxation ----

struct GridLevel {
    int w, h;
    int64_t offset;
    float factor;  // grid factor: squared spacing in image pixels
};

// Levels of the multigrid solve of a W x H image with L levels below it.
struct GridPlan {
    std::vector<GridLevel> levels;  // level 0 .. coarsest
    int L = 0;                      // levels used (reduced so every level keeps 2 x 2)
    bool exact = false, Wmult = false, Hmult = false;
    int Wp = 0, Hp = 0;             // sides cut to multiples of 2^L
    float sx = 0, sy = 0, rx = 0, ry = 0;
};

// False when L < 1 or the lists cannot be allocated.
bool planMultigrid(int W, int H, int L, int coarsestWidth, GridPlan *plan);

// Weights of the fractional first restriction along one axis: coarse
// position i draws on fine positions start[i] .. start[i] + 2 with weights
// w0[i], inv and w2[i] (only the first two when the side is a multiple).
struct AxisWeights {
    std::vector<int> start;
    std::vector<float> w0, w2;
};
AxisWeights axisWeights(int fine, int coarse, bool multiple, float ratio, float inv);

// ---- Final mapping ----

// Saturation exponent base, log-curve exponent and curve weight from the
// settings.
float mappingSaturation(float saturation);
float mappingCurveExponent(float saturation);
float mappingCurveWeight(int inType, float strength);
// tm30 on threads workers (the same result).
int normaliseLuminance(const float *s, const float *stats, float *lum, dimParam d, int threads);
// Written columns c0 .. c1 - 1 of the split preview.
void mappingColumns(const float *s, int width, int *c0, int *c1);

// ---- Driver ----

// tm1_init with the fine rows on threads workers (the same result).
int expandLevel(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int wrap, const float *coarse,
                float *fine, int threads);

// Level list of the reduced pre-solve: sizes from the image down to the
// reduced size, and the level cap of the full solve.
void reducedLevels(int W, int H, bool light, std::vector<int> *w, std::vector<int> *h, int *cap);

}  // namespace zivevur_ezudiver_detail
