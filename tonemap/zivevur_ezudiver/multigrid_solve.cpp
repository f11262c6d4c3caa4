// Stage 2 of the Zivevur Ezudiver in the "Light" smoothing mode: multigrid
// V-cycles for L x = b. Each level is smoothed by red-black sweeps on the
// way down, its residual handed to the next coarser level, and the coarse
// corrections are brought back up and smoothed again. When the image sides
// are not multiples of the level step, the first step resamples the
// residual with fractional weights so that every coarser level halves
// exactly. Out of core, the right-hand sides live in the caller's stream
// and the residual and saved levels in two temporary files.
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

using zivevur_ezudiver_detail::AxisWeights;
using zivevur_ezudiver_detail::GridLevel;
using zivevur_ezudiver_detail::GridPlan;
using Level = GridLevel;

// Holds the state of one multigrid solve and runs its V-cycles. vcycle calls downStep from level 0
// to stop - 1, then upStep back to level 0; both work on X, whose levels lie end to end at the
// offsets in lv. B, or the stream when ooc is set, keeps the right-hand sides in the same layout,
// and downStep writes those of level k + 1 before that level is smoothed. The raw pointers are not
// owned, so calc_tm2old must keep the buffers and the stream alive until the last cycle ends.
struct Solver {
    int W, H, levels;
    bool exact, Wmult, Hmult;
    // Fine pixels per pixel of level 1 on each axis, and the reciprocals. They are read only when
    // exact is false, by the step between levels 0 and 1.
    float sx, sy, rx, ry;
    int wrap;
    bool ooc, quick;
    int threads;     // sweep and row workers
    std::vector<Level> lv;  // levels 0 .. coarsest
    float *X = nullptr;     // solution pyramid
    float *B = nullptr;     // right-hand-side pyramid (memory)
    // One buffer the size of level 0, enough for any coarser level too. It carries the residual on
    // the way down and the saved solution on the way up, so its contents do not outlive a step. It
    // stays null out of core.
    float *scratch = nullptr;
    FILE *stream = nullptr;
    // Out of core, path2 takes over the part of scratch, and path3 keeps a level's solution while
    // its memory is lent to the residual.
    const char *path1 = nullptr, *path2 = nullptr, *path3 = nullptr;
    progressCb cb = nullptr;

    size_t sz(const Level &l) const { return static_cast<size_t>(l.w) * static_cast<size_t>(l.h); }

    // Residual of one pixel: b - (1/s) Lr x, with the residual's neighbours
    // (no wrap at the top-row corners and on the bottom row).
    float residualAt(const float *xl, const float *br, int w, int h, int r, int c, float inv) const {
        // xl points at the whole level but br at row r alone, which lets the out-of-core path pass
        // a one-row buffer. The 64-bit width keeps r * w from overflowing int.
        const int64_t W64 = w;
        const float *xr = xl + r * W64;
        double sum = 0.0;
        int n = 0;
        const bool top = r == 0, bottom = r == h - 1;
        const bool corner = (top || bottom) && (c == 0 || c == w - 1);
        const bool sideWrap = wrap && !top && !bottom;
        if (c > 0) {
            sum += xr[c - 1];
            ++n;
        } else if (sideWrap) {
            sum += xr[w - 1];
            ++n;
        }
        if (c < w - 1) {
            sum += xr[c + 1];
            ++n;
        } else if (sideWrap) {
            sum += xr[0];
            ++n;
        }
        if (!top) {
            sum += xr[c - W64];
            ++n;
        } else if (wrap && !corner) {
            // Top-row pixels between the corners share pixel w / 2 of row 0 as their upper
            // neighbour. For c == w / 2 that is the pixel itself, which enters both n * x and sum
            // and so cancels.
            sum += xl[w / 2];
            ++n;
        }
        if (!bottom) {
            sum += xr[c + W64];
            ++n;
        }
        // n counts the neighbours actually added, so Lr x is sum - n * x. With x = 2, four
        // neighbours summing to 10, inv = 0.25 and b = 1, the result is (8 - 10) * 0.25 + 1 = 0.5.
        const double v = (static_cast<double>(n) * static_cast<double>(xr[c]) - sum) * static_cast<double>(inv) +
                         static_cast<double>(br[c]);
        return static_cast<float>(v);
    }

