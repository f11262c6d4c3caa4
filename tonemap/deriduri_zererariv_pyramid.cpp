// Pyramid machinery of the Deriduri Zererariv: 2:1 reduction and expansion,
// detail extraction, the histogram statistics that choose the band centres,
// and the band pyramids of precomputed remapped detail.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "tonemap/deriduri_zererariv.h"

namespace tmlib2_detail {
threadStarter startThread = pthread_create;
}  // namespace tmlib2_detail

namespace {
constexpr int kMaxWorkers = 32;

// Weights of the reduction by the number of missing sides of the centre.
const double kCentre[3] = {0.25, 0.333, 0.444};
const double kEdge[3] = {0.125, 0.1667, 0.222};
const double kDiag[3] = {0.0625, 0.08333333333333333, 0.111};

inline float remap(float s, float x, float U, float R) {
    if (s > x + U) return R * s + (1.0f - R) * (x + U);
    if (s < x - U) return R * s + (1.0f - R) * (x - U);
    return s;
}
}  // namespace

bool tmlib2_layout(int width, int height, int levels, tmlib2Layout &layout) {
    try {
        layout.ws.assign(static_cast<size_t>(levels) + 1, 0);
        layout.hs.assign(static_cast<size_t>(levels) + 1, 0);
        layout.offs.assign(static_cast<size_t>(levels) + 1, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    layout.ws[0] = width;
    layout.hs[0] = height;
    for (int k = 1; k <= levels; ++k) {
        layout.offs[k] = layout.offs[k - 1] + static_cast<long>(layout.ws[k - 1]) * layout.hs[k - 1];
        layout.ws[k] = (layout.ws[k - 1] + 1) / 2;
        layout.hs[k] = (layout.hs[k - 1] + 1) / 2;
    }
    return true;
}

uint64_t tmlib2_pyramid_length(int width, int height) {
    if (width < 1 || height < 1) return 0;
    const int top = tmlib2_top_level(width, height) + 1;
    tmlib2Layout lay;
    if (!tmlib2_layout(width, height, top, lay)) return 0;
    const uint64_t sum = static_cast<uint64_t>(lay.offs[top]) + static_cast<uint64_t>(lay.ws[top]) * lay.hs[top];
    const uint64_t p = pyram_len2(width, height);
    return p > sum ? p : sum;
}

int tmlib2_top_level(int width, int height) {
    const int m = width < height ? width : height;
    if (m < 1) return 0;
    return static_cast<int>(static_cast<float>(std::log(static_cast<double>(m)) * 1.4426950408889634));
}

int co_down_orig(int w, int h, int wl, int hl, int part, int wrap, long from, long to, float *buffer) {
    if (w < 1 || h < 1 || wl < 1 || hl < 1 || !buffer) return 0;
    const float *src = buffer + from;
    float *dst = buffer + to;
    const bool topEdge = part == 0 || part == 2;
    for (int y = 0; y < hl; ++y) {
        const int sy = 2 * y;
        if (sy >= h) break;
        const bool up = !(y == 0 && topEdge);
        const bool down = sy + 1 < h;
        const float *rc = src + static_cast<long>(sy) * w;
        const float *ru = rc - w;
        const float *rd = rc + w;
        for (int x = 0; x < wl; ++x) {
            const int sx = 2 * x;
            if (sx >= w) break;
            int xl = sx - 1, xr = sx + 1;
            bool left = xl >= 0, right = xr < w;
            if (wrap) {
                if (!left) xl = w - 1;
                if (!right) xr = 0;
                left = right = true;
            }
            const int missing = !up + !down + !left + !right;
            // A level of a single row or column has two opposite sides
            // missing: the taps that remain are renormalised so the mean
            // level is kept.
            const bool degenerate = (!up && !down) || (!left && !right);
            const int cat = missing > 2 ? 2 : missing;
            const double wc = kCentre[cat], we = kEdge[cat], wd = kDiag[cat];
            double sum = wc * rc[sx], wsum = wc;
            if (up) {
                sum += we * ru[sx];
                wsum += we;
            }
            if (down) {
                sum += we * rd[sx];
                wsum += we;
            }
            if (left) {
                sum += we * rc[xl];
                wsum += we;
            }
            if (right) {
                sum += we * rc[xr];
                wsum += we;
            }
            if (up && left) {
                sum += wd * ru[xl];
                wsum += wd;
            }
            if (up && right) {
                sum += wd * ru[xr];
                wsum += wd;
            }
            if (down && left) {
                sum += wd * rd[xl];
                wsum += wd;
            }
            if (down && right) {
                sum += wd * rd[xr];
                wsum += wd;
            }
            if (degenerate) sum /= wsum;
            dst[static_cast<long>(y) * wl + x] = static_cast<float>(sum);
        }
    }
    return hl;
}

void *co_down_threaded(void *arg) {
    coDownBand *b = static_cast<coDownBand *>(arg);
    b->result = co_down_orig(b->w, b->h, b->wl, b->hl, b->part, b->wrap, b->from, b->to, b->buffer);
    return nullptr;
}

int co_down(int w, int h, int wl, int hl, int wrap, long from, long to, int threads, float *buffer) {
    if (threads > kMaxWorkers) threads = kMaxWorkers;
    if (threads <= 1 || hl / threads < 100) return co_down_orig(w, h, wl, hl, 2, wrap, from, to, buffer);
    const int per = hl / threads;
    coDownBand bands[kMaxWorkers];
    pthread_t th[kMaxWorkers];
    int started = 0;
    for (int i = 0; i < threads; ++i) {
        const int y0 = i * per;
        coDownBand &b = bands[i];
        const bool last = i == threads - 1;
        b.w = w;
        b.h = h - 2 * y0;
        b.wl = wl;
        b.hl = last ? hl - y0 : per;
        b.part = i == 0 ? 0 : (last && (h & 1) ? 1 : 10);
        b.wrap = wrap;
        b.from = from + 2L * y0 * w;
        b.to = to + static_cast<long>(y0) * wl;
        b.buffer = buffer;
        b.result = 0;
        if (tmlib2_detail::startThread(&th[i], nullptr, co_down_threaded, &b) != 0) break;
        ++started;
    }
    for (int i = 0; i < started; ++i) pthread_join(th[i], nullptr);
    if (started < threads) return co_down_orig(w, h, wl, hl, 2, wrap, from, to, buffer);
    return bands[threads - 1].result;
}

namespace {
// Expansion value at fine position (y, x).
inline float expandAt(int y, int x, int wl, int hl, int wrap, const float *coarse) {
    const int cy = y / 2, cx = x / 2;
    const float *row = coarse + static_cast<long>(cy) * wl;
    const bool lastRow = cy >= hl - 1;
    const bool lastCol = cx >= wl - 1;
    const float c = row[cx];
    float r, d, e;
    if (!lastCol) {
        r = row[cx + 1];
        e = lastRow ? 0.0f : row[wl + cx + 1];
    } else if (wrap) {
        r = row[0];
        e = lastRow ? 0.0f : row[wl];
    } else {
        r = c;
        e = lastRow ? 0.0f : row[wl + cx];
    }
    if (lastRow) {
        d = c;
        e = r;
    } else {
        d = row[wl + cx];
    }
    const bool oy = y & 1, ox = x & 1;
    if (!oy && !ox) return c;
    if (ox && !oy) return (c + r) / 2;
    if (oy && !ox) return (c + d) / 2;
    return (c + r + d + e) / 4;
}
}  // namespace

int co_up(int w, int h, int wl, int hl, int wrap, const float *coarse, float *out) {
    if (w < 1 || h < 1 || wl < 1 || hl < 1) return 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[static_cast<long>(y) * w + x] = expandAt(y, x, wl, hl, wrap, coarse);
    return h;
}

int co_diff(int w, int h, int wl, int hl, int mode, int wrap, float scale, long index, const float *coarse,
            const float *fine, void *out) {
    if (w < 1 || h < 1 || wl < 1 || hl < 1) return 0;
    if (mode == -1) {
        if (index < 0 || index >= static_cast<long>(w) * h) return 0;
        const int y = static_cast<int>(index / w), x = static_cast<int>(index % w);
        *static_cast<float *>(out) = fine[index] - expandAt(y, x, wl, hl, wrap, coarse);
        return y;
    }
    if (mode == 32) {
        float *o = static_cast<float *>(out);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const long i = static_cast<long>(y) * w + x;
                o[i] = fine[i] - expandAt(y, x, wl, hl, wrap, coarse);
            }
    } else if (mode == 16) {
        int16_t *o = static_cast<int16_t *>(out);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const long i = static_cast<long>(y) * w + x;
                float v = (fine[i] - expandAt(y, x, wl, hl, wrap, coarse)) * scale;
                if (!(v > -32767.0f)) v = v != v ? 0.0f : -32767.0f;
                if (v > 32767.0f) v = 32767.0f;
                o[i] = static_cast<int16_t>(static_cast<int>(v));
            }
    }
    return h;
}

