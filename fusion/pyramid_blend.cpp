// Multiresolution blend of the pyramid fusion: Gaussian weight pyramids,
// weighted Laplacian levels added into one accumulated pyramid, and the
// collapse of that pyramid (with the optional detail boost) into the result.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "fusion/pyramid_fusion.h"
#include "hdrmerge/hdrmerge.h"

namespace {

// One REDUCE step through the shared kernel; offsets past the int interface
// go through the same kernel with 64-bit offsets.
void reduceStep(int w, int h, int n, int type, int wrap, int64_t src, int64_t dst, void *buffer,
                const fusion_detail::LevelRunner &runner) {
    const int nw = (w + 1) / 2, nh = (h + 1) / 2;
    if (runner.workers > 1) {
        // Every destination row depends on source rows only: any division
        // into bands gives the bytes of one whole call.
        runner.run(static_cast<int64_t>(nw) * nh * n, nh,
                   [&](int b, int e) { reduce_detail::reduceRows(w, h, nw, n, type, wrap, src, dst, buffer, b, e); });
    } else if (dst + static_cast<int64_t>(nw) * nh * n <= INT_MAX) {
        fusion21a(w, h, nw, nh, n, type, wrap, static_cast<int>(src), static_cast<int>(dst), nullptr, buffer);
    } else {
        reduce_detail::reduceRows(w, h, nw, n, type, wrap, src, dst, buffer, 0, nh);
    }
}

// |z| -> exp(-5 (|z| * 10/32767)^2) of the collapse's detail boost, for
// every |z| a 16-bit accumulated sample can give. Each entry is computed by
// the very expression the per-sample path uses, so the values are the same.
constexpr int kBoostEntries = 32769;
float boostFactor(int absZ) {
    const float t = static_cast<float>(absZ) * 0.00030518509f;
    return std::exp(-5.0f * (t * t));
}

inline float weightFactor(const void *weights, int bitsW, int64_t i) {
    switch (bitsW) {
        case 8:
            return static_cast<float>(static_cast<const uint8_t *>(weights)[i]) / 256.0f;
        case 16:
            return static_cast<float>(static_cast<const uint16_t *>(weights)[i]) / 65536.0f;
        default:
            return static_cast<const float *>(weights)[i];
    }
}

// Level sizes 0..levels + 1 of a w x h pyramid.
void levelSizes(int w, int h, int levels, std::vector<int> &ws, std::vector<int> &hs) {
    ws[0] = w;
    hs[0] = h;
    for (int k = 1; k <= levels + 1; ++k) {
        ws[static_cast<size_t>(k)] = ws[static_cast<size_t>(k - 1)] / 2 + ws[static_cast<size_t>(k - 1)] % 2;
        hs[static_cast<size_t>(k)] = hs[static_cast<size_t>(k - 1)] / 2 + hs[static_cast<size_t>(k - 1)] % 2;
    }
}

// Reads count weights of bits/8 bytes at element offset `at` of the weight
// file into dst. 0, or -3.
int readWeights(FILE *fp, int bitsW, int64_t at, int64_t count, void *dst, const char *what) {
    const size_t B = static_cast<size_t>(bitsW / 8);
    if (fseeko(fp, static_cast<off_t>(at * static_cast<int64_t>(B)), SEEK_SET) != 0) return -3;
    const size_t got = std::fread(dst, static_cast<size_t>(count), B, fp);
    if (got != B) {
        std::fprintf(stderr, "could not read fpPyramPoids %s - returned %d instead of %d\n", what,
                     static_cast<int>(got), static_cast<int>(B));
        return -3;
    }
    return 0;
}

}  // namespace

