// Pyramid machinery of the Deriduri Zererariv: 2:1 reduction and expansion,
// detail extraction, the histogram statistics that choose the band centres,
// and the band pyramids of precomputed remapped detail.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "tonemap/deriduri_zererariv.h"

namespace {
constexpr int kMaxWorkers = 32;
// Levels of a window pyramid the detail keeps its bounds for on the stack.
constexpr int kMaxLevels = 40;

// Weights of the reduction by the number of missing sides of the centre.
const double kCentre[3] = {0.25, 0.333, 0.444};
const double kEdge[3] = {0.125, 0.1667, 0.222};
const double kDiag[3] = {0.0625, 0.08333333333333333, 0.111};

// The remapping around a centre x with a level's U and R: a value s above
// x + U becomes R * s + (1 - R) * (x + U), one below x - U becomes
// R * s + (1 - R) * (x - U), and the others stay. Its loops below hoist the
// products (hiAdd, loAdd), which gives the same float values.

}  // namespace

bool deriduri_zererariv_layout(int width, int height, int levels, DeriduriZererarivLayout &layout) {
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

uint64_t deriduri_zererariv_pyramid_length(int width, int height) {
    if (width < 1 || height < 1) return 0;
    const int top = deriduri_zererariv_top_level(width, height) + 1;
    DeriduriZererarivLayout lay;
    if (!deriduri_zererariv_layout(width, height, top, lay)) return 0;
    const uint64_t sum = static_cast<uint64_t>(lay.offs[top]) + static_cast<uint64_t>(lay.ws[top]) * lay.hs[top];
    const uint64_t p = pyram_len2(width, height);
    return p > sum ? p : sum;
}

int deriduri_zererariv_top_level(int width, int height) {
    const int m = width < height ? width : height;
    if (m < 1) return 0;
    return static_cast<int>(static_cast<float>(std::log(static_cast<double>(m)) * 1.4426950408889634));
}

namespace {

// The remapping of n values with its products hoisted (the same float values),
// both sides of the choice computed: written for the vectoriser.
__attribute__((optimize("no-trapping-math"))) void remapInto(const float *__restrict from, float *__restrict to,
                                                                long n, float R, float hiEdge, float loEdge,
                                                                float hiAdd, float loAdd) {
    for (long k = 0; k < n; ++k) {
        const float v = from[k];
        const float hi = R * v + hiAdd, lo = R * v + loAdd;
        to[k] = v > hiEdge ? hi : (v < loEdge ? lo : v);
    }
}

// Source values as stored.
struct PlainValues {
    const float *p;
    float operator[](long i) const { return p[i]; }
};

// Source values remapped around a centre on the fly (products hoisted:
// the same float values).
struct RemappedValues {
    const float *p;
    float R, hiEdge, loEdge, hiAdd, loAdd;
    float operator[](long i) const {
        const float v = p[i];
        const float hi = R * v + hiAdd, lo = R * v + loAdd;
        return v > hiEdge ? hi : (v < loEdge ? lo : v);
    }
};

// One output value by the general rule: the centre at offset rc + sx of
// the source, the rows above and below at ru and rd (when up / down), the
// columns beside it (wrapping with wrap), weights by the missing sides.
template <class Src>
inline float downValue(const Src &src, long rc, long ru, long rd, int w, int sx, bool up, bool down, int wrap) {
    int xl = sx - 1, xr = sx + 1;
    bool left = xl >= 0, right = xr < w;
    if (wrap) {
        if (!left) xl = w - 1;
        if (!right) xr = 0;
        left = right = true;
    }
    const int missing = !up + !down + !left + !right;
    // A level of a single row or column has two opposite sides missing: the
    // taps that remain are renormalised so the mean level is kept.
    const bool degenerate = (!up && !down) || (!left && !right);
    const int cat = missing > 2 ? 2 : missing;
    const double wc = kCentre[cat], we = kEdge[cat], wd = kDiag[cat];
    double sum = wc * src[rc + sx], wsum = wc;
    if (up) {
        sum += we * src[ru + sx];
        wsum += we;
    }
    if (down) {
        sum += we * src[rd + sx];
        wsum += we;
    }
    if (left) {
        sum += we * src[rc + xl];
        wsum += we;
    }
    if (right) {
        sum += we * src[rc + xr];
        wsum += we;
    }
    if (up && left) {
        sum += wd * src[ru + xl];
        wsum += wd;
    }
    if (up && right) {
        sum += wd * src[ru + xr];
        wsum += wd;
    }
    if (down && left) {
        sum += wd * src[rd + xl];
        wsum += wd;
    }
    if (down && right) {
        sum += wd * src[rd + xr];
        wsum += wd;
    }
    if (degenerate) sum /= wsum;
    return static_cast<float>(sum);
}

// The even and the odd values of source row `row` (w values from element
// offset `at`) apart: even[k] = value 2k, odd[k] = value 2k + 1.
void splitRow(const PlainValues &src, long at, int w, float *__restrict even, float *__restrict odd) {
    const float *__restrict p = src.p + at;
    for (int k = 0; 2 * k < w; ++k) even[k] = p[2 * k];
    for (int k = 0; 2 * k + 1 < w; ++k) odd[k] = p[2 * k + 1];
}
// The remapping as RemappedValues does it, written for the vectoriser.
__attribute__((optimize("no-trapping-math"))) void splitRow(const RemappedValues &src, long at, int w,
                                                             float *__restrict even, float *__restrict odd) {
    const float *__restrict p = src.p + at;
    const float R = src.R, hiEdge = src.hiEdge, loEdge = src.loEdge, hiAdd = src.hiAdd, loAdd = src.loAdd;
    for (int k = 0; 2 * k < w; ++k) {
        const float v = p[2 * k];
        const float hi = R * v + hiAdd, lo = R * v + loAdd;
        even[k] = v > hiEdge ? hi : (v < loEdge ? lo : v);
    }
    for (int k = 0; 2 * k + 1 < w; ++k) {
        const float v = p[2 * k + 1];
        const float hi = R * v + hiAdd, lo = R * v + loAdd;
        odd[k] = v > hiEdge ? hi : (v < loEdge ? lo : v);
    }
}

// Source rows split into even and odd values, the last three kept: the row
// below one output row is the row above the next.
struct SplitRows {
    // Rows are counted from the source start, where a band may begin below
    // its first row: LONG_MIN marks an empty slot.
    std::vector<float> store;
    long row[3] = {LONG_MIN, LONG_MIN, LONG_MIN};
    int half = 0;
    void reset(int w) {
        half = (w + 1) / 2;
        if (store.size() < static_cast<size_t>(6 * half)) store.resize(static_cast<size_t>(6 * half));
        row[0] = row[1] = row[2] = LONG_MIN;
    }
    template <class Src>
    void get(const Src &src, long r, int w, const float *&even, const float *&odd) {
        int slot = -1;
        for (int k = 0; k < 3; ++k)
            if (row[k] == r) slot = k;
        if (slot < 0) {
            // The slot not holding one of the two rows just asked for.
            slot = 0;
            long oldest = row[0];
            for (int k = 1; k < 3; ++k)
                if (row[k] < oldest) {
                    oldest = row[k];
                    slot = k;
                }
            splitRow(src, r * w, w, store.data() + 2 * slot * half, store.data() + (2 * slot + 1) * half);
            row[slot] = r;
        }
        even = store.data() + 2 * slot * half;
        odd = store.data() + (2 * slot + 1) * half;
    }
};

// The serial body of the reduction over any source of values.
template <class Src>
int downRows(int w, int h, int wl, int hl, int part, int wrap, const Src &src, float *dst) {
    const bool topEdge = part == 0 || part == 2;
    thread_local SplitRows split;
    split.reset(w);
    for (int y = 0; y < hl; ++y) {
        const int sy = 2 * y;
        if (sy >= h) break;
        const bool up = !(y == 0 && topEdge);
        const bool down = sy + 1 < h;
        const long rc = static_cast<long>(sy) * w;
        const long ru = rc - w;
        const long rd = rc + w;
        float *out = dst + static_cast<long>(y) * wl;
        // Inner pixels of an inner row have all eight neighbours: the same
        // sums in the same order as downValue, without the tests, over the
        // rows' even (centre column) and odd (side columns) values.
        int xFastBegin = wl, xFastEnd = wl;
        if (up && down) {
            // x >= 1 has a left neighbour, x < w / 2 a right one (2x + 1 < w).
            xFastBegin = 1;
            xFastEnd = std::max(1, std::min(wl, w / 2));
        }
        if (xFastEnd > xFastBegin) {
            const float *eu, *ou, *ec, *oc, *ed, *od;
            split.get(src, sy - 1, w, eu, ou);
            split.get(src, sy, w, ec, oc);
            split.get(src, sy + 1, w, ed, od);
            for (int x = xFastBegin; x < xFastEnd; ++x) {
                double sum = kCentre[0] * ec[x];
                sum += kEdge[0] * eu[x];
                sum += kEdge[0] * ed[x];
                sum += kEdge[0] * oc[x - 1];
                sum += kEdge[0] * oc[x];
                sum += kDiag[0] * ou[x - 1];
                sum += kDiag[0] * ou[x];
                sum += kDiag[0] * od[x - 1];
                sum += kDiag[0] * od[x];
                out[x] = static_cast<float>(sum);
            }
        }
        for (int x = 0; x < wl; ++x) {
            if (x == xFastBegin && xFastEnd > xFastBegin) {
                x = xFastEnd - 1;
                continue;
            }
            const int sx = 2 * x;
            if (sx >= w) break;
            out[x] = downValue(src, rc, ru, rd, w, sx, up, down, wrap);
        }
    }
    return hl;
}

}  // namespace

int co_down_orig(int w, int h, int wl, int hl, int part, int wrap, long from, long to, float *buffer) {
    if (w < 1 || h < 1 || wl < 1 || hl < 1 || !buffer) return 0;
    return downRows(w, h, wl, hl, part, wrap, PlainValues{buffer + from}, buffer + to);
}

namespace {
// Rows y0..y1 and columns x0..x1 (inclusive) of window levels lv + 1 down
// to `lowest` that the detail at (pr, pc) of level lv depends on.
void coneBounds(int lv, const int *ww, const int *wh, long pr, long pc, int lowest, long *y0, long *y1, long *x0,
                long *x1) {
    y0[lv + 1] = pr / 2;
    y1[lv + 1] = std::min<long>(pr / 2 + 1, wh[lv + 1] - 1);
    x0[lv + 1] = pc / 2;
    x1[lv + 1] = std::min<long>(pc / 2 + 1, ww[lv + 1] - 1);
    for (int k = lv; k >= lowest; --k) {
        y0[k] = std::max<long>(0, 2 * y0[k + 1] - 1);
        y1[k] = std::min<long>(wh[k] - 1, 2 * y1[k + 1] + 1);
        x0[k] = std::max<long>(0, 2 * x0[k + 1] - 1);
        x1[k] = std::min<long>(ww[k] - 1, 2 * x1[k + 1] + 1);
    }
}
}  // namespace

void deriduri_zererariv_detail::windowNeeds(int lv, const int *ww, const int *wh, long pr, long pc, long rect[4]) {
    if (lv + 1 >= kMaxLevels) {
        rect[0] = 0;
        rect[1] = wh[0] - 1;
        rect[2] = 0;
        rect[3] = ww[0] - 1;
        return;
    }
    long y0[kMaxLevels], y1[kMaxLevels], x0[kMaxLevels], x1[kMaxLevels];
    coneBounds(lv, ww, wh, pr, pc, 0, y0, y1, x0, x1);
    rect[0] = y0[0];
    rect[1] = y1[0];
    rect[2] = x0[0];
    rect[3] = x1[0];
}

float deriduri_zererariv_detail::windowDetail(int lv, const int *ww, const int *wh, const long *wo, int wrap, long pr, long pc,
                                   int threads, float *window) {
    if (wrap) {
        // A window that wraps takes its columns from both ends: reduce it
        // whole.
        for (int k = 0; k <= lv; ++k)
            reduceRows(ww[k], wh[k], ww[k + 1], wh[k + 1], wrap, wo[k], wo[k + 1], threads, window);
    } else {
        // Only the values the detail reads are reduced: two by two at level
        // lv + 1 around the pixel, and at each finer level the three by
        // three neighbourhoods of what the level above needs. Each is
        // computed by the general rule, as the whole reduction would.
        long y0[kMaxLevels], y1[kMaxLevels], x0[kMaxLevels], x1[kMaxLevels];
        if (lv + 1 >= kMaxLevels) {
            for (int k = 0; k <= lv; ++k)
                downRows(ww[k], wh[k], ww[k + 1], wh[k + 1], 2, 0, PlainValues{window + wo[k]}, window + wo[k + 1]);
        } else {
            coneBounds(lv, ww, wh, pr, pc, 1, y0, y1, x0, x1);
            for (int k = 0; k <= lv; ++k) {
                const int w = ww[k], h = wh[k];
                const PlainValues src{window + wo[k]};
                float *dst = window + wo[k + 1];
                const long rows = y1[k + 1] - y0[k + 1] + 1, cols = x1[k + 1] - x0[k + 1] + 1;
                // Large rectangles (the finer levels of a large window) go
                // to the workers by rows.
                int t = threads < 1 ? 1 : (threads > kMaxWorkers ? kMaxWorkers : threads);
                if (rows * cols < 16384 || rows < 2L * t) t = 1;
                row_bands::run(t, static_cast<int>(y0[k + 1]), static_cast<int>(y1[k + 1] + 1), [&](int ya, int yb) {
                    for (long y = ya; y < yb; ++y) {
                        const long sy = 2 * y;
                        const long rc = sy * w;
                        const bool up = y > 0, down = sy + 1 < h;
                        for (long x = x0[k + 1]; x <= x1[k + 1]; ++x)
                            dst[y * ww[k + 1] + x] =
                                    downValue(src, rc, rc - w, rc + w, w, static_cast<int>(2 * x), up, down, 0);
                    }
                });
            }
        }
    }
    float d = 0.0f;
    co_diff(ww[lv], wh[lv], ww[lv + 1], wh[lv + 1], -1, wrap, 1.0f, pr * ww[lv] + pc, window + wo[lv + 1],
            window + wo[lv], &d);
    return d;
}

void deriduri_zererariv_detail::reduceRemapped(int w, int h, int wl, int hl, int wrap, const float *logLum, float centre,
                                   float U, float R, int threads, float *out) {
    if (w < 1 || h < 1 || wl < 1 || hl < 1) return;
    const float hiEdge = centre + U, loEdge = centre - U;
    const RemappedValues src{logLum, R, hiEdge, loEdge, (1.0f - R) * hiEdge, (1.0f - R) * loEdge};
    if (threads > kMaxWorkers) threads = kMaxWorkers;
    if (threads > hl / 16) threads = hl / 16;
    if (threads <= 1 || static_cast<long>(wl) * hl < 16384) {
        downRows(w, h, wl, hl, 2, wrap, src, out);
        return;
    }
    const int per = hl / threads;
    row_bands::run(threads, 0, threads, [&](int b0, int b1) {
        for (int i = b0; i < b1; ++i) {
            const int y0 = i * per;
            const bool last = i == threads - 1;
            const int part = i == 0 ? 0 : (last && (h & 1) ? 1 : 10);
            RemappedValues band = src;
            band.p = logLum + 2L * y0 * w;
            downRows(w, h - 2 * y0, wl, last ? hl - y0 : per, part, wrap, band, out + static_cast<long>(y0) * wl);
        }
    });
}

void co_down_threaded(coDownBand *b) {
    b->result = co_down_orig(b->w, b->h, b->wl, b->hl, b->part, b->wrap, b->from, b->to, b->buffer);
}

int co_down(int w, int h, int wl, int hl, int wrap, long from, long to, int threads, float *buffer) {
    if (threads > kMaxWorkers) threads = kMaxWorkers;
    if (threads <= 1 || hl / threads < 100) return co_down_orig(w, h, wl, hl, 2, wrap, from, to, buffer);
    const int per = hl / threads;
    coDownBand bands[kMaxWorkers];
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
    }
    // A band whose thread cannot start: the whole level again on this thread.
    const int started =
            row_bands::runOnThreads(threads, [&](int i) { co_down_threaded(&bands[i]); }, row_bands::Unstarted::Skip);
    if (started < threads) return co_down_orig(w, h, wl, hl, 2, wrap, from, to, buffer);
    return bands[threads - 1].result;
}

