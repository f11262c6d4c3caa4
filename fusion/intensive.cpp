// Intensive blend: well-exposedness weights taken from a smoothed brightness
// map of every source, so whole regions follow the best-exposed source.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "base/checked_alloc.h"
#include "base/threading.h"
#include "fusion/blends.h"

namespace {

// First occupied bin of H in [lo, hi), or hi; reads 64 bits of bins at a
// time.
template <typename Count>
inline int firstOccupied(const Count *H, int lo, int hi) {
    constexpr int per = 8 / sizeof(Count), bits = 8 * sizeof(Count);
    if (lo >= hi) return hi;
    int wi = lo / per;
    uint64_t word;
    std::memcpy(&word, H + per * wi, 8);
    word &= ~uint64_t(0) << (bits * (lo % per));
    const int wend = (hi + per - 1) / per;
    while (!word) {
        if (++wi >= wend) return hi;
        std::memcpy(&word, H + per * wi, 8);
    }
    const int v = per * wi + __builtin_ctzll(word) / bits;
    return v < hi ? v : hi;
}

// One past the last occupied bin of H in [lo, hi), or lo.
template <typename Count>
inline int lastOccupied(const Count *H, int lo, int hi) {
    constexpr int per = 8 / sizeof(Count), bits = 8 * sizeof(Count);
    if (lo >= hi) return lo;
    int wi = (hi - 1) / per;
    uint64_t word;
    std::memcpy(&word, H + per * wi, 8);
    const int keep = (hi - 1) % per + 1;  // bins of this word below hi
    if (keep < per) word &= (uint64_t(1) << (bits * keep)) - 1;
    const int wbeg = lo / per;
    while (!word) {
        if (--wi < wbeg) return lo;
        std::memcpy(&word, H + per * wi, 8);
    }
    const int v = per * wi + (63 - __builtin_clzll(word)) / bits + 1;
    return v > lo ? v : lo;
}

// Range weights by value difference d = v - centre, at E[d + 255]: the
// table's weight for -b <= d < b (the bins a window sums over), 0 elsewhere.
struct RangeWeights {
    float E[511];
    RangeWeights(int b, const float *T) {
        for (int d = -255; d <= 255; ++d) E[d + 255] = (d >= -b && d < b) ? T[std::min(std::abs(d), b)] : 0.0f;
    }
};

// Columns of a block whose windows are evaluated side by side: their
// weighted sums are independent chains of additions, so they overlap.
constexpr int kLanes = 4;

// Smooths the output rectangle [x0, x1) x [y0, y1) of a w x h plane. Every
// value is the weighted mean over its own window clipped to the plane, so
// any division of the plane into rectangles gives the same bytes.
//
// The window histogram of a pixel is the sum of 2r + 1 column histograms
// (each holding 2r + 1 rows); one step to the right adds the column that
// enters and takes away the one that leaves, 256 bins at a time. The sums
// run over the occupied bins in increasing value order, as the definition
// does; an empty bin inside that span adds an exact zero.
// C: room for (x1 - x0 + 2r) x 256 counts; a column holds at most 2r + 1
// pixels. Count is the type of the window counts, which must hold
// (2r + 1)^2.
template <typename Count>
void smoothBlockCounting(int r, int b, int w, int h, const RangeWeights &rw, const uint8_t *in, uint8_t *out, int x0,
                         int x1, int y0, int y1, uint16_t *C) {
    if (x0 >= x1 || y0 >= y1) return;
    const int ca = std::max(0, x0 - r), cb = std::min(w, x1 + r);
    const int nc = cb - ca;
    std::memset(C, 0, sizeof(uint16_t) * 256 * static_cast<std::size_t>(nc));
    auto column = [&](int x) { return C + static_cast<std::size_t>(x - ca) * 256; };
    auto rowAt = [&](int y) { return in + static_cast<std::size_t>(y) * w; };
    for (int yy = std::max(0, y0 - r); yy <= std::min(h - 1, y0 + r); ++yy) {
        const uint8_t *p = rowAt(yy) + ca;
        for (int k = 0; k < nc; ++k) ++C[static_cast<std::size_t>(k) * 256 + p[k]];
    }

    // The block's columns are cut into kLanes runs; S holds the window
    // histogram at the first column of each run and slides down with the
    // rows, H the one at the run's current column.
    const int seg = (x1 - x0 + kLanes - 1) / kLanes;
    int sx[kLanes], ex[kLanes], wa[kLanes], wb[kLanes];
    alignas(16) Count S[kLanes][256];
    alignas(16) Count H[kLanes][256];
    for (int l = 0; l < kLanes; ++l) {
        sx[l] = std::min(x1, x0 + l * seg);
        ex[l] = std::min(x1, sx[l] + seg);
        wa[l] = std::max(0, sx[l] - r);
        wb[l] = std::min(w - 1, sx[l] + r);
        std::memset(S[l], 0, sizeof(S[l]));
        if (sx[l] >= ex[l]) continue;
        for (int x = wa[l]; x <= wb[l]; ++x) {
            const uint16_t *c = column(x);
            for (int v = 0; v < 256; ++v) S[l][v] = static_cast<Count>(S[l][v] + c[v]);
        }
    }

    for (int y = y0; y < y1; ++y) {
        if (y > y0) {
            const int add = y + r, drop = y - r - 1;
            if (add < h) {
                const uint8_t *p = rowAt(add);
                for (int k = 0; k < nc; ++k) ++C[static_cast<std::size_t>(k) * 256 + p[ca + k]];
                for (int l = 0; l < kLanes; ++l)
                    if (sx[l] < ex[l])
                        for (int x = wa[l]; x <= wb[l]; ++x) ++S[l][p[x]];
            }
            if (drop >= 0) {
                const uint8_t *p = rowAt(drop);
                for (int k = 0; k < nc; ++k) --C[static_cast<std::size_t>(k) * 256 + p[ca + k]];
                for (int l = 0; l < kLanes; ++l)
                    if (sx[l] < ex[l])
                        for (int x = wa[l]; x <= wb[l]; ++x) --S[l][p[x]];
            }
        }
        std::memcpy(H, S, sizeof(H));
        const uint8_t *row = rowAt(y);
        uint8_t *orow = out + static_cast<std::size_t>(y) * w;
        for (int i = 0; i < seg; ++i) {
            int cl[kLanes], ulo = 256, uhi = 0;
            for (int l = 0; l < kLanes; ++l) {
                const int x = sx[l] + i;
                cl[l] = 0;
                if (x >= ex[l]) continue;
                Count *Hl = H[l];
                if (i > 0) {
                    const bool enters = x + r < w, leaves = x - r - 1 >= 0;
                    if (enters && leaves) {
                        const uint16_t *pa = column(x + r), *pd = column(x - r - 1);
                        for (int v = 0; v < 256; ++v) Hl[v] = static_cast<Count>(Hl[v] + pa[v] - pd[v]);
                    } else if (enters) {
                        const uint16_t *pa = column(x + r);
                        for (int v = 0; v < 256; ++v) Hl[v] = static_cast<Count>(Hl[v] + pa[v]);
                    } else if (leaves) {
                        const uint16_t *pd = column(x - r - 1);
                        for (int v = 0; v < 256; ++v) Hl[v] = static_cast<Count>(Hl[v] - pd[v]);
                    }
                }
                const int c = row[x];
                cl[l] = c;
                const int lo = firstOccupied(Hl, std::max(0, c - b), std::min(256, c + b));
                const int hi = lastOccupied(Hl, lo, std::min(256, c + b));
                if (lo < hi) {
                    ulo = std::min(ulo, lo);
                    uhi = std::max(uhi, hi);
                }
            }
            // Over the union of the lanes' spans a lane's bins outside its
            // own span are empty or weigh 0, and add exact zeros.
            float sw[kLanes] = {}, sv[kLanes] = {};
            const float *El[kLanes];
            for (int l = 0; l < kLanes; ++l) El[l] = rw.E + 255 - cl[l];
            for (int v = ulo; v < uhi; ++v) {
                const float fv = static_cast<float>(v);
                for (int l = 0; l < kLanes; ++l) {
                    const float wgt = static_cast<float>(H[l][v]) * El[l][v];
                    sw[l] += wgt;
                    sv[l] += fv * wgt;
                }
            }
            for (int l = 0; l < kLanes; ++l) {
                const int x = sx[l] + i;
                if (x >= ex[l]) continue;
                int o = cl[l];
                if (sw[l] > 0.0f) {
                    const float m = sv[l] / sw[l];
                    o = m >= 255.0f ? 255 : (m > 0.0f ? static_cast<int>(m) : 0);
                }
                orow[x] = static_cast<uint8_t>(o);
            }
        }
    }
}

// 16-bit window counts hold every window up to radius 127; a larger window
// may hold more than 65535 pixels of one value.
void smoothBlock(int r, int b, int w, int h, const RangeWeights &rw, const uint8_t *in, uint8_t *out, int x0, int x1,
                 int y0, int y1, uint16_t *C) {
    if (r <= 127)
        smoothBlockCounting<uint16_t>(r, b, w, h, rw, in, out, x0, x1, y0, y1, C);
    else
        smoothBlockCounting<uint32_t>(r, b, w, h, rw, in, out, x0, x1, y0, y1, C);
}

// Blocks the smoothing hands out: columns of kBlockW, rows of kBlockH.
constexpr int kBlockW = 512, kBlockH = 256;

// Smooths `planes` planes (in[k] into out[k], each w x h) block by block
// on the team. Returns 0, -4 when a block's column histograms cannot be
// allocated.
int smoothPlanes(row_bands::WorkerTeam &team, int workers, int r, int b, int w, int h, const float *table, int planes,
                 const uint8_t *const *in, uint8_t *const *out) {
    const RangeWeights rw(b, table);
    const int bx = (w + kBlockW - 1) / kBlockW, by = (h + kBlockH - 1) / kBlockH;
    const int perPlane = bx * by;
    const std::size_t columns = static_cast<std::size_t>(std::min(w, kBlockW + 2 * r));
    std::atomic<bool> failed{false};
    team.run(workers, 0, perPlane * planes, 1, [&](int q0, int q1) {
        std::vector<uint16_t> C;
        try {
            C.resize(columns * 256);
        } catch (const std::bad_alloc &) {
            failed = true;
            return;
        }
        for (int q = q0; q < q1; ++q) {
            const int k = q / perPlane, t = q % perPlane;
            const int x0 = (t % bx) * kBlockW, y0 = (t / bx) * kBlockH;
            smoothBlock(r, b, w, h, rw, in[k], out[k], x0, std::min(w, x0 + kBlockW), y0, std::min(h, y0 + kBlockH),
                        C.data());
        }
    });
    return failed ? -4 : 0;
}

}  // namespace