namespace fusion_detail {

void LevelRunner::run(int64_t samples, int rows, const std::function<void(int, int)> &fn) const {
    runOn(levelWorkers(workers, samples), rows, fn);
}

void LevelRunner::runOn(int use, int rows, const std::function<void(int, int)> &fn) const {
    if (rows <= 0) return;
    if (use <= 1) {
        fn(0, rows);
    } else if (team) {
        // About four pieces per member: a member held up by the rest of
        // the machine leaves its next pieces to the others.
        team->run(use, 0, rows, std::max(1, rows / (4 * use)), fn);
    } else {
        row_bands::run(use, 0, rows, fn);
    }
}

int expandAt(const uint16_t *coarse, int cw, int ch, int n, int wrap, int x, int y, int c) {
    const int mx = x >> 1, my = y >> 1;
    const int up = my > 0 ? my - 1 : my;
    const int down = my < ch - 1 ? my + 1 : my;
    const int left = mx > 0 ? mx - 1 : (wrap ? cw - 1 : mx);
    const int right = mx < cw - 1 ? mx + 1 : (wrap ? 0 : mx);
    auto at = [&](int xx, int yy) -> int { return coarse[(static_cast<int64_t>(yy) * cw + xx) * n + c]; };
    const int M = at(mx, my);
    const bool oddX = x & 1, oddY = y & 1;
    if (!oddY && !oddX) {
        const int sides = at(mx, up) + at(mx, down) + at(left, my) + at(right, my);
        const int diags = at(left, up) + at(right, up) + at(left, down) + at(right, down);
        return static_cast<int>(0.5626 * M + 0.09375 * sides + 0.0156 * diags);
    }
    if (!oddY) {
        const int a = M + at(right, my);
        const int b = at(mx, up) + at(right, up) + at(mx, down) + at(right, down);
        return static_cast<int>(0.375 * a + 0.0625 * b);
    }
    if (!oddX) {
        const int a = M + at(mx, down);
        const int b = at(left, my) + at(left, down) + at(right, my) + at(right, down);
        return static_cast<int>(0.375 * a + 0.0625 * b);
    }
    return (M + at(right, my) + at(mx, down) + at(right, down)) >> 2;
}

namespace {

// expandRow's value at fine column x from the three coarse rows, by the
// rule for every position (edges clamped or wrapped).
inline void expandPixel(const uint16_t *rU, const uint16_t *rM, const uint16_t *rD, int cw, int n, int wrap, bool oddY,
                        int x, int *o) {
    const int mx = x >> 1;
    const int64_t l = static_cast<int64_t>(mx > 0 ? mx - 1 : (wrap ? cw - 1 : mx)) * n;
    const int64_t r = static_cast<int64_t>(mx < cw - 1 ? mx + 1 : (wrap ? 0 : mx)) * n;
    const int64_t m = static_cast<int64_t>(mx) * n;
    const bool oddX = x & 1;
    for (int c = 0; c < n; ++c) {
        const int M = rM[m + c];
        if (!oddY && !oddX) {
            const int sides = rU[m + c] + rD[m + c] + rM[l + c] + rM[r + c];
            const int diags = rU[l + c] + rU[r + c] + rD[l + c] + rD[r + c];
            o[c] = static_cast<int>(0.5626 * M + 0.09375 * sides + 0.0156 * diags);
        } else if (!oddY) {
            const int a = M + rM[r + c];
            const int b = rU[m + c] + rU[r + c] + rD[m + c] + rD[r + c];
            o[c] = static_cast<int>(0.375 * a + 0.0625 * b);
        } else if (!oddX) {
            const int a = M + rD[m + c];
            const int b = rM[l + c] + rD[l + c] + rM[r + c] + rD[r + c];
            o[c] = static_cast<int>(0.375 * a + 0.0625 * b);
        } else {
            o[c] = (M + rM[r + c] + rD[m + c] + rD[r + c]) >> 2;
        }
    }
}

// expandRow's inner coarse columns [innerFirst, innerEnd) into row through
// the scratch E and O, with the channel count fixed at compile time (N > 0)
// or taken from n (N == 0).
template <int N>
void expandInner(const uint16_t *rU, const uint16_t *rM, const uint16_t *rD, int n, bool oddY, int innerFirst,
                 int innerEnd, int *E, int *O, int *row) {
    const int64_t s = N > 0 ? N : n;
    const int64_t j0 = innerFirst * s, j1 = innerEnd * s;
    if (!oddY) {
        for (int64_t j = j0; j < j1; ++j) {
            const int M = rM[j];
            const int sides = rU[j] + rD[j] + rM[j - s] + rM[j + s];
            const int diags = rU[j - s] + rU[j + s] + rD[j - s] + rD[j + s];
            E[j] = static_cast<int>(0.5626 * M + 0.09375 * sides + 0.0156 * diags);
            const int a = M + rM[j + s];
            const int b = rU[j] + rU[j + s] + rD[j] + rD[j + s];
            O[j] = static_cast<int>(0.375 * a + 0.0625 * b);
        }
    } else {
        for (int64_t j = j0; j < j1; ++j) {
            const int M = rM[j];
            const int a = M + rD[j];
            const int b = rM[j - s] + rD[j - s] + rM[j + s] + rD[j + s];
            E[j] = static_cast<int>(0.375 * a + 0.0625 * b);
            O[j] = (M + rM[j + s] + rD[j] + rD[j + s]) >> 2;
        }
    }
    for (int mx = innerFirst; mx < innerEnd; ++mx) {
        int *o = row + 2 * mx * s;
        const int64_t j = mx * s;
        for (int c = 0; c < s; ++c) {
            o[c] = E[j + c];
            o[s + c] = O[j + c];
        }
    }
}

}  // namespace

void expandRow(const uint16_t *coarse, int cw, int ch, int n, int wrap, int y, int fw, int *row) {
    const int my = y >> 1;
    const int up = my > 0 ? my - 1 : my;
    const int down = my < ch - 1 ? my + 1 : my;
    const int64_t stride = static_cast<int64_t>(cw) * n;
    const uint16_t *rU = coarse + up * stride, *rM = coarse + my * stride, *rD = coarse + down * stride;
    const bool oddY = y & 1;
    // Coarse columns 1 .. cw - 2 have both neighbours in the row: there the
    // values of the even and of the odd fine columns are computed for every
    // sample index j (the neighbours of j lie n samples away), the same
    // arithmetic on contiguous samples, and then interleaved.
    const int innerFirst = 1, innerEnd = cw - 1;  // coarse columns [innerFirst, innerEnd)
    if (innerEnd - innerFirst < 4 || 2 * innerEnd > fw) {
        for (int x = 0; x < fw; ++x) expandPixel(rU, rM, rD, cw, n, wrap, oddY, x, row + static_cast<int64_t>(x) * n);
        return;
    }
    for (int x = 0; x < 2 * innerFirst; ++x)
        expandPixel(rU, rM, rD, cw, n, wrap, oddY, x, row + static_cast<int64_t>(x) * n);
    thread_local std::vector<int> evenX, oddX;
    const int64_t j1 = static_cast<int64_t>(innerEnd) * n;
    if (evenX.size() < static_cast<size_t>(j1)) {
        evenX.resize(static_cast<size_t>(j1));
        oddX.resize(static_cast<size_t>(j1));
    }
    if (n == 3)
        expandInner<3>(rU, rM, rD, n, oddY, innerFirst, innerEnd, evenX.data(), oddX.data(), row);
    else
        expandInner<0>(rU, rM, rD, n, oddY, innerFirst, innerEnd, evenX.data(), oddX.data(), row);
    for (int x = 2 * innerEnd; x < fw; ++x)
        expandPixel(rU, rM, rD, cw, n, wrap, oddY, x, row + static_cast<int64_t>(x) * n);
}

float levelStrength(float s, int k, int levels) {
    if (s <= 5.0f) return s;
    const int half = levels / 2;
    // A one-level pyramid has no position to grade by: keep the strength.
    if (half == 0) return s;
    const float ks = static_cast<float>(0.08 * s - 0.4);
    const float inv = 1.0f / static_cast<float>(half);
    const float B = static_cast<float>(k) * inv;
    if (k > half) return s / static_cast<float>(1.0 + (B - 1.0) * ks);
    return s * static_cast<float>(1.0 + ks * (1.0 - B));
}

}  // namespace fusion_detail