void deriduri_zererariv_detail::reduceRows(int w, int h, int wl, int hl, int wrap, long from, long to, int threads,
                               float *buffer) {
    // Bands of output rows as co_down makes them, but down to 16 rows a
    // band: the windows of the direct computation are reduced on one
    // thread each otherwise. Every band gives the serial body's values.
    if (threads > kMaxWorkers) threads = kMaxWorkers;
    if (threads > hl / 16) threads = hl / 16;
    if (threads <= 1 || static_cast<long>(wl) * hl < 16384) {
        co_down_orig(w, h, wl, hl, 2, wrap, from, to, buffer);
        return;
    }
    const int per = hl / threads;
    row_bands::run(threads, 0, threads, [&](int b0, int b1) {
        for (int i = b0; i < b1; ++i) {
            const int y0 = i * per;
            const bool last = i == threads - 1;
            const int part = i == 0 ? 0 : (last && (h & 1) ? 1 : 10);
            co_down_orig(w, h - 2 * y0, wl, last ? hl - y0 : per, part, wrap, from + 2L * y0 * w,
                         to + static_cast<long>(y0) * wl, buffer);
        }
    });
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

namespace {
// expandAt for columns [x0, x1) of fine row y into row[0 .. x1 - x0). Away
// from the last coarse row and column the four values are at hand and the
// same float sums are formed without the tests.
void expandRow(int y, int x0, int x1, int wl, int hl, int wrap, const float *coarse, float *row) {
    const int cy = y / 2;
    const bool oy = y & 1;
    int fastEnd = x0;
    if (cy < hl - 1) fastEnd = std::max(x0, std::min(x1, 2 * (wl - 1)));
    const float *cr = coarse + static_cast<long>(cy) * wl;
    const float *dr = cr + wl;
    for (int x = x0; x < fastEnd; ++x) {
        const int cx = x / 2;
        const float c = cr[cx];
        float v;
        if (!oy) {
            v = (x & 1) ? (c + cr[cx + 1]) / 2 : c;
        } else if (!(x & 1)) {
            v = (c + dr[cx]) / 2;
        } else {
            v = (c + cr[cx + 1] + dr[cx] + dr[cx + 1]) / 4;
        }
        row[x - x0] = v;
    }
    for (int x = fastEnd; x < x1; ++x) row[x - x0] = expandAt(y, x, wl, hl, wrap, coarse);
}
}  // namespace

int co_up(int w, int h, int wl, int hl, int wrap, const float *coarse, float *out) {
    if (w < 1 || h < 1 || wl < 1 || hl < 1) return 0;
    for (int y = 0; y < h; ++y) expandRow(y, 0, w, wl, hl, wrap, coarse, out + static_cast<long>(y) * w);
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
        for (int y = 0; y < h; ++y) {
            float *orow = o + static_cast<long>(y) * w;
            const float *frow = fine + static_cast<long>(y) * w;
            expandRow(y, 0, w, wl, hl, wrap, coarse, orow);
            for (int x = 0; x < w; ++x) orow[x] = frow[x] - orow[x];
        }
    } else if (mode == 16) {
        int16_t *o = static_cast<int16_t *>(out);
        float part[256];
        for (int y = 0; y < h; ++y)
            for (int x0 = 0; x0 < w; x0 += 256) {
                const int x1 = std::min(w, x0 + 256);
                expandRow(y, x0, x1, wl, hl, wrap, coarse, part);
                for (int x = x0; x < x1; ++x) {
                    const long i = static_cast<long>(y) * w + x;
                    float v = (fine[i] - part[x - x0]) * scale;
                    if (!(v > -32767.0f)) v = v != v ? 0.0f : -32767.0f;
                    if (v > 32767.0f) v = 32767.0f;
                    o[i] = static_cast<int16_t>(static_cast<int>(v));
                }
            }
    }
    return h;
}