int tm_stats(int nLev, int width, int height, tmParam *record, const float *pyramid, float centres[8]) {
    if (nLev < 1 || width < 1 || height < 1) return 0;
    tmlib2Layout lay;
    std::unique_ptr<int64_t[]> C(new (std::nothrow) int64_t[65536]);
    if (!C || !tmlib2_layout(width, height, nLev, lay)) return -4;
    const std::vector<int> &ws = lay.ws, &hs = lay.hs;
    const std::vector<long> &offs = lay.offs;
    const long N0 = static_cast<long>(width) * height;
    float m = 9999999.0f, M = -9999999.0f;
    for (long i = 0; i < N0; ++i) {
        const float v = pyramid[i];
        if (v < m) m = v;
        if (v > M) M = v;
    }
    const float s = M > m ? 65535.0f / (M - m) : 1.0f;
    // Cumulative histogram of a level: C[i] = count of bins 0..i.
    auto histogram = [&](int j) {
        std::memset(C.get(), 0, 65536 * sizeof(int64_t));
        const float *p = pyramid + offs[j];
        const long n = static_cast<long>(ws[j]) * hs[j];
        for (long i = 0; i < n; ++i) {
            const float b = (p[i] - m) * s;
            int bin = b > 0.0f ? (b < 65535.0f ? static_cast<int>(b) : 65535) : 0;
            ++C[bin];
        }
        for (int i = 1; i < 65536; ++i) C[i] += C[i - 1];
        return n;
    };
    auto bestStart = [&](int W, int positions, int64_t *count) {
        int best = 0;
        int64_t bc = -1;
        for (int l = 0; l < positions; ++l) {
            const int64_t c = C[l + W] - C[l];
            if (c > bc) {
                bc = c;
                best = l;
            }
        }
        *count = bc;
        return best;
    };

    histogram(0);
    const int64_t bin0 = C[0];
    int64_t step = static_cast<int64_t>(s * 0.92f * ((record->v[10] - 5.0f) * 0.1f + 1.0f));
    // A step of no bins would put every centre on the same value.
    if (step < 1) step = 1;
    int W = 0, bandCount = 0;
    for (int k = 4; k <= 8; ++k) {
        int positions;
        if (k * step >= 65536) {
            W = 65535;
            positions = 1;
            bandCount = static_cast<int>(65535 / step);
        } else {
            W = static_cast<int>(k * step);
            positions = 65536 - W;
            bandCount = k;
        }
        int64_t cnt = 0;
        bestStart(W, positions, &cnt);
        const double coverage = static_cast<double>(cnt + bin0) * 100.0 / static_cast<double>(N0);
        if (coverage > 85.0) break;
    }
    const int positions = W >= 65535 ? 1 : 65536 - W;
    std::vector<int> starts(nLev);
    int64_t cnt = 0;
    starts[0] = bestStart(W, positions, &cnt);
    for (int j = 1; j < nLev; ++j) {
        histogram(j);
        starts[j] = bestStart(W, positions, &cnt);
    }
    // Level-1 range between the 3 % and 99.95 % points.
    const long n1 = histogram(1);
    auto point = [&](float p) {
        const int64_t target = static_cast<int64_t>(p * static_cast<float>(n1) * 0.01f);
        for (int i = 0; i < 65536; ++i)
            if (C[i] > target) return i;
        return 65536;
    };
    const float lo = point(3.0f) / s + m, hi = point(99.95f) / s + m;
    float range = hi - lo;
    if (range > 8.5f) range = 8.5f;
    if (!(range >= 2.5f)) range = 2.5f;
    record->v[18] = range;

    if (bandCount < 1) return 0;
    std::sort(starts.begin(), starts.end());
    const int need = nLev / 2;
    const int g = need >= 1 ? starts[need - 1] : 0;
    const float inv = 1.0f / s;
    for (int i = 0; i < bandCount && i < 8; ++i) centres[i] = static_cast<float>(g + i * step) * inv + m;
    return bandCount > 8 ? 8 : bandCount;
}

