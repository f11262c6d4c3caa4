// The end of the Zivevur Ezudiver's stage 1: attenuation factors of several
// pyramid levels multiplied into one map per scale, and the divergence of
// the log-luminance gradient attenuated by that map, the right-hand side of
// the Poisson equation that stage 2 solves.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/base.h"
#include "tonemap/zivevur_ezudiver/band_threads.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace zivevur_ezudiver_detail {

namespace {

// One row of up(A) times phi (phi null: the plain interpolation). The
// columns with both coarse neighbours come in pairs that share them.
void upRow(const float *A, int Wc, int Hc, const float *phi, float *dst, int W, int H, int y, bool wrap) {
    // Even rows lie on coarse row a; odd rows lie between a and b. For W = 7 there are 4 coarse
    // columns and inner is 6, so the pair loop reads a[0] to a[3]. For W = 8, again with 4 coarse
    // columns, inner is also 6 and columns 6 and 7 are left over.
    const int j = y >> 1;
    const int j1 = j + 1 < Hc ? j + 1 : Hc - 1;
    const float *a = A + static_cast<int64_t>(j) * Wc;
    const float *b = A + static_cast<int64_t>(j1) * Wc;
    // With an even H the last row is odd but has no coarse row below it, so it is interpolated
    // along row a alone.
    const bool special = (H % 2 == 0) && y == H - 1;
    const int inner = (W % 2 == 0) ? W - 2 : W - 1;
    if (phi) {
        if (special || !(y & 1)) {
            for (int x = 0; x < inner; x += 2) {
                const int i = x >> 1;
                dst[x] = a[i] * phi[x];
                // An odd column lies halfway between two coarse ones: neighbours 0.4 and 0.8 with
                // a phi of 0.5 give 0.6 * 0.5 = 0.3.
                dst[x + 1] = ((a[i + 1] + a[i]) * 0.5f) * phi[x + 1];
            }
        } else {
            for (int x = 0; x < inner; x += 2) {
                const int i = x >> 1;
                dst[x] = ((b[i] + a[i]) * 0.5f) * phi[x];
                dst[x + 1] = ((a[i + 1] + b[i] + a[i] + b[i + 1]) * 0.25f) * phi[x + 1];
            }
        }
        // The leftover columns have no coarse neighbour to their right inside the row, so upValue
        // decides them, with wrap passed along.
        for (int x = inner > 0 ? inner : 0; x < W; ++x) dst[x] = upValue(A, Wc, Hc, W, H, x, y, wrap) * phi[x];
    } else {
        if (special || !(y & 1)) {
            for (int x = 0; x < inner; x += 2) {
                const int i = x >> 1;
                dst[x] = a[i];
                dst[x + 1] = (a[i + 1] + a[i]) * 0.5f;
            }
        } else {
            for (int x = 0; x < inner; x += 2) {
                const int i = x >> 1;
                dst[x] = (b[i] + a[i]) * 0.5f;
                dst[x + 1] = (a[i + 1] + b[i] + a[i] + b[i + 1]) * 0.25f;
            }
        }
        for (int x = inner > 0 ? inner : 0; x < W; ++x) dst[x] = upValue(A, Wc, Hc, W, H, x, y, wrap);
    }
}

// Terms of the divergence at (x, y), left out where they reach outside.
inline float divPixel(const float *lu, const float *lc, const float *ld, const float *pu, const float *pc, int x, int W) {
    // Each term is the difference to a neighbour times the factor of the left or upper pixel of
    // the pair, so a pair adds opposite amounts to its two pixels. With L = 2, right 4, below 3
    // and pc[x] = 0.5, mid is (4 + 3 - 4) * 0.5 = 1.5.
    const float L = lc[x];
    const bool hasLeft = x > 0, hasRight = x < W - 1;
    float mid;
    bool hasMid = true;
    if (hasRight && ld)
        mid = (lc[x + 1] + ld[x] - 2.0f * L) * pc[x];
    else if (hasRight)
        mid = (lc[x + 1] - L) * pc[x];
    else if (ld)
        mid = (ld[x] - L) * pc[x];
    else {
        // Only the bottom right pixel has neither a right nor a lower neighbour; its own factor
        // then plays no part.
        mid = 0.0f;
        hasMid = false;
    }
    float acc;
    // The first term present is assigned instead of added to 0, which would turn a negative zero
    // into a positive one. A single pixel without neighbours yields 0.
    bool any = false;
    if (hasLeft) {
        acc = (lc[x - 1] - L) * pc[x - 1];
        any = true;
    } else {
        acc = 0.0f;
    }
    if (hasMid) {
        acc = any ? acc + mid : mid;
        any = true;
    }
    if (lu) {
        const float up = (lu[x] - L) * pu[x];
        acc = any ? acc + up : up;
    }
    return acc;
}

// A null lu marks the top row and a null ld the bottom row. The result must not go into pc, since
// the pixel at x still reads the factor at x - 1.
void divRow(const float *lu, const float *lc, const float *ld, const float *pu, const float *pc, int W, bool clamp,
            float *out) {
    // Inner columns of a row with both neighbours have all four terms, so they need none of
    // divPixel's tests; the edge columns and all other rows go through divPixel.
    if (W >= 3 && lu && ld) {
        out[0] = divPixel(lu, lc, ld, pu, pc, 0, W);
        for (int x = 1; x < W - 1; ++x) {
            const float L = lc[x];
            out[x] = (lc[x - 1] - L) * pc[x - 1] + (lc[x + 1] + ld[x] - 2.0f * L) * pc[x] + (lu[x] - L) * pu[x];
        }
        out[W - 1] = divPixel(lu, lc, ld, pu, pc, W - 1, W);
    } else {
        for (int x = 0; x < W; ++x) out[x] = divPixel(lu, lc, ld, pu, pc, x, W);
    }
    // Values beyond the limits are dropped, not limited: 150 becomes 0, while exactly 100 stays.
    if (clamp)
        for (int x = 0; x < W; ++x)
            if (out[x] > 100.0f || out[x] < -100.0f) out[x] = 0.0f;
}

}  // namespace

