// Local-statistics fusion: tonal pre-adjustment of the pair, level-0
// weights, weight and image pyramids, band statistics and layers, the
// levels of the output pyramid and its collapse into the result.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "base/platform.h"
#include "fusion/fusion_levels.h"
#include "fusion/fusion_local.h"
#include "fusion/pyramid_fusion.h"
#include "hdrmerge/hdrmerge.h"

int InterpolationInterval = 40;

namespace {

// Smallest luma whose cumulative count reaches threshold, or `never`.
int histPoint(const int64_t hist[256], int64_t threshold, int never) {
    int64_t cum = 0;
    for (int i = 0; i < 256; ++i) {
        cum += hist[i];
        if (cum >= threshold) return i;
    }
    return never;
}

inline uint16_t toWeight(double v) {
    if (!(v > 0.0)) return 0;
    const double s = v * 32767.0;
    if (s >= 32767.0) return 32767;
    return static_cast<uint16_t>(static_cast<int>(s));
}

// Buffers of one call; only those allocated here are released.
struct localBuffers {
    std::vector<void *> owned;
    ~localBuffers() {
        for (void *p : owned) std::free(p);
    }
    // Zero-filled. calloc hands large blocks over as fresh zero pages, so
    // they are not cleared on this thread first: the band workers that
    // write them take the pages in as they go.
    void *alloc(size_t bytes) { return keep(std::calloc(bytes ? bytes : 1, 1), bytes); }
    // Not cleared, for blocks whose every element is written before it is
    // read: a reused block would otherwise be cleared on this thread alone.
    void *allocUninit(size_t bytes) { return keep(std::malloc(bytes ? bytes : 1), bytes); }
    void release(void *p) {
        auto it = std::find(owned.begin(), owned.end(), p);
        if (it != owned.end()) {
            std::free(p);
            owned.erase(it);
        }
    }

private:
    void *keep(void *p, size_t bytes) {
        if (!p) return nullptr;
        // Large pages for the big blocks cut the faults of those first writes.
        if (bytes >= kLargePageThreshold) preferLargePages(p, bytes);
        try {
            owned.push_back(p);
        } catch (const std::bad_alloc &) {
            std::free(p);
            return nullptr;
        }
        return p;
    }
};

void report(progressCb cb, float fraction) {
    progress(1, cb, nullptr, fraction);
}

// Builds the band layers of the present bands, on the calling thread or in
// rounds of up to `workers` threads.
void buildLayers(int workers, progressCb cb, float bandStep, float threadedTotal, int levels, float *settings, int wrap,
                 const uint16_t *weights, const uint8_t *images, dimParam dim, const int lum[4], const int16_t m2[4],
                 const int16_t m1[4], const int64_t offs[4], int16_t *layers) {
    auto present = [&](int k) { return m1[k] >= 0 && m2[k] >= 0; };
    if (workers < 2) {
        for (int k = 0; k < 4; ++k) {
            if (!present(k)) continue;
            fusion_precalculate(levels, settings, wrap, weights, images, lum[k], dim, m2[k], m1[k], layers + offs[k]);
            report(cb, static_cast<float>(0.4 + (k + 1) * static_cast<double>(bandStep)));
        }
        return;
    }
    const int rounds = (4 + workers - 1) / workers;
    int next = 0;
    for (int r = 1; r <= rounds; ++r) {
        precalcRecord recs[4];
        row_bands::ThreadGroup team(true);
        int started = 0;
        int roundEnd = std::min(4, next + workers);
        int inRound = 0;
        for (int j = next; j < roundEnd; ++j) inRound += present(j) ? 1 : 0;
        // Workers the round leaves over share the bands' level-0 blends.
        const int each = inRound > 0 ? std::max(1, workers / inRound) : 1;
        int k = next;
        {
            // The bands' threads do the work; this one waits for them.
            row_bands::Waiting waiting;
            for (; k < roundEnd; ++k) {
                if (!present(k)) continue;
                recs[started] = precalcRecord{dim,   levels, settings,         wrap, weights, images, lum[k],
                                              m2[k], m1[k],  layers + offs[k], 0,    each};
                precalcRecord *rec = &recs[started];
                if (!team.start([rec] { fusion_precalculate_threaded(rec); })) break;
                ++started;
            }
            team.join();
        }
        // A band whose thread could not start, and the rest of the round,
        // are computed here.
        for (; k < roundEnd; ++k)
            if (present(k))
                fusion_precalculate(levels, settings, wrap, weights, images, lum[k], dim, m2[k], m1[k],
                                    layers + offs[k]);
        next = roundEnd;
        report(cb, static_cast<float>(0.4 + r * static_cast<double>(threadedTotal) / rounds));
    }
}

}  // namespace

