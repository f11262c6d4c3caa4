// Stage 2 of the Zivevur Ezudiver in the "Slider" smoothing mode: the
// Poisson equation of every level solved by conjugate gradients, from the
// coarsest level to the image, each level starting from the interpolated
// solution of the one below. The two largest levels can keep their vectors
// in temporary files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/base.h"
#include "base/run_cleanup.h"
#include "tonemap/zivevur_ezudiver/band_threads.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

// Uninitialised float array that reports a failed allocation by returning false instead of
// throwing. A length of 0 still gets one element, so a null pointer means failure only.
struct FloatBuffer {
    std::unique_ptr<float[]> p;
    bool alloc(int64_t n) {
        const size_t count = static_cast<size_t>(n > 0 ? n : 1);
        p.reset(new (std::nothrow) float[count]);
        // The solver's vectors are written first by band threads: in large
        // pages they fault in a few hundred times instead of every 4 KB.
        if (p && count * sizeof(float) >= kLargePageThreshold) preferLargePages(p.get(), count * sizeof(float));
        return p != nullptr;
    }
    float *get() { return p.get(); }
};

// Conjugate gradients with the kernels called in turn. x enters as the starting guess and leaves
// as the solution; b is used up, because its memory becomes the search direction. Returns the
// completed iterations or -4.
int solveInMemory(int width, int height, int maxIterations, int wrap, int threads, float tolerance, progressCb cb,
                  float *b, float *x) {
    const int64_t n = static_cast<int64_t>(width) * height;
    float delta = 0.0f;
    // Progress moves only during the first 30 percent of the allowed iterations: with 100 allowed,
    // 30 steps of about 0.0117 lead from 0.45 to 0.80.
    const int limit = static_cast<int>(maxIterations * 0.3);
    if (cb) {
        delta = limit > 0 ? 0.35f / static_cast<float>(limit) : 0.0f;
        progress(1, cb, nullptr, 0.45f);
    }
    FloatBuffer r, q;
    if (!r.alloc(n) || !q.alloc(n)) return -4;
    float *p = b;
    tm20m(threads, width, height, wrap, x, q.get());
    // The residual b - Ax must be formed before the copy below, as p is the same memory as b.
    tm20a(threads, n, b, q.get(), r.get(), -1.0f);
    std::memcpy(p, r.get(), sizeof(float) * static_cast<size_t>(n));
    float rho = 0.0f;
    tm20d(threads, n, r.get(), r.get(), &rho);
    // rho is a squared length, so a tolerance of 1e-6 asks for a residual 1000 times shorter than
    // the first one.
    const float eps = tolerance * rho;
    int i = 0;
    while (i < maxIterations) {
        tm20m(threads, width, height, wrap, p, q.get());
        float sigma = 0.0f;
        tm20d(threads, n, q.get(), p, &sigma);
        // An exact starting guess gives a zero direction and so sigma = 0; leaving here avoids the
        // division and keeps x as it is. The second test catches NaN.
        if (sigma == 0.0f || sigma != sigma) break;
        const float alpha = rho / sigma;
        tm20a(threads, n, x, p, x, alpha);
        tm20a(threads, n, r.get(), q.get(), r.get(), -alpha);
        float rho2 = 0.0f;
        tm20d(threads, n, r.get(), r.get(), &rho2);
        // x already contains this step, but i does not count it.
        if (rho2 < eps) break;
        ++i;
        tm20a(threads, n, r.get(), p, p, rho2 / rho);
        rho = rho2;
        if (cb && i <= limit) progress(1, cb, nullptr, 0.45f + static_cast<float>(i) * delta);
    }
    return i;
}

// One level solved in memory on T band threads that live for the whole
// solve: each keeps its row band of the Laplacian and a band of whole dot
// blocks for the dot products and scaled sums, and the bands meet at a
// barrier between the steps. Every thread adds all block sums in block
// order, so each takes the same decisions, and the results equal those of
// the kernels called one after another, on any number of bands.
struct CgLevel {
    int width, height, wrap, T, maxIterations;
    int64_t n, blocks;
    float tolerance;
    float *x, *p, *r, *q;
    progressCb cb;
    float delta;
    int limit;
    zivevur_ezudiver_detail::BandBarrier *barrier;
    // Each band fills only the entries of its own blocks; all bands read the whole array after the
    // next barrier.
    float *sigmaSums;  // one sum per dot block
    float *rhoSums;
    int iterations;
};