    void residualRow(const float *xl, const float *br, int w, int h, int r, float inv, float *out) const {
        const int64_t W64 = w;
        const float *xr = xl + r * W64;
        // Away from the borders a pixel has four neighbours, so the loop needs no tests. It adds
        // them in the same order as residualAt and in double, so both paths compute the same
        // expression. The two end pixels may wrap and go through residualAt.
        if (r > 0 && r < h - 1 && w >= 3) {
            out[0] = residualAt(xl, br, w, h, r, 0, inv);
            const float *up = xr - W64, *dn = xr + W64;
            const double di = inv;
            for (int c = 1; c < w - 1; ++c) {
                const double sum = static_cast<double>(xr[c - 1]) + static_cast<double>(xr[c + 1]) +
                                   static_cast<double>(up[c]) + static_cast<double>(dn[c]);
                out[c] = static_cast<float>((4.0 * static_cast<double>(xr[c]) - sum) * di + static_cast<double>(br[c]));
            }
            out[w - 1] = residualAt(xl, br, w, h, r, w - 1, inv);
        } else {
            for (int c = 0; c < w; ++c) out[c] = residualAt(xl, br, w, h, r, c, inv);
        }
    }

    // Restriction of the residual r (level k) into b' (level k + 1).
    void restrictLevel(const float *r, const Level &f, const Level &c, bool fractional, float *out) const {
        const int64_t fw = f.w;
        if (!fractional) {
            zivevur_ezudiver_detail::forRanges(threads, c.h, 32, [&](int64_t i0, int64_t i1) {
                for (int64_t i = i0; i < i1; ++i) {
                    // A coarse pixel is the mean of a 2 x 2 block: i = 3 reads fine rows 6 and 7.
                    // The clamps keep the indices inside the fine level.
                    const int64_t y0 = 2 * i < f.h ? 2 * i : f.h - 1, y1 = 2 * i + 1 < f.h ? 2 * i + 1 : f.h - 1;
                    const float *a = r + y0 * fw, *b = r + y1 * fw;
                    float *o = out + i * c.w;
                    for (int j = 0; j < c.w; ++j) {
                        const int x0 = 2 * j < f.w ? 2 * j : f.w - 1, x1 = 2 * j + 1 < f.w ? 2 * j + 1 : f.w - 1;
                        o[j] = (a[x0] + a[x1] + b[x0] + b[x1]) * 0.25f;
                    }
                }
            });
            return;
        }
        // The weights are built from W and H, so this branch is valid only when the fine level is
        // level 0.
        const AxisWeights ay = zivevur_ezudiver_detail::axisWeights(H, c.h, Hmult, sy, ry);
        const AxisWeights ax = zivevur_ezudiver_detail::axisWeights(W, c.w, Wmult, sx, rx);
        // A side that is a multiple of the level step has a ratio of exactly 2: two pixels of
        // weight 0.5, and w2 is not read. Otherwise a coarse pixel spans three.
        const int nr = Hmult ? 2 : 3, nc = Wmult ? 2 : 3;
        zivevur_ezudiver_detail::forRanges(threads, c.h, 32, [&](int64_t i0, int64_t i1) {
            for (int64_t i = i0; i < i1; ++i) {
                const size_t ii = static_cast<size_t>(i);
                // The middle pixel is wholly covered, so its weight is the plain reciprocal of the
                // ratio; only the outer two vary with i.
                const float rw[3] = {ay.w0[ii], ry, ay.w2[ii]};
                const int p = ay.start[ii];
                float *o = out + i * c.w;
                for (int j = 0; j < c.w; ++j) {
                    const size_t jj = static_cast<size_t>(j);
                    const float cw[3] = {ax.w0[jj], rx, ax.w2[jj]};
                    const int q = ax.start[jj];
                    float acc = 0.0f;
                    for (int a = 0; a < nr; ++a) {
                        const int y = p + a < H ? p + a : H - 1;
                        const float *row = r + static_cast<int64_t>(y) * fw;
                        for (int bb = 0; bb < nc; ++bb) {
                            const int x = q + bb < W ? q + bb : W - 1;
                            acc += (rw[a] * cw[bb]) * row[x];
                        }
                    }
                    o[j] = acc;
                }
            }
        });
    }