namespace {

// Runs fn(p0, p1) over the pixels [0, npx) in row-sized pieces on the
// workers. Callers give each pixel's result on its own, so the bytes do not
// depend on the division.
void forPixels(const fusion_detail::LevelRunner &runner, int64_t npx, int w,
               const std::function<void(int64_t, int64_t)> &fn) {
    const int rows = static_cast<int>((npx + w - 1) / w);
    runner.run(npx, rows,
               [&](int r0, int r1) { fn(static_cast<int64_t>(r0) * w, std::min(npx, static_cast<int64_t>(r1) * w)); });
}

// Rows of scratch for one piece of a step; not cleared, as every row is
// written before it is read. Null when there is no memory for them.
std::unique_ptr<int16_t[]> scratchRows(int64_t samples) {
    return std::unique_ptr<int16_t[]>(new (std::nothrow) int16_t[static_cast<size_t>(samples)]);
}

// The level-0 blend of one layer at one pixel: the pixel's own weights when
// it lies far from the band's luminance, the band's means otherwise. All
// values are non-negative and below 2^32: unsigned 32-bit arithmetic gives
// the 64-bit results. o receives the samples at their positions.
template <int S>
inline void blendPixel(const uint8_t *pa, const uint8_t *pb, uint32_t ownW0, uint32_t ownW1, int lum128, uint32_t w0m,
                       uint32_t w1m, int16_t *o) {
    constexpr int pos[3] = {0, (S - 1) / 2, S - 1};
    const int d = std::abs(128 * pb[pos[0]] - lum128) + std::abs(128 * pb[pos[1]] - lum128) +
                  std::abs(128 * pb[pos[2]] - lum128);
    const bool own = d > 39295;
    const uint32_t w0 = own ? ownW0 : w0m, w1 = own ? ownW1 : w1m;
    for (int s = 0; s < 3; ++s) {
        const uint32_t v = (128u * pa[pos[s]] * w0 + 128u * pb[pos[s]] * w1) >> 15;
        o[pos[s]] = static_cast<int16_t>(v > 32767 ? 32767 : v);
    }
}

// One layer's level-0 blend of a whole row: A and B the two images' rows,
// W0 and W1 their weight rows.
template <int S>
void blendRowOf(int w, const uint8_t *__restrict A, const uint8_t *__restrict B, const uint16_t *__restrict W0,
                const uint16_t *__restrict W1, int lum128, uint32_t w0m, uint32_t w1m, int16_t *__restrict dst) {
    for (int x = 0; x < w; ++x)
        blendPixel<S>(A + static_cast<int64_t>(x) * S, B + static_cast<int64_t>(x) * S, W0[x], W1[x], lum128, w0m, w1m,
                      dst + static_cast<int64_t>(x) * S);
}

// Band pair and factor of a steering luma.
struct BandPair {
    int k, k1;
    float lambda;
};

// The blend parameters of the band layers.
struct LayerBlend {
    int layerOf[4];
    int lum128[4];
    uint32_t w0[4], w1[4];
};

// Output level 0 of one row: each pixel's band-pass value from the (at most
// two) layers its steering luma reads, their level-0 blends minus the
// expansions `up` of their level 1.
template <int S>
void level0RowOf(int w, const uint8_t *__restrict steer, const BandPair *pairOf, const LayerBlend &lb,
                 const uint8_t *__restrict A, const uint8_t *__restrict B, const uint16_t *__restrict W0,
                 const uint16_t *__restrict W1, int16_t *const *up, int16_t *__restrict level0) {
    constexpr int pos[3] = {0, (S - 1) / 2, S - 1};
    for (int x = 0; x < w; ++x) {
        const int64_t p = static_cast<int64_t>(x) * S;
        const BandPair &pr = pairOf[fusionSteerLuma(steer + p, S)];
        const float lambda = pr.lambda;
        const int j = lb.layerOf[pr.k], j1 = lb.layerOf[pr.k1];
        const uint8_t *pa = A + p, *pb = B + p;
        int16_t g0[2][3];
        blendPixel<S>(pa, pb, W0[x], W1[x], lb.lum128[j], lb.w0[j], lb.w1[j], g0[0]);
        if (j1 != j) blendPixel<S>(pa, pb, W0[x], W1[x], lb.lum128[j1], lb.w0[j1], lb.w1[j1], g0[1]);
        int16_t one[3], two[3];
        for (int s = 0; s < 3; ++s) {
            const int e = pos[s];
            one[s] = static_cast<int16_t>(static_cast<int>(g0[0][e]) - up[j][p + e]);
            two[s] = j1 != j ? static_cast<int16_t>(static_cast<int>(g0[1][e]) - up[j1][p + e]) : one[s];
        }
        for (int s = 0; s < 3; ++s) {
            const float part = lambda * static_cast<float>(one[s]);
            const double v = two[s] * (1.0 - static_cast<double>(lambda)) + static_cast<double>(part);
            level0[p + pos[s]] = static_cast<int16_t>(static_cast<int>(v));
        }
    }
}

// The last collapse step of one row: output level 0 plus the expansion of
// level 1, as 8- or 16-bit samples at the result's sample positions.
template <int S, int Bits>
void collapseRowOf(int w, const int16_t *__restrict level0, const int16_t *__restrict up, const int posOut[3],
                   void *__restrict outRow) {
    constexpr int pos[3] = {0, (S - 1) / 2, S - 1};
    for (int x = 0; x < w; ++x) {
        const int64_t p = static_cast<int64_t>(x) * S;
        for (int s = 0; s < 3; ++s) {
            int v = level0[p + pos[s]] + up[p + pos[s]];
            v = v < 0 ? 0 : (v > 32767 ? 32767 : v);
            if (Bits == 8)
                static_cast<uint8_t *>(outRow)[p + posOut[s]] = levelTo8(v);
            else
                static_cast<uint16_t *>(outRow)[p + posOut[s]] = static_cast<uint16_t>(v * 2);
        }
    }
}

// Steps 10 to 14 for band interpolation, level by level. A band layer's
// level l is its blend's Gaussian level l minus the expansion of level
// l + 1; its level 0 is made from the images and level-0 weights of the
// pixels at hand, so of every band only the Gaussian levels 1 and up are
// kept. The output levels 1 and up are built and collapsed first; output
// level 0 is then made row by row together with the last collapse step,
// straight into the result. Every value is the one the whole-level steps
// give.
// S is the samples per pixel (1 or 3), a constant so that every per-pixel
// loop is compiled for its layout.
template <int S>
int streamedLevels(const fusion_detail::LevelRunner &runner, progressCb callback, float bandStep, float threadedTotal,
                   float base, double span, const float *settings, int wrap, const uint8_t *images,
                   const uint16_t *weights, const uint8_t *pyramids, dimParam dim, int64_t P, int L, const int lum[4],
                   const int16_t m2[4], const int16_t m1[4], const int64_t offs[4], int present, void *out,
                   localBuffers &mem) {
    const int w = dim.width, h = dim.height;
    constexpr int spp = S;
    const int64_t npx = static_cast<int64_t>(w) * h;
    const int n = L - 1;  // band-pass levels of the layers; level n is their residual
    const auto lv = fusionLevels(w, h, L);
    const int t = runner.workers > 1 ? std::min(runner.workers, 32) : 1;
    constexpr int pos[3] = {0, (spp - 1) / 2, spp - 1};
    const uint8_t *img1 = images;
    const uint8_t *img2 = images + npx * spp;

    // Layer of each band (absent bands share the layer their offset names)
    // and the blend parameters of each layer.
    int layerOf[4];
    int lumL[4] = {0, 0, 0, 0}, w0L[4] = {0, 0, 0, 0}, w1L[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        layerOf[k] = static_cast<int>(offs[k] / (P * spp));
        if (m1[k] >= 0 && m2[k] >= 0) {
            lumL[layerOf[k]] = lum[k];
            w0L[layerOf[k]] = m1[k];
            w1L[layerOf[k]] = m2[k];
        }
    }

    // Gaussian levels 1 .. n of every layer's blend, and output levels
    // 1 .. L - 1: element offset (level offset - npx) * spp.
    const int64_t upper = (lv[n].offset + static_cast<int64_t>(lv[n].w) * lv[n].h - npx) * spp;
    auto at = [&](int l) { return (lv[l].offset - npx) * spp; };
    // Every level of G and O is written whole before it is read.
    int16_t *G = static_cast<int16_t *>(mem.allocUninit(static_cast<size_t>(upper) * present * 2));
    int16_t *O = static_cast<int16_t *>(mem.allocUninit(static_cast<size_t>(upper) * 2));
    if (!G || !O) return -4;
    auto gauss = [&](int j, int l) { return G + static_cast<int64_t>(j) * upper + at(l); };

    LayerBlend lb{};
    for (int j = 0; j < 4; ++j) {
        lb.lum128[j] = 128 * lumL[j];
        lb.w0[j] = static_cast<uint32_t>(w0L[j]);
        lb.w1[j] = static_cast<uint32_t>(w1L[j]);
    }
    for (int k = 0; k < 4; ++k) lb.layerOf[k] = layerOf[k];
    auto blendRow = [&](int j, int r, int16_t *dst) {
        const int64_t row = static_cast<int64_t>(r) * w;
        blendRowOf<S>(w, img1 + row * spp, img2 + row * spp, weights + row, weights + P + row, lb.lum128[j], lb.w0[j],
                      lb.w1[j], dst);
    };

    // Gaussian level 1 from the level-0 blends, pieces of rows on the
    // workers; each piece blends the level-0 rows it reads.
    const int64_t rowSamples = static_cast<int64_t>(w) * spp;
    {
        const int h1 = lv[1].h;
        constexpr int kRows = 16;
        const int pieces = (h1 + kRows - 1) / kRows;
        bool refused = false;
        std::mutex lock;
        runner.runOn(std::min(t, pieces), pieces, [&](int q0, int q1) {
            const std::unique_ptr<int16_t[]> rows = scratchRows((2 * kRows + 1) * rowSamples);
            if (!rows) {
                std::lock_guard<std::mutex> g(lock);
                refused = true;
                return;
            }
            for (int q = q0; q < q1; ++q) {
                const int Y0 = q * kRows, Y1 = std::min(h1, Y0 + kRows);
                const int rA = std::max(0, 2 * Y0 - 1), rB = std::min(h - 1, 2 * Y1 - 1);
                for (int j = 0; j < present; ++j) {
                    for (int r = rA; r <= rB; ++r) blendRow(j, r, rows.get() + (r - rA) * rowSamples);
                    auto row = [&](int r) { return rows.get() + (r - rA) * rowSamples; };
                    for (int Y = Y0; Y < Y1; ++Y) {
                        const int cy = 2 * Y;
                        const int16_t *up = row(cy > 0 ? cy - 1 : cy);
                        const int16_t *down = row(cy + 1 < h ? cy + 1 : cy);
                        bm_short_downsample_row(w, h, lv[1].w, spp, wrap, Y, up, row(cy), down,
                                                gauss(j, 1) + static_cast<int64_t>(Y) * lv[1].w * spp);
                    }
                }
            }
        });
        if (refused) return -4;
    }
    // Gaussian levels 2 .. n.
    for (int l = 1; l < n; ++l) {
        constexpr int kPieces = 16;
        const int dstH = lv[l + 1].h;
        const int pieces = static_cast<int64_t>(lv[l + 1].w) * dstH < 16384 ? 1 : kPieces;
        runner.runOn(pieces > 1 ? t : 1, present * pieces, [&](int q0, int q1) {
            for (int q = q0; q < q1; ++q) {
                const int j = q / pieces, piece = q % pieces;
                const int y0 = static_cast<int>(static_cast<int64_t>(dstH) * piece / pieces);
                const int y1 = static_cast<int>(static_cast<int64_t>(dstH) * (piece + 1) / pieces);
                bm_short_downsample_rows(lv[l].w, lv[l].h, lv[l + 1].w, spp, wrap, 0, at(l + 1) - at(l), gauss(j, l),
                                         y0, y1);
            }
        });
    }
    // Progress as the band layers would report it.
    if (t < 2) {
        for (int k = 0; k < 4; ++k)
            if (m1[k] >= 0 && m2[k] >= 0)
                report(callback, static_cast<float>(0.4 + (k + 1) * static_cast<double>(bandStep)));
    } else {
        const int rounds = (4 + t - 1) / t;
        for (int r = 1; r <= rounds; ++r)
            report(callback, static_cast<float>(0.4 + r * static_cast<double>(threadedTotal) / rounds));
    }

    // Layer row y of level l (l < n: band-pass, l == n: residual) into dst.
    auto layerRow = [&](int j, int l, int y, int16_t *dst) {
        const int64_t len = static_cast<int64_t>(lv[l].w) * spp;
        const int16_t *g = gauss(j, l) + static_cast<int64_t>(y) * len;
        if (l == n) {
            std::memcpy(dst, g, static_cast<size_t>(len) * 2);
            return;
        }
        bm_short_upsample_row(lv[l].w, lv[l + 1].w, lv[l + 1].h, spp, wrap, gauss(j, l + 1), y, dst);
        for (int64_t e = 0; e < len; ++e) dst[e] = static_cast<int16_t>(static_cast<int>(g[e]) - dst[e]);
    };
    // Band interpolation of one row: steer holds the steering image's row,
    // rows the layer rows; the output row receives the level's values.
    const int steerIndex = fusionSteerIndex(settings, 2);
    // The band pair and factor of every steering luma (0..255), as
    // fusionBandPair gives them.
    using Pair = BandPair;
    Pair pairOf[256];
    for (int v = 0; v < 256; ++v) fusionBandPair(v, lum, pairOf[v].k, pairOf[v].k1, pairOf[v].lambda);
    auto interpolateRow = [&](int lw, const uint8_t *steer, int16_t *const *rows, int16_t *dst) {
        for (int x = 0; x < lw; ++x) {
            const Pair &pr = pairOf[fusionSteerLuma(steer + static_cast<int64_t>(x) * spp, spp)];
            const float lambda = pr.lambda;
            const int16_t *lk = rows[layerOf[pr.k]];
            const int16_t *lk1 = rows[layerOf[pr.k1]];
            for (int s = 0; s < 3; ++s) {
                const int64_t e = static_cast<int64_t>(x) * spp + pos[s];
                const float part = lambda * static_cast<float>(lk[e]);
                const double v = lk1[e] * (1.0 - static_cast<double>(lambda)) + static_cast<double>(part);
                dst[e] = static_cast<int16_t>(static_cast<int>(v));
            }
        }
    };
    // Rows of one level on the workers, each with `present` layer rows and
    // two more rows of scratch.
    using RowFn = std::function<void(int, int16_t *const *, int16_t *, int16_t *)>;
    auto overRows = [&](int lw, int lh, const RowFn &fn) {
        bool refused = false;
        std::mutex lock;
        runner.runOn(static_cast<int64_t>(lw) * lh < 16384 ? 1 : t, lh, [&](int y0, int y1) {
            const std::unique_ptr<int16_t[]> buf = scratchRows(static_cast<int64_t>(present + 2) * lw * spp);
            if (!buf) {
                std::lock_guard<std::mutex> g(lock);
                refused = true;
                return;
            }
            int16_t *rows[6];
            for (int j = 0; j < present + 2; ++j) rows[j] = buf.get() + static_cast<int64_t>(j) * lw * spp;
            for (int y = y0; y < y1; ++y) fn(y, rows, rows[present], rows[present + 1]);
        });
        return !refused;
    };

    // Output levels 1 .. L - 1 (level 0's progress first, as it comes first
    // in the level order).
    const double levelStep = (1.0 / L) * span;
    report(callback, static_cast<float>(0 * levelStep + base));
    for (int l = 1; l < L; ++l) {
        const int lw = lv[l].w, lh = lv[l].h;
        const uint8_t *steerLevel = pyramids + steerIndex * P * spp + lv[l].offset * spp;
        int16_t *level = O + at(l);
        const bool ok = overRows(lw, lh, [&](int y, int16_t *const *rows, int16_t *, int16_t *) {
            for (int j = 0; j < present; ++j) layerRow(j, l, y, rows[j]);
            interpolateRow(lw, steerLevel + static_cast<int64_t>(y) * lw * spp, rows,
                           level + static_cast<int64_t>(y) * lw * spp);
        });
        if (!ok) return -4;
        report(callback, l == L - 1 ? 0.98f : static_cast<float>(l * levelStep + base));
    }

    // Collapse down to level 1.
    for (int l = L - 2; l >= 1; --l) {
        const int lw = lv[l].w, lh = lv[l].h;
        int16_t *level = O + at(l);
        const bool ok = overRows(lw, lh, [&](int y, int16_t *const *, int16_t *tmp, int16_t *) {
            bm_short_upsample_row(lw, lv[l + 1].w, lv[l + 1].h, spp, wrap, O + at(l + 1), y, tmp);
            int16_t *row = level + static_cast<int64_t>(y) * lw * spp;
            for (int64_t e = 0; e < static_cast<int64_t>(lw) * spp; ++e)
                row[e] = static_cast<int16_t>(std::min(row[e] + tmp[e], 32767));
        });
        if (!ok) return -4;
    }

    // Output level 0 and the last collapse step, into the result.
    if (dim.bitsOut != 8 && dim.bitsOut != 16) return h;
    const int posOut[3] = {dim.bgr ? spp - 1 : 0, (spp - 1) / 2, dim.bgr ? 0 : spp - 1};
    const uint8_t *steer0 = images + steerIndex * npx * spp;
    const bool ok = overRows(w, h, [&](int y, int16_t *const *rows, int16_t *tmp, int16_t *level0) {
        // The expansions of every layer's level 1 on this row; the level-0
        // blend only of the (at most two) layers each pixel reads.
        for (int j = 0; j < present; ++j)
            bm_short_upsample_row(w, lv[1].w, lv[1].h, spp, wrap, gauss(j, 1), y, rows[j]);
        const int64_t row = static_cast<int64_t>(y) * w;
        level0RowOf<S>(w, steer0 + static_cast<int64_t>(y) * rowSamples, pairOf, lb, img1 + row * spp, img2 + row * spp,
                       weights + row, weights + P + row, rows, level0);
        bm_short_upsample_row(w, lv[1].w, lv[1].h, spp, wrap, O + at(1), y, tmp);
        if (dim.bitsOut == 8)
            collapseRowOf<S, 8>(w, level0, tmp, posOut,
                                static_cast<uint8_t *>(out) + static_cast<int64_t>(y) * dim.rowOut);
        else
            collapseRowOf<S, 16>(w, level0, tmp, posOut,
                                 static_cast<uint16_t *>(out) + static_cast<int64_t>(y) * dim.rowOut);
    });
    if (!ok) return -4;
    return h;
}

int impl_bm_fusion_local(int count, progressCb callback, float *settings, int wrap, uint8_t *images, const void *unused,
                         dimParam dim, optimParam opt, const uint8_t *masks, int16_t *outPyramid, int64_t workSize,
                         void *work, void *out) {
    (void)unused;
    const int w = dim.width, h = dim.height, spp = dim.spp;
    if (count < 2 || w < 1 || h < 1 || (spp != 1 && spp != 3) || !settings || !images || !out) return -1;
    if (settings[fusion_setting::maskWeights] == 1.0f && !masks) return -1;
    const int workers = opt.outOfCore == 0 ? opt.threads : 0;
    // One team for every step of the call (without one, each step starts
    // threads of its own).
    std::unique_ptr<row_bands::WorkerTeam> team;
    if (workers > 1) team.reset(new (std::nothrow) row_bands::WorkerTeam(std::min(workers, 32)));
    const fusion_detail::LevelRunner runner{workers, team.get()};
    const int I = InterpolationInterval;
    const bool sampled = 3 * I >= 255;
    const float base = sampled ? 0.7f : 0.45f;
    const float bandStep = sampled ? 0.075f : 0.0125f;
    const float threadedTotal = sampled ? 0.3f : 0.05f;
    const double span = 0.98 - static_cast<double>(base);

    const int green = (spp - 1) / 2;
    const int red = dim.bgr ? spp - 1 : 0;
    const int blue = dim.bgr ? 0 : spp - 1;
    const int64_t npx = static_cast<int64_t>(w) * h;
    const int64_t P = static_cast<int64_t>(pyram_len2(w, h));
    uint8_t *img1 = images;
    uint8_t *img2 = images + npx * spp;
    uint8_t *outBytes = static_cast<uint8_t *>(out);
    const float s1 = settings[fusion_setting::toneAdjustment];

    const int L =
            static_cast<int>(static_cast<double>(std::log(static_cast<float>(std::min(w, h)))) * 1.4426950408889634);
    const auto lv = fusionLevels(w, h, L > 0 ? L : 0);

    localBuffers mem;
    // Memory plan: the weight pyramid first, in the work area when it fits.
    const uint64_t weightBytes = static_cast<uint64_t>(count) * P * 2;
    const uint64_t scratchBytes = static_cast<uint64_t>(count) * npx * spp;
    const uint64_t area = work && workSize > 0 ? static_cast<uint64_t>(workSize) : 0;
    uint64_t used = 0;
    bool useArea = weightBytes <= area;
    uint16_t *weights;
    uint8_t *scratch;
    if (useArea) {
        weights = static_cast<uint16_t *>(work);
        std::memset(weights, 0, weightBytes);
        used = (weightBytes + 7) & ~uint64_t(7);
    } else {
        weights = static_cast<uint16_t *>(mem.alloc(weightBytes));
        if (!weights) return -4;
    }
    // Band interpolation with no caller buffers: the band layers and the
    // output pyramid are made level by level (see streamedLevels), with no
    // level scratch and no full-size layer or output level in memory.
    const bool streamed = sampled && settings[fusion_setting::bandStatistics] >= 0.0f && !outPyramid && !useArea;
    scratch = nullptr;
    int16_t *opyr = outPyramid;
    if (!streamed) {
        if (useArea && used + scratchBytes <= area) {
            scratch = static_cast<uint8_t *>(work) + used;
            std::memset(scratch, 0, scratchBytes);
            used = (used + scratchBytes + 7) & ~uint64_t(7);
        } else {
            scratch = static_cast<uint8_t *>(mem.alloc(scratchBytes));
            if (!scratch) return -4;
        }
        if (!opyr) {
            opyr = static_cast<int16_t *>(mem.alloc(static_cast<size_t>(P) * spp * 2));
            if (!opyr) return -4;
        }
    }

    // 1. Histograms of both images.
    // Counts add up the same in any order: one partial histogram a band.
    int64_t hist1[256] = {0}, hist2[256] = {0};
    std::mutex histLock;
    forPixels(runner, npx, w, [&](int64_t p0, int64_t p1) {
        int64_t h1[256] = {0}, h2[256] = {0};
        for (int64_t p = p0; p < p1; ++p) {
            const uint8_t *a = img1 + p * spp;
            const uint8_t *b = img2 + p * spp;
            ++h1[(51 * a[red] + 179 * a[green] + 25 * a[blue]) >> 8];
            ++h2[(51 * b[red] + 179 * b[green] + 25 * b[blue]) >> 8];
        }
        std::lock_guard<std::mutex> lock(histLock);
        for (int i = 0; i < 256; ++i) {
            hist1[i] += h1[i];
            hist2[i] += h2[i];
        }
    });
    const int p2 = histPoint(hist1, 2 * npx / 100, 0);
    const int R98 = histPoint(hist1, 98 * npx / 100, 0);
    const int M95 = histPoint(hist2, 95 * npx / 100, 0);
    const double shadow = p2 <= 24 ? 1.0 : (p2 <= 34 ? 1.0 - (p2 - 25) * 0.1 : 0.0);
    const bool darken = s1 < 0.0f && R98 < M95;

    // 2. Darkening of the second image. A nearly black first image (R98 of
    // 20 or less) gives no usable amount and is left alone.
    if (darken && R98 > 20) {
        const float amount =
                static_cast<float>(M95) / static_cast<float>(R98 - 20) * static_cast<float>(M95 - R98 + 20);
        const double E1 = std::pow(2.0, 0.30000000000000004 * s1 + 4.0);
        forPixels(runner, npx, w, [&](int64_t p0, int64_t p1) {
            for (int64_t p = p0; p < p1; ++p) {
                uint8_t *b = img2 + p * spp;
                const int luma = (51 * b[red] + 179 * b[green] + 25 * b[blue]) >> 8;
                const float basev = static_cast<float>(luma / 255.0);
                const float d = static_cast<float>(std::pow(static_cast<double>(basev), E1)) * amount;
                for (int s = 0; s < 3 && s < spp; ++s) {
                    const float v = static_cast<float>(b[s]) - d;
                    b[s] = static_cast<uint8_t>(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<int>(v)));
                }
            }
        });
    }