struct CgBand {
    CgLevel *lv;
    int k;
};

// Runs the same algorithm as solveInMemory on one band. The Laplacian is split by rows and the
// vector work by dot blocks, so a band's two ranges need not cover the same pixels, and each
// change between them needs a barrier. rho, i and the exits are local, yet equal in all bands
// since they come from the same sums; otherwise some would wait for partners that had left.
void cgBandBody(CgBand &band) {
    CgLevel &L = *band.lv;
    const int k = band.k, T = L.T;
    const int R = L.height / T;
    // The last band takes the remaining rows: 10 rows on 4 bands give 2, 2, 2 and 4.
    const int rowFirst = k * R, rowEnd = k == T - 1 ? L.height : rowFirst + R;
    int64_t fb, eb;
    zivevur_ezudiver_detail::blockBand(L.blocks, T, k, &fb, &eb);
    // Both ends are cut at n because the last block may be partly filled. With fewer blocks than
    // bands some len is 0, but such a band still does its rows and meets every barrier.
    const int64_t e0 = std::min(L.n, fb * zivevur_ezudiver_detail::kDotBlock);
    const int64_t len = std::min(L.n, eb * zivevur_ezudiver_detail::kDotBlock) - e0;
    auto dot = [&](const float *a, const float *b, float *sums) {
        zivevur_ezudiver_detail::dotBlocks(L.n, a, b, fb, eb, sums);
    };

    zivevur_ezudiver_detail::laplacianRows(L.width, L.height, L.wrap, L.x, L.q, rowFirst, rowEnd);
    L.barrier->wait();
    if (len > 0) {
        tm20a_orig(len, L.p + e0, L.q + e0, L.r + e0, -1.0f);
        std::memcpy(L.p + e0, L.r + e0, sizeof(float) * static_cast<size_t>(len));
    }
    dot(L.r, L.r, L.rhoSums);
    L.barrier->wait();
    float rho = zivevur_ezudiver_detail::addBlockSums(L.rhoSums, L.blocks);
    const float eps = L.tolerance * rho;
    int i = 0;
    while (i < L.maxIterations) {
        zivevur_ezudiver_detail::laplacianRows(L.width, L.height, L.wrap, L.p, L.q, rowFirst, rowEnd);
        // The dot product reads q over this band's blocks, which may include rows that another
        // band has just written.
        L.barrier->wait();
        dot(L.q, L.p, L.sigmaSums);
        L.barrier->wait();
        const float sigma = zivevur_ezudiver_detail::addBlockSums(L.sigmaSums, L.blocks);
        if (sigma == 0.0f || sigma != sigma) break;
        const float alpha = rho / sigma;
        if (len > 0) {
            tm20a_orig(len, L.x + e0, L.p + e0, L.x + e0, alpha);
            tm20a_orig(len, L.r + e0, L.q + e0, L.r + e0, -alpha);
        }
        dot(L.r, L.r, L.rhoSums);
        L.barrier->wait();
        const float rho2 = zivevur_ezudiver_detail::addBlockSums(L.rhoSums, L.blocks);
        if (rho2 < eps) break;
        ++i;
        if (len > 0) tm20a_orig(len, L.r + e0, L.p + e0, L.p + e0, rho2 / rho);
        rho = rho2;
        // One band reports for all, so the callback is not entered by several threads at once.
        if (k == 0 && L.cb && i <= L.limit) progress(1, L.cb, nullptr, 0.45f + static_cast<float>(i) * L.delta);
        // The next Laplacian reads the direction of the neighbouring bands.
        L.barrier->wait();
    }
    if (k == 0) L.iterations = i;
}