    // Fine level f := prolongation of the coarse level c (written over f).
    void prolong(const float *coarse, const Level &c, float *fine, const Level &f, bool blocks) const {
        std::vector<int> rowOf, colOf;
        if (blocks) {
            // Blocks in raster order, later ones over earlier ones: a fine
            // pixel takes the last block that covers it.
            rowOf.assign(static_cast<size_t>(f.h), 0);
            colOf.assign(static_cast<size_t>(f.w), 0);
            const int nr = Hmult ? 2 : 3, nc = Wmult ? 2 : 3;
            for (int i = 0; i < c.h; ++i) {
                // These starts must match those of axisWeights, so that a correction returns to
                // the pixels its residual was gathered from.
                int p = static_cast<int>(std::floor(static_cast<float>(i) * sy));
                if (!Hmult && p > H - 3) p = H - 3;
                for (int a = 0; a < nr; ++a)
                    if (p + a >= 0 && p + a < f.h) rowOf[static_cast<size_t>(p + a)] = i;
            }
            for (int j = 0; j < c.w; ++j) {
                int q = static_cast<int>(std::floor(static_cast<float>(j) * sx));
                if (!Wmult && q > W - 3) q = W - 3;
                // Width 10 with 4 coarse columns has ratio 2.5 and starts 0, 2, 5, 7. Columns 2
                // and 7 are covered twice and go to the later block, so colOf becomes 0 0 1 1 1 2
                // 2 3 3 3.
                for (int b = 0; b < nc; ++b)
                    if (q + b >= 0 && q + b < f.w) colOf[static_cast<size_t>(q + b)] = j;
            }
        } else {
            rowOf.resize(static_cast<size_t>(f.h));
            colOf.resize(static_cast<size_t>(f.w));
            // Each coarse pixel is copied to its 2 x 2 fine block without interpolation; the
            // smoothing in upStep follows.
            for (int y = 0; y < f.h; ++y) rowOf[static_cast<size_t>(y)] = y / 2 < c.h ? y / 2 : c.h - 1;
            for (int x = 0; x < f.w; ++x) colOf[static_cast<size_t>(x)] = x / 2 < c.w ? x / 2 : c.w - 1;
        }
        zivevur_ezudiver_detail::forRanges(threads, f.h, 32, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                const float *src = coarse + static_cast<int64_t>(rowOf[static_cast<size_t>(y)]) * c.w;
                float *o = fine + y * f.w;
                for (int x = 0; x < f.w; ++x) o[x] = src[colOf[static_cast<size_t>(x)]];
            }
        });
    }

    int vcycle(int stop, float preAdd, float postAdd);
    int downStep(int k, float preAdd);
    int upStep(int k, float postAdd);
};