    // 3. Brightening of the first image (not for a black one: R98 = 0).
    if (s1 > 0.0f && R98 > 0 && spp >= 3) {
        std::vector<float> lin(256);
        std::vector<int32_t> enc(256);
        for (int i = 0; i < 256; ++i) {
            const float x = static_cast<float>(i * (1.0 / 255.0));
            lin[i] = std::pow(x, 2.2f);
            enc[i] = static_cast<int32_t>(255.0 * std::pow(static_cast<double>(x), 0.45454545454545453));
        }
        const double k = 3.0 + (R98 - 140) * 0.034782608695652174;
        const double E0 = std::pow(2.0, k + 0.1 * s1 * (1.0 - k));
        const float A = static_cast<float>(std::max(255 - R98, 30)) * (255.0f / static_cast<float>(R98));
        forPixels(runner, npx, w, [&](int64_t p0, int64_t p1) {
            for (int64_t p = p0; p < p1; ++p) {
                uint8_t *a = img1 + p * spp;
                const int t = (19 * a[red] + 183 * a[green] + 54 * a[blue]) >> 8;
                const double pw = std::pow(t / 255.0, E0);
                const int codes[3] = {a[red], a[green], a[blue]};
                float lab[3];
                rgb2Lab(0, nullptr, lin.data(), codes, lab);
                lab[0] = static_cast<float>(lab[0] + 0.3 * (pw * A));
                int32_t outc[3];
                Lab2rgb(0, lab, nullptr, 255, enc.data(), outc);
                a[red] = static_cast<uint8_t>(outc[0]);
                a[green] = static_cast<uint8_t>(outc[1]);
                a[blue] = static_cast<uint8_t>(outc[2]);
            }
        });
    }