// Writes up(A) times phi to dst. dst may be phi itself, since a pixel reads only its own factor,
// but when dst is A the caller must pass aliased, because the coarse values would otherwise be
// overwritten before they are read.
void upsampleProduct(const float *A, const float *phi, float *dst, int W, int H, bool wrap, bool aliased,
                     int threads) {
    const int Wc = (W & 1) + (W >> 1), Hc = (H & 1) + (H >> 1);
    const int64_t w = W;
    if (aliased && threads > 1) {
        // With the coarse values taken aside, the rows can be formed in any
        // order, on the workers.
        std::vector<float> coarse;
        try {
            coarse.assign(A, A + static_cast<int64_t>(Wc) * Hc);
        } catch (const std::bad_alloc &) {
            // Without memory for the copy the work is still done, by the serial backward loop
            // below.
            coarse.clear();
        }
        if (!coarse.empty()) {
            upsampleProduct(coarse.data(), phi, dst, W, H, wrap, false, threads);
            return;
        }
    }
    if (aliased) {
        // From the last pixel backwards: every coarse value a pixel reads
        // lies at or before the position it writes.
        for (int y = H - 1; y >= 0; --y)
            for (int x = W - 1; x >= 0; --x) {
                // For a 4 x 4 level over a 2 x 2 one, the pixel (1, 1) is position 5 and reads
                // coarse positions 0 to 3, none of them written yet at that point.
                const int64_t p = y * w + x;
                const float v = upValue(A, Wc, Hc, W, H, x, y, wrap);
                dst[p] = phi ? v * phi[p] : v;
            }
        return;
    }
    forRanges(threads, H, 32, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y)
            upRow(A, Wc, Hc, phi ? phi + y * w : nullptr, dst + y * w, W, H, static_cast<int>(y), wrap);
    });
}