int Solver::downStep(int k, float preAdd) {
    const Level &L0 = lv[static_cast<size_t>(k)];
    const Level &L1 = lv[static_cast<size_t>(k + 1)];
    const int w = L0.w, h = L0.h;
    const int64_t W64 = w;
    int r = blur0(threads, w, h, 3, wrap, k == 0 ? cb : nullptr, L0.factor, static_cast<size_t>(L0.offset), X,
                  ooc ? 1 : 0, stream, B);
    if (r < 0) return r;
    // Only the finest level reports progress and moves its base; coarser levels pass no callback.
    if (k == 0) _progressInit += preAdd;
    const float inv = 1.0f / L0.factor;
    float *xl = X + L0.offset;
    const bool fractional = k == 0 && !exact;
    if (!ooc) {
        const float *bl = B + L0.offset;
        // Rows can be shared among workers because residualRow only reads X and writes its own row
        // of scratch.
        zivevur_ezudiver_detail::forRanges(threads, h, 32, [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y)
                residualRow(xl, bl + y * W64, w, h, static_cast<int>(y), inv, scratch + y * W64);
        });
        restrictLevel(scratch, L0, L1, fractional, B + L1.offset);
    } else {
        std::vector<float> brow, rrow;
        try {
            brow.resize(static_cast<size_t>(w));
            rrow.resize(static_cast<size_t>(w));
        } catch (const std::bad_alloc &) {
            return -4;
        }
        // Level offsets count floats, while the file position counts bytes.
        const size_t byteOffset = 4 * static_cast<size_t>(L0.offset);
        if (fseeko(stream, static_cast<off_t>(byteOffset), SEEK_SET) != 0) {
            std::printf("fseek1 temporary file tempPath1 2 failed for %zu\n", byteOffset);
            return -1;
        }
        // The residual cannot overwrite xl row by row, because each row still needs the unchanged
        // rows above and below it. It goes to a file first.
        FILE *f2 = run_cleanup::openFile(path2, "wb");
        if (!f2) {
            std::printf("can not open temporary file iofp21\n");
            return -1;
        }
        for (int y = 0; y < h; ++y) {
            // Size and count are swapped on purpose of the check: four items of w bytes make w
            // floats, so a full transfer returns 4 whatever the width.
            if (std::fread(brow.data(), static_cast<size_t>(w), 4, stream) != 4) {
                std::printf("could not read from temporary file tempPath1 2\n");
                std::fclose(f2);
                return -2;
            }
            residualRow(xl, brow.data(), w, h, y, inv, rrow.data());
            if (std::fwrite(rrow.data(), static_cast<size_t>(w), 4, f2) != 4) {
                std::printf("could not write to temporary file iofp21\n");
                std::fclose(f2);
                return -2;
            }
        }
        // Buffered bytes may reach the disk only at the close, so a failed close counts as a
        // failed write.
        if (std::fclose(f2) != 0) {
            std::printf("could not write to temporary file iofp21\n");
            return -2;
        }
        // The level's memory holds its residual while the solution waits in
        // the third file.
        FILE *f3 = run_cleanup::openFile(path3, "wb+");
        if (!f3) {
            std::printf("can not open temporary file iofp31\n");
            return -1;
        }
        const size_t n = sz(L0);
        if (std::fwrite(xl, n, 4, f3) != 4) {
            std::printf("could not write to temporary file iofp21\n");
            std::fclose(f3);
            return -2;
        }
        f2 = std::fopen(path2, "rb");
        if (!f2) {
            std::printf("can not open temporary file iofp22\n");
            std::fclose(f3);
            return -1;
        }
        const size_t got = std::fread(xl, n, 4, f2);
        std::fclose(f2);
        if (got != 4) {
            std::printf("could not read from temporary file iofp22\n");
            std::fclose(f3);
            return -2;
        }
        // The next level's part of X is free at this point, since its solution starts from zero
        // below. It serves as the buffer for the new right-hand side on its way to the stream.
        float *next = X + L1.offset;
        restrictLevel(xl, L0, L1, fractional, next);
        const size_t nextByte = 4 * static_cast<size_t>(L1.offset);
        // Besides finding the level, the seek is required by C between reading and writing on the
        // same stream.
        if (fseeko(stream, static_cast<off_t>(nextByte), SEEK_SET) != 0) {
            std::printf("fseek2 temporary file tempPath1 failed for %zu\n", nextByte);
            std::fclose(f3);
            return -1;
        }
        if (std::fwrite(next, sz(L1), 4, stream) != 4) {
            std::printf("could not write to temporary file tempPath1 %zux%zu\n", static_cast<size_t>(L1.w),
                        static_cast<size_t>(L1.h));
            std::fclose(f3);
            return -2;
        }
        if (fseeko(f3, 0, SEEK_SET) != 0) {
            std::printf("fseek temporary file iofp3 failed for 0\n");
            std::fclose(f3);
            return -1;
        }
        // Puts the smoothed solution back over the residual; upStep will add the coarse correction
        // to it.
        const size_t back = std::fread(xl, n, 4, f3);
        std::fclose(f3);
        if (back != 4) {
            std::printf("could not read from temporary file iofp3\n");
            return -2;
        }
    }
    // The coarser level solves for a correction, whose starting guess is zero. Out of core this
    // also clears the right-hand side just built there, so it must come after the write to the
    // stream.
    std::memset(X + L1.offset, 0, sizeof(float) * sz(L1));
    return 0;
}