    // 4-6. Level-0 weights.
    if (settings[fusion_setting::maskWeights] == 1.0f) {
        const size_t planeBytes = static_cast<size_t>(npx);
        std::memset(outBytes, 0, planeBytes * static_cast<size_t>(count + 1));
        uint8_t *smoothScratch = outBytes + planeBytes * static_cast<size_t>(count);
        adj1_32(w, h, 8, count - 1, masks, outBytes);
        for (int i = 0; i < count - 1; ++i) smooth_nosubsample(10, w, h, 8, 0, smoothScratch, outBytes);
        final_poids32(w, h, 8, count, outBytes);
        for (int i = 0; i < count; ++i)
            for (int64_t p = 0; p < npx; ++p) weights[i * P + p] = static_cast<uint16_t>(outBytes[i * npx + p] * 128);
    } else {
        float T1[256], T2[256];
        const float third = 1.0f / 3.0f;
        for (int v = 0; v < 256; ++v) {
            const double x = (v - 128) / 128.0;
            const double x2 = x * x;
            double d1, t2;
            if (settings[fusion_setting::weightTables] > 0.0f) {
                if (x < 0.0)
                    d1 = 0.5;
                else
                    d1 = s1 > 0.0f ? third : static_cast<float>((s1 + 1.0) / 3.0);
                const double d2 = x > 0.0 ? static_cast<float>(1.0 / 3.0 - 0.025 * s1) : third;
                t2 = std::exp(-x2 / d2);
            } else {
                d1 = (x > 0.0 && darken) ? static_cast<float>(0.5 + 0.034999999999999996 * s1) : 0.5;
                if (x > 0.0 && s1 > 0.0f) {
                    t2 = std::exp(-x2 / static_cast<float>(1.0 / 3.0 - 0.025 * s1));
                    if (s1 >= 1.0f) t2 *= 1.0 / (1.0 + std::exp(12.8 * s1 * (x + 0.1 * s1 - 1.0)));
                } else {
                    t2 = std::exp(-3.0 * x2);
                }
            }
            T1[v] = static_cast<float>(std::exp(-x2 / d1));
            T2[v] = static_cast<float>(t2);
        }
        const float s14 = settings[fusion_setting::shadowCorrection];
        const bool correct = s14 > 70.0f;
        const double logTerm =
                s14 < 14000.0f ? 0.1 * (1.6365 * std::log(static_cast<double>(s14)) - 6.3322) - 1.0 : 0.0;
        forPixels(runner, npx, w, [&](int64_t p0, int64_t p1) {
            for (int64_t p = p0; p < p1; ++p) {
                const uint8_t *a = img1 + p * spp;
                const uint8_t *b = img2 + p * spp;
                double Y = static_cast<float>(0.2 * T1[a[red]] + 0.7 * T1[a[green]] + 0.1 * T1[a[blue]]);
                double Z = static_cast<float>(0.2 * T2[b[red]] + 0.7 * T2[b[green]] + 0.1 * T2[b[blue]]);
                if (correct) {
                    double Z1 = Z;
                    if (s14 < 14000.0f) {
                        double q = Z * Y;
                        if (q < 0.01) q = q * q;
                        Z1 = Z + logTerm * q * shadow;
                    }
                    const double g = Z1 < 0.06 ? 1.0 : (Z1 <= 0.12 ? 1.0 + (0.06 - Z1) * 16.666666666666668 : 0.0);
                    double Z2;
                    if (Y >= 0.94) {
                        const double f = std::max(std::min((Y - 0.94) * 33.333333333333336, 1.0), g);
                        Z2 = Z1 - shadow * f * std::min(Z1 * Y, 1.0 - Y);
                    } else {
                        Z2 = Z1 - shadow * g * std::min(Z1 * Y, Z1);
                    }
                    if (Z2 < 0.0)
                        Z2 = 0.0;
                    else if (Z2 < 0.05 && shadow > 0.25)
                        Z2 = 20.0 * Z2 * Z2;
                    Z = Z2;
                }
                const double S = Y + Z;
                if (S > 0.0) {
                    Y /= S;
                    Z /= S;
                }
                weights[p] = toWeight(Y);
                weights[P + p] = toWeight(Z);
            }
        });
    }