int fusion21(int levels, int w, int h, int type, int wrap, void *buffer) {
    return fusion_detail::fusion21(levels, w, h, type, wrap, buffer, 1);
}

int fusion_detail::fusion21(int levels, int w, int h, int type, int wrap, void *buffer, int workers) {
    return fusion21(levels, w, h, type, wrap, buffer, LevelRunner{workers, nullptr});
}

int fusion_detail::fusion21(int levels, int w, int h, int type, int wrap, void *buffer, const LevelRunner &runner) {
    if (levels <= 0) return 0;
    int64_t off = 0;
    for (int k = 0; k < levels; ++k) {
        const int64_t next = off + static_cast<int64_t>(w) * h;
        reduceStep(w, h, 1, type, wrap, off, next, buffer, runner);
        off = next;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return levels;
}

namespace {

// Rows [y0, y1) of the band-pass blend of level k from in-memory weights;
// expanded holds wk * n ints. Each row reads the image pyramid and writes
// its own row of the accumulated level only.
void blendRows(int wk, int wk1, int hk1, int n, int bitsW, int wrap, int64_t weightOffset, int64_t fineOffset,
               const uint16_t *coarse, const void *weights, const uint16_t *imagePyramid, uint16_t *accumulated, int y0,
               int y1, int *expanded) {
    // Each sample's factor is its pixel's weight: spread over the row's
    // samples first, so that the blend is one pass over contiguous samples.
    thread_local std::vector<float> factors;
    const int64_t samples = static_cast<int64_t>(wk) * n;
    if (factors.size() < static_cast<size_t>(samples)) factors.resize(static_cast<size_t>(samples));
    float *g = factors.data();
    for (int y = y0; y < y1; ++y) {
        const int64_t rowAt = weightOffset + static_cast<int64_t>(y) * wk;
        fusion_detail::expandRow(coarse, wk1, hk1, n, wrap, y, wk, expanded);
        for (int x = 0; x < wk; ++x) {
            const float f = weightFactor(weights, bitsW, rowAt + x);
            for (int c = 0; c < n; ++c) g[static_cast<int64_t>(x) * n + c] = f;
        }
        const uint16_t *img = imagePyramid + fineOffset + static_cast<int64_t>(y) * samples;
        uint16_t *acc = accumulated + fineOffset + static_cast<int64_t>(y) * samples;
        for (int64_t j = 0; j < samples; ++j) {
            const int bp = static_cast<int>(img[j]) - expanded[j];
            int v = static_cast<int>(acc[j]) + static_cast<int>(static_cast<float>(bp) * g[j]);
            v = std::min(std::max(v, 0), 65535);
            acc[j] = static_cast<uint16_t>(v);
        }
    }
}

int blendLevel(int wk, int hk, int wk1, int hk1, int n, int bitsW, int wrap, int readRows, FILE *fpWeights,
               void *rowBuffer, int64_t weightOffset, int64_t fineOffset, int64_t coarseOffset, const void *weights,
               const uint16_t *imagePyramid, uint16_t *accumulated, const fusion_detail::LevelRunner &runner) {
    if (hk <= 0) return 0;
    const uint16_t *coarse = imagePyramid + coarseOffset;
    if (!readRows) {
        std::atomic<bool> refused(false);
        runner.run(static_cast<int64_t>(wk) * hk * n, hk, [&](int y0, int y1) {
            std::vector<int> expanded;
            try {
                expanded.assign(static_cast<size_t>(wk) * static_cast<size_t>(n), 0);
            } catch (const std::bad_alloc &) {
                refused = true;
                return;
            }
            blendRows(wk, wk1, hk1, n, bitsW, wrap, weightOffset, fineOffset, coarse, weights, imagePyramid,
                      accumulated, y0, y1, expanded.data());
        });
        return refused ? -4 : hk;
    }
    std::vector<int> expanded;
    try {
        expanded.assign(static_cast<size_t>(wk) * static_cast<size_t>(n), 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    // Weights read row by row from the file: one thread.
    const size_t B = static_cast<size_t>(bitsW / 8);
    for (int y = 0; y < hk; ++y) {
        const int64_t at = (weightOffset + static_cast<int64_t>(y) * wk) * static_cast<int64_t>(B);
        if (fseeko(fpWeights, static_cast<off_t>(at), SEEK_SET) != 0) return -3;
        const size_t got = std::fread(rowBuffer, static_cast<size_t>(wk), B, fpWeights);
        if (got != B) {
            std::fprintf(stderr, "could not read fpPyramPoids - returned %d instead of %d\n", static_cast<int>(got),
                         static_cast<int>(B));
            return -3;
        }
        blendRows(wk, wk1, hk1, n, bitsW, wrap, -static_cast<int64_t>(y) * wk, fineOffset, coarse, rowBuffer,
                  imagePyramid, accumulated, y, y + 1, expanded.data());
    }
    return hk;
}

}  // namespace

int fusion22et23(int wk, int hk, int wk1, int hk1, int n, int bitsW, int wrap, int readRows, FILE *fpWeights,
                 void *rowBuffer, int64_t weightOffset, int64_t fineOffset, int64_t coarseOffset, const void *weights,
                 const uint16_t *imagePyramid, uint16_t *accumulated) {
    return blendLevel(wk, hk, wk1, hk1, n, bitsW, wrap, readRows, fpWeights, rowBuffer, weightOffset, fineOffset,
                      coarseOffset, weights, imagePyramid, accumulated, fusion_detail::LevelRunner{});
}

int fusion22(int levels, int w, int h, int n, int type, int bitsW, int wrap, const void *weightPyramid, FILE *fpWeights,
             void *rowBuffer, uint16_t *imagePyramid, uint16_t *accumulated) {
    return fusion_detail::fusion22(levels, w, h, n, type, bitsW, wrap, weightPyramid, fpWeights, rowBuffer,
                                   imagePyramid, accumulated, 1);
}

int fusion_detail::fusion22(int levels, int w, int h, int n, int type, int bitsW, int wrap, const void *weightPyramid,
                            FILE *fpWeights, void *rowBuffer, uint16_t *imagePyramid, uint16_t *accumulated,
                            int workers) {
    return fusion22(levels, w, h, n, type, bitsW, wrap, weightPyramid, fpWeights, rowBuffer, imagePyramid, accumulated,
                    LevelRunner{workers, nullptr});
}

int fusion_detail::fusion22(int levels, int w, int h, int n, int type, int bitsW, int wrap, const void *weightPyramid,
                            FILE *fpWeights, void *rowBuffer, uint16_t *imagePyramid, uint16_t *accumulated,
                            const LevelRunner &runner) {
    if (!weightPyramid && !fpWeights) return -1;
    // The band-pass blend works on 16-bit levels only; other types add
    // nothing rather than misreading their samples.
    if (type != 16) return 0;
    int wk = w, hk = h;
    int64_t wOff = 0;  // weight offset of level k
    for (int k = 0; k < levels; ++k) {
        const int wk1 = (wk + 1) / 2, hk1 = (hk + 1) / 2;
        const int64_t fine = wOff * n;
        const int64_t coarse = (wOff + static_cast<int64_t>(wk) * hk) * n;
        reduceStep(wk, hk, n, type, wrap, fine, coarse, imagePyramid, runner);
        int r;
        if (weightPyramid) {
            r = blendLevel(wk, hk, wk1, hk1, n, bitsW, wrap, 0, nullptr, nullptr, wOff, fine, coarse, weightPyramid,
                           imagePyramid, accumulated, runner);
        } else if (k == 0) {
            r = fusion22et23(wk, hk, wk1, hk1, n, bitsW, wrap, 1, fpWeights, rowBuffer, 0, fine, coarse, nullptr,
                             imagePyramid, accumulated);
        } else {
            // Level 0 of the image pyramid is dead once level 0 is blended:
            // it holds this level's weights.
            r = readWeights(fpWeights, bitsW, wOff, static_cast<int64_t>(wk) * hk, imagePyramid, "fusion22");
            // The weights now lie at the start of the image pyramid, which
            // the blend reads too: one thread keeps the serial order.
            if (r >= 0)
                r = blendLevel(wk, hk, wk1, hk1, n, bitsW, wrap, 0, nullptr, nullptr, 0, fine, coarse, imagePyramid,
                               imagePyramid, accumulated, LevelRunner{});
        }
        if (r < 0) return r;
        wOff += static_cast<int64_t>(wk) * hk;
        wk = wk1;
        hk = hk1;
    }
    // Residual level.
    const void *g = weightPyramid;
    int64_t gOff = wOff;
    if (!weightPyramid) {
        const int r = readWeights(fpWeights, bitsW, wOff, static_cast<int64_t>(wk) * hk, imagePyramid, "low pass");
        if (r < 0) return r;
        g = imagePyramid;
        gOff = 0;
    }
    const int64_t pix = static_cast<int64_t>(wk) * hk;
    const int64_t base = wOff * n;
    for (int64_t p = 0; p < pix; ++p) {
        const float f = weightFactor(g, bitsW, gOff + p);
        for (int c = 0; c < n; ++c) {
            if (c > 0 && n != 3) break;
            const int64_t i = base + p * n + c;
            int v = static_cast<int>(static_cast<float>(imagePyramid[i]) * f);
            v = std::min(std::max(v, 0), 65535);
            accumulated[i] = static_cast<uint16_t>(accumulated[i] + v);
        }
    }
    return static_cast<int>(pix * n);
}

float fixMoire(int mode, int k, int levels, float f) {
    const int D = levels;
    const bool low = k < D / 2;
    switch (mode) {
        case 1:
            return low ? f : 0.0f;
        case 2:
            return low ? f : 0.2f;
        case 3:
            return low ? static_cast<float>(1.4 * f) : 0.0f;
        case 4:
            return low ? static_cast<float>(1.4 * f) : 0.2f;
        case 5:
            if (low) return k <= D / 4 ? f : 1.25f * f;
            return k < 7 * D / 8 ? 0.0f : 1.5f * f;
        case 6:
            if (low) return k <= D / 4 ? f : 1.25f * f;
            return k < 7 * D / 8 ? (static_cast<double>(f) < 0.15 ? f : 0.15f) : 1.5f * f;
        case 7:
            if (low) return k <= D / 4 ? f : 1.25f * f;
            return k < 13 * D / 16 ? (static_cast<double>(f) < 0.15 ? f : 0.15f) : 1.5f * f;
        default:
            return f;
    }
}

namespace {

// Rows [y0, y1) of the collapse of level k. Every row reads the finished
// level k + 1 and rewrites only its own samples of level k (and, at level
// 0, its own output row). boost: the table of boostFactor, or null.
void collapseRows(int k, int levels, float Y, int mode, int wk, int wk1, int hk1, int n, int outBits, int rowStrideOut,
                  int rgb2bgr, int wrap, int64_t offsetK, const uint16_t *coarse, uint16_t *accumulated, void *out,
                  const float *boost, int y0, int y1, int *expanded) {
    const int mid = (n - 1) / 2, last = n - 1;
    const int firstTo = rgb2bgr ? last : 0, lastTo = rgb2bgr ? 0 : last;
    const int64_t samples = static_cast<int64_t>(wk) * n;
    const bool writes = k == 0 && (outBits == 8 || outBits == 16);
    for (int y = y0; y < y1; ++y) {
        fusion_detail::expandRow(coarse, wk1, hk1, n, wrap, y, wk, expanded);
        // Every sample on its own: the row's samples first, then, at level
        // 0, its output pixels from them.
        uint16_t *acc = accumulated + offsetK + static_cast<int64_t>(y) * samples;
        if (Y > 0.0f) {
            for (int64_t j = 0; j < samples; ++j) {
                int z = static_cast<int>(acc[j]) - 32767;
                float f = boost ? boost[std::abs(z)] : boostFactor(std::abs(z));
                if (mode > 0) f = fixMoire(mode, k, levels, f);
                z = static_cast<int>(static_cast<float>(z) + f * (Y * static_cast<float>(z)));
                acc[j] = static_cast<uint16_t>(std::min(std::max(expanded[j] + z, 0), 32767));
            }
        } else {
            for (int64_t j = 0; j < samples; ++j) {
                const int z = static_cast<int>(acc[j]) - 32767;
                acc[j] = static_cast<uint16_t>(std::min(std::max(expanded[j] + z, 0), 32767));
            }
        }
        if (!writes) continue;
        const int src[3] = {0, mid, last};
        const int dst[3] = {firstTo, mid, lastTo};
        for (int x = 0; x < wk; ++x) {
            const uint16_t *pa = acc + static_cast<int64_t>(x) * n;
            const int64_t o = static_cast<int64_t>(y) * rowStrideOut + static_cast<int64_t>(x) * n;
            for (int j = 0; j < 3; ++j) {
                const int v = pa[src[j]];
                if (outBits == 8)
                    static_cast<uint8_t *>(out)[o + dst[j]] = levelTo8(v);
                else
                    static_cast<uint16_t *>(out)[o + dst[j]] = static_cast<uint16_t>(v * 2);
            }
        }
    }
}

int collapseLevel(int k, int levels, const float *settings, int wk, int hk, int wk1, int hk1, int n, int outBits,
                  int rowStrideOut, int rgb2bgr, int type, int wrap, int64_t offsetK, int64_t offsetK1,
                  uint16_t *accumulated, void *out, const float *boost, const fusion_detail::LevelRunner &runner) {
    if (type != 16) return -16;
    if (hk == 0) return 0;
    const float Y = static_cast<float>(0.2 * settings[fusion_setting::levelStrength]);
    // Modes above 7 select no rule, as none below 1 does; bounding the value
    // first keeps a huge one from overflowing the conversion.
    const float moire = settings[fusion_setting::moireFix] + 0.5f;
    const int mode = moire >= 8.0f ? 8 : moire <= -1.0f ? -1 : static_cast<int>(moire);
    const uint16_t *coarse = accumulated + offsetK1;
    std::atomic<bool> refused(false);
    runner.run(static_cast<int64_t>(wk) * hk * n, hk, [&](int y0, int y1) {
        std::vector<int> expanded;
        try {
            expanded.assign(static_cast<size_t>(wk) * static_cast<size_t>(n), 0);
        } catch (const std::bad_alloc &) {
            refused = true;
            return;
        }
        collapseRows(k, levels, Y, mode, wk, wk1, hk1, n, outBits, rowStrideOut, rgb2bgr, wrap, offsetK, coarse,
                     accumulated, out, boost, y0, y1, expanded.data());
    });
    return refused ? -4 : hk;
}

}  // namespace

int fusion31et32(int k, int levels, const float *settings, int wk, int hk, int wk1, int hk1, int n, int outBits,
                 int rowStrideOut, int rgb2bgr, int type, int wrap, int64_t offsetK, int64_t offsetK1,
                 uint16_t *accumulated, void *out) {
    return collapseLevel(k, levels, settings, wk, hk, wk1, hk1, n, outBits, rowStrideOut, rgb2bgr, type, wrap, offsetK,
                         offsetK1, accumulated, out, nullptr, fusion_detail::LevelRunner{});
}

int fusion3_main(float *settings, int levels, int w, int h, int n, int outBits, int type, int rowStrideOut, int rgb2bgr,
                 int wrap, uint16_t *accumulated, void *out) {
    return fusion_detail::fusion3_main(settings, levels, w, h, n, outBits, type, rowStrideOut, rgb2bgr, wrap,
                                       accumulated, out, 1);
}

int fusion_detail::fusion3_main(float *settings, int levels, int w, int h, int n, int outBits, int type,
                                int rowStrideOut, int rgb2bgr, int wrap, uint16_t *accumulated, void *out,
                                int workers) {
    return fusion3_main(settings, levels, w, h, n, outBits, type, rowStrideOut, rgb2bgr, wrap, accumulated, out,
                        LevelRunner{workers, nullptr});
}

int fusion_detail::fusion3_main(float *settings, int levels, int w, int h, int n, int outBits, int type,
                                int rowStrideOut, int rgb2bgr, int wrap, uint16_t *accumulated, void *out,
                                const LevelRunner &runner) {
    std::vector<int> ws, hs;
    try {
        ws.assign(static_cast<size_t>(std::max(levels, 0)) + 2, 0);
        hs.assign(static_cast<size_t>(std::max(levels, 0)) + 2, 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    if (levels <= 0) return 0;
    levelSizes(w, h, levels, ws, hs);
    std::vector<int64_t> offs(static_cast<size_t>(levels) + 2, 0);
    for (int k = 1; k <= levels + 1; ++k)
        offs[static_cast<size_t>(k)] =
                offs[static_cast<size_t>(k - 1)] +
                static_cast<int64_t>(ws[static_cast<size_t>(k - 1)]) * hs[static_cast<size_t>(k - 1)] * n;
    const float s = settings[fusion_setting::levelStrength];
    // The boost needs exp() of every sample's detail: one table for all
    // levels replaces one exp() per sample.
    std::vector<float> boost;
    if (s > 0.0f) {
        try {
            boost.resize(kBoostEntries);
            for (int z = 0; z < kBoostEntries; ++z) boost[static_cast<size_t>(z)] = boostFactor(z);
        } catch (const std::bad_alloc &) {
            boost.clear();
        }
    }
    for (int k = levels - 1; k >= 0; --k) {
        settings[fusion_setting::levelStrength] = fusion_detail::levelStrength(s, k, levels);
        const size_t K = static_cast<size_t>(k);
        const int r = collapseLevel(k, levels, settings, ws[K], hs[K], ws[K + 1], hs[K + 1], n, outBits, rowStrideOut,
                                    rgb2bgr, type, wrap, offs[K], offs[K + 1], accumulated, out,
                                    boost.empty() ? nullptr : boost.data(), runner);
        if (r == -4) return -4;  // a row buffer was refused: the result is incomplete
    }
    return n * w * h;
}