int Solver::upStep(int k, float postAdd) {
    const Level &F = lv[static_cast<size_t>(k)];
    const Level &C = lv[static_cast<size_t>(k + 1)];
    float *xf = X + F.offset;
    const size_t n = sz(F);
    const bool blocks = k == 0 && !exact;
    if (!ooc) {
        // prolong overwrites the whole fine level, so the solution is set aside first and added
        // back afterwards.
        std::memcpy(scratch, xf, sizeof(float) * n);
        prolong(X + C.offset, C, xf, F, blocks);
        zivevur_ezudiver_detail::forRanges(threads, static_cast<int64_t>(n), 1 << 16, [&](int64_t i0, int64_t i1) {
            for (int64_t i = i0; i < i1; ++i) xf[i] = xf[i] + scratch[i];
        });
    } else {
        FILE *f2 = run_cleanup::openFile(path2, "wb");
        if (!f2) {
            std::printf("can not open temporary file iofp23\n");
            return -1;
        }
        const size_t wrote = std::fwrite(xf, n, 4, f2);
        const int closed = std::fclose(f2);
        // This check must pass before prolong runs, because from then on the file holds the only
        // copy of the level's solution.
        if (wrote != 4 || closed != 0) {
            std::printf("could not write to temporary file iofp23\n");
            return -2;
        }
        prolong(X + C.offset, C, xf, F, blocks);
        f2 = std::fopen(path2, "rb");
        if (!f2) {
            std::printf("can not open temporary file iofp24\n");
            return -1;
        }
        std::vector<float> row;
        try {
            row.resize(static_cast<size_t>(F.w));
        } catch (const std::bad_alloc &) {
            std::fclose(f2);
            return -4;
        }
        // Adding the saved level row by row needs one row of extra memory instead of a second full
        // level.
        for (int y = 0; y < F.h; ++y) {
            if (std::fread(row.data(), static_cast<size_t>(F.w), 4, f2) != 4) {
                std::printf("could not read from temporary file iofp24\n");
                std::fclose(f2);
                return -2;
            }
            float *o = xf + static_cast<int64_t>(y) * F.w;
            for (int x = 0; x < F.w; ++x) o[x] = o[x] + row[static_cast<size_t>(x)];
        }
        std::fclose(f2);
    }
    int r;
    // blur2 is given only the in-memory B. Out of core, calc_tm2old sets threads to 0, so that
    // case takes blur0, which also receives the stream.
    if (threads >= 2)
        r = blur2(threads, F.w, F.h, 2, wrap, k == 0 ? cb : nullptr, F.factor, static_cast<size_t>(F.offset), X, B);
    else
        r = blur0(threads, F.w, F.h, 2, wrap, k == 0 ? cb : nullptr, F.factor, static_cast<size_t>(F.offset), X,
                  ooc ? 1 : 0, stream, B);
    if (r < 0) return r;
    if (k == 0) _progressInit += postAdd;
    return 0;
}

