// Stage 1 of the Zivevur Ezudiver up to the attenuation factors: log
// luminance, its pyramid, the gradient magnitude of every level and the
// factors that shrink large gradients more than small ones.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/base.h"
#include "base/run_cleanup.h"
#include "tonemap/zivevur_ezudiver/array_log_pow.h"
#include "tonemap/zivevur_ezudiver/band_threads.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace zivevur_ezudiver_detail {

// Sizes the pyramid in two passes. The first halves w and h, rounding up, at most steps times, and
// stops shrinking once either side is 5 or less. The second lists the levels packed one after
// another in a single buffer. For 100x80 and steps 4 the levels are 100x80, 50x40, 25x20, 13x10
// and 7x5, so K is 4, wF is 7, S is 10665 and the offsets are 0, 8000, 10000, 10500 and 10630.
// Returns false when a vector can't grow.
bool planStage1Pyramid(int w0, int h0, int steps, PyramidPlan *plan) {
    try {
        plan->w.clear();
        plan->h.clear();
        plan->offset.clear();
        int w = w0, h = h0;
        int64_t S = static_cast<int64_t>(w0) * h0;
        for (int i = 0; i < steps; ++i) {
            if (w > 5 && h > 5) {
                w = (w & 1) + (w >> 1);
                h = (h & 1) + (h >> 1);
            }
            // Added on every step, even when the size no longer shrinks. With steps 5 the 7x5
            // level of the example counts twice and S becomes 10700, so S can exceed the space the
            // listed levels take.
            S += static_cast<int64_t>(w) * h;
        }
        plan->wF = w;
        plan->S = S;
        // Level K is the first level whose width is not larger than wF.
        w = w0;
        h = h0;
        int64_t off = 0;
        for (;;) {
            plan->w.push_back(w);
            plan->h.push_back(h);
            plan->offset.push_back(off);
            // Tested after the push, so level 0 is listed even for a picture too small to reduce,
            // and K is then 0.
            if (!(w > plan->wF) || !(w > 5 && h > 5)) break;
            off += static_cast<int64_t>(w) * h;
            w = (w & 1) + (w >> 1);
            h = (h & 1) + (h >> 1);
        }
        plan->K = static_cast<int>(plan->w.size()) - 1;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

namespace {

// Weights of the reduce filter; the two thirds-like ones carry these digits.
constexpr double kW3c = 0.33333, kW3n = 0.166667, kW3d = 0.08333333333333333;

// Each weight applies to a sum of neighbours, not to their mean. A full neighbourhood gives 0.25 +
// 4 * 0.125 + 4 * 0.0625 = 1, so a constant area keeps its value; an edge with three direct and
// two diagonal neighbours comes to 1 within the rounding of the constants.
inline float weigh(double wc, float c, double wn, float n, double wd, float dg) {
    return static_cast<float>(wc * static_cast<double>(c) + wn * static_cast<double>(n) + wd * static_cast<double>(dg));
}
// For corners: the centre and two direct neighbours, 0.5 + 2 * 0.25 = 1, with no diagonal.
inline float weigh2(float c, float n) { return static_cast<float>(0.5 * static_cast<double>(c) + 0.25 * static_cast<double>(n)); }

// One row of the reduced level.
void reduceRow(const float *src, int W, int H, float *out, int W2, int j, bool wrap) {
    // Output row j is centred on source row 2j. With H = 7 the last of 4 rows reads row 6, the
    // bottom one; with H = 8 it reads row 6 again, which still has a row below it. So the bottom
    // and right cases arise only for odd sizes.
    const int y = 2 * j;
    auto cl = [](int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    const float *rc = src + static_cast<int64_t>(y) * W;
    // Clamping keeps the row pointers inside the level at its edges; the branches below then leave
    // out the neighbours that don't exist.
    const float *ru = src + static_cast<int64_t>(cl(y - 1, H)) * W;
    const float *rd = src + static_cast<int64_t>(cl(y + 1, H)) * W;
    const bool top = y == 0, bottom = y == H - 1;
    // Two samples of row 0, half a width apart, stand in for the missing row above when wrap is
    // set. P counts once as a direct and once as a diagonal neighbour, Q once as a diagonal, which
    // brings the weights back to a sum of 1.
    const float P = src[0], Q = src[W / 2];
    for (int i = 0; i < W2; ++i) {
        const int x = 2 * i;
        const int xl = cl(x - 1, W), xr = cl(x + 1, W);
        const bool left = x == 0, right = x == W - 1;
        const float c = rc[x];
        float v;
        if (!top && !bottom && !left && !right) {
            const float n = rc[xl] + rc[xr] + ru[x] + rd[x];
            const float dg = ru[xl] + ru[xr] + rd[xl] + rd[xr];
            v = weigh(0.25, c, 0.125, n, 0.0625, dg);
        } else if (top) {
            if (left)
                v = weigh2(c, rc[xr] + rd[x]);
            else if (right)
                v = weigh2(c, rc[xl] + rd[x]);
            else if (wrap)
                v = weigh(0.25, c, 0.125, rc[xl] + rc[xr] + rd[x] + P, 0.0625, rd[xl] + rd[xr] + P + Q);
            else
                v = weigh(kW3c, c, kW3n, rc[xl] + rc[xr] + rd[x], kW3d, rd[xl] + rd[xr]);
        } else if (bottom) {
            // The last row of an odd-height level mirrors the top row (it has
            // no row below and no pole to stand in for one).
            if (left)
                v = weigh2(c, rc[xr] + ru[x]);
            else if (right)
                v = weigh2(c, rc[xl] + ru[x]);
            else
                v = weigh(kW3c, c, kW3n, rc[xl] + rc[xr] + ru[x], kW3d, ru[xl] + ru[xr]);
        } else if (left) {
            // With wrap the column left of 0 is W - 1 of the same row, so the full nine-value
            // filter applies. The corners were handled above and don't wrap.
            if (wrap) {
                const int e = W - 1;
                v = weigh(0.25, c, 0.125, rc[xr] + ru[x] + rd[x] + rc[e], 0.0625, ru[xr] + rd[xr] + ru[e] + rd[e]);
            } else {
                v = weigh(kW3c, c, kW3n, ru[x] + rd[x] + rc[xr], kW3d, ru[xr] + rd[xr]);
            }
        } else {  // right column of an odd-width level
            if (wrap)
                v = weigh(0.25, c, 0.125, ru[x] + rc[xl] + rd[x] + rc[0], 0.0625, ru[xl] + rd[xl] + ru[0] + rd[0]);
            else
                v = weigh(kW3c, c, kW3n, ru[x] + rc[xl] + rd[x], kW3d, ru[xl] + rd[xl]);
        }
        out[i] = v;
    }
}

// The comparison is also false for NaN, so a NaN, an infinity or a jump beyond 100 in log
// luminance counts as no gradient and can't spoil the level's mean.
inline float cleanDiff(float g) { return std::fabs(g) <= 100.0f ? g : 0.0f; }

// Magnitudes of row y from the unchanged rows above, at and below it (up
// null on row 0, dn null on the last row).
void magnitudeRow(const float *up, const float *cur, const float *dn, int W, int y, int H, bool wrap, double sigma,
                  float *out) {
    // Columns wrap only between the first and last rows; those two rows use one-sided differences
    // at their ends.
    const bool sideWrap = wrap && y > 0 && y < H - 1;
    const bool poleRow = wrap && y == 0;
    // Only used on row 0 with wrap, where the value half a width along that row replaces the
    // missing row above for the inner columns.
    const float pole = cur[W / 2];
    for (int x = 0; x < W; ++x) {
        float gx, gy;
        if (x > 0 && x < W - 1)
            gx = cur[x + 1] - cur[x - 1];
        else if (x == 0)
            gx = sideWrap ? cur[W > 1 ? 1 : 0] - cur[W - 1] : cur[W > 1 ? 1 : 0] - cur[0];
        else
            gx = sideWrap ? cur[0] - cur[W > 1 ? W - 2 : 0] : cur[W - 1] - cur[W > 1 ? W - 2 : 0];
        if (up && dn)
            gy = dn[x] - up[x];
        else if (!up && dn)
            gy = (poleRow && x > 0 && x < W - 1) ? dn[x] - pole : dn[x] - cur[x];
        else if (up)
            gy = cur[x] - up[x];
        else
            gy = 0.0f;
        gx = cleanDiff(gx);
        gy = cleanDiff(gy);
        // The differences aren't divided by their distance; sigma does that. On level 0 the
        // neighbours are 2 pixels apart and sigma is 0.5, so a difference of 0.4 gives 0.2.
        out[x] = static_cast<float>(std::sqrt(static_cast<double>(gx * gx + gy * gy)) * sigma);
    }
}

}  // namespace

// Turns three settings into the parameters of the power law in tm1b. A larger detailContrast
// raises alpha, a larger microsmoothing raises the offset b, and a larger toneCompression makes
// the exponent more negative: 0 gives -0.07 and 10 gives -0.13.
void attenuationConstants(const float *s, double *alphaFactor, float *microFactor, float *power) {
    const double D = s[zivevur_setting::detailContrast], M = s[zivevur_setting::microsmoothing],
                 T = s[zivevur_setting::toneCompression];
    double e;
    // The two pieces meet at D = 2, where both give 0.8 and alphaFactor is about 0.174. The
    // microsmoothing pieces below meet at 11 in the same way, near 0.7333.
    if (D > 2.0)
        e = static_cast<double>(static_cast<float>(s[zivevur_setting::detailContrast] - 2.0f)) * 0.125 + 0.8;
    else
        e = D * 0.4;
    *alphaFactor = 0.1 * std::pow(2.0, e);
    *microFactor = static_cast<float>(M > 11.0 ? (M - 11.0) * 0.1 + 0.7333 : M * 0.06666666666666667);
    *power = static_cast<float>(-0.01 * static_cast<double>(static_cast<float>((T + 10.0) * 0.6 + 1.0)));
}

// Writes the next level from src. Each output row depends on src alone, so rows can be computed in
// any order, but src and dst must not overlap and src has to be complete first.
void reduceLevel(const float *src, int W, int H, float *dst, bool wrap, int threads) {
    const int W2 = (W & 1) + (W >> 1), H2 = (H & 1) + (H >> 1);
    forRanges(threads, H2, 32, [&](int64_t j0, int64_t j1) {
        for (int64_t j = j0; j < j1; ++j) reduceRow(src, W, H, dst + j * W2, W2, static_cast<int>(j), wrap);
    });
}

// Replaces a level's log luminance with gradient magnitudes and returns their mean. With lam, an
// unchanged copy of the level, rows can be split over threads. Without it the level is both input
// and output, so the rows go strictly top to bottom. Status is 0, or -4 if the row buffers can't
// be allocated, and then the level is untouched.
float magnitudePass(float *level, const float *lam, int W, int H, bool wrap, double sigma, int threads, int *status) {
    *status = 0;
    const int64_t w = W;
    if (lam) {
        forRanges(threads, H, 32, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                const float *cur = lam + y * w;
                magnitudeRow(y > 0 ? cur - w : nullptr, cur, y < H - 1 ? cur + w : nullptr, W, static_cast<int>(y),
                             H, wrap, sigma, level + y * w);
            }
        });
    } else {
        // In place: the unchanged row above and the row itself are kept;
        // the row below is still unchanged in the level.
        std::vector<float> above, here;
        try {
            above.resize(static_cast<size_t>(W));
            here.resize(static_cast<size_t>(W));
        } catch (const std::bad_alloc &) {
            *status = -4;
            return 0.0f;
        }
        // Row 0 has to be saved before the loop, since the first pass overwrites it.
        std::memcpy(here.data(), level, sizeof(float) * static_cast<size_t>(W));
        for (int y = 0; y < H; ++y) {
            float *row = level + static_cast<int64_t>(y) * w;
            const float *dn = y < H - 1 ? row + w : nullptr;
            magnitudeRow(y > 0 ? above.data() : nullptr, here.data(), dn, W, y, H, wrap, sigma, row);
            // After the swap, above holds the original of the row just overwritten. The row below
            // is copied now, because the next pass replaces it with magnitudes.
            if (y < H - 1) {
                above.swap(here);
                std::memcpy(here.data(), dn, sizeof(float) * static_cast<size_t>(W));
            }
        }
    }
    // Summed in index order on the calling thread, so the mean doesn't depend on the number of
    // threads.
    float sum = 0.0f;
    const int64_t n = w * H;
    for (int64_t i = 0; i < n; ++i) sum += level[i];
    return sum / static_cast<float>(n);
}

}  // namespace zivevur_ezudiver_detail

