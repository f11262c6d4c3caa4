// Red-black Gauss-Seidel sweeps for L x = s b on one level of the Zivevur
// Ezudiver's multigrid solve: serial (with the right-hand side read row by
// row from a file when it lives there) or over row bands in memory.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/base.h"
#include "tonemap/zivevur_ezudiver/band_threads.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

float _progressInit = 0.4f;
float _progressIncrement = 0.01f;

namespace {

using zivevur_ezudiver_detail::kMaxBands;

inline float relaxValue(float sum, int n, float sb) {
    const float v = sum - sb;
    if (n == 4) return v * 0.25f;
    if (n == 3) return static_cast<float>(static_cast<double>(v) * 0.3333);
    if (n == 2) return v * 0.5f;
    return n == 1 ? v : 0.0f;
}

// One pixel with any of its neighbours missing.
inline void relaxEdge(float *xr, const float *up, const float *dn, const float *br, int w, int wrap, float s,
                      const float *pole, int c) {
    float sum = 0.0f;
    int n = 0;
    if (c > 0) {
        sum += xr[c - 1];
        ++n;
    } else if (wrap) {
        sum += xr[w - 1];
        ++n;
    }
    if (c < w - 1) {
        sum += xr[c + 1];
        ++n;
    } else if (wrap) {
        sum += xr[0];
        ++n;
    }
    if (up) {
        sum += up[c];
        ++n;
    } else if (pole) {
        sum += *pole;
        ++n;
    }
    if (dn) {
        sum += dn[c];
        ++n;
    }
    if (n > 0) xr[c] = relaxValue(sum, n, s * br[c]);
}

// The pixels of one colour in one row, left to right; c0 is the first
// column of that colour.
void relaxRow(float *xr, const float *up, const float *dn, const float *br, int w, int wrap, float s, const float *pole,
              int c0) {
    if (!up || !dn || w < 3) {
        for (int c = c0; c < w; c += 2) relaxEdge(xr, up, dn, br, w, wrap, s, pole, c);
        return;
    }
    int c = c0;
    if (c == 0) {
        relaxEdge(xr, up, dn, br, w, wrap, s, nullptr, 0);
        c = 2;
    }
    for (; c < w - 1; c += 2) xr[c] = ((xr[c - 1] + xr[c + 1] + up[c] + dn[c]) - s * br[c]) * 0.25f;
    if (c == w - 1) relaxEdge(xr, up, dn, br, w, wrap, s, nullptr, c);
}

// Rows r0 .. r1 - 1 of a level starting at element start: colour par of
// pixel (r, c) is (r + c) mod 2 with r counted from the level's first row
// rowBase.
void relaxRows(float *x, const float *b, int w, int h, int wrap, float s, int par, int r0, int r1) {
    const int64_t W = w;
    const float *pole = wrap ? x + w / 2 : nullptr;
    for (int r = r0; r < r1; ++r) {
        float *xr = x + r * W;
        relaxRow(xr, r > 0 ? xr - W : nullptr, r < h - 1 ? xr + W : nullptr, b + r * W, w, wrap, s,
                 r == 0 ? pole : nullptr, (par + r) & 1);
    }
}

struct SweepBand {
    int parity, width, rows, wrap;
    size_t start;
    float *x;
    float s;
    const float *b;
};

void sweepBody(SweepBand &sb) { blur2i_orig(sb.parity, sb.width, sb.rows, sb.wrap, sb.start, sb.x, sb.s, sb.b); }

}  // namespace

void blur2i_orig(int parity, int width, int rows, int wrap, size_t start, float *x, float s, const float *b) {
    const int64_t W = width;
    float *xw = x + start;
    const float *bw = b + start;
    for (int r = 1; r < rows - 1; ++r) {
        float *xr = xw + r * W;
        relaxRow(xr, xr - W, xr + W, bw + r * W, width, wrap, s, nullptr, (parity + r) & 1);
    }
}

void blur2i(int threads, int parity, int width, int height, int wrap, size_t offset, float s, float *x,
            const float *b) {
    const int T = zivevur_ezudiver_detail::clampWorkers(threads);
    if (T < 2 || height / T < 80) {
        blur2i_orig(parity, width, height, wrap, offset, x, s, b);
        return;
    }
    const int R = height / T;
    SweepBand bands[kMaxBands];
    for (int k = 0; k < T; ++k) {
        const int first = k * R;
        const int last = k == T - 1 ? height - 1 : first + R - 1;
        const int winStart = first > 0 ? first - 1 : 0;
        const int winEnd = last + 1 < height ? last + 1 : height - 1;
        // Colours count from the level's first row: a window that starts on
        // an odd row sees them the other way round.
        bands[k] = {(winStart & 1) ? 1 - parity : parity, width, winEnd - winStart + 1, wrap,
                    offset + static_cast<size_t>(winStart) * static_cast<size_t>(width), x, s, b};
    }
    zivevur_ezudiver_detail::runBands(bands, T, sweepBody);
}