// Returns the iterations, -4 without memory, or -2 when the band threads
// could not all be started (nothing has been changed then).
int solveOnBands(int width, int height, int maxIterations, int wrap, int threads, float tolerance, progressCb cb,
                 float *b, float *x) {
    const int T = zivevur_ezudiver_detail::clampWorkers(threads);
    const int64_t n = static_cast<int64_t>(width) * height;
    FloatBuffer r, q, sums;
    const int64_t blocks = zivevur_ezudiver_detail::dotBlockCount(n);
    // One allocation holds both sum arrays, sigma's in the first half and rho's in the second.
    if (!r.alloc(n) || !q.alloc(n) || !sums.alloc(2 * blocks)) return -4;
    zivevur_ezudiver_detail::BandBarrier barrier(T);
    CgLevel L;
    L.width = width;
    L.height = height;
    L.wrap = wrap;
    L.T = T;
    L.maxIterations = maxIterations;
    L.n = n;
    L.blocks = blocks;
    L.sigmaSums = sums.get();
    L.rhoSums = sums.get() + blocks;
    L.tolerance = tolerance;
    L.x = x;
    L.p = b;
    L.r = r.get();
    L.q = q.get();
    L.cb = cb;
    L.limit = static_cast<int>(maxIterations * 0.3);
    L.delta = L.limit > 0 ? 0.35f / static_cast<float>(L.limit) : 0.0f;
    L.barrier = &barrier;
    L.iterations = 0;
    CgBand bands[zivevur_ezudiver_detail::kMaxBands];
    for (int k = 0; k < T; ++k) bands[k] = {&L, k};
    if (cb) progress(1, cb, nullptr, 0.45f);
    // All or none is required, since the barrier counts T bands and would wait forever for a
    // missing one. T and the array share the limit of 32, so no band is cut off.
    if (!zivevur_ezudiver_detail::runAllOrNoBands(bands, T, cgBandBody)) return -2;
    return L.iterations;
}

// Closes whatever was opened on every way out, including the early returns inside VZ_TRY.
struct Files {
    FILE *f[5] = {};
    ~Files() {
        for (FILE *&x : f)
            if (x) std::fclose(x);
    }
};