// Replaces each magnitude m by ((m + b) / alpha) ^ power. With alpha 0.01, b 0 and power -0.07, m
// = 0.1 gives 10 ^ -0.07, about 0.85, and m = 0.001 gives about 1.17: gradients above alpha
// shrink, weaker ones grow. Returns the row count, or 0 for an empty band.
int tm1b(int width, int rows, int64_t offset, float *data, float alpha, float power, float b) {
    if (rows <= 0) return 0;
    const float inv = 1.0f / alpha;
    const double p = static_cast<double>(power);
    float *v = data + offset;
    const int64_t n = static_cast<int64_t>(width) * rows;
    // Runs of values: the bases in single precision, the powers of the whole
    // run in double, two at a time.
    constexpr int kRun = 256;
    double base[kRun], pw[kRun];
    for (int64_t i0 = 0; i0 < n; i0 += kRun) {
        const int len = n - i0 < kRun ? static_cast<int>(n - i0) : kRun;
        float *run = v + i0;
        for (int i = 0; i < len; ++i) {
            const float m = run[i];
            // Below the threshold the factor is 0; the base is kept harmless.
            base[i] = static_cast<double>(m) > 1e-5 ? static_cast<double>((m + b) * inv) : 1.0;
        }
        vecmath::powArray(base, p, pw, len);
        for (int i = 0; i < len; ++i) run[i] = static_cast<double>(run[i]) > 1e-5 ? static_cast<float>(pw[i]) : 0.0f;
    }
    return rows;
}