int co_precalculate(int width, int height, int nLev, const tmParam *record, int threads, float *scratch, float centre,
                    const float *logLum, int16_t *out) {
    const float *r = record->v;
    const float q = r[11] > 0.0f ? 32767.0f / r[11] : 1.0f;
    const int wrap = static_cast<int>(r[15]);
    const float TC = r[1], St = r[0], LE = r[2];
    const float aU = TC > 0.0f ? 0.92f - 0.05f * TC : 0.92f - 0.1f * TC;
    const float aR = St < 50.0f ? 0.9f - 0.007f * St : 1.1f - 0.011f * St;
    std::vector<int> ws(nLev + 2), hs(nLev + 2);
    std::vector<long> offs(nLev + 2);
    ws[0] = width;
    hs[0] = height;
    offs[0] = 0;
    for (int k = 1; k <= nLev + 1; ++k) {
        offs[k] = offs[k - 1] + static_cast<long>(ws[k - 1]) * hs[k - 1];
        ws[k] = (ws[k - 1] + 1) / 2;
        hs[k] = (hs[k - 1] + 1) / 2;
    }
    const long N0 = static_cast<long>(width) * height;
    auto fill = [&](int lv) {
        const float t = nLev > 1 ? static_cast<float>(lv) / static_cast<float>(nLev - 1) : 0.0f;
        const float f = t * t * t * t * t;
        const float U = aU / (1.0f + LE * f * 0.015f);
        float R = aR / (1.0f + f * (std::exp2(0.04f * LE) - 1.0f));
        R = R > 0.0f ? (R < 1.0f ? R : 1.0f) : 0.0f;
        for (long i = 0; i < N0; ++i) scratch[i] = remap(logLum[i], centre, U, R);
    };
    if (LE == 0.0f) {
        fill(0);
        for (int k = 0; k < nLev; ++k)
            co_down(ws[k], hs[k], ws[k + 1], hs[k + 1], wrap, offs[k], offs[k + 1], threads, scratch);
        for (int lv = 0; lv < nLev; ++lv)
            co_diff(ws[lv], hs[lv], ws[lv + 1], hs[lv + 1], 16, wrap, q, 0, scratch + offs[lv + 1], scratch + offs[lv],
                    out + offs[lv]);
    } else {
        for (int lv = 0; lv < nLev; ++lv) {
            fill(lv);
            for (int k = 0; k <= lv; ++k)
                co_down(ws[k], hs[k], ws[k + 1], hs[k + 1], wrap, offs[k], offs[k + 1], threads, scratch);
            co_diff(ws[lv], hs[lv], ws[lv + 1], hs[lv + 1], 16, wrap, q, 0, scratch + offs[lv + 1], scratch + offs[lv],
                    out + offs[lv]);
        }
    }
    return nLev;
}

void *co_precalculate_threaded(void *arg) {
    coPrecalculateBand *b = static_cast<coPrecalculateBand *>(arg);
    b->result = co_precalculate(b->width, b->height, b->nLev, b->record, b->threads, b->scratch, b->centre, b->logLum,
                                b->out);
    return nullptr;
}