    // 8. Weight and image pyramids: level after level, the rows of every
    // pyramid's next level spread over the workers (each row of a level
    // depends on the finished level below only).
    forPixels(runner, npx, w, [&](int64_t p0, int64_t p1) {
        for (int i = 0; i < count; ++i)
            std::memcpy(outBytes + i * P * spp + p0 * spp, images + i * npx * spp + p0 * spp,
                        static_cast<size_t>((p1 - p0) * spp));
    });
    for (int l = 0; l < L; ++l) {
        const int dstH = lv[l + 1].h;
        constexpr int kPieces = 16;
        const int pieces = static_cast<int64_t>(lv[l + 1].w) * dstH < 16384 ? 1 : kPieces;
        const int tasks = 2 * count * pieces;
        runner.runOn(workers > 1 && pieces > 1 ? std::min(workers, 32) : 1, tasks, [&](int q0, int q1) {
            for (int q = q0; q < q1; ++q) {
                const int chain = q / pieces, piece = q % pieces;
                const int y0 = static_cast<int>(static_cast<int64_t>(dstH) * piece / pieces);
                const int y1 = static_cast<int>(static_cast<int64_t>(dstH) * (piece + 1) / pieces);
                const int i = chain / 2;
                if (chain % 2 == 0)
                    bm_short_downsample_rows(lv[l].w, lv[l].h, lv[l + 1].w, 1, wrap, lv[l].offset, lv[l + 1].offset,
                                             reinterpret_cast<int16_t *>(weights + i * P), y0, y1);
                else
                    bm_uchar_downsample_rows(lv[l].w, lv[l].h, lv[l + 1].w, spp, wrap, lv[l].offset * spp,
                                             lv[l + 1].offset * spp, outBytes + i * P * spp, y0, y1);
            }
        });
    }