namespace {

// All the sweeps of one call on T band threads that live through the call.
// Band 0 relaxes row 0 before its rows and the last band row h-1 after its
// rows: within a half-sweep a pixel reads only pixels of the other colour
// outside its own row, so this order gives the result of row 0, then the
// bands, then row h-1.
struct SweepCall {
    int T, width, height, sweeps, wrap;
    progressCb cb;
    float s;
    float *x;        // the level's first element
    const float *b;  // the level's first element
    zivevur_ezudiver_detail::BandBarrier *barrier;
};

struct SweepBandOfCall {
    SweepCall *call;
    int k;
};

void sweepCallBody(SweepBandOfCall &band) {
    const SweepCall &c = *band.call;
    const int k = band.k, R = c.height / c.T;
    const int first = k == 0 ? 1 : k * R;
    const int end = k == c.T - 1 ? c.height - 1 : k * R + R;
    for (int i = 0; i < c.sweeps; ++i)
        for (int par = 0; par < 2; ++par) {
            if (k == 0) relaxRows(c.x, c.b, c.width, c.height, c.wrap, c.s, par, 0, 1);
            relaxRows(c.x, c.b, c.width, c.height, c.wrap, c.s, par, first, end);
            if (k == c.T - 1) relaxRows(c.x, c.b, c.width, c.height, c.wrap, c.s, par, c.height - 1, c.height);
            c.barrier->wait();
            if (k == 0 && c.cb)
                progress(1, c.cb, nullptr, _progressInit + static_cast<float>(2 * i + par) * _progressIncrement);
        }
}

}  // namespace

int blur2(int threads, int width, int height, int sweeps, int wrap, progressCb cb, float s, size_t offset, float *x,
          const float *b) {
    float *xl = x + offset;
    const float *bl = b + offset;
    const int T = zivevur_ezudiver_detail::clampWorkers(threads);
    if (T >= 2 && height / T >= 80 && sweeps > 0) {
        zivevur_ezudiver_detail::BandBarrier barrier(T);
        SweepCall call = {T, width, height, sweeps, wrap, cb, s, xl, bl, &barrier};
        SweepBandOfCall bands[kMaxBands];
        for (int k = 0; k < T; ++k) bands[k] = {&call, k};
        if (zivevur_ezudiver_detail::runAllOrNoBands(bands, T, sweepCallBody)) return 1;
        // Threads that cannot all be started: one half-sweep at a time.
    }
    for (int i = 0; i < sweeps; ++i)
        for (int par = 0; par < 2; ++par) {
            relaxRows(xl, bl, width, height, wrap, s, par, 0, 1);
            blur2i(threads, par, width, height, wrap, offset, s, x, b);
            if (height > 1) relaxRows(xl, bl, width, height, wrap, s, par, height - 1, height);
            if (cb) progress(1, cb, nullptr, _progressInit + static_cast<float>(2 * i + par) * _progressIncrement);
        }
    return 1;
}

int blur1(int width, int height, int sweeps, int wrap, progressCb cb, size_t offset, float s, float *x, int fromFile,
          FILE *stream, const float *b) {
    float *xl = x + offset;
    const int64_t W = width;
    if (!fromFile) {
        const float *bl = b + offset;
        for (int i = 0; i < sweeps; ++i)
            for (int par = 0; par < 2; ++par) {
                relaxRows(xl, bl, width, height, wrap, s, par, 0, height);
                if (cb) progress(1, cb, nullptr, _progressInit + static_cast<float>(2 * i + par) * _progressIncrement);
            }
        return 1;
    }
    std::vector<float> row;
    try {
        row.resize(static_cast<size_t>(width));
    } catch (const std::bad_alloc &) {
        return -4;
    }
    const float *pole = wrap ? xl + width / 2 : nullptr;
    for (int i = 0; i < sweeps; ++i)
        for (int par = 0; par < 2; ++par) {
            if (fseeko(stream, static_cast<off_t>(4 * offset), SEEK_SET) != 0) {
                if (par == 0)
                    std::printf("fseek blur1 failed for %zu\n", offset);
                else
                    std::printf("fseek2 blur1 failed for %zu\n", 4 * offset);
                return -1;
            }
            for (int r = 0; r < height; ++r) {
                if (std::fread(row.data(), static_cast<size_t>(width), 4, stream) != 4) {
                    if (r == 0 && par == 0) std::printf("could not read from temporary file iofp11\n");
                    return -2;
                }
                float *xr = xl + r * W;
                relaxRow(xr, r > 0 ? xr - W : nullptr, r < height - 1 ? xr + W : nullptr, row.data(), width, wrap, s,
                         r == 0 ? pole : nullptr, (par + r) & 1);
            }
            if (cb) progress(1, cb, nullptr, _progressInit + static_cast<float>(2 * i + par) * _progressIncrement);
        }
    return 1;
}

int blur0(int threads, int width, int height, int sweeps, int wrap, progressCb cb, float s, size_t offset, float *x,
          int fromFile, FILE *stream, const float *b) {
    if (sweeps < 1) return 1;
    if (threads > 1 && static_cast<int64_t>(width) * height > 1200)
        return blur2(threads, width, height, sweeps, wrap, cb, s, offset, x, b);
    return blur1(width, height, sweeps, wrap, cb, offset, s, x, fromFile, stream, b);
}
