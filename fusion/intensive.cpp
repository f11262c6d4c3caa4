// Intensive blend: well-exposedness weights taken from a smoothed brightness
// map of every source, so whole regions follow the best-exposed source.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/blends.h"

namespace {

// Tile side of the smoothing from the plane's pixel count and the radius.
int smoothingTileSize(int64_t N, int r) {
    if (N > 4227136) return 1024;
    if (N > 1048576) return 512;
    if (N > 262144) return 256;
    if (N > 65536) return std::max(128, 2 * r);
    if (N > 16384) return std::max(64, 2 * r);
    return 64;
}

// Smooths the core of a tile held in `in` (len x rows) into `out` (same
// layout), column by column with a histogram slid down each column.
void smoothCoreColumns(int r, int b, const smoothCore &core, int len, int rows, const float *T, const uint8_t *in,
                       uint8_t *out) {
    int H[256];
    for (int x = core.cx0; x < core.cx1; ++x) {
        const int xa = std::max(0, x - r);
        const int xb = std::min(len - 1, x + r);
        const int segment = xb - xa + 1;
        int vmin = 255, vmax = 0;  // bounds of the values ever added to H
        for (int y = core.cy0; y < core.cy1; ++y) {
            if (y == core.cy0) {
                std::memset(H, 0, sizeof(H));
                vmin = 255;
                vmax = 0;
                const int ya = std::max(0, y - r);
                const int yb = std::min(rows - 1, y + r);
                for (int yy = ya; yy <= yb; ++yy) {
                    const uint8_t *p = in + static_cast<std::size_t>(yy) * len + xa;
                    for (int k = 0; k < segment; ++k) {
                        ++H[p[k]];
                        vmin = std::min<int>(vmin, p[k]);
                        vmax = std::max<int>(vmax, p[k]);
                    }
                }
            } else {
                const int add = y + r;
                if (add <= rows - 1) {
                    const uint8_t *p = in + static_cast<std::size_t>(add) * len + xa;
                    for (int k = 0; k < segment; ++k) {
                        ++H[p[k]];
                        vmin = std::min<int>(vmin, p[k]);
                        vmax = std::max<int>(vmax, p[k]);
                    }
                }
                const int drop = y - r - 1;
                if (drop >= 0) {
                    const uint8_t *p = in + static_cast<std::size_t>(drop) * len + xa;
                    for (int k = 0; k < segment; ++k) --H[p[k]];
                }
            }
            const int c = in[static_cast<std::size_t>(y) * len + x];
            // Bins outside [vmin, vmax] are empty and add exact zeros, so
            // skipping them leaves the sums as they would be.
            const int lo = std::max({0, c - b, vmin});
            const int hi = std::min({256, c + b, vmax + 1});
            float sw = 0.0f, sv = 0.0f;
            for (int v = lo; v < hi; ++v) {
                if (!H[v]) continue;
                const float wgt = static_cast<float>(H[v]) * T[std::min(std::abs(v - c), b)];
                sw += wgt;
                sv += static_cast<float>(v) * wgt;
            }
            int o = c;
            if (sw > 0.0f) {
                const float m = sv / sw;
                o = m >= 255.0f ? 255 : (m > 0.0f ? static_cast<int>(m) : 0);
            }
            out[static_cast<std::size_t>(y) * len + x] = static_cast<uint8_t>(o);
        }
    }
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
    const bool whole = tileW == geom->fullW && tileH == geom->fullH;
    if (whole) {
        smoothCoreColumns(r, b, *core, tileW, tileH, table, fullIn, fullOut);
        return coreRows;
    }
    for (int y = 0; y < tileH; ++y)
        std::memcpy(tileIn + static_cast<std::size_t>(y) * tileW,
                    fullIn + static_cast<std::size_t>(geom->y0 + y) * geom->fullW + geom->x0,
                    static_cast<std::size_t>(tileW));
    smoothCoreColumns(r, b, *core, tileW, tileH, table, tileIn, tileOut);
    const int coreW = core->cx1 - core->cx0;
    for (int y = 0; y < coreRows; ++y)
        std::memcpy(fullOut + static_cast<std::size_t>(geom->oy + y) * geom->fullW + geom->ox,
                    tileOut + static_cast<std::size_t>(core->cy0 + y) * tileW + core->cx0,
                    static_cast<std::size_t>(coreW));
    return coreRows;
}

void *bm_smooth_tile_threaded(void *record) {
    smoothTileRecord *t = static_cast<smoothTileRecord *>(record);
    t->result = bm_smooth_tile(t->r, t->b, &t->core, &t->geom, t->tileW, t->tileH, t->table, t->fullIn, t->fullOut,
                               t->tileIn, t->tileOut);
    return nullptr;
}

int bm_smoothing(int threads, int r, int b, int w, int h, const float *table, const uint8_t *in, uint8_t *out) {
    if (w <= 0 || h <= 0) return 0;
    if (r < 0) r = 0;
    const int T = std::max(1, std::min(threads, BLEND_MAX_THREADS));
    const int S = smoothingTileSize(static_cast<int64_t>(w) * h, r);
    int nx, ny, tw, th, bufW, bufH, pw, ph;
    getDenoiseTileInfo(w, h, S, T, 0, r, &nx, &ny, &tw, &th, &bufW, &bufH, &pw, &ph);

    std::vector<smoothTileRecord> recs;
    try {
        recs.resize(static_cast<std::size_t>(T));
    } catch (const std::bad_alloc &) {
        return -4;
    }
    if (T < 2 || static_cast<int64_t>(nx) * ny == 1) {
        const smoothCore core{0, w, 0, h};
        const smoothTileGeometry geom{w, h, 0, 0, 0, 0};
        return bm_smooth_tile(r, b, &core, &geom, w, h, table, in, out, nullptr, nullptr);
    }

    // Tile rectangles, kept inside the plane even when the radius is larger
    // than a tile; the core offset inside the buffer follows the clipped
    // origin, so every tile sees the same neighbourhood as a whole-plane pass.
    struct Tile {
        smoothCore core;
        smoothTileGeometry geom;
        int tileW, tileH;
    };
    std::vector<Tile> tiles;
    std::size_t areaBytes = 0;
    try {
        tiles.resize(static_cast<std::size_t>(nx) * ny);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    for (int ty = 0; ty < ny; ++ty)
        for (int tx = 0; tx < nx; ++tx) {
            int x0, y0, x1, y1;
            get_tile_coordinates(w, h, tw, th, nx, ny, r, tx, ty, &x0, &y0, &x1, &y1);
            x0 = std::max(0, x0);
            y0 = std::max(0, y0);
            x1 = std::min(w, x1);
            y1 = std::min(h, y1);
            const int ox = tx * tw, oy = ty * th;
            const int cw = tx == nx - 1 ? w - ox : tw;
            const int ch = ty == ny - 1 ? h - oy : th;
            Tile &t = tiles[static_cast<std::size_t>(ty) * nx + tx];
            t.core = {ox - x0, ox - x0 + cw, oy - y0, oy - y0 + ch};
            t.geom = {w, h, x0, y0, ox, oy};
            t.tileW = x1 - x0;
            t.tileH = y1 - y0;
            areaBytes = std::max(areaBytes, static_cast<std::size_t>(t.tileW) * t.tileH);
        }
    (void)bufW;
    (void)bufH;

    uint8_t *areas = nullptr;
    const std::size_t total = areaBytes * 2 * static_cast<std::size_t>(T);
    areas = static_cast<uint8_t *>(::operator new(total, std::nothrow));
    if (!areas) return -4;

    int result = 0;
    const int count = nx * ny;
    std::vector<pthread_t> ids(static_cast<std::size_t>(T));
    for (int first = 0; first < count; first += T) {
        const int inBatch = std::min(T, count - first);
        int started = 0;
        bool inline_ = false;
        for (int k = 0; k < inBatch; ++k) {
            const Tile &t = tiles[static_cast<std::size_t>(first + k)];
            smoothTileRecord &rec = recs[static_cast<std::size_t>(k)];
            rec.r = r;
            rec.b = b;
            rec.core = t.core;
            rec.geom = t.geom;
            rec.tileW = t.tileW;
            rec.tileH = t.tileH;
            rec.table = table;
            rec.fullIn = in;
            rec.fullOut = out;
            rec.tileIn = areas + areaBytes * (2 * static_cast<std::size_t>(k));
            rec.tileOut = rec.tileIn + areaBytes;
            rec.slot = k;
            rec.threads = T;
            rec.result = 0;
            if (!inline_ &&
                pthread_create(&ids[static_cast<std::size_t>(started)], nullptr, bm_smooth_tile_threaded, &rec) == 0) {
                ++started;
                continue;
            }
            // A thread that cannot be started: this tile and the rest of the
            // batch run here.
            inline_ = true;
            bm_smooth_tile_threaded(&rec);
        }
        for (int k = 0; k < started; ++k) pthread_join(ids[static_cast<std::size_t>(k)], nullptr);
        result = recs[static_cast<std::size_t>(inBatch - 1)].result;
    }
    ::operator delete(areas);
    return result;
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
    std::vector<uint8_t> own;
    uint8_t *bright = cache;
    if (!bright) {
        try {
            own.assign(plane * n, 0);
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

    const int mid = (spp - 1) / 2, last = spp - 1;
    const std::size_t imageSamples = plane * spp;
    uint8_t *luma = static_cast<uint8_t *>(out);
    const int radius =
            settings[intensive_setting::radius] > 0.0f ? static_cast<int>(settings[intensive_setting::radius]) : 0;
    for (int j = 0; j < n; ++j) {
        if (inBits == 8) {
            const uint8_t *s = static_cast<const uint8_t *>(bracket) + imageSamples * j;
            for (std::size_t p = 0; p < plane; ++p, s += spp)
                luma[p] = static_cast<uint8_t>((54 * s[0] + 183 * s[mid] + 19 * s[last]) >> 8);
        } else {
            const uint16_t *s = static_cast<const uint16_t *>(bracket) + imageSamples * j;
            for (std::size_t p = 0; p < plane; ++p, s += spp)
                luma[p] = static_cast<uint8_t>((54u * s[0] + 183u * s[mid] + 19u * s[last]) >> 16);
        }
        const int rs = bm_smoothing(workers, radius, 150, w, h, B, luma, bright + plane * j);
        if (rs < 0) return rs;
    }

    // Sample scale into the output range: 8-bit samples enter a 16-bit
    // result times 256; 16-bit samples of an 8-bit result are scaled down.
    const float inScale = (inBits == 8 && outBits == 16) ? 256.0f : 1.0f;
    const bool down = inBits == 16 && outBits == 8;
    const int maxOut = outBits == 16 ? 65535 : 255;
    const int posFirst = dim.bgr ? last : 0;
    const int posLast = dim.bgr ? 0 : last;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * w + x;
            float sa = 0.0f, sf = 0.0f, sm = 0.0f, sl = 0.0f;
            for (int j = 0; j < n; ++j) {
                const float a = A[bright[plane * j + p]];
                float f, m, l;
                if (inBits == 8) {
                    const uint8_t *s = static_cast<const uint8_t *>(bracket) + imageSamples * j + p * spp;
                    f = s[0];
                    m = s[mid];
                    l = s[last];
                } else {
                    const uint16_t *s = static_cast<const uint16_t *>(bracket) + imageSamples * j + p * spp;
                    f = s[0];
                    m = s[mid];
                    l = s[last];
                }
                f *= inScale;
                m *= inScale;
                l *= inScale;
                sa += a;
                sf += a * f;
                sm += a * m;
                sl += a * l;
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

    if (cache && outBits == 8) std::memcpy(cache, out, resultBytes);
    bm_adjust_colors(workers, 0, 11, settings, recordMap, out, dim);
    return h;
}