// Same method with the vectors in files, x being the only large work buffer. Two pieces lie side
// by side in it, so x needs room beyond n: 2n floats with one piece, and with two pieces n, or n +
// 1 for an odd n (n = 7 splits into 3 and 4, and the second needs 8). Returns the iterations or a
// negative code.
int solveOutOfCore(int width, int height, int maxIterations, int wrap, int threads, int mode, float tolerance,
                   progressCb cb, const char *inPath, const char *xPath, const char *pPath, const char *rPath,
                   const char *tPath, size_t inOffset, float *x) {
    const int64_t n = static_cast<int64_t>(width) * height;
    float delta = 0.0f;
    if (cb) {
        const int limit = static_cast<int>(maxIterations * 0.3);
        delta = limit > 0 ? 0.35f / static_cast<float>(limit) : 0.0f;
        progress(1, cb, nullptr, 0.45f);
    }
    Files files;
    FILE *&fx = files.f[0], *&fr = files.f[1], *&fp = files.f[2], *&ft = files.f[3], *&fin = files.f[4];
    struct Opening {
        FILE **slot;
        const char *path, *mode, *message;
    };
    const Opening openings[5] = {
        {&fx, xPath, "wb+", "can not open temporary file in tm20 %s\n"},
        {&fr, rPath, "wb+", "can not open temporary file R in tm20 %s\n"},
        {&fp, pPath, "wb+", "can not open temporary file P in tm20 %s\n"},
        {&ft, tPath, "wb+", "can not open temporary file T in tm20 %s\n"},
        {&fin, inPath, "rb", "can not open temporary file In in tm20 %s\n"},
    };
    // All five files are opened before x is touched, so a failure here leaves the starting guess
    // intact.
    for (const Opening &o : openings) {
        *o.slot = o.path ? run_cleanup::openFile(o.path, o.mode) : nullptr;
        if (!*o.slot) {
            std::printf(o.message, o.path ? o.path : "(null)");
            return -20;
        }
    }
    const int pieces = mode == 1 ? 2 : 1;
    const int64_t s = n / pieces;
    auto pieceOf = [&](int j, int64_t *start, int64_t *len) {
        *start = j * s;
        *len = (j == pieces - 1 ? n : (j + 1) * s) - *start;
    };
    const int64_t in0 = static_cast<int64_t>(inOffset);
    int r;
// Leaves the solver with the strip function's own negative code.
#define VZ_TRY(call)         \
    if ((r = (call)) < 0) \
        return r;

    // The guess has to be saved first, since the Laplacian is formed in place and replaces x by
    // Ax.
    VZ_TRY(write_strip(fx, 0, n, x));
    if (tm20m_streaming(width, height, wrap, x) < 0) return -4;
    VZ_TRY(write_strip(ft, 0, n, x));
    for (int j = 0; j < pieces; ++j) {
        int64_t st, len;
        pieceOf(j, &st, &len);
        float *a = x, *b = x + len;
        VZ_TRY(read_strip(fin, in0 + st, len, a));
        VZ_TRY(read_strip(ft, st, len, b));
        // The right-hand side minus Ax gives the first residual. The input file holds several
        // levels, so in0 leads to this one, while the other files start at 0.
        for (int64_t i = 0; i < len; ++i) a[i] = a[i] - b[i];
        VZ_TRY(write_strip(fr, st, len, a));
    }
    VZ_TRY(read_strip(fr, 0, n, x));
    VZ_TRY(write_strip(fp, 0, n, x));
    float rho = 0.0f;
    tm20d(threads, n, x, x, &rho);
    const float eps = tolerance * rho;

    int it = 0;
    while (it < maxIterations) {
        // x now takes the direction p and becomes Ap, kept in the T file for both the dot product
        // and the residual update.
        VZ_TRY(read_strip(fp, 0, n, x));
        if (tm20m_streaming(width, height, wrap, x) < 0) return -4;
        VZ_TRY(write_strip(ft, 0, n, x));
        float sigma = 0.0f;
        for (int j = 0; j < pieces; ++j) {
            int64_t st, len;
            pieceOf(j, &st, &len);
            VZ_TRY(read_strip(ft, st, len, x));
            VZ_TRY(read_strip(fp, st, len, x + len));
            float d = 0.0f;
            tm20d_orig(len, x, x + len, &d);
            sigma += d;
        }
        if (sigma == 0.0f || sigma != sigma) break;
        const float alpha = rho / sigma;
        // Each piece updates the solution first and then the residual, reusing the same two halves
        // of the buffer; the strip must be written back before the next read replaces it.
        for (int j = 0; j < pieces; ++j) {
            int64_t st, len;
            pieceOf(j, &st, &len);
            VZ_TRY(read_strip(fx, st, len, x));
            VZ_TRY(read_strip(fp, st, len, x + len));
            tm20a_orig(len, x, x + len, x, alpha);
            VZ_TRY(write_strip(fx, st, len, x));
            VZ_TRY(read_strip(fr, st, len, x));
            VZ_TRY(read_strip(ft, st, len, x + len));
            tm20a_orig(len, x, x + len, x, -alpha);
            VZ_TRY(write_strip(fr, st, len, x));
        }
        VZ_TRY(read_strip(fr, 0, n, x));
        float rho2 = 0.0f;
        tm20d_orig(n, x, x, &rho2);
        if (rho2 < eps) break;
        const float beta = rho2 / rho;
        for (int j = 0; j < pieces; ++j) {
            int64_t st, len;
            pieceOf(j, &st, &len);
            VZ_TRY(read_strip(fr, st, len, x));
            VZ_TRY(read_strip(fp, st, len, x + len));
            // The sum goes to the second half, where p was read, and is written from there as the
            // new direction.
            tm20a_orig(len, x, x + len, x + len, beta);
            VZ_TRY(write_strip(fp, st, len, x + len));
        }
        ++it;
        rho = rho2;
        if (cb) progress(1, cb, nullptr, 0.45f + static_cast<float>(it) * delta);
    }
    // The buffer holds residuals or directions by now, so the solution is fetched back from its
    // file.
    VZ_TRY(read_strip(fx, 0, n, x));
#undef VZ_TRY
    return it;
}

// The whole of data into the file at path: 1, -1 (open) or -2 (short).
int writeWhole(const char *path, const float *data, int64_t n) {
    FILE *f = path ? run_cleanup::openFile(path, "wb") : nullptr;
    if (!f) {
        std::printf("can not open temporary file %s\n", path ? path : "(null)");
        return -1;
    }
    const size_t items = std::fwrite(data, static_cast<size_t>(n), 4, f);
    // Buffered data may only reach the disk on closing, so a failed close also counts as a short
    // write.
    const int closed = std::fclose(f);
    if (items != 4 || closed != 0) {
        std::printf("could not write to temporary file tempPath1\n");
        return -2;
    }
    return 1;
}

}  // namespace