// Replaces the factors in phi by the divergence, in place. The log-luminance comes from lam, or,
// when lam is null, from stream, which must already stand at the level's first row. light turns on
// the dropping of large values. Returns 0, -4 without memory or -2 after a short read; on failure
// phi may be partly converted.
int divergenceLevel(float *phi, const float *lam, FILE *stream, int W, int H, bool light, int threads) {
    const int64_t w = W;
    const size_t rowBytes = sizeof(float) * static_cast<size_t>(W);
    if (lam) {
        // Bands in parallel: each keeps the unchanged factor row above its
        // current row, starting from a copy taken before any band writes.
        int n = clampWorkers(threads);
        // Below 32 rows per band one band does it all: 100 rows on 4 workers give 25, so n becomes
        // 1.
        if (H / n < 32) n = 1;
        std::vector<float> saved;
        try {
            saved.resize(static_cast<size_t>(n) * static_cast<size_t>(W));
        } catch (const std::bad_alloc &) {
            return -4;
        }
        const int64_t q = H / n;
        // With 200 rows on 4 bands, rows 49, 99 and 149 are kept. Only the row above is needed, as
        // no term uses the factors of the row below.
        for (int i = 1; i < n; ++i) std::memcpy(&saved[static_cast<size_t>(i) * W], phi + (q * i - 1) * w, rowBytes);
        struct Band {
            float *phi;
            const float *lam;
            const float *above;
            int W, H;
            int64_t y0, y1;
            bool clamp;
            int status;
        };
        Band bands[kMaxBands];
        for (int i = 0; i < n; ++i)
            bands[i] = {phi, lam, &saved[static_cast<size_t>(i) * W], W, H, q * i, i == n - 1 ? H : q * (i + 1),
                        light, 0};
        runBands(bands, n, [](Band &band) {
            Band *b = &band;
            const int64_t w = b->W;
            std::vector<float> prev, out;
            try {
                prev.resize(static_cast<size_t>(b->W));
                out.resize(static_cast<size_t>(b->W));
            } catch (const std::bad_alloc &) {
                b->status = -4;
                return;
            }
            if (b->y0 > 0) std::memcpy(prev.data(), b->above, sizeof(float) * prev.size());
            for (int64_t y = b->y0; y < b->y1; ++y) {
                const float *lc = b->lam + y * w;
                float *pc = b->phi + y * w;
                divRow(y > 0 ? lc - w : nullptr, lc, y < b->H - 1 ? lc + w : nullptr, y > 0 ? prev.data() : nullptr,
                       pc, b->W, b->clamp, out.data());
                // The order matters: the untouched factors must reach prev before the result
                // overwrites them, because the next row multiplies its upper difference by them.
                std::memcpy(prev.data(), pc, sizeof(float) * prev.size());
                std::memcpy(pc, out.data(), sizeof(float) * out.size());
            }
        });
        for (int i = 0; i < n; ++i)
            if (bands[i].status < 0) return bands[i].status;
        return 0;
    }

    // Out of core: three rows of lambda from the stream, read ahead by one.
    std::vector<float> ring, prev, out;
    try {
        ring.resize(3 * static_cast<size_t>(W));
        prev.resize(static_cast<size_t>(W));
        out.resize(static_cast<size_t>(W));
    } catch (const std::bad_alloc &) {
        return -4;
    }
    // The item size is three rows' worth of bytes and the count 4, the size of a float, so a full
    // read returns 4 whatever the width.
    const size_t got = std::fread(ring.data(), 3 * static_cast<size_t>(W), 4, stream);
    if (got != 4) {
        if (light)
            std::printf("can not read temporary file at 0 - returned %zu instead of 4\n", got);
        else
            std::printf("can not read temporary file at 0 - returned %ld instead of 4\n", static_cast<long>(got));
        return -2;
    }
    float *rows[3] = {ring.data(), ring.data() + w, ring.data() + 2 * w};
    // rows[0] holds row y - 1, rows[1] row y, rows[2] row y + 1 once y >= 1.
    for (int y = 0; y < H; ++y) {
        const float *lu, *lc, *ld;
        if (y == 0) {
            lu = nullptr;
            lc = rows[0];
            ld = H > 1 ? rows[1] : nullptr;
        } else {
            // For H = 5 the first read delivers rows 0 to 2, y = 2 brings in row 3 and y = 3 row
            // 4. Row y = 1 finds its window already in place.
            if (y >= 2 && y <= H - 2) {
                // Bring in row y + 1 over the oldest row.
                float *oldest = rows[0];
                rows[0] = rows[1];
                rows[1] = rows[2];
                rows[2] = oldest;
                const size_t r = std::fread(rows[2], static_cast<size_t>(W), 4, stream);
                if (r != 4) {
                    if (light)
                        std::printf("can not read temporary file at %zu - returned %ld instead of 4\n",
                                    static_cast<size_t>(y), static_cast<long>(r));
                    else
                        std::printf("can not read temporary file at %ld - returned %ld instead of 4\n",
                                    static_cast<long>(y), static_cast<long>(r));
                    return -2;
                }
            } else if (y == H - 1 && H >= 3) {
                // The last row is already in: shift the window without a read.
                float *oldest = rows[0];
                rows[0] = rows[1];
                rows[1] = rows[2];
                rows[2] = oldest;
            }
            lu = rows[0];
            lc = rows[1];
            ld = y < H - 1 ? rows[2] : nullptr;
        }
        float *pc = phi + static_cast<int64_t>(y) * w;
        divRow(lu, lc, ld, y > 0 ? prev.data() : nullptr, pc, W, light, out.data());
        std::memcpy(prev.data(), pc, rowBytes);
        std::memcpy(pc, out.data(), rowBytes);
    }
    return 0;
}