// The last band also takes the remainder: 10 rows over 4 bands give 2, 2, 2 and 4. With fewer rows
// than bands q is 0, the earlier bands are empty and the last does the whole level.
void tm1b_threaded(tm1bParam *r) {
    const int q = r->rows / r->count;
    const int rows = r->index == r->count - 1 ? r->rows - r->index * q : q;
    const int64_t start = r->offset + static_cast<int64_t>(r->width) * r->index * q;
    r->result = tm1b(r->width, rows, start, r->data, r->alpha, r->power, r->b);
}

namespace {

using zivevur_ezudiver_detail::PyramidPlan;

// Attenuation of one level: factors in place of its magnitudes.
void attenuateLevel(float *field, const PyramidPlan &p, int k, float avg, double alphaFactor, float microFactor,
                    float power, int threads) {
    const double alpha = static_cast<double>(avg) * alphaFactor;
    if (!(alpha > 0.0)) return;  // a level without any gradient keeps its zeros
    const float b = avg * microFactor;
    const int W = p.w[static_cast<size_t>(k)], H = p.h[static_cast<size_t>(k)];
    const int64_t off = p.offset[static_cast<size_t>(k)];
    // Levels of 1200 values or fewer stay on the calling thread. The records below are a fixed
    // array, so n must not exceed kMaxBands.
    if (threads > 1 && static_cast<int64_t>(W) * H > 1200) {
        const int n = zivevur_ezudiver_detail::clampWorkers(threads);
        tm1bParam rec[zivevur_ezudiver_detail::kMaxBands];
        for (int i = 0; i < n; ++i)
            rec[i] = {W, H, off, field, static_cast<float>(alpha), power, b, i, n, 0};
        zivevur_ezudiver_detail::runBands(rec, n, [](tm1bParam &r) { tm1b_threaded(&r); });
    } else {
        tm1b(W, H, off, field, static_cast<float>(alpha), power, b);
    }
}

// Runs the stage in a fixed order, because field is reused: log luminance, then the pyramid, then
// magnitudes, then factors. In memory, work holds the source image on entry and later receives the
// copy of the pyramid. Stats needs seven entries: the first three come from the luminance step,
// the other four from enhancerPercentiles. Negative results are errors and end the stage.
int stage1(int kind, const float *s, int levels, bool slider, float *stats, const float *expLut, const float *lut,
           dimParam d, optimParam o, progressCb cb, void *work, float *field) {
    double alphaFactor;
    float microFactor, power;
    zivevur_ezudiver_detail::attenuationConstants(s, &alphaFactor, &microFactor, &power);
    const bool wrap = static_cast<int>(s[zivevur_setting::pano360]) != 0;

    int threads = zivevur_ezudiver_detail::clampWorkers(o.threads);
    if (o.outOfCore) {
        if (kind != 0) return -1;
        threads = 0;
    }
    const int W0 = d.width, H0 = d.height;
    int r;
    if (o.outOfCore)
        r = calc_tm0s(kind, W0, H0, stats, expLut, o.sourceFile, o.tempPath0, field);
    else
        r = calc_tm0_threads(kind, d.spp, W0, d.rowOut, H0, W0, H0, stats, expLut, lut, work, field, threads);
    if (r < 0) return r;

    // A picture without any light has no statistics to map by.
    if (kind >= 0) {
        // stats[1] is the maximum divided by the mean in stats[0], so the product restores the
        // maximum luminance.
        const float brightest = stats[0] * stats[1];
        const float floor = kind == 1 ? 1.6604738e-6f : 0.0012946483f;
        if (!(stats[0] > 0.0f) || !std::isfinite(stats[0]) || !std::isfinite(stats[2]) || !std::isfinite(brightest))
            return -5;
        // Integer sources have their luminance raised to the floor, so an all-black picture ends
        // up with a maximum equal to it. The factor 1.0001 absorbs the rounding of the log and exp
        // in between.
        if ((kind == 1 || kind == 2) && !(brightest > floor * 1.0001f)) return -5;
    }

    PyramidPlan plan;
    if (!zivevur_ezudiver_detail::planStage1Pyramid(W0, H0, slider ? levels + 3 : 4, &plan)) return -4;
    // Each level is built from the one before, so only the rows within a level run in parallel.
    for (int k = 0; k < plan.K; ++k)
        zivevur_ezudiver_detail::reduceLevel(field + plan.offset[static_cast<size_t>(k)], plan.w[static_cast<size_t>(k)],
                                     plan.h[static_cast<size_t>(k)], field + plan.offset[static_cast<size_t>(k + 1)],
                                     wrap, threads);
    // The statistics of stage 1 are the pyramid's level 0.
    r = enhancerPercentiles(W0, H0, field, s[zivevur_setting::whiteClip], stats, threads);
    if (r < 0) return r;

    // Keep an unchanged copy of the pyramid for the divergence.
    const int64_t used = plan.offset[static_cast<size_t>(plan.K)] +
                         static_cast<int64_t>(plan.w[static_cast<size_t>(plan.K)]) * plan.h[static_cast<size_t>(plan.K)];
    // Stays null out of core, which makes magnitudePass work in place.
    float *lam = nullptr;
    if (o.outOfCore) {
        FILE *f = o.tempPath2 ? run_cleanup::openFile(o.tempPath2, "wb") : nullptr;
        if (!f) {
            std::printf("can not open temporary file\n");
            return -1;
        }
        const size_t n = static_cast<size_t>(plan.S);
        const size_t wrote = std::fwrite(field, sizeof(float), n, f);
        // Buffered data may only reach the disk here, so a failed close counts as a failed write.
        const int closed = std::fclose(f);
        if (wrote != n || closed != 0) {
            std::printf("could not write to temporary file\n");
            return -2;
        }
    } else {
        // Overwrites the source image, which is no longer needed once the log luminance is in
        // field.
        lam = static_cast<float *>(work);
        zivevur_ezudiver_detail::forRanges(threads, used, 1 << 18, [&](int64_t i0, int64_t i1) {
            std::memcpy(lam + i0, field + i0, sizeof(float) * static_cast<size_t>(i1 - i0));
        });
    }
    float prog = 0.06f;
    progress(1, cb, nullptr, prog);

    double sigma = 0.5;
    // Sigma halves per level because neighbouring samples lie twice as far apart in level 0
    // pixels: 0.5, 0.25, 0.125 and so on.
    for (int k = 0; k <= plan.K; ++k, sigma *= 0.5) {
        const size_t kk = static_cast<size_t>(k);
        int st = 0;
        const float avg = zivevur_ezudiver_detail::magnitudePass(field + plan.offset[kk], lam ? lam + plan.offset[kk] : nullptr,
                                                         plan.w[kk], plan.h[kk], wrap, sigma, threads, &st);
        if (st < 0) return st;
        if (k == 0) {
            prog += 0.12f;
            progress(1, cb, nullptr, prog);
        }
        // Must follow magnitudePass for the same level, as it needs that level's mean and
        // overwrites its magnitudes.
        attenuateLevel(field, plan, k, avg, alphaFactor, microFactor, power, threads);
        if (k == 0) {
            prog += 0.12f;
            progress(1, cb, nullptr, prog);
        }
    }

    // By now field holds factors on its levels, while the log luminance survives only in lam or in
    // the temporary file.
    if (slider) return zivevur_ezudiver_detail::sliderRightHandSides(s, levels, plan, o, lam, field, wrap, threads);
    return zivevur_ezudiver_detail::lightRightHandSide(plan, o, lam, field, wrap, threads, cb, &prog);
}

}  // namespace

int calc_tm1(int kind, const float *s, int levels, float *stats, const float *expLut, const float *lut, dimParam d,
             optimParam o, progressCb cb, void *work, float *field) {
    if (static_cast<int>(s[zivevur_setting::smoothingMode]) != 0)
        return calc_tm1new(kind, s, levels, stats, expLut, lut, d, o, cb, work, field);
    return calc_tm1old(kind, s, stats, expLut, lut, cb, d, o, work, field);
}

int calc_tm1new(int kind, const float *s, int levels, float *stats, const float *expLut, const float *lut,
                dimParam d, optimParam o, progressCb cb, void *work, float *field) {
    // Keeps the pyramid depth, levels + 3, at 4 or more.
    if (levels < 1) levels = 1;
    return stage1(kind, s, levels, true, stats, expLut, lut, d, o, cb, work, field);
}

int calc_tm1old(int kind, const float *s, float *stats, const float *expLut, const float *lut, progressCb cb,
                dimParam d, optimParam o, void *work, float *field) {
    // The level count passed here has no effect: without the slider stage1 uses 4 steps.
    return stage1(kind, s, 1, false, stats, expLut, lut, d, o, cb, work, field);
}