    // 9. Band statistics.
    int lum[4] = {0, 0, 0, 0};
    int16_t mean2[4] = {-1, -1, -1, -1}, mean1[4] = {-1, -1, -1, -1};
    int64_t offs[4] = {0, 0, 0, 0};
    int present = 0;
    const bool statsOn = settings[fusion_setting::bandStatistics] >= 0.0f;
    if (statsOn) {
        present = streamed ? fusion_detail::fusion_stats(L - 1, w, h, spp, weights, outBytes, 0, lum, mean2, mean1,
                                                         offs, workers)
                           : fusion_stats(L - 1, w, h, spp, scratch, weights, outBytes, 0, lum, mean2, mean1, offs);
        if (present == -4) return -4;
        if (present < 1) return 1;  // no usable band: out holds the image pyramids
    } else {
        // Band interpolation has nothing to read without statistics; the
        // windowed levels need at least two levels.
        if (sampled || L < 2) return 1;
        report(callback, base);
    }

    if (streamed)
        return (spp == 3 ? streamedLevels<3> : streamedLevels<1>)(runner, callback, bandStep, threadedTotal, base, span,
                                                                  settings, wrap, images, weights, outBytes, dim, P, L,
                                                                  lum, mean2, mean1, offs, present, out, mem);

    // 10. Band layers.
    int16_t *layers = nullptr;
    if (present > 0) {
        const uint64_t layerBytes = static_cast<uint64_t>(present) * P * spp * 2;
        if (useArea && used + layerBytes <= area) {
            layers = reinterpret_cast<int16_t *>(static_cast<uint8_t *>(work) + used);
            std::memset(layers, 0, layerBytes);
        } else {
            layers = static_cast<int16_t *>(mem.alloc(layerBytes));
            if (!layers) return -4;
        }
        buildLayers(workers, callback, bandStep, threadedTotal, L - 1, settings, wrap, weights, images, dim, lum, mean2,
                    mean1, offs, layers);
    }

