// 2:1 REDUCE step: 3x3 low-pass and decimation of one pyramid level.
//
// Border weights are the decimal constants 0.333 and 0.1667 with 1/12 on the
// diagonals (they sum to 0.999767, not 1); integer levels shift each tap
// group on its own. Every position class has its own arithmetic, shared by
// the fast interior loop and the edge path so that the result never depends
// on the path taken or on the channel count.
#include "hdrmerge/pyramid_reduce.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "base/base.h"

namespace {

constexpr double kBorderCentre = 0.333;
constexpr double kBorderSide = 0.1667;
constexpr double kBorderDiag = 1.0 / 12.0;

// Interior: centre 1/4, the four sides 1/8, the four diagonals 1/16.
inline int interiorI(int c, int u, int d, int l, int r, int ul, int ur, int dl, int dr) {
    return ((u + d + l + r) >> 3) + ((ul + ur + dl + dr) >> 4) + (c >> 2);
}
inline float interiorF(float c, float u, float d, float l, float r, float ul, float ur, float dl, float dr) {
    const float sides = u + d + l + r;
    const float diags = ul + ur + dl + dr;
    return static_cast<float>(static_cast<double>(sides) * 0.125 + static_cast<double>(diags) * 0.0625 +
                              static_cast<double>(c) * 0.25);
}
// Border row or column: n1..n3 are the three existing side neighbours, d1 and
// d2 the two diagonals on the existing side.
inline int borderI(int c, int n1, int n2, int n3, int d1, int d2) {
    return static_cast<int>(static_cast<double>(d1 + d2) * kBorderDiag + static_cast<double>(c) * kBorderCentre +
                            static_cast<double>(n1 + n2 + n3) * kBorderSide);
}
inline float borderF(float c, float n1, float n2, float n3, float d1, float d2) {
    const float diags = d1 + d2;
    const float sides = n1 + n2 + n3;
    return static_cast<float>(static_cast<double>(diags) * kBorderDiag + static_cast<double>(c) * kBorderCentre +
                              static_cast<double>(sides) * kBorderSide);
}
// Corner: centre 1/2, the one horizontal and one vertical neighbour 1/4.
inline int cornerI(int c, int h, int v) {
    return ((h + v) >> 2) + (c >> 1);
}
inline float cornerF(float c, float h, float v) {
    const float hv = h + v;
    return static_cast<float>(static_cast<double>(hv) * 0.25 + static_cast<double>(c) * 0.5);
}

template <typename T>
struct Arith {
    static T interior(T c, T u, T d, T l, T r, T ul, T ur, T dl, T dr) {
        return static_cast<T>(interiorI(c, u, d, l, r, ul, ur, dl, dr));
    }
    static T border(T c, T n1, T n2, T n3, T d1, T d2) { return static_cast<T>(borderI(c, n1, n2, n3, d1, d2)); }
    static T corner(T c, T h, T v) { return static_cast<T>(cornerI(c, h, v)); }
};
template <>
struct Arith<float> {
    static float interior(float c, float u, float d, float l, float r, float ul, float ur, float dl, float dr) {
        return interiorF(c, u, d, l, r, ul, ur, dl, dr);
    }
    static float border(float c, float n1, float n2, float n3, float d1, float d2) {
        return borderF(c, n1, n2, n3, d1, d2);
    }
    static float corner(float c, float h, float v) { return cornerF(c, h, v); }
};

// One destination pixel by its position class. up / dn are null when that
// row does not exist; lc / rc are -1 when that column does not exist (column
// indices are already wrapped when the rows wrap).
template <typename T>
inline void pixelAny(const T *up, const T *c, const T *dn, int64_t lc, int64_t cc, int64_t rc, int K, T *out) {
    const bool hasV = up && dn;
    const bool hasH = lc >= 0 && rc >= 0;
    const int64_t l = lc * K, m = cc * K, r = rc * K;
    for (int k = 0; k < K; ++k) {
        if (hasV && hasH) {
            out[k] = Arith<T>::interior(c[m + k], up[m + k], dn[m + k], c[l + k], c[r + k], up[l + k], up[r + k],
                                        dn[l + k], dn[r + k]);
        } else if (hasH) {
            const T *v = up ? up : dn;
            out[k] = Arith<T>::border(c[m + k], c[l + k], c[r + k], v[m + k], v[l + k], v[r + k]);
        } else if (hasV) {
            const int64_t h = lc >= 0 ? l : r;
            out[k] = Arith<T>::border(c[m + k], up[m + k], dn[m + k], c[h + k], up[h + k], dn[h + k]);
        } else {
            const T *v = up ? up : dn;
            const int64_t h = lc >= 0 ? l : r;
            out[k] = Arith<T>::corner(c[m + k], c[h + k], v[m + k]);
        }
    }
}

// Interior columns [1, innerEnd) of one destination row with both vertical
// neighbours, for a channel count known at compile time (strides the
// compiler can plan for).
template <typename T, int K>
void interiorRun(const T *up, const T *c, const T *dn, T *o, int innerEnd) {
    for (int X = 1; X < innerEnd; ++X) {
        const int64_t m = 2 * static_cast<int64_t>(X) * K, l = m - K, r = m + K;
        T *po = o + static_cast<int64_t>(X) * K;
        for (int k = 0; k < K; ++k)
            po[k] = Arith<T>::interior(c[m + k], up[m + k], dn[m + k], c[l + k], c[r + k], up[l + k], up[r + k],
                                       dn[l + k], dn[r + k]);
    }
}

template <typename T>
void reduceBand(int W, int H, int newW, int K, bool wrap, const T *src, T *dst, int rowBegin, int rowEnd) {
    const int64_t rowLen = static_cast<int64_t>(W) * K;
    // Columns X in [1, W / 2) have both horizontal neighbours inside the row.
    const int innerEnd = std::max(1, W / 2);
    for (int Y = rowBegin; Y < rowEnd; ++Y) {
        const T *c = src + static_cast<int64_t>(2 * Y) * rowLen;
        const T *up = Y > 0 ? c - rowLen : nullptr;
        const T *dn = 2 * Y + 1 < H ? c + rowLen : nullptr;
        // A level of one row has no vertical neighbour at all: the centre row
        // stands in for the missing one (callers pass at least two rows).
        if (!up && !dn) up = c;
        T *o = dst + static_cast<int64_t>(Y) * newW * K;

        auto edge = [&](int X) {
            const int64_t cc = 2 * static_cast<int64_t>(X);
            int64_t lc = X > 0 ? cc - 1 : (wrap ? W - 1 : -1);
            int64_t rc = cc + 1 < W ? cc + 1 : (wrap ? 0 : -1);
            if (lc < 0 && rc < 0) lc = cc;  // one-column level
            pixelAny(up, c, dn, lc, cc, rc, K, o + static_cast<int64_t>(X) * K);
        };

        edge(0);
        if (up && dn && K == 1) {
            interiorRun<T, 1>(up, c, dn, o, innerEnd);
        } else if (up && dn && K == 3) {
            interiorRun<T, 3>(up, c, dn, o, innerEnd);
        } else if (up && dn) {
            for (int X = 1; X < innerEnd; ++X) {
                const int64_t m = 2 * static_cast<int64_t>(X) * K, l = m - K, r = m + K;
                T *po = o + static_cast<int64_t>(X) * K;
                for (int k = 0; k < K; ++k)
                    po[k] = Arith<T>::interior(c[m + k], up[m + k], dn[m + k], c[l + k], c[r + k], up[l + k], up[r + k],
                                               dn[l + k], dn[r + k]);
            }
        } else {
            const T *v = up ? up : dn;
            for (int X = 1; X < innerEnd; ++X) {
                const int64_t m = 2 * static_cast<int64_t>(X) * K, l = m - K, r = m + K;
                T *po = o + static_cast<int64_t>(X) * K;
                for (int k = 0; k < K; ++k)
                    po[k] = Arith<T>::border(c[m + k], c[l + k], c[r + k], v[m + k], v[l + k], v[r + k]);
            }
        }
        for (int X = innerEnd; X < newW; ++X) edge(X);
    }
}

template <typename T>
void reduceTyped(int W, int H, int newW, int K, int wrap, int64_t srcOffset, int64_t dstOffset, void *buffer,
                 int rowBegin, int rowEnd) {
    T *base = static_cast<T *>(buffer);
    reduceBand<T>(W, H, newW, K, wrap != 0, base + srcOffset, base + dstOffset, rowBegin, rowEnd);
}

bool validType(int type) {
    return type == REDUCE_TYPE_U8 || type == REDUCE_TYPE_U16 || type == REDUCE_TYPE_FLOAT;
}

int reduceCall(int W, int H, int newW, int newH, int channels, int type, int wrap, int srcOffset, int dstOffset,
               void *buffer) {
    if (!validType(type)) return 0;
    if (W >= 1 && H >= 1 && newW >= 1 && newH >= 1 && channels >= 1 && buffer)
        reduce_detail::reduceRows(W, H, newW, channels, type, wrap, srcOffset, dstOffset, buffer, 0, newH);
    return newH - (H % 2);
}

}  // namespace

