// Pyramid reduce and expand kernels. Integer arithmetic throughout, except
// the renormalised border rows of the wrapped reduce, whose decimal weights
// (which do not quite sum to 1) are kept so that results stay stable.
#include "adjust/adjust_library.h"

#include <cstddef>

namespace {

// Binomial 3x3 combination for 16-bit samples: each term shifted on its own.
inline int combineShort(int m, int e, int d) {
    return (e >> 3) + (m >> 2) + (d >> 4);
}

// Same for bytes: rounded to nearest, an exact half rounding down.
inline int combineUchar(int m, int e, int d) {
    int s = 4 * m + 2 * e + d;
    int r = s >> 4;
    if ((s & 15) > 8) r += 1;
    return r > 255 ? 255 : r;
}

inline int borderShort(int m, int e3, int d2) {
    double v = (d2 * 0.08333333333333333 + m * 0.333) + e3 * 0.1667;
    return static_cast<int>(v);
}

inline int borderUchar(int m, int e3, int d2) {
    double v = (d2 * 0.08333333333333333 + m * 0.333) + e3 * 0.1667;
    float f = static_cast<float>(v);
    int r = static_cast<int>(f + 0.5f);
    return r > 255 ? 255 : r;
}

// One reduced pixel (spp samples) from the centre column pc and its left and
// right neighbours pl / pr (sample offsets) of the rows ru, rc, rd; rr is the
// row that stands in for a missing one in the renormalised border rows.
template <typename T, int (*Combine)(int, int, int), int (*Border)(int, int, int), int Max, bool Renorm>
inline void reducePixel(const T *ru, const T *rc, const T *rd, const T *rr, int64_t pl, int64_t pc, int64_t pr,
                        int spp, T *out) {
    for (int c = 0; c < spp; ++c) {
        int m = rc[pc + c];
        int v;
        if (Renorm) {
            int e3 = rc[pl + c] + rc[pr + c] + rr[pc + c];
            int d2 = rr[pl + c] + rr[pr + c];
            v = Border(m, e3, d2);
        } else {
            int e = ru[pc + c] + rd[pc + c] + rc[pl + c] + rc[pr + c];
            int d = ru[pl + c] + ru[pr + c] + rd[pl + c] + rd[pr + c];
            v = Combine(m, e, d);
        }
        if (v > Max) v = Max;
        out[c] = static_cast<T>(v);
    }
}

// Output columns [x0, x1) whose left and right neighbours lie inside the row
// (no border or wrap test), K samples per pixel.
template <typename T, int (*Combine)(int, int, int), int (*Border)(int, int, int), int Max, bool Renorm, int K>
void reduceInner(const T *ru, const T *rc, const T *rd, const T *rr, int x0, int x1, T *out) {
    for (int x = x0; x < x1; ++x) {
        const int64_t pc = static_cast<int64_t>(2 * x) * K;
        reducePixel<T, Combine, Border, Max, Renorm>(ru, rc, rd, rr, pc - K, pc, pc + K, K,
                                                     out + static_cast<int64_t>(x) * K);
    }
}

template <typename T, int (*Combine)(int, int, int), int (*Border)(int, int, int), int Max, bool Renorm>
void reduceRowAs(int srcW, int dstW, int spp, int wrap, const T *ru, const T *rc, const T *rd, const T *rr, T *out) {
    // Columns whose neighbours need the border or wrap rule: column 0 and
    // those from srcW / 2 on (the right neighbour 2x + 1 is past the row).
    auto edge = [&](int x) {
        const int cx = 2 * x;
        int lx, rx;
        if (wrap) {
            lx = cx > 0 ? cx - 1 : srcW - 1;
            rx = cx + 1 < srcW ? cx + 1 : 0;
        } else {
            lx = cx > 0 ? cx - 1 : 0;
            rx = cx + 1 < srcW ? cx + 1 : srcW - 1;
        }
        reducePixel<T, Combine, Border, Max, Renorm>(ru, rc, rd, rr, static_cast<int64_t>(lx) * spp,
                                                     static_cast<int64_t>(cx) * spp, static_cast<int64_t>(rx) * spp,
                                                     spp, out + static_cast<int64_t>(x) * spp);
    };
    if (dstW <= 0) return;
    edge(0);
    int innerEnd = srcW / 2;
    if (innerEnd > dstW) innerEnd = dstW;
    if (innerEnd < 1) innerEnd = 1;
    if (spp == 1) {
        reduceInner<T, Combine, Border, Max, Renorm, 1>(ru, rc, rd, rr, 1, innerEnd, out);
    } else if (spp == 3) {
        reduceInner<T, Combine, Border, Max, Renorm, 3>(ru, rc, rd, rr, 1, innerEnd, out);
    } else {
        for (int x = 1; x < innerEnd; ++x) {
            const int64_t pc = static_cast<int64_t>(2 * x) * spp;
            reducePixel<T, Combine, Border, Max, Renorm>(ru, rc, rd, rr, pc - spp, pc, pc + spp, spp,
                                                         out + static_cast<int64_t>(x) * spp);
        }
    }
    for (int x = innerEnd; x < dstW; ++x) edge(x);
}

// Output row y of the reduce from the source rows ru (above), rc (centre)
// and rd (below); a missing row above or below is the centre row itself.
template <typename T, int (*Combine)(int, int, int), int (*Border)(int, int, int), int Max>
void reduceRow(int srcW, int srcH, int dstW, int spp, int wrap, int y, const T *ru, const T *rc, const T *rd,
               T *out) {
    const int cy = 2 * y;
    const bool hasUp = cy > 0;
    const bool hasDown = cy + 1 < srcH;
    const bool renorm = wrap && (!hasUp || !hasDown);
    // With a missing row the adjacent existing row stands in (R).
    const T *rr = hasUp ? ru : rd;
    if (renorm)
        reduceRowAs<T, Combine, Border, Max, true>(srcW, dstW, spp, wrap, ru, rc, rd, rr, out);
    else
        reduceRowAs<T, Combine, Border, Max, false>(srcW, dstW, spp, wrap, ru, rc, rd, rr, out);
}

// Output rows [y0, y1) of the reduce inside one buffer.
template <typename T, int (*Combine)(int, int, int), int (*Border)(int, int, int), int Max>
void reduceRows(int srcW, int srcH, int dstW, int spp, int wrap, int64_t srcOffset, int64_t dstOffset, T *buffer,
                int y0, int y1) {
    const T *src = buffer + srcOffset;
    T *dst = buffer + dstOffset;
    const int64_t row = static_cast<int64_t>(srcW) * spp;
    for (int y = y0; y < y1; ++y) {
        const int cy = 2 * y;
        const int uy = cy > 0 ? cy - 1 : 0;
        const int dy = cy + 1 < srcH ? cy + 1 : srcH - 1;
        reduceRow<T, Combine, Border, Max>(srcW, srcH, dstW, spp, wrap, y, src + uy * row, src + cy * row,
                                           src + dy * row, dst + static_cast<int64_t>(y) * dstW * spp);
    }
}

template <typename T, int (*Combine)(int, int, int), int (*Border)(int, int, int), int Max>
int reduceLevel(int srcW, int srcH, int dstW, int dstH, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                T *buffer) {
    reduceRows<T, Combine, Border, Max>(srcW, srcH, dstW, spp, wrap, srcOffset, dstOffset, buffer, 0, dstH);
    return srcH <= 3 ? 1 : srcH / 2;
}

enum class ExpandMode { Write, Subtract };

template <typename T, ExpandMode Mode>
inline void expandStore(T &dst, int v) {
    if (Mode == ExpandMode::Write)
        dst = static_cast<T>(v);
    else
        dst = static_cast<T>(static_cast<int>(dst) - v);
}

// Fine pixel j of row i from coarse columns q (its own) and q2 (the next).
template <typename T, ExpandMode Mode>
inline void expandPixel(const T *cp, const T *cb, bool oddRow, bool oddCol, int64_t a, int64_t b, int spp, T *f) {
    for (int c = 0; c < spp; ++c) {
        int p = cp[a + c];
        int v;
        if (!oddRow && !oddCol)
            v = p;
        else if (!oddRow)
            v = (p + cp[b + c]) >> 1;
        else if (!oddCol)
            v = (p + cb[a + c]) >> 1;
        else
            v = (p + cp[b + c] + cb[a + c] + cb[b + c]) >> 2;
        expandStore<T, Mode>(f[c], v);
    }
}

// Fine columns 2q and 2q + 1 for q in [0, pairs), where the next coarse
// column q + 1 lies inside the row (no border or wrap test), K samples.
template <typename T, ExpandMode Mode, bool OddRow, int K>
void expandPairs(const T *cp, const T *cb, int pairs, T *f) {
    for (int q = 0; q < pairs; ++q) {
        const int64_t a = static_cast<int64_t>(q) * K;
        const int64_t b = a + K;
        T *even = f + 2 * a;
        T *odd = even + K;
        for (int c = 0; c < K; ++c) {
            const int p = cp[a + c];
            if (OddRow) {
                expandStore<T, Mode>(even[c], (p + cb[a + c]) >> 1);
                expandStore<T, Mode>(odd[c], (p + cp[b + c] + cb[a + c] + cb[b + c]) >> 2);
            } else {
                expandStore<T, Mode>(even[c], p);
                expandStore<T, Mode>(odd[c], (p + cp[b + c]) >> 1);
            }
        }
    }
}

template <typename T, ExpandMode Mode, bool OddRow>
void expandPairsAny(const T *cp, const T *cb, int pairs, int spp, T *f) {
    if (spp == 1) {
        expandPairs<T, Mode, OddRow, 1>(cp, cb, pairs, f);
    } else if (spp == 3) {
        expandPairs<T, Mode, OddRow, 3>(cp, cb, pairs, f);
    } else {
        for (int q = 0; q < pairs; ++q) {
            const int64_t a = static_cast<int64_t>(q) * spp;
            expandPixel<T, Mode>(cp, cb, OddRow, false, a, a + spp, spp, f + 2 * a);
            expandPixel<T, Mode>(cp, cb, OddRow, true, a, a + spp, spp, f + 2 * a + spp);
        }
    }
}

// Fine row i (width pixels) of the 2:1 expansion of coarse, written to or
// subtracted from f.
template <typename T, ExpandMode Mode>
void expandRow(int width, int coarseW, int coarseH, int spp, int wrap, const T *coarse, int i, T *f) {
    const int64_t crow = static_cast<int64_t>(coarseW) * spp;
    const int r = i >> 1;
    const int r2 = r < coarseH - 1 ? r + 1 : r;
    const T *cp = coarse + r * crow;
    const T *cb = coarse + r2 * crow;
    const bool oddRow = (i & 1) != 0;
    // Fine columns below 2 * (coarseW - 1) have their next coarse column
    // inside the row; the rest take the border or wrap rule.
    int pairs = coarseW - 1;
    if (pairs > width / 2) pairs = width / 2;
    if (pairs < 0) pairs = 0;
    if (oddRow)
        expandPairsAny<T, Mode, true>(cp, cb, pairs, spp, f);
    else
        expandPairsAny<T, Mode, false>(cp, cb, pairs, spp, f);
    for (int j = 2 * pairs; j < width; ++j) {
        const int q = j >> 1;
        int q2 = q;
        if (q < coarseW - 1)
            q2 = q + 1;
        else if (wrap)
            q2 = 0;
        const int64_t a = static_cast<int64_t>(q) * spp;
        const int64_t b = static_cast<int64_t>(q2) * spp;
        expandPixel<T, Mode>(cp, cb, oddRow, (j & 1) != 0, a, b, spp, f + static_cast<int64_t>(j) * spp);
    }
}

template <typename T, ExpandMode Mode>
int expandLevel(int width, int height, int coarseW, int coarseH, int spp, int wrap, const T *coarse, T *fine) {
    if (spp != 1 && spp != 3) return -1;
    if (height <= 0) return 0;
    for (int i = 0; i < height; ++i)
        expandRow<T, Mode>(width, coarseW, coarseH, spp, wrap, coarse, i, fine + static_cast<int64_t>(i) * width * spp);
    return height;
}

}  // namespace