int Solver::vcycle(int stop, float preAdd, float postAdd) {
    for (int k = 0; k < stop; ++k) {
        const int r = downStep(k, preAdd);
        if (r < 0) return r;
    }
    // No smoothing runs on the coarsest level, so its correction stays zero and the first upStep
    // only smooths level stop - 1 again.
    if (stop > 0) std::memset(X + lv[static_cast<size_t>(stop)].offset, 0, sizeof(float) * sz(lv[static_cast<size_t>(stop)]));
    for (int k = stop - 1; k >= 0; --k) {
        const int r = upStep(k, postAdd);
        if (r < 0) return r;
    }
    return 0;
}

}  // namespace

namespace zivevur_ezudiver_detail {

// Computes, for each coarse pixel, the first fine pixel it covers and the weights of the outer
// two, as covered length divided by the ratio. For fine 10 and coarse 4 the ratio is 2.5: pixel 0
// starts at 0 with weights 0.4, 0.4, 0.2, and pixel 1 starts at 2 with 0.2, 0.4, 0.4.
AxisWeights axisWeights(int fine, int coarse, bool multiple, float ratio, float inv) {
    AxisWeights a;
    a.start.resize(static_cast<size_t>(coarse));
    a.w0.resize(static_cast<size_t>(coarse));
    a.w2.resize(static_cast<size_t>(coarse));
    for (int i = 0; i < coarse; ++i) {
        const float y0 = static_cast<float>(i) * ratio;
        int p = static_cast<int>(std::floor(y0));
        if (!multiple && p > fine - 3) p = fine - 3;
        if (p < 0) p = 0;
        float t = static_cast<float>(p + 1) - y0;
        // t falls to zero or below only if the start was moved back above; that pixel then counts
        // as wholly covered.
        if (static_cast<double>(t) < 1e-30) t = 1.0f;
        const float w0 = t * inv;
        const float y1 = static_cast<float>(i + 1) * ratio;
        float t2 = y1 - std::floor(y1);
        // An end that lands on a pixel boundary has fraction 0, yet the last pixel is wholly
        // covered, so it counts as 1.
        if (static_cast<double>(t2) < 1e-30) t2 = 1.0f;
        float w2 = t2 * inv;
        // A span can touch four pixels while only three are kept. Fine 11 and coarse 4 have ratio
        // 2.75, and pixel 1 spans 2.75 to 5.5: the weights 0.091, 0.364 and 0.182 sum to 0.64, so
        // w2 is raised to 0.545 to bring the sum to 1.
        if (static_cast<double>((w0 + inv) + w2) < 0.9)
            w2 = static_cast<float>((1.0 - static_cast<double>(inv)) - static_cast<double>(w0));
        a.start[static_cast<size_t>(i)] = p;
        a.w0[static_cast<size_t>(i)] = w0;
        a.w2[static_cast<size_t>(i)] = w2;
    }
    return a;
}

bool planMultigrid(int W, int H, int L, int coarsestWidth, GridPlan *plan) {
    if (L < 1 || W < 2 || H < 2) return false;
    // Every level keeps at least two rows and columns.
    while (L > 1 && ((W >> L) < 2 || (H >> L) < 2)) --L;
    if ((W >> L) < 1 || (H >> L) < 1) return false;
    // L may now be smaller than requested: 100 x 10 with L = 5 drops to 2, since 10 >> 3 is 1.
    // Callers must read the value from the plan.
    plan->L = L;
    const int P = 1 << L;
    // Rounds each side down to a multiple of the step: 10 with P = 4 gives 8.
    plan->Wp = W / P * P;
    plan->Hp = H / P * P;
    plan->Wmult = plan->Wp == W;
    plan->Hmult = plan->Hp == H;
    plan->exact = plan->Wmult && plan->Hmult;
    std::vector<int> ws{W}, hs{H};
    if (plan->exact) {
        // Exact halves down to the coarsest width the caller planned.
        const int cw = coarsestWidth > 0 ? coarsestWidth : W >> L;
        while (static_cast<int>(ws.size()) <= L && ws.back() > cw && ws.back() / 2 >= 2 && hs.back() / 2 >= 2) {
            const int w = ws.back() / 2, h = hs.back() / 2;
            ws.push_back(w);
            hs.push_back(h);
        }
    } else {
        // Level 1 is half the rounded size, not half the image, so later halvings leave no
        // remainder: width 10 with L = 2 gives 10, 4, 2.
        ws.push_back(plan->Wp / 2);
        hs.push_back(plan->Hp / 2);
        for (int k = 2; k <= L; ++k) {
            const int w = ws.back(), h = hs.back();
            const bool halve = w > 3 && h > 3;
            ws.push_back(halve ? w / 2 : w);
            hs.push_back(halve ? h / 2 : h);
        }
        // The descent stops at the first level as narrow as the last.
        const int cw = ws.back();
        size_t stop = 0;
        while (stop + 1 < ws.size() && ws[stop] > cw) ++stop;
        ws.resize(stop + 1);
        hs.resize(stop + 1);
        plan->sx = static_cast<float>(W) / static_cast<float>(plan->Wp / 2);
        plan->sy = static_cast<float>(H) / static_cast<float>(plan->Hp / 2);
        plan->rx = 1.0f / plan->sx;
        plan->ry = 1.0f / plan->sy;
    }
    plan->levels.clear();
    int64_t off = 0;
    // Computed in 64 bits because the pixel count of a large image can exceed int.
    const uint64_t full = static_cast<uint64_t>(W - 1) * static_cast<uint64_t>(H - 1);
    for (size_t k = 0; k < ws.size(); ++k) {
        const uint64_t den = static_cast<uint64_t>(ws[k] - 1) * static_cast<uint64_t>(hs[k] - 1);
        // The factor is the ratio of the interval counts, with the fraction dropped: 10 x 10 over
        // 4 x 4 gives 81 / 9 = 9. A level one pixel wide or high has den 0 and takes 1 instead of
        // dividing by zero.
        const float factor = (k == 0 || den == 0) ? 1.0f : static_cast<float>(full / den);
        // Offsets are running pixel counts: 10 x 10, 4 x 4 and 2 x 2 start at 0, 100 and 116.
        plan->levels.push_back({ws[k], hs[k], off, factor});
        off += static_cast<int64_t>(ws[k]) * hs[k];
    }
    return true;
}

}  // namespace zivevur_ezudiver_detail