namespace reduce_detail {

void reduceRows(int W, int H, int newW, int channels, int type, int wrap, int64_t srcOffset, int64_t dstOffset,
                void *buffer, int rowBegin, int rowEnd) {
    switch (type) {
        case REDUCE_TYPE_U8:
            reduceTyped<unsigned char>(W, H, newW, channels, wrap, srcOffset, dstOffset, buffer, rowBegin, rowEnd);
            break;
        case REDUCE_TYPE_U16:
            reduceTyped<uint16_t>(W, H, newW, channels, wrap, srcOffset, dstOffset, buffer, rowBegin, rowEnd);
            break;
        case REDUCE_TYPE_FLOAT:
            reduceTyped<float>(W, H, newW, channels, wrap, srcOffset, dstOffset, buffer, rowBegin, rowEnd);
            break;
        default:
            break;
    }
}

void reduceLevel(int threads, int W, int H, int channels, int type, int wrap, int64_t srcOffset, int64_t dstOffset,
                 void *buffer) {
    const int newW = (W + 1) / 2, newH = (H + 1) / 2;
    if (!validType(type) || W < 1 || H < 1 || channels < 1) return;
    // Small levels are not worth a thread.
    const int t = row_bands::workersFor(threads, static_cast<int64_t>(newW) * newH * channels);
    row_bands::run(t, 0, newH, [&](int b, int e) {
        reduceRows(W, H, newW, channels, type, wrap, srcOffset, dstOffset, buffer, b, e);
    });
}

}  // namespace reduce_detail