void get_tile_coordinates(int w, int h, int tw, int th, int nx, int ny, int overlap, int tx, int ty, int *x0, int *y0,
                          int *x1, int *y1) {
    *x0 = (nx == 1 || tx == 0) ? 0 : tx * tw - overlap;
    if (nx == 1 || (tx == nx - 1 && tx > 0))
        *x1 = w;
    else if (tx == 0)
        *x1 = tw + overlap;
    else
        *x1 = (tx + 1) * tw + overlap;
    *y0 = (ny == 1 || ty == 0) ? 0 : ty * th - overlap;
    if (ny == 1 || (ty == ny - 1 && ty > 0))
        *y1 = h;
    else if (ty == 0)
        *y1 = th + overlap;
    else
        *y1 = (ty + 1) * th + overlap;
}

int bm_smooth_tile(int r, int b, const smoothCore *core, const smoothTileGeometry *geom, int tileW, int tileH,
                   const float *table, const uint8_t *fullIn, uint8_t *fullOut, uint8_t *tileIn, uint8_t *tileOut) {
    const int coreRows = core->cy1 - core->cy0;
    if (coreRows <= 0 || core->cx1 <= core->cx0) return 0;
    if (r < 0) r = 0;
    std::vector<uint16_t> C;
    try {
        C.resize(static_cast<std::size_t>(std::min(tileW, core->cx1 - core->cx0 + 2 * r)) * 256);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    const RangeWeights rw(b, table);
    const bool whole = tileW == geom->fullW && tileH == geom->fullH;
    if (whole) {
        smoothBlock(r, b, tileW, tileH, rw, fullIn, fullOut, core->cx0, core->cx1, core->cy0, core->cy1, C.data());
        return coreRows;
    }
    for (int y = 0; y < tileH; ++y)
        std::memcpy(tileIn + static_cast<std::size_t>(y) * tileW,
                    fullIn + static_cast<std::size_t>(geom->y0 + y) * geom->fullW + geom->x0,
                    static_cast<std::size_t>(tileW));
    smoothBlock(r, b, tileW, tileH, rw, tileIn, tileOut, core->cx0, core->cx1, core->cy0, core->cy1, C.data());
    const int coreW = core->cx1 - core->cx0;
    for (int y = 0; y < coreRows; ++y)
        std::memcpy(fullOut + static_cast<std::size_t>(geom->oy + y) * geom->fullW + geom->ox,
                    tileOut + static_cast<std::size_t>(core->cy0 + y) * tileW + core->cx0,
                    static_cast<std::size_t>(coreW));
    return coreRows;
}

int bm_smoothing(int threads, int r, int b, int w, int h, const float *table, const uint8_t *in, uint8_t *out) {
    if (w <= 0 || h <= 0) return 0;
    if (r < 0) r = 0;
    const int T = std::max(1, std::min(threads, BLEND_MAX_THREADS));
    row_bands::WorkerTeam team(T);
    const int rs = smoothPlanes(team, T, r, b, w, h, table, 1, &in, &out);
    return rs < 0 ? rs : std::min(h, kBlockH);
}

int bm_combi_intensive(int workers, float *settings, const uint8_t *recordMap, int n, uint8_t *cache,
                       const void *bracket, dimParam dim, void *out) {
    const int w = dim.width, h = dim.height, spp = dim.spp;
    const int inBits = dim.bitsIn, outBits = dim.bitsOut;
    const std::size_t resultBytes =
            static_cast<std::size_t>(h > 0 ? h : 0) * (dim.rowOut > 0 ? dim.rowOut : 0) * (outBits == 16 ? 2 : 1);

    float B[151];
    B[0] = 1.0f;
    for (int i = 1; i <= 150; ++i) {
        const float d = static_cast<float>(i) * 0.006666667f;
        B[i] = std::exp(-(d * d * 3.0f));
    }

    if (settings[method_setting::reuseMode] == 1.0f) {
        if (cache && resultBytes) std::memcpy(out, cache, resultBytes);
        bm_adjust_colors(workers, 0, 11, settings, recordMap, out, dim);
        return h;
    }
    if (h <= 0 || w <= 0 || spp <= 0 || n <= 0) return h > 0 ? h : 0;
    if (inBits != 8 && inBits != 16) return h;

    const std::size_t plane = static_cast<std::size_t>(w) * h;
    // Zeros from calloc: the pages are faulted in by the workers that
    // write them, not cleared here first.
    ZeroedArray<uint8_t> own;
    uint8_t *bright = cache;
    if (!bright) {
        try {
            own.assign(plane * n);
        } catch (const std::bad_alloc &) {
            return -4;
        }
        bright = own.data();
    }

    float A[256];
    {
        const float s = settings[intensive_setting::strength];
        const float k = static_cast<float>(0.8 * s + 10.0);
        for (int v = 0; v < 256; ++v) {
            const float u = static_cast<float>(v * (1.0 / 255.0));
            const float d = u - 0.5f;
            A[v] = std::exp(-(d * d) * k);
        }
    }

    const int T = std::max(1, std::min(workers, BLEND_MAX_THREADS));
    row_bands::WorkerTeam team(T);
    // Row pieces for the per-pixel steps: small enough to balance the team.
    const int grain = std::max(1, std::min(64, h / (4 * T)));

    // Luma planes of all sources: in the output buffer when it holds them
    // (it serves as the luma scratch), else in a buffer of their own.
    const int mid = (spp - 1) / 2, last = spp - 1;
    const std::size_t imageSamples = plane * spp;
    uint8_t *luma = static_cast<uint8_t *>(out);
    std::vector<uint8_t> ownLuma;
    if (resultBytes < plane * n) {
        try {
            ownLuma.resize(plane * n);
        } catch (const std::bad_alloc &) {
            return -4;
        }
        luma = ownLuma.data();
    }
    team.run(T, 0, h * n, grain, [&](int q0, int q1) {
        for (int q = q0; q < q1; ++q) {
            const int j = q / h, y = q % h;
            uint8_t *l = luma + plane * j + static_cast<std::size_t>(y) * w;
            if (inBits == 8) {
                const uint8_t *s = static_cast<const uint8_t *>(bracket) + imageSamples * j +
                                   static_cast<std::size_t>(y) * w * spp;
                for (int x = 0; x < w; ++x, s += spp)
                    l[x] = static_cast<uint8_t>((54 * s[0] + 183 * s[mid] + 19 * s[last]) >> 8);
            } else {
                const uint16_t *s = static_cast<const uint16_t *>(bracket) + imageSamples * j +
                                    static_cast<std::size_t>(y) * w * spp;
                for (int x = 0; x < w; ++x, s += spp)
                    l[x] = static_cast<uint8_t>((54u * s[0] + 183u * s[mid] + 19u * s[last]) >> 16);
            }
        }
    });
    {
        const int radius =
                settings[intensive_setting::radius] > 0.0f ? static_cast<int>(settings[intensive_setting::radius]) : 0;
        std::vector<const uint8_t *> ins(static_cast<std::size_t>(n));
        std::vector<uint8_t *> outs(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) {
            ins[static_cast<std::size_t>(j)] = luma + plane * j;
            outs[static_cast<std::size_t>(j)] = bright + plane * j;
        }
        const int rs = smoothPlanes(team, T, radius, 150, w, h, B, n, ins.data(), outs.data());
        if (rs < 0) return rs;
    }

    // Sample scale into the output range: 8-bit samples enter a 16-bit
    // result times 256; 16-bit samples of an 8-bit result are scaled down.
    const float inScale = (inBits == 8 && outBits == 16) ? 256.0f : 1.0f;
    const bool down = inBits == 16 && outBits == 8;
    const int maxOut = outBits == 16 ? 65535 : 255;
    const int posFirst = dim.bgr ? last : 0;
    const int posLast = dim.bgr ? 0 : last;
    // One row of every source's samples, as floats in the output scale.
    auto sample = [&](int j, std::size_t p, int s) -> float {
        if (inBits == 8) return static_cast<const uint8_t *>(bracket)[imageSamples * j + p * spp + s] * inScale;
        return static_cast<const uint16_t *>(bracket)[imageSamples * j + p * spp + s] * inScale;
    };
    team.run(T, 0, h, grain, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * w + x;
                float sa = 0.0f, sf = 0.0f, sm = 0.0f, sl = 0.0f;
                for (int j = 0; j < n; ++j) {
                    const float a = A[bright[plane * j + p]];
                    sa += a;
                    sf += a * sample(j, p, 0);
                    sm += a * sample(j, p, mid);
                    sl += a * sample(j, p, last);
                }
                int v[3] = {0, 0, 0};
                if (sa > 0.0f) {
                    const float inv = 1.0f / sa;
                    const float t[3] = {sf * inv, sm * inv, sl * inv};
                    for (int q = 0; q < 3; ++q) {
                        int64_t iv = std::isfinite(t[q]) ? static_cast<int64_t>(t[q]) : 0;
                        if (down) iv >>= 8;
                        v[q] = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(maxOut, iv)));
                    }
                }
                const std::size_t o = static_cast<std::size_t>(y) * dim.rowOut + static_cast<std::size_t>(x) * spp;
                if (outBits == 16) {
                    uint16_t *px = static_cast<uint16_t *>(out) + o;
                    px[posFirst] = static_cast<uint16_t>(v[0]);
                    px[mid] = static_cast<uint16_t>(v[1]);
                    px[posLast] = static_cast<uint16_t>(v[2]);
                } else if (outBits == 8) {
                    uint8_t *px = static_cast<uint8_t *>(out) + o;
                    px[posFirst] = static_cast<uint8_t>(v[0]);
                    px[mid] = static_cast<uint8_t>(v[1]);
                    px[posLast] = static_cast<uint8_t>(v[2]);
                }
            }
        }
    });

    if (cache && outBits == 8) std::memcpy(cache, out, resultBytes);
    bm_adjust_colors(workers, 0, 11, settings, recordMap, out, dim);
    return h;
}