void deriduri_zererariv_detail::diffRows(int w, int h, int wl, int hl, int wrap, const float *coarse, const float *fine,
                             float *out, int workers) {
    if (w < 1 || h < 1 || wl < 1 || hl < 1) return;
    row_bands::run(row_bands::workersFor(workers, static_cast<int64_t>(w) * h), 0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float *orow = out + static_cast<long>(y) * w;
            const float *frow = fine + static_cast<long>(y) * w;
            expandRow(y, 0, w, wl, hl, wrap, coarse, orow);
            for (int x = 0; x < w; ++x) orow[x] = frow[x] - orow[x];
        }
    });
}

void deriduri_zererariv_detail::addExpanded(int w, int h, int wl, int hl, int wrap, const float *coarse, float *level,
                                int workers) {
    if (w < 1 || h < 1 || wl < 1 || hl < 1) return;
    row_bands::run(row_bands::workersFor(workers, static_cast<int64_t>(w) * h), 0, h, [&](int y0, int y1) {
        float part[256];
        for (int y = y0; y < y1; ++y)
            for (int x0 = 0; x0 < w; x0 += 256) {
                const int x1 = std::min(w, x0 + 256);
                expandRow(y, x0, x1, wl, hl, wrap, coarse, part);
                float *lrow = level + static_cast<long>(y) * w;
                for (int x = x0; x < x1; ++x) lrow[x] += part[x - x0];
            }
    });
}