int bm_short_downsample(int srcW, int srcH, int dstW, int dstH, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                        int16_t *buffer) {
    return reduceLevel<int16_t, combineShort, borderShort, 32767>(srcW, srcH, dstW, dstH, spp, wrap, srcOffset,
                                                                  dstOffset, buffer);
}

int bm_uchar_downsample(int srcW, int srcH, int dstW, int dstH, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                        uint8_t *buffer) {
    return reduceLevel<uint8_t, combineUchar, borderUchar, 255>(srcW, srcH, dstW, dstH, spp, wrap, srcOffset, dstOffset,
                                                                buffer);
}

int bm_short_diff(int width, int height, int coarseW, int coarseH, int spp, int wrap, const int16_t *coarse,
                  int16_t *fine) {
    return expandLevel<int16_t, ExpandMode::Subtract>(width, height, coarseW, coarseH, spp, wrap, coarse, fine);
}

int bm_short_upsample(int width, int height, int coarseW, int coarseH, int spp, int wrap, const int16_t *coarse,
                      int16_t *out) {
    return expandLevel<int16_t, ExpandMode::Write>(width, height, coarseW, coarseH, spp, wrap, coarse, out);
}

int bm_uchar_diff(int width, int height, int coarseW, int coarseH, int spp, int wrap, const uint8_t *coarse,
                  uint8_t *fine) {
    return expandLevel<uint8_t, ExpandMode::Subtract>(width, height, coarseW, coarseH, spp, wrap, coarse, fine);
}