    // 11-12. Levels of the output pyramid.
    const double levelStep = (1.0 / L) * span;
    for (int l = 0; l < L; ++l) {
        const bool last = l == L - 1;
        const int lw = lv[l].w, lh = lv[l].h;
        const int64_t lpx = static_cast<int64_t>(lw) * lh;
        for (int i = 0; i < count; ++i)
            std::memcpy(scratch + i * lpx * spp, outBytes + i * P * spp + lv[l].offset * spp,
                        static_cast<size_t>(lpx * spp));
        int16_t *outLevel = opyr + lv[l].offset * spp;
        if (last) {
            for (int i = 0; i < count; ++i) {
                const uint16_t *wt = weights + i * P + lv[l].offset;
                const uint8_t *src = scratch + i * lpx * spp;
                for (int64_t p = 0; p < lpx; ++p)
                    for (int s = 0; s < spp; ++s) {
                        const int v = std::min((src[p * spp + s] * static_cast<int>(wt[p])) >> 8, 32767);
                        outLevel[p * spp + s] = static_cast<int16_t>(outLevel[p * spp + s] + v);
                    }
            }
        } else if (!sampled) {
            int16_t *band = static_cast<int16_t *>(mem.alloc(static_cast<size_t>(count * lpx * spp) * 2));
            uint8_t *expand = static_cast<uint8_t *>(mem.alloc(static_cast<size_t>(lpx * spp)));
            if (!band || !expand) return -4;
            for (int i = 0; i < count; ++i) {
                const uint8_t *src = scratch + i * lpx * spp;
                const uint8_t *coarse = outBytes + i * P * spp + lv[l + 1].offset * spp;
                bm_uchar_upsample(lw, lh, lv[l + 1].w, lv[l + 1].h, spp, wrap, coarse, expand);
                int16_t *bp = band + i * lpx * spp;
                const uint16_t *wt = weights + i * P + lv[l].offset;
                for (int64_t p = 0; p < lpx; ++p)
                    for (int s = 0; s < spp; ++s) {
                        const int64_t e = p * spp + s;
                        bp[e] = static_cast<int16_t>(src[e] * 128 - expand[e] * 128);
                        const int v = std::min((bp[e] * static_cast<int>(wt[p])) >> 15, 32767);
                        outLevel[e] = static_cast<int16_t>(outLevel[e] + v);
                    }
            }
            mem.release(band);
            mem.release(expand);
        }
        if (sampled) {
            fusion_process_sampled_level(lw, lh, 0, settings, lv[l].offset * spp, scratch, dim, opt, lum, offs, layers,
                                         outLevel);
        } else {
            const int r = fusion_process_level(count, lw, lh, l, last ? 1 : 0, settings, dim, wrap, lv[l].offset,
                                               weights, images, scratch, 0, lum, offs, layers, outLevel);
            if (r == -4) return -4;
        }
        report(callback, last ? 0.98f : static_cast<float>(l * levelStep + base));
    }