void deriduri_zererariv_detail::extremes(const float *values, int width, int height, int workers, float *lo,
                                         float *hi) {
    if (width < 1 || height < 1) return;
    std::mutex merge;
    const int64_t n = static_cast<int64_t>(width) * height;
    // Each band starts from the bounds given, not from *lo and *hi, which
    // other bands update meanwhile.
    const float lo0 = *lo, hi0 = *hi;
    row_bands::run(row_bands::workersFor(workers, n), 0, height, [&](int y0, int y1) {
        float a = lo0, b = hi0;
        const float *p = values + static_cast<long>(y0) * width;
        const long count = static_cast<long>(y1 - y0) * width;
        for (long i = 0; i < count; ++i) {
            if (p[i] < a) a = p[i];
            if (p[i] > b) b = p[i];
        }
        std::lock_guard<std::mutex> lock(merge);
        if (a < *lo) *lo = a;
        if (b > *hi) *hi = b;
    });
}

bool deriduri_zererariv_detail::addBinCounts(int rows, int64_t values, int workers, int64_t *hist,
                                             const std::function<void(int, int, int64_t *)> &countRows) {
    std::mutex merge;
    bool refused = false;
    row_bands::run(row_bands::workersFor(workers, values), 0, rows, [&](int y0, int y1) {
        std::unique_ptr<int64_t[]> counts(new (std::nothrow) int64_t[65536]());
        if (counts) countRows(y0, y1, counts.get());
        std::lock_guard<std::mutex> lock(merge);
        if (!counts) {
            refused = true;
            return;
        }
        for (int b = 0; b < 65536; ++b) hist[b] += counts[b];
    });
    return !refused;
}