int deghost21a(int W, int H, int newW, int newH, int channels, int type, int wrap, int srcOffset, int dstOffset,
               void *reserved, void *buffer) {
    return reduceCall(W, H, newW, newH, channels, type, wrap, srcOffset, dstOffset, buffer);
}

int fusion21a(int W, int H, int newW, int newH, int channels, int type, int wrap, int srcOffset, int dstOffset,
              void *reserved, void *buffer) {
    return reduceCall(W, H, newW, newH, channels, type, wrap, srcOffset, dstOffset, buffer);
}

int deghost21(int levels, int W, int H, int type, int wrap, void *buffer) {
    if (levels <= 0) return 0;
    int64_t offset = 0;
    int w = W, h = H;
    for (int k = 0; k < levels; ++k) {
        const int nw = (w + 1) / 2, nh = (h + 1) / 2;
        const int64_t next = offset + static_cast<int64_t>(w) * h;
        if (next + static_cast<int64_t>(nw) * nh <= INT_MAX)
            fusion21a(w, h, nw, nh, 1, type, wrap, static_cast<int>(offset), static_cast<int>(next), nullptr, buffer);
        else  // offsets beyond the int interface: the same kernel with 64-bit offsets
            reduce_detail::reduceRows(w, h, nw, 1, type, wrap, offset, next, buffer, 0, nh);
        offset = next;
        w = nw;
        h = nh;
    }
    return levels;
}

int64_t pyram_len(int width, int height) {
    if (width < 1 || height < 1) return 0;
    const int smaller = width < height ? width : height;
    const int levels = static_cast<int>(
            static_cast<float>(std::log(static_cast<double>(static_cast<float>(smaller))) * 1.4426950408889634));
    int64_t w = width, h = height;
    int64_t total = w * h;
    for (int l = 1; l < levels; ++l) {
        w = w / 2 + w % 2;
        h = h / 2 + h % 2;
        total += w * h;
    }
    return total;
}