    // 13. Weights and layers are no longer needed.
    if (!useArea) mem.release(weights);
    if (layers) mem.release(layers);

    // 14. Collapse into the result.
    int result = h;
    int16_t *expansion = reinterpret_cast<int16_t *>(scratch);
    const int posIn[3] = {0, (spp - 1) / 2, spp - 1};
    const int posOut[3] = {red, green, blue};
    for (int l = L - 2; l >= 0; --l) {
        const int lw = lv[l].w, lh = lv[l].h;
        const int64_t lpx = static_cast<int64_t>(lw) * lh;
        int16_t *level = opyr + lv[l].offset * spp;
        result = bm_short_upsample(lw, lh, lv[l + 1].w, lv[l + 1].h, spp, wrap, opyr + lv[l + 1].offset * spp,
                                   expansion);
        if (l > 0) {
            forPixels(runner, lpx, lw, [&](int64_t p0, int64_t p1) {
                for (int64_t e = p0 * spp; e < p1 * spp; ++e)
                    level[e] = static_cast<int16_t>(std::min(level[e] + expansion[e], 32767));
            });
            continue;
        }
        if (dim.bitsOut != 8 && dim.bitsOut != 16) continue;
        runner.run(lpx, lh, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                for (int x = 0; x < lw; ++x) {
                    const int64_t p = static_cast<int64_t>(y) * lw + x;
                    const int64_t o = static_cast<int64_t>(y) * dim.rowOut + static_cast<int64_t>(x) * spp;
                    for (int s = 0; s < 3; ++s) {
                        int v = level[p * spp + posIn[s]] + expansion[p * spp + posIn[s]];
                        v = v < 0 ? 0 : (v > 32767 ? 32767 : v);
                        if (dim.bitsOut == 8)
                            outBytes[o + posOut[s]] = levelTo8(v);
                        else
                            static_cast<uint16_t *>(out)[o + posOut[s]] = static_cast<uint16_t>(v * 2);
                    }
                }
            }
        });
    }
    return result;
}
}  // namespace

int bm_fusion_local(int count, progressCb callback, float *settings, int wrap, uint8_t *images, const void *unused,
                    dimParam dim, optimParam opt, const uint8_t *masks, int16_t *outPyramid, int64_t workSize,
                    void *work, void *out) {
    // Containers may fail to grow; that is running out of memory too.
    try {
        return impl_bm_fusion_local(count, callback, settings, wrap, images, unused, dim, opt, masks, outPyramid,
                                    workSize, work, out);
    } catch (const std::bad_alloc &) {
        return -4;
    }
}