namespace zivevur_ezudiver_detail {

// The accuracy setting, cut to a whole number, picks from -2 (0.0003) to 2 (1e-7); 0 gives 1e-5,
// and values outside that range give 1e-6.
float cgTolerance(float accuracy) {
    static const float table[5] = {0.0003f, 1e-4f, 1e-5f, 1e-6f, 1e-7f};
    const int idx = static_cast<int>(accuracy) + 2;
    return idx >= 0 && idx < 5 ? table[idx] : 1e-6f;
}

// The limit triples for every 10 units of smoothing: 0 gives 50, 10 gives 150 and -10 gives 16
// after truncation.
int cgMaxIterations(float smoothing) {
    return static_cast<int>(50.0 * std::pow(3.0, 0.1 * static_cast<double>(smoothing)));
}

// Multiplies the tolerance of one level. The coarsest is solved 10000 times more strictly unless
// passMode is 1; levels with a mean side above 1600 are solved more loosely, a mean of 2000 giving
// 20 * ln 2, about 13.9.
float cgLevelFactor(int w, int h, bool coarsest, int passMode) {
    if (coarsest) return passMode == 1 ? 1.0f : 1e-4f;
    const int m = (w + h) / 2;
    return m > 1600 ? static_cast<float>(20.0 * std::log(static_cast<double>(static_cast<float>(m)) * 0.001)) : 1.0f;
}

// Either all threads or one: 8 threads need at least 128 rows, so 100 rows run on a single thread.
int cgLevelThreads(int threads, int h) { return (threads > 1 && h / threads >= 16) ? threads : 1; }

}  // namespace zivevur_ezudiver_detail

// Solves one level, in memory for a mode below 1 and through the files otherwise. In memory b is
// overwritten; with files b is not read, as the right-hand side comes from inPath at inOffset.
int tm20(int width, int height, int maxIterations, int wrap, int threads, int mode, float tolerance,
         progressCb cb, const char *inPath, const char *xPath, const char *pPath, const char *rPath,
         const char *tPath, size_t inOffset, float *b, float *x) {
    if (mode < 1) {
        // Every band needs at least one row of the Laplacian.
        if (threads > 1 && height / zivevur_ezudiver_detail::clampWorkers(threads) >= 1) {
            const int r = solveOnBands(width, height, maxIterations, wrap, threads, tolerance, cb, b, x);
            // Band threads that cannot all be started: the kernels one after
            // another, which start (or do without) their own.
            if (r != -2) return r;
        }
        return solveInMemory(width, height, maxIterations, wrap, threads, tolerance, cb, b, x);
    }
    return solveOutOfCore(width, height, maxIterations, wrap, threads, mode, tolerance, cb, inPath, xPath, pPath,
                          rPath, tPath, inOffset, x);
}

