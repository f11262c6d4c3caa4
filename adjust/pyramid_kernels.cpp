// Pyramid reduce and expand kernels. Integer arithmetic throughout, except
// the renormalised border rows of the wrapped reduce, whose decimal weights
// (which do not quite sum to 1) are kept so that results stay stable.
#include "adjust/pyramid_kernels.h"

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
    for (int x = 0; x < dstW; ++x) {
        const int cx = 2 * x;
        int lx, rx;
        if (wrap) {
            lx = cx > 0 ? cx - 1 : srcW - 1;
            rx = cx + 1 < srcW ? cx + 1 : 0;
        } else {
            lx = cx > 0 ? cx - 1 : 0;
            rx = cx + 1 < srcW ? cx + 1 : srcW - 1;
        }
        const int64_t pc = static_cast<int64_t>(cx) * spp;
        const int64_t pl = static_cast<int64_t>(lx) * spp;
        const int64_t pr = static_cast<int64_t>(rx) * spp;
        for (int c = 0; c < spp; ++c) {
            int m = rc[pc + c];
            int v;
            if (renorm) {
                int e3 = rc[pl + c] + rc[pr + c] + rr[pc + c];
                int d2 = rr[pl + c] + rr[pr + c];
                v = Border(m, e3, d2);
            } else {
                int e = ru[pc + c] + rd[pc + c] + rc[pl + c] + rc[pr + c];
                int d = ru[pl + c] + ru[pr + c] + rd[pl + c] + rd[pr + c];
                v = Combine(m, e, d);
            }
            if (v > Max) v = Max;
            out[static_cast<int64_t>(x) * spp + c] = static_cast<T>(v);
        }
    }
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
    for (int j = 0; j < width; ++j) {
        const int q = j >> 1;
        int q2 = q;
        if (q < coarseW - 1)
            q2 = q + 1;
        else if (wrap)
            q2 = 0;
        const bool oddCol = (j & 1) != 0;
        const int64_t a = static_cast<int64_t>(q) * spp;
        const int64_t b = static_cast<int64_t>(q2) * spp;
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
            T &dst = f[static_cast<int64_t>(j) * spp + c];
            if (Mode == ExpandMode::Write)
                dst = static_cast<T>(v);
            else
                dst = static_cast<T>(static_cast<int>(dst) - v);
        }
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