int bm_uchar_upsample(int width, int height, int coarseW, int coarseH, int spp, int wrap, const uint8_t *coarse,
                      uint8_t *out) {
    return expandLevel<uint8_t, ExpandMode::Write>(width, height, coarseW, coarseH, spp, wrap, coarse, out);
}

void bm_short_downsample_rows(int srcW, int srcH, int dstW, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                              int16_t *buffer, int y0, int y1) {
    reduceRows<int16_t, combineShort, borderShort, 32767>(srcW, srcH, dstW, spp, wrap, srcOffset, dstOffset, buffer,
                                                           y0, y1);
}

void bm_uchar_downsample_rows(int srcW, int srcH, int dstW, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                              uint8_t *buffer, int y0, int y1) {
    reduceRows<uint8_t, combineUchar, borderUchar, 255>(srcW, srcH, dstW, spp, wrap, srcOffset, dstOffset, buffer, y0,
                                                        y1);
}

void bm_short_downsample_row(int srcW, int srcH, int dstW, int spp, int wrap, int y, const int16_t *up,
                             const int16_t *centre, const int16_t *down, int16_t *out) {
    reduceRow<int16_t, combineShort, borderShort, 32767>(srcW, srcH, dstW, spp, wrap, y, up, centre, down, out);
}

void bm_short_upsample_row(int width, int coarseW, int coarseH, int spp, int wrap, const int16_t *coarse, int i,
                           int16_t *out) {
    expandRow<int16_t, ExpandMode::Write>(width, coarseW, coarseH, spp, wrap, coarse, i, out);
}