// Solves for X and writes its exponential. Returns the image height on success and a negative code
// on failure: -1 for opening, seeking or missing file arguments, -2 for bad sizes or failed
// transfers, -4 for memory; negative codes from the smoothers pass through.
int calc_tm2old(int coarsestWidth, int coarsestHeight, size_t total, size_t rhsOffset, int levels, const float *s,
                dimParam d, optimParam o, FILE *stream, progressCb cb, float *data) {
    if (levels < 1) return -2;
    Solver S;
    S.W = d.width;
    S.H = d.height;
    GridPlan plan;
    try {
        if (!zivevur_ezudiver_detail::planMultigrid(S.W, S.H, levels, coarsestWidth, &plan)) return -2;
    } catch (const std::bad_alloc &) {
        return -4;
    }
    (void)coarsestHeight;
    (void)total;
    S.levels = plan.L;
    S.Wmult = plan.Wmult;
    S.Hmult = plan.Hmult;
    S.exact = plan.exact;
    S.sx = plan.sx;
    S.sy = plan.sy;
    S.rx = plan.rx;
    S.ry = plan.ry;
    S.lv = plan.levels;
    S.wrap = static_cast<int>(s[zivevur_setting::pano360]);
    S.ooc = o.outOfCore != 0;
    S.quick = o.passMode == 1 || o.passMode == 100;
    S.threads = S.ooc ? 0 : zivevur_ezudiver_detail::clampWorkers(o.threads);
    S.cb = cb;
    S.stream = stream;
    S.path1 = o.tempPath1;
    S.path2 = o.tempPath2;
    S.path3 = o.tempPath3;
    if (S.ooc && (!stream || !o.tempPath1 || !o.tempPath2 || !o.tempPath3)) return -1;
    const int stop = static_cast<int>(S.lv.size()) - 1;
    const int64_t myTotal = S.lv.back().offset + static_cast<int64_t>(S.lv.back().w) * S.lv.back().h;
    const int64_t N = static_cast<int64_t>(S.W) * S.H;

    std::unique_ptr<float[]> ownX, ownScratch;
    float *result;
    if (S.ooc) {
        S.X = data;
        // Only level 0 needs clearing, as downStep zeroes each coarser level before use. In quick
        // mode the values already in data are the starting guess.
        if (!S.quick) std::memset(S.X, 0, sizeof(float) * static_cast<size_t>(N));
        result = data;
    } else if (S.quick) {
        S.X = data;
        // rhsOffset counts bytes, hence the cast. In this mode data holds both pyramids, and the
        // result replaces the finest right-hand side.
        S.B = reinterpret_cast<float *>(reinterpret_cast<unsigned char *>(data) + rhsOffset);
        result = S.B;
    } else {
        // The trailing parentheses zero the array, which gives the first cycle its zero starting
        // guess.
        ownX.reset(new (std::nothrow) float[static_cast<size_t>(myTotal)]());
        if (!ownX) return -4;
        S.X = ownX.get();
        S.B = data;
        result = data;
    }
    if (!S.ooc) {
        ownScratch.reset(new (std::nothrow) float[static_cast<size_t>(N)]());
        if (!ownScratch) return -4;
        S.scratch = ownScratch.get();
    }

    _progressInit = 0.4f;
    _progressIncrement = S.quick ? 0.04f : 0.01f;
    // One quick cycle adds 0.24 + 0.16 and four normal ones add 4 * (0.06 + 0.04), so both modes
    // move the progress base from 0.4 to 0.8.
    const float preAdd = S.quick ? 0.24f : 0.06f, postAdd = S.quick ? 0.16f : 0.04f;
    const int cycles = S.quick ? 1 : 4;
    for (int c = 0; c < cycles; ++c) {
        const int r = S.vcycle(stop, preAdd, postAdd);
        if (r < 0) return r;
    }
    ownScratch.reset();

    const float *x0 = S.X;
    zivevur_ezudiver_detail::forRanges(S.threads, N, 1 << 16, [&](int64_t i0, int64_t i1) {
        // Out of core result and x0 are the same array; that works because each element depends
        // only on itself.
        for (int64_t i = i0; i < i1; ++i) result[i] = std::exp(x0[i]);
    });
    if (S.ooc) {
        // The stream is taken over only once the result is safely in the
        // file: after a failure it stays open for the caller to close.
        std::fflush(stream);
        FILE *f = run_cleanup::openFile(o.tempPath1, "wb");
        if (!f) {
            std::printf("can not open temporary file tempPath1 2\n");
            return -1;
        }
        const size_t items = std::fwrite(result, static_cast<size_t>(N), 4, f);
        const int closed = std::fclose(f);
        if (items != 4 || closed != 0) {
            std::printf("could not write to temporary file tempPath1 2\n");
            return -2;
        }
        // On success the stream is closed here, so an out-of-core caller must not use or close it
        // again.
        std::fclose(stream);
    }
    return S.H;
}