int tm_stats(int nLev, int width, int height, tmParam *record, const float *pyramid, float centres[8]) {
    return deriduri_zererariv_detail::tm_stats(nLev, width, height, record, pyramid, centres, 1);
}

int deriduri_zererariv_detail::tm_stats(int nLev, int width, int height, tmParam *record, const float *pyramid,
                                        float centres[8], int workers) {
    if (nLev < 1 || width < 1 || height < 1) return 0;
    DeriduriZererarivLayout lay;
    std::unique_ptr<int64_t[]> C(new (std::nothrow) int64_t[65536]);
    if (!C || !deriduri_zererariv_layout(width, height, nLev, lay)) return -4;
    const std::vector<int> &ws = lay.ws, &hs = lay.hs;
    const std::vector<long> &offs = lay.offs;
    const long N0 = static_cast<long>(width) * height;
    // The extremes and the bin counts come out the same in any order, so
    // the rows of a level are spread over the workers.
    float m = 9999999.0f, M = -9999999.0f;
    deriduri_zererariv_detail::extremes(pyramid, width, height, workers, &m, &M);
    const float s = M > m ? 65535.0f / (M - m) : 1.0f;
    bool refused = false;  // a worker had no memory for its counts
    // Cumulative histogram of a level: C[i] = count of bins 0..i.
    auto histogram = [&](int j) {
        std::memset(C.get(), 0, 65536 * sizeof(int64_t));
        const float *level = pyramid + offs[j];
        const int lw = ws[j];
        const long n = static_cast<long>(lw) * hs[j];
        if (!addBinCounts(hs[j], n, workers, C.get(), [&](int y0, int y1, int64_t *counts) {
                const float *p = level + static_cast<long>(y0) * lw;
                const long k = static_cast<long>(y1 - y0) * lw;
                for (long i = 0; i < k; ++i) {
                    const float b = (p[i] - m) * s;
                    int bin = b > 0.0f ? (b < 65535.0f ? static_cast<int>(b) : 65535) : 0;
                    ++counts[bin];
                }
            }))
            refused = true;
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
    if (refused) return -4;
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
    if (refused) return -4;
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

namespace {

// What the band pyramids of one remapping centre share: the record's
// quantisation, edge rule and level shaping, and the geometry of the levels
// stored one after the other.
struct RemapLevels {
    float q;
    int wrap;
    float LE, aU, aR;
    int nLev;
    std::vector<int> ws, hs;
    std::vector<long> offs;

    RemapLevels(int width, int height, int levels, const tmParam *record)
        : ws(levels + 2), hs(levels + 2), offs(levels + 2) {
        const float *r = record->v;
        q = r[11] > 0.0f ? 32767.0f / r[11] : 1.0f;
        wrap = static_cast<int>(r[15]);
        const float TC = r[1], St = r[0];
        LE = r[2];
        aU = TC > 0.0f ? 0.92f - 0.05f * TC : 0.92f - 0.1f * TC;
        aR = St < 50.0f ? 0.9f - 0.007f * St : 1.1f - 0.011f * St;
        nLev = levels;
        ws[0] = width;
        hs[0] = height;
        offs[0] = 0;
        for (int k = 1; k <= levels + 1; ++k) {
            offs[k] = offs[k - 1] + static_cast<long>(ws[k - 1]) * hs[k - 1];
            ws[k] = (ws[k - 1] + 1) / 2;
            hs[k] = (hs[k - 1] + 1) / 2;
        }
    }

    // The remapping's reach U and its compression R at level lv.
    void params(int lv, float &U, float &R) const {
        const float t = nLev > 1 ? static_cast<float>(lv) / static_cast<float>(nLev - 1) : 0.0f;
        const float f = t * t * t * t * t;
        U = aU / (1.0f + LE * f * 0.015f);
        R = aR / (1.0f + f * (std::exp2(0.04f * LE) - 1.0f));
        R = R > 0.0f ? (R < 1.0f ? R : 1.0f) : 0.0f;
    }
};

}  // namespace

int co_precalculate(int width, int height, int nLev, const tmParam *record, int threads, float *scratch, float centre,
                    const float *logLum, int16_t *out) {
    const RemapLevels L(width, height, nLev, record);
    const float q = L.q, LE = L.LE;
    const int wrap = L.wrap;
    const std::vector<int> &ws = L.ws, &hs = L.hs;
    const std::vector<long> &offs = L.offs;
    const long N0 = static_cast<long>(width) * height;
    auto levelParams = [&](int lv, float &U, float &R) { L.params(lv, U, R); };
    auto fill = [&](int lv) {
        float U, R;
        levelParams(lv, U, R);
        // The remapping with its two products hoisted (the same float values),
        // so that the loop has no branch left to mispredict.
        const float hiEdge = centre + U, loEdge = centre - U;
        const float hiAdd = (1.0f - R) * hiEdge, loAdd = (1.0f - R) * loEdge;
        // Every value on its own: the workers this band was given take
        // pieces of the image.
        row_bands::run(row_bands::workersFor(std::max(threads, 1), N0), 0, height, [&](int y0, int y1) {
            const long a = static_cast<long>(y0) * width, b = static_cast<long>(y1) * width;
            remapInto(logLum + a, scratch + a, b - a, R, hiEdge, loEdge, hiAdd, loAdd);
        });
    };
    // The band's own thread and its `threads` spare workers share the
    // reductions and details (same values as one thread).
    auto reduce = [&](int k) {
        deriduri_zererariv_detail::reduceRows(ws[k], hs[k], ws[k + 1], hs[k + 1], wrap, offs[k], offs[k + 1], std::max(threads, 1),
                                  scratch);
    };
    auto detail = [&](int lv) {
        const int t = row_bands::workersFor(std::max(threads, 1), static_cast<int64_t>(ws[lv]) * hs[lv]);
        row_bands::run(t, 0, hs[lv], [&](int y0, int y1) {
            float part[256];
            for (int y = y0; y < y1; ++y)
                for (int x0 = 0; x0 < ws[lv]; x0 += 256) {
                    const int x1 = std::min(ws[lv], x0 + 256);
                    expandRow(y, x0, x1, ws[lv + 1], hs[lv + 1], wrap, scratch + offs[lv + 1], part);
                    for (int x = x0; x < x1; ++x) {
                        const long i = static_cast<long>(y) * ws[lv] + x;
                        float v = (scratch[offs[lv] + i] - part[x - x0]) * q;
                        if (!(v > -32767.0f)) v = v != v ? 0.0f : -32767.0f;
                        if (v > 32767.0f) v = 32767.0f;
                        out[offs[lv] + i] = static_cast<int16_t>(static_cast<int>(v));
                    }
                }
        });
    };
    if (LE == 0.0f) {
        fill(0);
        for (int k = 0; k < nLev; ++k) reduce(k);
        for (int lv = 0; lv < nLev; ++lv) detail(lv);
    } else {
        for (int lv = 0; lv < nLev; ++lv) {
            if (lv == 0 || nLev < 2) {
                fill(lv);
                for (int k = 0; k <= lv; ++k) reduce(k);
            } else {
                // Level 0 of this remapping only feeds level 1: reduce the
                // remapped values straight from the log luminance (the
                // same values) instead of storing them first.
                float U, R;
                levelParams(lv, U, R);
                deriduri_zererariv_detail::reduceRemapped(ws[0], hs[0], ws[1], hs[1], wrap, logLum, centre, U, R,
                                              std::max(threads, 1), scratch + offs[1]);
                for (int k = 1; k <= lv; ++k) reduce(k);
            }
            detail(lv);
        }
    }
    return nLev;
}

int deriduri_zererariv_detail::bandPyramids(int width, int height, int nLev, const tmParam *record, int workers, int bands,
                                const float *centres, const float *logLum, int16_t *out, long pyramidLength,
                                float *firstScratch) {
    const RemapLevels L(width, height, nLev, record);
    const float q = L.q, LE = L.LE;
    const int wrap = L.wrap;
    const std::vector<int> &ws = L.ws, &hs = L.hs;
    const std::vector<long> &offs = L.offs;
    const long N0 = offs[1];
    auto levelParams = [&](int lv, float &U, float &R) { L.params(lv, U, R); };
    // Tasks: without the lighting effect one remapping serves every level
    // of a centre (a task a centre); with it every level has its own (a
    // task a centre and level).
    const int perCentre = LE == 0.0f ? 1 : nLev;
    const int tasks = bands * perCentre;
    int t = workers < 1 ? 1 : (workers > kMaxWorkers ? kMaxWorkers : workers);
    if (t > tasks) t = tasks < 1 ? 1 : tasks;
    // Each worker's scratch holds levels 1 and up of one chain of
    // reductions (level 0 is remapped where it is read).
    const long chainFloats = offs[nLev + 1] - N0 + static_cast<long>(ws[nLev + 1]) * hs[nLev + 1];
    std::vector<std::unique_ptr<float[]>> scratches;
    std::vector<float *> scratch{firstScratch};
    for (int k = 1; k < t; ++k) {
        std::unique_ptr<float[]> b(new (std::nothrow) float[static_cast<size_t>(chainFloats)]);
        if (!b) break;
        preferLargePages(b.get(), static_cast<size_t>(chainFloats) * sizeof(float));
        scratch.push_back(b.get());
        scratches.push_back(std::move(b));
    }
    t = static_cast<int>(scratch.size());
    const int inner = std::max(1, (workers < 1 ? 1 : workers) / t);

    auto task = [&](int job, float *chain) {
        const int k = job / perCentre;
        const float centre = centres[k];
        int16_t *band = out + static_cast<long>(k) * pyramidLength;
        const int lvFirst = perCentre == 1 ? 0 : job % perCentre;
        const int lvLast = perCentre == 1 ? nLev - 1 : lvFirst;
        float U, R;
        levelParams(perCentre == 1 ? 0 : lvFirst, U, R);
        // Level 1 straight from the log luminance remapped around the
        // centre, then the reductions up to the last level the task needs.
        deriduri_zererariv_detail::reduceRemapped(ws[0], hs[0], ws[1], hs[1], wrap, logLum, centre, U, R, inner, chain);
        for (int lvl = 1; lvl <= lvLast; ++lvl)
            deriduri_zererariv_detail::reduceRows(ws[lvl], hs[lvl], ws[lvl + 1], hs[lvl + 1], wrap, offs[lvl] - N0,
                                      offs[lvl + 1] - N0, inner, chain);
        const float hiEdge = centre + U, loEdge = centre - U;
        const float hiAdd = (1.0f - R) * hiEdge, loAdd = (1.0f - R) * loEdge;
        for (int lv = lvFirst; lv <= lvLast; ++lv) {
            const float *coarse = chain + offs[lv + 1] - N0;
            const int w = ws[lv];
            const int t2 = row_bands::workersFor(inner, static_cast<int64_t>(w) * hs[lv]);
            row_bands::run(t2, 0, hs[lv], [&](int y0, int y1) {
                float part[256], fine[256];
                for (int y = y0; y < y1; ++y)
                    for (int x0 = 0; x0 < w; x0 += 256) {
                        const int x1 = std::min(w, x0 + 256);
                        expandRow(y, x0, x1, ws[lv + 1], hs[lv + 1], wrap, coarse, part);
                        const long at = static_cast<long>(y) * w + x0;
                        // Level 0 is the remapped log luminance itself.
                        if (lv == 0)
                            remapInto(logLum + at, fine, x1 - x0, R, hiEdge, loEdge, hiAdd, loAdd);
                        else
                            std::memcpy(fine, chain + offs[lv] - N0 + at, static_cast<size_t>(x1 - x0) * sizeof(float));
                        for (int x = x0; x < x1; ++x) {
                            float v = (fine[x - x0] - part[x - x0]) * q;
                            if (!(v > -32767.0f)) v = v != v ? 0.0f : -32767.0f;
                            if (v > 32767.0f) v = 32767.0f;
                            band[offs[lv] + at + (x - x0)] = static_cast<int16_t>(static_cast<int>(v));
                        }
                    }
            });
        }
    };
    std::atomic<int> next(0);
    if (workers < 2) {
        for (int job = 0; job < tasks; ++job) task(job, scratch[0]);
        return 0;
    }
    // One thread per scratch, each taking the next task. A thread that
    // cannot be started stops the others after their current task.
    std::atomic<bool> stop(false);
    row_bands::Waiting waiting;  // the team does the work
    row_bands::ThreadGroup team(true);
    int started = 0;
    for (; started < t; ++started) {
        const bool ok = team.start([&, started]() {
            for (int job; !stop && (job = next.fetch_add(1)) < tasks;)
                task(job, scratch[static_cast<size_t>(started)]);
        });
        if (!ok) break;
    }
    if (started < t) stop = true;
    team.join();
    return started < t ? -2 : 0;
}

void co_precalculate_threaded(coPrecalculateBand *b) {
    b->result = co_precalculate(b->width, b->height, b->nLev, b->record, b->threads, b->scratch, b->centre, b->logLum,
                                b->out);
}