// Coarsest level whose factors enter the product of scale s: four levels further, or five when
// accuracy is not positive, but at most K. With s = 2 and K = 10 that is 6 or 7.
int sliderCoarsest(int s, int K, float accuracy) {
    const int e = accuracy > 0.0f ? 0 : 1;
    return K < s + 4 + e ? K : s + 4 + e;
}

// Turns the factors in field into right-hand sides, level by level. Returns 1, or a negative code
// that leaves the finer levels already converted.
int sliderRightHandSides(const float *s, int levels, const PyramidPlan &plan, optimParam o, const float *lam,
                         float *field, bool wrap, int threads) {
    int last = levels - 2 > 0 ? levels - 2 : 0;
    if (last > plan.K) last = plan.K;
    std::vector<float> scratch;
    if (plan.K >= 1) {
        try {
            // Intermediate products belong to levels above sc, so none is larger than level 1.
            scratch.resize(static_cast<size_t>(plan.w[1]) * static_cast<size_t>(plan.h[1]));
        } catch (const std::bad_alloc &) {
            return -4;
        }
    }
    // The scales must run upwards: each one overwrites only its own level, while the next still
    // needs the plain factors of its own and the coarser levels.
    for (int sc = 0; sc <= last; ++sc) {
        const int c = sliderCoarsest(sc, plan.K, s[zivevur_setting::solverAccuracy]);
        // Product of the factors of levels sc .. c.
        const float *A = field + plan.offset[static_cast<size_t>(c)];
        for (int k = c - 1; k >= sc; --k) {
            const size_t kk = static_cast<size_t>(k);
            float *phi = field + plan.offset[kk];
            // Intermediate products go to the start of the scratch buffer,
            // each over the previous one.
            float *dst = k == sc ? phi : scratch.data();
            // For sc = 0 and c = 4, level 3 goes from field to scratch, levels 2 and 1 are formed
            // over the scratch contents (A == dst), and level 0 is written to field.
            upsampleProduct(A, phi, dst, plan.w[kk], plan.h[kk], wrap, A == dst, threads);
            A = dst;
        }
        const size_t ss = static_cast<size_t>(sc);
        const int W = plan.w[ss], H = plan.h[ss];
        int r;
        if (lam) {
            r = divergenceLevel(field + plan.offset[ss], lam + plan.offset[ss], nullptr, W, H, false, threads);
        } else {
            FILE *f = o.tempPath2 ? std::fopen(o.tempPath2, "rb") : nullptr;
            if (!f) {
                std::printf("can not open temporary file\n");
                return -1;
            }
            // Offsets count floats, the seek counts bytes, hence the factor 4.
            if (fseeko(f, static_cast<off_t>(4 * plan.offset[ss]), SEEK_SET) != 0) {
                std::fclose(f);
                return -1;
            }
            r = divergenceLevel(field + plan.offset[ss], nullptr, f, W, H, false, 1);
            std::fclose(f);
        }
        if (r < 0) return r;
    }
    return 1;
}

// Only level 0 gets a right-hand side here; the coarser levels are left holding their accumulated
// products. Returns 1 or a negative code.
int lightRightHandSide(const PyramidPlan &plan, optimParam o, const float *lam, float *field, bool wrap, int threads,
                       progressCb cb, float *progressValue) {
    // From coarse to fine, level k + 1 already contains all levels above it, so one multiplication
    // per level is enough. Source and target are separate areas of field, hence not aliased.
    for (int k = plan.K - 1; k >= 0; --k) {
        const size_t kk = static_cast<size_t>(k);
        upsampleProduct(field + plan.offset[kk + 1], field + plan.offset[kk], field + plan.offset[kk], plan.w[kk],
                        plan.h[kk], wrap, false, threads);
    }
    *progressValue += 0.06f;
    progress(1, cb, nullptr, *progressValue);
    const int W = plan.w[0], H = plan.h[0];
    int r;
    if (lam) {
        r = divergenceLevel(field, lam, nullptr, W, H, true, threads);
    } else {
        FILE *f = o.tempPath2 ? std::fopen(o.tempPath2, "rb") : nullptr;
        if (!f) {
            std::printf("can not open temporary file\n");
            return -1;
        }
        // The file is read from its start without a seek, and by one thread, since the rows arrive
        // in sequence.
        r = divergenceLevel(field, nullptr, f, W, H, true, 1);
        std::fclose(f);
    }
    return r < 0 ? r : 1;
}

}  // namespace zivevur_ezudiver_detail