// Expects the right-hand sides of K levels one after another in data, finest first, and leaves the
// exponential of the finest solution in its first n0 floats. Returns 1 or a negative code.
int calc_tm2new2(int K, const float *s, progressCb cb, float *data, dimParam d, optimParam o) {
    if (K < 1) K = 1;
    const int wrap = static_cast<int>(s[zivevur_setting::pano360]);
    const float t = zivevur_ezudiver_detail::cgTolerance(s[zivevur_setting::solverAccuracy]);
    std::vector<int> ws, hs;
    std::vector<int64_t> off;
    try {
        ws.resize(static_cast<size_t>(K) + 2);
        hs.resize(static_cast<size_t>(K) + 2);
        off.resize(static_cast<size_t>(K) + 2);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    ws[0] = d.width;
    hs[0] = d.height;
    off[0] = 0;
    for (int k = 0; k + 1 < K + 2; ++k) {
        const size_t kk = static_cast<size_t>(k);
        // Halving rounds up and stops once a side is 3 or less, after which sizes repeat: 10 x 7,
        // 5 x 4, 3 x 2, 3 x 2.
        if (ws[kk] > 3 && hs[kk] > 3) {
            ws[kk + 1] = (ws[kk] & 1) + (ws[kk] >> 1);
            hs[kk + 1] = (hs[kk] & 1) + (hs[kk] >> 1);
        } else {
            ws[kk + 1] = ws[kk];
            hs[kk + 1] = hs[kk];
        }
        off[kk + 1] = off[kk] + static_cast<int64_t>(ws[kk]) * hs[kk];
    }
    const int64_t n0 = static_cast<int64_t>(ws[0]) * hs[0];
    const int64_t total = off[static_cast<size_t>(K)];
    const bool ooc = o.outOfCore != 0 && K >= 3;
    const int T = o.threads > 1 ? zivevur_ezudiver_detail::clampWorkers(o.threads) : 1;

    // X: the solution of level k is its last n_k floats. The right-hand side
    // of a level is solved in place in data (it becomes the search
    // direction); afterwards that area holds the level's solution for the
    // interpolation to the next finer level.
    std::unique_ptr<float[]> ownX;
    float *X;
    if (ooc) {
        // The right-hand sides must be on disk before X takes over the start of data, because
        // clearing it wipes those of level 0. Levels 2 and up still find theirs in data behind the
        // first n0 floats.
        const int w = writeWhole(o.tempPath1, data, total);
        if (w < 0) return w;
        X = data;
        std::memset(X, 0, sizeof(float) * static_cast<size_t>(n0));
    } else {
        ownX.reset(new (std::nothrow) float[static_cast<size_t>(n0)]());
        if (!ownX) return -4;
        X = ownX.get();
    }

    int Imax = 50;
    for (int k = K - 1; k >= 0; --k) {
        const size_t kk = static_cast<size_t>(k);
        const int w = ws[kk], h = hs[kk];
        const int64_t nk = static_cast<int64_t>(w) * h;
        const int threads = zivevur_ezudiver_detail::cgLevelThreads(T, h);
        const int mode = ooc ? (k == 0 ? 1 : (k == 1 ? 2 : 0)) : 0;
        // Set on the first pass, for the coarsest level, and kept for all finer ones.
        if (k == K - 1) Imax = zivevur_ezudiver_detail::cgMaxIterations(s[zivevur_setting::smoothing]);
        const float tau = zivevur_ezudiver_detail::cgLevelFactor(w, h, k == K - 1, o.passMode) * t;
        // All solutions end at X + n0. For level 1 out of core, X being data, the n1 floats behind
        // x are therefore level 1's own area, whose contents are already on file; this gives the
        // single-piece solver its second half.
        float *x = X + (n0 - nk);
        const int r = tm20(w, h, Imax, wrap, threads, mode, tau, k == 0 ? cb : nullptr, o.tempPath1, o.tempPath2,
                           o.tempPath3, o.tempPath4, o.tempPath5, static_cast<size_t>(off[kk]), data + off[kk], x);
        if (r < 0) return r;
        if (k > 0) {
            const size_t fk = kk - 1;
            const int W = ws[fk], H = hs[fk];
            float *fine = X + (n0 - static_cast<int64_t>(W) * H);
            float *coarse = data + off[kk];
            // The finer level's area contains x, so interpolating straight from x would overwrite
            // its source. The level's right-hand side is spent, which leaves its place free for
            // the copy.
            std::memcpy(coarse, x, sizeof(float) * static_cast<size_t>(nk));
            // Levels whose size repeats hand their solution on unchanged.
            if (W == w && H == h)
                std::memcpy(fine, coarse, sizeof(float) * static_cast<size_t>(nk));
            else
                zivevur_ezudiver_detail::upsampleProduct(coarse, nullptr, fine, W, H, wrap != 0, false, T);
        } else if (!ooc) {
            std::memcpy(data, x, sizeof(float) * static_cast<size_t>(n0));
        }
    }
    ownX.reset();

    // The solution is a logarithm, so exp brings it back to linear values; each worker gets at
    // least 65536 of them, otherwise the calling thread does it alone.
    zivevur_ezudiver_detail::forRanges(T, n0, 1 << 16, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) data[i] = std::exp(data[i]);
    });
    // Out of core the result is handed over through the first file, also
    // when a cascade too short for files was solved in memory.
    if (o.outOfCore) {
        const int w = writeWhole(o.tempPath1, data, n0);
        if (w < 0) return w;
    }
    return 1;
}
