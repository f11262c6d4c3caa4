// Ghost-free merge through Laplacian pyramid blending.
//
// Every image of the stack is brought into a 15-bit gamma-encoded domain
// (0..32767), its Laplacian pyramid is weighted by the Gaussian pyramid of
// its weight plane and added into one accumulator, whose Laplacian levels
// start at 32767 (zero detail). Collapsing the accumulator gives the result.
#include "hdrmerge/ghost_free_merge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "base/base.h"
#include "hdrmerge/ghost_detect.h"
#include "hdrmerge/hdrmerge.h"
#include "hdrmerge/pyramid_reduce.h"

namespace {

// Merges the stack in a few large buffers that change their role on the way. deghostRun builds the
// weight planes, then for each image a weight pyramid and a source pyramid, and sourceStep adds
// the weighted differences to the accumulator. collapseThreads folds that accumulator into its
// level 0, and deghost33Threads converts it to the output depth. The output buffer doubles as work
// space until that last step, and in the file-backed mode the caller's stack does too. The
// single-stage entry points run the same helpers with one worker.
constexpr double kInvGamma = 0.4545454680919647;  // 1/2.2 in single precision
constexpr double kGamma = 2.200000047683716;      // 2.2 in single precision
// An unsigned 16-bit sample can hold signed detail because of this offset: accumulateRows adds
// differences on top of it and collapseRows takes it off again. Both the initial fill and the
// collapse must use the same value.
constexpr int kZeroDetail = 32767;

// Runs a stage, turning a failed allocation of its small work tables into -4.
template <typename F>
int guarded(F f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return -4;
    } catch (...) {
        return -2;
    }
}

// Offsets count pixels, so one list serves both the one-channel weight pyramid and, multiplied by
// spp, the source and accumulator pyramids.
struct Level {
    int w, h;
    int64_t offset;  // in pixels
};

// Levels 0 .. levels of a pyramid of width x height.
std::vector<Level> pyramidLevels(int width, int height, int levels) {
    std::vector<Level> lv;
    int64_t off = 0;
    int w = width, h = height;
    // Gives levels + 1 entries, and a negative count still gives level 0. Sizes round up so that
    // an odd last row or column is kept: 5 x 3 becomes 3 x 2 at offset 15 and 2 x 1 at offset 21.
    for (int i = 0; i <= std::max(levels, 0); ++i) {
        lv.push_back({w, h, off});
        off += static_cast<int64_t>(w) * h;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return lv;
}

inline int64_t pyramidPixels(const std::vector<Level> &lv) {
    return lv.back().offset + static_cast<int64_t>(lv.back().w) * lv.back().h;
}

// EXPAND of one sample of the smaller level (sw x sh, spp channels) at
// pixel (i, j) of the larger level.
struct Expander {
    const uint16_t *src;
    int sw, sh, spp;
    bool wrap;

    int col(int c) const {
        if (c < 0) return wrap ? sw - 1 : 0;
        if (c >= sw) return wrap ? 0 : sw - 1;
        return c;
    }
    // Row pointers for larger-level row i.
    void rows(int i, const uint16_t *&U, const uint16_t *&C, const uint16_t *&D) const {
        // The clamp matters when the smaller level has fewer rows than half the larger one. Rows
        // are clamped at the borders whatever wrap says; wrapping concerns columns.
        const int sr = std::min(i / 2, sh - 1);
        const int64_t rl = static_cast<int64_t>(sw) * spp;
        C = src + sr * rl;
        U = src + std::max(sr - 1, 0) * rl;
        D = src + std::min(sr + 1, sh - 1) * rl;
    }
    // The EXPAND of larger-level row i (w pixels of spp samples) into dst.
    void expandRow(int i, int w, int *dst) const {
        // dst needs room for w * spp ints. They are signed and wider than the samples so that
        // callers can subtract without wrapping around.
        const uint16_t *U, *C, *D;
        rows(i, U, C, D);
        const bool oddRow = (i & 1) != 0;
        for (int j = 0; j < w; ++j) {
            const int sc = std::min(j / 2, sw - 1);
            const int64_t m = static_cast<int64_t>(sc) * spp;
            const int64_t l = static_cast<int64_t>(col(sc - 1)) * spp;
            const int64_t r = static_cast<int64_t>(col(sc + 1)) * spp;
            int *o = dst + static_cast<int64_t>(j) * spp;
            // Even rows and columns sit on a source pixel and take a 3 x 3 neighbourhood; odd ones
            // lie halfway and take the two or four nearest with, where needed, their side
            // neighbours. The weights add up to 1 in each case, so flat areas produce no detail
            // worth speaking of.
            if (!oddRow && !(j & 1)) {
                for (int ch = 0; ch < spp; ++ch)
                    o[ch] = static_cast<int>(0.5626 * C[m + ch] +
                                             0.09375 * (U[m + ch] + D[m + ch] + C[l + ch] + C[r + ch]) +
                                             0.0156 * (U[l + ch] + U[r + ch] + D[l + ch] + D[r + ch]));
            } else if (oddRow && (j & 1)) {
                for (int ch = 0; ch < spp; ++ch) o[ch] = (C[m + ch] + C[r + ch] + D[m + ch] + D[r + ch]) >> 2;
            } else if (oddRow) {
                for (int ch = 0; ch < spp; ++ch)
                    o[ch] = static_cast<int>(0.375 * (C[m + ch] + D[m + ch]) +
                                             0.0625 * (C[l + ch] + C[r + ch] + D[l + ch] + D[r + ch]));
            } else {
                for (int ch = 0; ch < spp; ++ch)
                    o[ch] = static_cast<int>(0.375 * (C[m + ch] + C[r + ch]) +
                                             0.0625 * (U[m + ch] + D[m + ch] + U[r + ch] + D[r + ch]));
            }
        }
    }
};

// Takes 64 bits so that a sum can leave the 16-bit range before it is held at 0 or 65535.
inline uint16_t clamp16(int64_t v) {
    return static_cast<uint16_t>(std::min<int64_t>(65535, std::max<int64_t>(0, v)));
}

inline int weightAt(const void *w, int bits, int64_t idx) {
    return bits == 8 ? static_cast<const unsigned char *>(w)[idx] : static_cast<const uint16_t *>(w)[idx];
}

// Adds the weighted Laplacian rows [y0, y1) of one level into the
// accumulator. wrow(y) gives the weight row y of the level.
template <typename WeightRow>
void accumulateRows(int w, int h, int nw, int nh, int spp, int bits, bool wrap, const uint16_t *srcLevel,
                    const uint16_t *srcNext, uint16_t *accLevel, int y0, int y1, WeightRow wrow) {
    const Expander ex{srcNext, nw, nh, spp, wrap};
    // Divides by 256 or 65536, not by the largest weight, so a full 8-bit weight of 255 counts as
    // 0.996.
    const float scale = 1.0f / static_cast<float>(1 << bits);
    // Allocated per call, which gives each band its own row and lets bands run side by side.
    std::vector<int> expanded(static_cast<size_t>(w) * spp);
    for (int y = y0; y < y1; ++y) {
        const void *wr = wrow(y);
        ex.expandRow(y, w, expanded.data());
        const int64_t rowOff = static_cast<int64_t>(y) * w * spp;
        for (int x = 0; x < w; ++x) {
            const float m = static_cast<float>(weightAt(wr, bits, x)) * scale;
            const int64_t p = rowOff + static_cast<int64_t>(x) * spp;
            const int *X = expanded.data() + static_cast<int64_t>(x) * spp;
            for (int ch = 0; ch < spp; ++ch) {
                // The difference is signed and cut towards zero. A sample of 20000 over an
                // expansion of 18000 with an 8-bit weight of 128 gives 2000 * 0.5 = 1000, raising
                // an untouched accumulator from 32767 to 33767.
                const int d = static_cast<int>(static_cast<float>(srcLevel[p + ch] - X[ch]) * m);
                accLevel[p + ch] = clamp16(static_cast<int64_t>(accLevel[p + ch]) + d);
            }
        }
    }
    (void)h;
}

// Adds the weighted low-pass level (every channel).
void accumulateLowPass(int64_t pixels, int spp, int bits, const void *weights, const uint16_t *src, uint16_t *acc) {
    // The lowest level holds plain values without the zero-detail offset, so the accumulator has
    // to start at 0 there. A sample of 20000 with an 8-bit weight of 128 adds 10000.
    const float scale = 1.0f / static_cast<float>(1 << bits);
    for (int64_t p = 0; p < pixels; ++p) {
        const float m = static_cast<float>(weightAt(weights, bits, p)) * scale;
        for (int ch = 0; ch < spp; ++ch) {
            const int64_t i = p * spp + ch;
            const int64_t add = clamp16(static_cast<int64_t>(static_cast<float>(src[i]) * m));
            acc[i] = clamp16(acc[i] + add);
        }
    }
}

void collapseRows(int w, int nw, int nh, int spp, bool wrap, uint16_t *level, const uint16_t *next, int y0, int y1) {
    // The next smaller level must already be collapsed, since its expansion is the base to which
    // this level's detail is added. With an expansion of 18000, a stored 33767 becomes 33767 -
    // 32767 + 18000 = 19000. The level is rewritten in place.
    const Expander ex{next, nw, nh, spp, wrap};
    std::vector<int> expanded(static_cast<size_t>(w) * spp);
    for (int y = y0; y < y1; ++y) {
        ex.expandRow(y, w, expanded.data());
        uint16_t *row = level + static_cast<int64_t>(y) * w * spp;
        for (int64_t i = 0; i < static_cast<int64_t>(w) * spp; ++i)
            row[i] = clamp16(static_cast<int64_t>(row[i]) - kZeroDetail + expanded[static_cast<size_t>(i)]);
    }
}

// Partial statistics of a band of rows; combined in row order so that the
// result does not depend on the division of the rows.
struct RowStats {
    // mn and mx have no default: whoever creates a row's record must set both, because the
    // starting minimum differs between the callers.
    double sum = 0;
    int64_t count = 0;
    float mn, mx;
};

// The rows' statistics together; the minimum starts at `noMinimum`, the
// maximum at 0.
RowStats combineRows(const std::vector<RowStats> &rs, float noMinimum) {
    // When no row found a valid minimum the result keeps noMinimum, which lies above the maximum
    // of 0. deghostRun relies on that to recognise a base without a usable range.
    RowStats all;
    all.mn = noMinimum;
    all.mx = 0.0f;
    for (const RowStats &s : rs) {
        all.sum += s.sum;
        all.count += s.count;
        all.mx = std::max(all.mx, s.mx);
        all.mn = std::min(all.mn, s.mn);
    }
    return all;
}

// Grey pixel of one value in planar RGBE form.
void storeGrey(float value, int64_t x, int64_t w, unsigned char *row) {
    int xp = 0;
    // The mantissa is f * 256 and the exponent byte xp + 128, the same form that pix96to32 stores:
    // 100 becomes mantissa 200 with exponent 127. w is the distance between the four planes of a
    // row.
    const double f = std::frexp(static_cast<double>(value) / 256.0, &xp);
    // Clamped in double: a zero or non-finite value gives no number to convert.
    const double m = value * (f * 256.0 / value);
    const int mant = m >= 255.0 ? 255 : (m > 0.0 ? static_cast<int>(m) : 0);
    row[x] = row[x + w] = row[x + 2 * w] = static_cast<unsigned char>(mant);
    row[x + 3 * w] = static_cast<unsigned char>(std::min(255, std::max(0, xp + 128)));
}

int deghost33Threads(int threads, int width, int height, int spp, int bpsOut, int outRowLength, int bgr,
                     const uint16_t *level0, float *stats, unsigned char *out) {
    // The channels are first, middle and last; with one sample per pixel all three coincide.
    const int rc = 0, gc = (spp - 1) / 2, bc = spp - 1;
    const int64_t W = width;
    if (bpsOut == 8 || bpsOut == 16) {
        row_bands::run(threads, 0, height, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const uint16_t *src = level0 + y * W * spp;
                for (int64_t x = 0; x < W; ++x) {
                    const uint16_t *p = src + x * spp;
                    int v[3] = {p[rc], p[gc], p[bc]};
                    // The 15-bit range maps to the output by a shift or a doubling: 32767 becomes
                    // 255 or 65534. Collapsed samples can overshoot 32767, and 40000 >> 7 would be
                    // 312, hence the limits.
                    for (int &c : v) c = bpsOut == 8 ? std::min(255, c >> 7) : std::min(65535, c * 2);
                    if (bgr) std::swap(v[0], v[2]);
                    if (bpsOut == 8) {
                        // outRowLength counts samples, not bytes, which is why the 16-bit branch
                        // casts the pointer before adding it. The 32-bit branch does not use it
                        // and writes rows of 4 * width bytes.
                        unsigned char *o = out + static_cast<int64_t>(y) * outRowLength + x * spp;
                        o[rc] = static_cast<unsigned char>(v[0]);
                        o[gc] = static_cast<unsigned char>(v[1]);
                        o[bc] = static_cast<unsigned char>(v[2]);
                    } else {
                        uint16_t *o =
                                reinterpret_cast<uint16_t *>(out) + static_cast<int64_t>(y) * outRowLength + x * spp;
                        o[rc] = static_cast<uint16_t>(v[0]);
                        o[gc] = static_cast<uint16_t>(v[1]);
                        o[bc] = static_cast<uint16_t>(v[2]);
                    }
                }
            }
        });
        return height;
    }
    // Another depth writes nothing and still returns the height.
    if (bpsOut != 32) return height;

    // stats works both ways: on entry its first two values are the range the samples were encoded
    // against, on return it holds minimum, maximum and mean of the written image. An empty or
    // reversed range counts as a width of 1.
    const float smin = stats[0], smax = stats[1];
    const float d = smin < smax ? smax - smin : 1.0f;
    // A 16-bit sample has 65536 values: their gamma is tabulated once.
    std::vector<float> gammaTable(65536);
    for (int v = 0; v < 65536; ++v) {
        // The factor is 1/32768, so 16384 gives 0.5 and, after the gamma, about 0.2176. The table
        // goes beyond 32767 because overshooting samples index it as well.
        const float a = static_cast<float>(v * 3.0517578125e-05);
        gammaTable[static_cast<size_t>(v)] = static_cast<float>(std::pow(static_cast<double>(a), kGamma));
    }
    std::vector<RowStats> rs(static_cast<size_t>(height));
    row_bands::run(threads, 0, height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            RowStats s;
            s.mn = 1e9f;
            s.mx = 0.0f;
            const uint16_t *src = level0 + y * W * spp;
            unsigned char *row = out + y * W * 4;
            for (int64_t x = 0; x < W; ++x) {
                const uint16_t *p = src + x * spp;
                float rgb[3];
                const int ch[3] = {p[rc], p[gc], p[bc]};
                // Undoes gammaSample: the linear share is stretched over the range and the minimum
                // added back. With a range of 1 to 5, a sample of 16384 decodes to 0.2176 * 4 + 1,
                // about 1.87.
                for (int k = 0; k < 3; ++k) rgb[k] = std::max(0.0f, gammaTable[ch[k]] * d + smin);
                const double Y = 0.2 * rgb[0] + 0.7 * rgb[1] + 0.1 * rgb[2];
                // Over-range pixels are kept out of the statistics, and black ones do not count
                // towards the minimum, so the grey values stored in the second pass come from
                // ordinary pixels.
                if (Y < 999999999.0) {
                    ++s.count;
                    s.sum += Y;
                    if (Y > s.mx) s.mx = static_cast<float>(Y);
                    if (Y > 0 && Y < s.mn) s.mn = static_cast<float>(Y);
                }
                pix96to32(rgb, width, 2 * width, 3 * width, static_cast<int>(x), row);
            }
            // Each row has its own slot, so the workers need no lock.
            rs[static_cast<size_t>(y)] = s;
        }
    });
    const RowStats all = combineRows(rs, 1e9f);
    // These overwrite the input range, which is why smin and d were taken beforehand.
    stats[0] = all.mn;
    stats[1] = all.mx;
    stats[2] = all.count > 0 ? static_cast<float>(all.sum / static_cast<double>(all.count)) : 0.0f;
    // Black and over-range pixels become grey at the minimum or maximum.
    const float gmin = stats[0], gmax = stats[1];
    // A second pass is needed because the replacement greys depend on the minimum and maximum of
    // the whole image. It finds the pixels by the exponent bytes 0 and 255 that pix96to32 sets
    // aside for black and over-range.
    row_bands::run(threads, 0, height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            unsigned char *row = out + y * W * 4;
            for (int64_t x = 0; x < W; ++x) {
                const unsigned char E = row[x + 3 * W];
                if (E == 0)
                    storeGrey(gmin, x, W, row);
                else if (E == 255)
                    storeGrey(gmax, x, W, row);
            }
        }
    });
    return height;
}

int collapseThreads(int threads, int levels, int width, int height, int spp, bool wrap, uint16_t *acc) {
    const std::vector<Level> lv = pyramidLevels(width, height, levels);
    // Runs from the second smallest level up to level 0, because each level needs its smaller
    // neighbour finished. Rows within a level are independent, so the threads split a level but
    // not the sequence.
    for (int i = levels - 1; i >= 0; --i) {
        const Level &a = lv[static_cast<size_t>(i)], &b = lv[static_cast<size_t>(i) + 1];
        uint16_t *level = acc + a.offset * spp;
        const uint16_t *next = acc + b.offset * spp;
        // Levels under 16384 pixels are done by one worker.
        const int t = static_cast<int64_t>(a.w) * a.h < 16384 ? 1 : threads;
        row_bands::run(t, 0, a.h, [&](int y0, int y1) { collapseRows(a.w, b.w, b.h, spp, wrap, level, next, y0, y1); });
    }
    return height;
}

// Reads count elements of size bytes at byte position pos of f into dst.
// Returns the number of elements read (0 when the seek fails).
size_t readAt(FILE *f, int64_t pos, void *dst, size_t size, size_t count) {
    // The seek does more than position the file: C requires one, or a flush, when an update stream
    // turns from writing to reading, and the files here are used both ways.
    if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0) return 0;
    return std::fread(dst, size, count, f);
}

// One level of accumulation with weights either in memory or read row by
// row from a file.
int levelStep(int threads, const Level &a, const Level &b, int spp, int weightBits, bool wrap, FILE *file,
              void *readBuffer, int64_t weightOffset, const void *weights, uint16_t *sourcePyramid, uint16_t *acc) {
    // The reduction comes first since the detail of level a is its difference from the expanded
    // level b. It also leaves b ready as the source of the next step.
    reduce_detail::reduceLevel(threads, a.w, a.h, spp, REDUCE_TYPE_U16, wrap ? 1 : 0, a.offset * spp, b.offset * spp,
                               sourcePyramid);
    const uint16_t *src = sourcePyramid + a.offset * spp;
    const uint16_t *next = sourcePyramid + b.offset * spp;
    uint16_t *accLevel = acc + a.offset * spp;
    const int wb = weightBits / 8;
    if (file) {
        // One row at a time and on one thread, because all rows pass through the same readBuffer,
        // which must hold a.w weights. weightOffset counts weights, so it is scaled to bytes here.
        for (int y = 0; y < a.h; ++y) {
            const size_t got = readAt(file, (weightOffset + static_cast<int64_t>(y) * a.w) * wb, readBuffer,
                                      static_cast<size_t>(wb), static_cast<size_t>(a.w));
            if (got != static_cast<size_t>(a.w)) {
                std::fprintf(stderr, "could not read fpPyramPoids - returned %d instead of %d\n", static_cast<int>(got),
                             a.w);
                // The rows before the failed one have already been added, so the accumulator
                // cannot be used for a retry.
                return -3;
            }
            accumulateRows(a.w, a.h, b.w, b.h, spp, weightBits, wrap, src, next, accLevel, y, y + 1,
                           [&](int) { return static_cast<const void *>(readBuffer); });
        }
        return a.h;
    }
    const unsigned char *wbase = static_cast<const unsigned char *>(weights) + weightOffset * wb;
    const int t = static_cast<int64_t>(a.w) * a.h < 16384 ? 1 : threads;
    // Weights in memory can be split among workers: each band reads its own weight rows and
    // changes its own accumulator rows.
    row_bands::run(t, 0, a.h, [&](int y0, int y1) {
        accumulateRows(a.w, a.h, b.w, b.h, spp, weightBits, wrap, src, next, accLevel, y0, y1,
                       [&](int y) { return static_cast<const void *>(wbase + static_cast<int64_t>(y) * a.w * wb); });
    });
    return a.h;
}

// deghost22 with a worker count.
int sourceStep(int threads, int levels, int width, int height, int spp, int weightBits, bool wrap,
               const void *weightPyramid, FILE *pyramidWeights, void *rowBuffer, uint16_t *sourcePyramid,
               uint16_t *acc) {
    const std::vector<Level> lv = pyramidLevels(width, height, levels);
    const int wb = weightBits / 8;
    // Weights come from memory, row by row from the file for level 0, or as a whole level from the
    // file. Level 0 needs the row-wise way because its source samples are still in use and fill
    // the space that later levels borrow.
    for (int i = 0; i < levels; ++i) {
        const Level &a = lv[static_cast<size_t>(i)], &b = lv[static_cast<size_t>(i) + 1];
        int r;
        if (!pyramidWeights) {
            r = levelStep(threads, a, b, spp, weightBits, wrap, nullptr, nullptr, a.offset, weightPyramid,
                          sourcePyramid, acc);
        } else if (i == 0) {
            r = levelStep(threads, a, b, spp, weightBits, wrap, pyramidWeights, rowBuffer, a.offset, nullptr,
                          sourcePyramid, acc);
        } else {
            // Source level 0 is no longer needed: its room takes the weights.
            const size_t want = static_cast<size_t>(a.w) * a.h;
            const size_t got = readAt(pyramidWeights, a.offset * wb, sourcePyramid, static_cast<size_t>(wb), want);
            if (got != want) {
                std::fprintf(stderr, "could not read fpPyramPoids fusion22 - returned %d instead of %d\n",
                             static_cast<int>(got), static_cast<int>(want));
                return -3;
            }
            // The weights must not overlap the levels being read: they sit at
            // the start of level 0, which is at least four times larger.
            r = levelStep(threads, a, b, spp, weightBits, wrap, nullptr, nullptr, 0, sourcePyramid, sourcePyramid, acc);
        }
        if (r < 0) return r;
    }
    // The loop has reduced the source down to this level, so its samples are the low pass. With
    // zero levels this is the full image, weighted directly.
    const Level &low = lv[static_cast<size_t>(levels)];
    const int64_t pixels = static_cast<int64_t>(low.w) * low.h;
    const void *lw = static_cast<const unsigned char *>(weightPyramid) + low.offset * wb;
    std::vector<unsigned char> lowWeights;
    // The weights are read back into a buffer of their own: in the file-backed mode weightPyramid
    // and sourcePyramid are the same memory, and the source has overwritten them.
    if (pyramidWeights) {
        try {
            lowWeights.resize(static_cast<size_t>(pixels * wb));
        } catch (...) {
            return -4;
        }
        const size_t got = readAt(pyramidWeights, low.offset * wb, lowWeights.data(), static_cast<size_t>(wb),
                                  static_cast<size_t>(pixels));
        if (got != static_cast<size_t>(pixels)) {
            std::fprintf(stderr, "could not read fpPyramPoids low pass - returned %d instead of %d\n",
                         static_cast<int>(got), static_cast<int>(pixels));
            return -3;
        }
        lw = lowWeights.data();
    }
    accumulateLowPass(pixels, spp, weightBits, lw, sourcePyramid + low.offset * spp, acc + low.offset * spp);
    // Success returns the level count, which can be 0, so callers must test for negative values
    // and not for zero.
    return levels;
}

int imageDepth(int k, int n, int bpsIn, int bpsOut) {
    // With equal depths all images share one. Otherwise the last image, the base, is 16-bit
    // (32-bit for a 32-bit run) and the others are 8-bit: for 8 to 16 and three images the depths
    // are 8, 8 and 16.
    if (bpsIn == bpsOut && bpsIn != 32) return bpsIn;  // 8 -> 8, 16 -> 16
    return k == n - 1 ? (bpsIn == 32 ? 32 : 16) : 8;
}

// 15-bit level 0 of a plain 8- or 16-bit image, rows [y0, y1).
void convertPlain(const void *img, int depth, int64_t W, int spp, uint16_t *dst, int y0, int y1) {
    // Source and destination are indexed by the same row numbers. A caller holding a single row
    // passes 0 and 1 and moves dst itself, as the file-backed mode does.
    const int64_t a = y0 * W * spp, b = y1 * W * spp;
    if (depth == 8) {
        const unsigned char *s = static_cast<const unsigned char *>(img);
        // Scales by 128, so 255 becomes 32640, while the 16-bit branch halves and takes 65535 to
        // 32767.
        for (int64_t i = a; i < b; ++i) dst[i] = static_cast<uint16_t>(s[i] * 128);
    } else {
        const uint16_t *s = static_cast<const uint16_t *>(img);
        for (int64_t i = a; i < b; ++i) dst[i] = static_cast<uint16_t>(s[i] >> 1);
    }
}

struct BaseStats {
    float mn, mx, mean;
};

// Statistics of a planar-RGBE base: mean over every non-black pixel,
// minimum and maximum over the well-exposed exponents 51..199 only.
BaseStats rgbeStats(int threads, const unsigned char *base, int width, int height, const float *expTable) {
    const int64_t W = width;
    std::vector<RowStats> rs(static_cast<size_t>(height));
    row_bands::run(threads, 0, height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            RowStats s;
            s.mn = 1e11f;
            s.mx = 0.0f;
            const unsigned char *row = base + y * W * 4;
            for (int64_t x = 0; x < W; ++x) {
                const int E = row[x + 3 * W];
                if (E == 0) continue;
                // The weights add up to 256, so the weighted mantissa stays in 0..255 and one
                // multiplication by the exponent's factor gives the luminance.
                const int lum = (54 * row[x] + 183 * row[x + W] + 19 * row[x + 2 * W]) >> 8;
                const float Y = static_cast<float>(lum) * expTable[E];
                s.sum += Y;
                ++s.count;
                // Pixels outside these exponents still count in the mean, but a few extreme ones
                // cannot stretch the range the base is encoded against.
                if (E >= 51 && E <= 199) {
                    if (Y > s.mx) s.mx = Y;
                    if (Y > 1e-7f && Y < s.mn) s.mn = Y;
                }
            }
            rs[static_cast<size_t>(y)] = s;
        }
    });
    const RowStats all = combineRows(rs, 1e11f);
    // With no pixel in the exponent range the minimum stays at 1e11 and the maximum at 0, and the
    // caller then copies the base unchanged.
    return {all.mn, all.mx, all.count > 0 ? static_cast<float>(all.sum / static_cast<double>(all.count)) : 0.0f};
}

// The table of the 32-bit base covers every exponent byte, so entries far
// above the image's maximum give values beyond any int: they are held at the
// top of the range in float before the conversion, which would otherwise be
// undefined.
inline uint16_t sample15(float v) {
    // Written as a negated comparison so that a NaN also ends at 32767. Negative input is the
    // caller's concern; both callers pass zero or more.
    if (!(v + 0.5f < 32767.0f)) return 32767;
    return static_cast<uint16_t>(static_cast<int>(v + 0.5f));
}

inline uint16_t gammaSample(float t) {
    // Values at or below the base's minimum become 0, which also keeps negative numbers out of
    // pow. An input of 0.5 gives about 23912, and 1.0 gives 32768, held at 32767.
    if (t <= 0) return 0;
    return sample15(static_cast<float>(std::pow(static_cast<double>(t), kInvGamma) * 32768.0));
}

// There is no destructor, so the owner has to call close. Clearing the pointers makes a second
// call harmless, and deghostRun depends on that.
struct FileSet {
    FILE *source = nullptr, *weights = nullptr, *pyramid = nullptr;
    void close() {
        if (source) std::fclose(source);
        if (weights) std::fclose(weights);
        if (pyramid) std::fclose(pyramid);
        source = weights = pyramid = nullptr;
    }
};

bool writeAll(FILE *f, const void *p, size_t bytes) {
    return std::fwrite(p, 1, bytes, f) == bytes;
}

}  // namespace

int deghost22(int levels, int width, int height, int spp, int mode, int weightBits, int wrap, const void *weightPyramid,
              FILE *pyramidWeights, void *rowBuffer, uint16_t *sourcePyramid, uint16_t *acc) {
    // The results differ by cause: -16 for a mode other than 16, 0 for a negative level count or
    // an unsupported weight depth, and -3 or -4 from the work itself.
    if (mode != 16) return -16;
    if (levels < 0 || (weightBits != 8 && weightBits != 16)) return 0;
    return guarded([&] {
        return sourceStep(1, levels, width, height, spp, weightBits, wrap != 0, weightPyramid, pyramidWeights,
                          rowBuffer, sourcePyramid, acc);
    });
}

int deghost22et23(int width, int height, int nextWidth, int nextHeight, int spp, int mode, int weightBits, int wrap,
                  int fromFile, FILE *file, void *readBuffer, int64_t weightOffset, int64_t levelOffset,
                  int64_t nextLevelOffset, const void *weights, const uint16_t *sourcePyramid, uint16_t *acc) {
    if (mode != 16) return -16;
    // Level offsets arrive in samples and are turned into pixels, because levelStep multiplies by
    // spp again. weightOffset is passed on unchanged, counted in weights.
    const Level a{width, height, levelOffset / std::max(spp, 1)};
    const Level b{nextWidth, nextHeight, nextLevelOffset / std::max(spp, 1)};
    // sourcePyramid must be writable in spite of its const type: levelStep stores the reduced next
    // level in it.
    return levelStep(1, a, b, spp, weightBits, wrap != 0, fromFile ? file : nullptr, readBuffer, weightOffset, weights,
                     const_cast<uint16_t *>(sourcePyramid), acc);
}

int deghost31et32(int width, int height, int nextWidth, int nextHeight, int spp, int mode, int wrap,
                  int64_t levelOffset, int64_t nextLevelOffset, uint16_t *acc) {
    if (mode != 16) return -16;
    // Handles one level, with both offsets in samples. The caller goes from the smallest level
    // upwards, so that the next level is already collapsed when it is read.
    collapseRows(width, nextWidth, nextHeight, spp, wrap != 0, acc + levelOffset, acc + nextLevelOffset, 0, height);
    return height;
}

int deghost33(int width, int height, int spp, int bpsOut, int pyramidType, int outRowLength, int bgr,
              const uint16_t *level0, float *stats, unsigned char *out) {
    return guarded(
            [&] { return deghost33Threads(1, width, height, spp, bpsOut, outRowLength, bgr, level0, stats, out); });
}

namespace {
int collapseAndWrite(int levels, int width, int height, int spp, int bpsOut, int mode, int outRowLength, int bgr,
                     int wrap, uint16_t *acc, float *stats, unsigned char *out) {
    int *ws = static_cast<int *>(std::calloc(static_cast<size_t>(std::max(levels, 0)) + 1, sizeof(int)));
    int *hs = static_cast<int *>(std::calloc(static_cast<size_t>(std::max(levels, 0)) + 1, sizeof(int)));
    if (!ws || !hs) {
        std::free(ws);
        std::free(hs);
        return -4;
    }
    int64_t off = 0;
    std::vector<int64_t> offs;
    int w = width, h = height;
    for (int i = 0; i <= std::max(levels, 0); ++i) {
        ws[i] = w;
        hs[i] = h;
        offs.push_back(off);
        // These offsets include spp, unlike those of pyramidLevels, because deghost31et32 expects
        // samples.
        off += static_cast<int64_t>(w) * h * spp;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    for (int i = levels - 1; i >= 0; --i)
        deghost31et32(ws[i], hs[i], ws[i + 1], hs[i + 1], spp, mode, wrap, offs[static_cast<size_t>(i)],
                      offs[static_cast<size_t>(i) + 1], acc);
    std::free(ws);
    std::free(hs);
    // The collapsed image sits at the start of the accumulator, so acc itself is passed as level
    // 0.
    return deghost33(width, height, spp, bpsOut, mode, outRowLength, bgr, acc, stats, out);
}
}  // namespace

int deghost3(const float *settings, int levels, int width, int height, int spp, int bpsOut, int mode, int outRowLength,
             int bgr, int wrap, uint16_t *acc, float *stats, unsigned char *out) {
    return guarded([&] {
        return collapseAndWrite(levels, width, height, spp, bpsOut, mode, outRowLength, bgr, wrap, acc, stats, out);
    });
}

namespace {

int deghostRun(int kind, const float *settings, int n, int width, int height, int outRowLength, optimParam opt, int bgr,
               int spp, int bpsIn, int bpsOut, int weightBits, int mode, int64_t pyramidLen, int wrap, const float *e,
               unsigned char *stack, const unsigned char *masks, float *stats, unsigned char *out) {
    // 1. Depth pair.
    if (bpsIn == 32) {
        if (bpsOut != 32 || mode != 32) return -2;
    } else {
        const bool ok = (bpsIn == 8 && (bpsOut == 8 || bpsOut == 16 || bpsOut == 32)) ||
                        (bpsIn == 16 && (bpsOut == 16 || bpsOut == 32));
        if (!ok) {
            std::fprintf(stderr, "bpsIn=%d  and bpsOut=%d is not a supported case\n", bpsIn, bpsOut);
            return -5;
        }
    }
    if ((mode != 16 && mode != 32) || (weightBits != 8 && weightBits != 16)) return -2;
    if (n < 1 || width < 1 || height < 1 || spp < 1 || (bpsIn == 32 && spp != 3)) return -2;
    // Masks are required from two images on, and the exposures just for a 32-bit run, whose 8-bit
    // sources are scaled by them.
    if (!stack || !stats || !out || (n > 1 && !masks) || (bpsIn == 32 && n > 1 && !e)) return -2;
    const int64_t N = static_cast<int64_t>(width) * height;
    const int threads = std::max(1, opt.threads);
    const bool wr = wrap != 0;
    const float settings0 = settings ? settings[0] : 0.0f;
    const float settings1 = settings ? settings[1] : 0.0f;

    // 2. Progress fractions.
    const float start = mode == 32 ? 0.1f : 0.3f;
    const float span = mode == 32 ? 0.7f : 0.5f;

    // 5. Level count (needed up front to check the sizes).
    const int L = static_cast<int>(
            static_cast<float>(std::log(static_cast<double>(std::min(width, height))) * 1.4426950408889634));
    int levels = L - 1;
    if (levels > 5 && bpsOut == 32) --levels;
    if (settings1 > 0) --levels;
    // The accumulator, the weight pyramid and the source pyramid share this layout, so offsets
    // from lv apply to all of them. pyramidLen is the caller's size in pixels and may be larger
    // than needed.
    const std::vector<Level> lv = pyramidLevels(width, height, std::max(levels, 0));
    const int64_t needed = pyramidPixels(lv);
    if (pyramidLen < needed) return -2;

    // Byte sizes of the stack images.
    const int srcBytes = (bpsIn == 16 && bpsOut == 16) ? 2 : 1;
    const int64_t imageBytes = N * spp * srcBytes;
    // The base is the last image and may be deeper than the others, so the size of the images
    // before it gives its position but not its own length.
    unsigned char *base = stack + (n - 1) * imageBytes;

    // Too small for a pyramid: the base image is the result.
    if (levels <= 0) {
        if (bpsIn == 32) {
            // The copy is in planar form at 4 bytes per pixel, and stats is left as it came.
            std::memcpy(out, base, static_cast<size_t>(N * 4));
            return height;
        }
        std::vector<uint16_t> level0;
        try {
            level0.resize(static_cast<size_t>(N * spp));
        } catch (...) {
            return -4;
        }
        convertPlain(base, imageDepth(n - 1, n, bpsIn, bpsOut), width, spp, level0.data(), 0, height);
        deghost33Threads(threads, width, height, spp, bpsOut, outRowLength, bgr, level0.data(), stats, out);
        return height;
    }

    float expTable[256];
    // Mantissa times this factor is the linear value, matching pix96to32: exponent 136 stands for
    // 256 and 127 for 0.5.
    expTable[0] = std::ldexp(1.0f, -128);
    for (int E = 1; E < 256; ++E) expTable[E] = std::ldexp(1.0f, E - 128);

    // 3. Out-of-core mode.
    const int wbBytes = weightBits / 8;
    const int baseDepth = imageDepth(n - 1, n, bpsIn, bpsOut);
    const int64_t stackBytes = (n - 1) * imageBytes + (baseDepth == 32 ? N * 4 : N * spp * (baseDepth / 8));
    FileSet files;
    // Files are used for 8- and 16-bit input when all three paths are given, and for 8-bit input
    // from three images on.
    bool ooc = (bpsIn == 8 || bpsIn == 16) && opt.outOfCore && opt.sourceFile && opt.tempPath1 && opt.tempPath2 &&
               (n > 2 || bpsIn == 16);
    // The stack's memory must hold the weight planes and then the
    // accumulator; otherwise the work stays in memory.
    if (ooc && (n * N * wbBytes > stackBytes || needed * spp * 2 > stackBytes)) ooc = false;
    if (ooc) {
        files.source = std::fopen(opt.sourceFile, "wb+");
        files.weights = std::fopen(opt.tempPath1, "wb+");
        files.pyramid = std::fopen(opt.tempPath2, "wb+");
        if (!files.source || !files.weights || !files.pyramid) {
            files.close();
            // Up to this point the stack has only been read, so a failed open or write can still
            // fall back to working in memory.
            ooc = false;
        } else if (!writeAll(files.source, stack, static_cast<size_t>(stackBytes))) {
            files.close();
            ooc = false;
        }
    }

    unsigned char *weights = nullptr;
    uint16_t *acc = nullptr;
    void *rowBuffer = nullptr;
    auto cleanup = [&]() {
        // With files in use, weights and acc point into the caller's stack and must not be freed.
        // Resetting the pointers lets the early returns call this and the guard run it again.
        if (!ooc) {
            std::free(weights);
            std::free(acc);
        }
        weights = nullptr;
        acc = nullptr;
        std::free(rowBuffer);
        rowBuffer = nullptr;
        files.close();
    };
    // Also releases everything when a work table cannot be allocated.
    struct Guard {
        std::function<void()> release;
        ~Guard() { release(); }
    } guard{cleanup};

    if (ooc) {
        rowBuffer = std::calloc(static_cast<size_t>(n) * width * spp, 2);
        if (!rowBuffer) {
            cleanup();
            return -4;
        }
        // The stack's images are in the source file by now, so its memory can take the weight
        // planes. From here on the caller's images are gone.
        weights = stack;
        std::memset(weights, 0, static_cast<size_t>(n * N * wbBytes));
    } else {
        // Holds n - 1 planes and then a full pyramid. The base's plane is the start of that
        // pyramid, so the planes are contiguous and the base needs no copy. calloc clears them, as
        // memset does in the other branch.
        weights = static_cast<unsigned char *>(
                std::calloc(static_cast<size_t>((n - 1) * N + pyramidLen), static_cast<size_t>(wbBytes)));
        if (!weights) return -4;
    }

    // 4. Weights.
    int r = adj1_32(width, height, weightBits, n - 1, masks, weights);
    if (r < 0) {
        cleanup();
        return r;
    }
    const int radius = settings0 > 0 ? 30 : 10;
    // Just the n - 1 mask planes are smoothed; the base's plane is left to final_poids32, which
    // must therefore come afterwards. out holds no result yet and is passed along.
    for (int k = 0; k < n - 1; ++k) smooth_nosubsample(radius, width, height, weightBits, k * N, out, weights);
    r = final_poids32(width, height, weightBits, n, weights);
    if (r < 0) {
        cleanup();
        return r;
    }
    // The planes have to be on file before the accumulator takes over the same memory.
    if (ooc && !writeAll(files.weights, weights, static_cast<size_t>(n * N * wbBytes))) {
        cleanup();
        return -2;
    }
    progress(kind, nullptr, nullptr, start);

    // 6. Accumulator.
    if (ooc) {
        acc = reinterpret_cast<uint16_t *>(stack);
        std::memset(acc, 0, static_cast<size_t>(needed * spp * 2));
    } else {
        acc = static_cast<uint16_t *>(std::calloc(static_cast<size_t>(pyramidLen * spp), 2));
        if (!acc) {
            cleanup();
            return -4;
        }
    }
    // The detail levels start at zero detail while the smallest level stays at 0, because
    // accumulateLowPass adds plain values there. The fill stops exactly at that level's offset.
    std::fill(acc, acc + lv[static_cast<size_t>(levels)].offset * spp, static_cast<uint16_t>(kZeroDetail));

    // The output buffer serves as the source pyramid, so it must hold needed * spp 16-bit samples,
    // even for 8-bit output.
    uint16_t *srcPyr = reinterpret_cast<uint16_t *>(out);
    unsigned char *room = weights + (n - 1) * N * wbBytes;
    float s = 0;  // 1 / (max - min) of a 32-bit base

    // 7. Every image, base first.
    for (int k = n - 1; k >= 0; --k) {
        const int depth = imageDepth(k, n, bpsIn, bpsOut);
        // a. Weight pyramid.
        unsigned char *wpyr = room;
        // The weight pyramid is built in out, the memory that the source pyramid takes next. It
        // must therefore be written to the pyramid file before any source row is converted.
        if (ooc) {
            wpyr = out;
            const size_t got =
                    readAt(files.weights, k * N * wbBytes, wpyr, static_cast<size_t>(wbBytes), static_cast<size_t>(N));
            if (got != static_cast<size_t>(N)) {
                std::fprintf(stderr, "could not read fpPoids - returned %d instead of %d\n", static_cast<int>(got),
                             static_cast<int>(N));
                cleanup();
                return -3;
            }
        } else if (k != n - 1) {
            // The base goes first because its weights already lie in room; each later image
            // overwrites them with its own plane and pyramid.
            std::memcpy(room, weights + k * N * wbBytes, static_cast<size_t>(N * wbBytes));
        }
        for (int i = 0; i < levels; ++i) {
            const Level &a = lv[static_cast<size_t>(i)], &b = lv[static_cast<size_t>(i) + 1];
            reduce_detail::reduceLevel(threads, a.w, a.h, 1, weightBits, wrap, a.offset, b.offset, wpyr);
        }
        if (ooc) {
            // The file is rewritten from the start for each image, since just the current image's
            // weight pyramid is needed.
            if (std::fseek(files.pyramid, 0, SEEK_SET) != 0 ||
                !writeAll(files.pyramid, wpyr, static_cast<size_t>(needed * wbBytes))) {
                cleanup();
                return -2;
            }
            std::fflush(files.pyramid);
        }

        // b. Level 0 of the source pyramid.
        if (ooc) {
            const int64_t rowBytes = static_cast<int64_t>(width) * spp * (depth / 8);
            const int64_t imgStart = k * imageBytes;
            for (int y = 0; y < height; ++y) {
                const size_t got = readAt(files.source, imgStart + y * rowBytes, rowBuffer,
                                          static_cast<size_t>(depth / 8), static_cast<size_t>(width) * spp);
                if (got != static_cast<size_t>(width) * spp) {
                    std::fprintf(stderr, "could not read fpSource - returned %d instead of %d  at  %d\n",
                                 static_cast<int>(got), width * spp, y);
                    cleanup();
                    return -3;
                }
                // The buffer holds one row, so the conversion covers row 0 to 1 and the
                // destination is moved to row y.
                convertPlain(rowBuffer, depth, width, spp, srcPyr + static_cast<int64_t>(y) * width * spp, 0, 1);
            }
        } else if (depth == 32) {
            const BaseStats bs = rgbeStats(threads, base, width, height, expTable);
            if (!(bs.mn < bs.mx)) {
                // No range to encode against: the merged image stays as it is.
                cleanup();
                std::memcpy(out, base, static_cast<size_t>(N * 4));
                return height;
            }
            // deghost33Threads reads this range to undo the encoding. For 8- and 16-bit input with
            // 32-bit output nothing here sets it, so the caller must supply it in stats.
            stats[0] = bs.mn;
            stats[1] = bs.mx;
            stats[2] = bs.mean;
            // The later images need this scale for their tables, another reason why the base has
            // to be processed first.
            s = 1.0f / (bs.mx - bs.mn);
            const float mn = bs.mn;
            const int64_t W = width;
            // A channel decodes from its mantissa and exponent bytes alone:
            // the 15-bit sample of every pair is tabulated once.
            std::vector<uint16_t> encode(65536);
            for (int E = 0; E < 256; ++E)
                for (int M = 0; M < 256; ++M) {
                    // With a range of 0.5 to 4.5 the scale is 0.25. Mantissa 160 with exponent 122
                    // is 160 / 64 = 2.5, so (2.5 - 0.5) * 0.25 = 0.5 and the entry is about 23912.
                    const float c = E == 0 ? 0.0f : static_cast<float>(M) * expTable[E];
                    encode[static_cast<size_t>(E << 8 | M)] = gammaSample((c - mn) * s);
                }
            row_bands::run(threads, 0, height, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    const unsigned char *row = base + y * W * 4;
                    uint16_t *dst = srcPyr + y * W * 3;
                    for (int64_t x = 0; x < W; ++x) {
                        const int E = row[x + 3 * W] << 8;
                        // The three channels share the pixel's exponent byte, and the planar row
                        // becomes interleaved samples.
                        dst[x * 3 + 0] = encode[static_cast<size_t>(E | row[x])];
                        dst[x * 3 + 1] = encode[static_cast<size_t>(E | row[x + W])];
                        dst[x * 3 + 2] = encode[static_cast<size_t>(E | row[x + 2 * W])];
                    }
                }
            });
        } else if (bpsIn == 32) {
            // 8-bit source of a 32-bit run, brought to the base's range.
            uint16_t table[256];
            const float scale = 256.0f * s;
            const float inv = 1.0f / e[k];
            for (int v = 0; v < 256; ++v) {
                // Each 8-bit value is made linear, divided by its exposure, scaled to the base's
                // range and encoded again. For v = 128, e[k] = 128 and a range of 4 that is 0.2176
                // * 64 / 128 = 0.1088, which encodes to about 11956. sample15 holds brighter
                // entries at the top.
                const float lin = static_cast<float>(std::pow(v / 256.0, kGamma));
                const float x = lin * scale * inv;
                const float entry =
                        x > 0 ? static_cast<float>(std::pow(static_cast<double>(x), kInvGamma) * 32768.0) : 0.0f;
                table[v] = sample15(entry);
            }
            const unsigned char *img = stack + k * imageBytes;
            row_bands::run(threads, 0, height, [&](int y0, int y1) {
                for (int64_t i = static_cast<int64_t>(y0) * width * spp; i < static_cast<int64_t>(y1) * width * spp;
                     ++i)
                    srcPyr[i] = table[img[i]];
            });
        } else {
            const unsigned char *img = stack + k * imageBytes;
            row_bands::run(threads, 0, height,
                           [&](int y0, int y1) { convertPlain(img, depth, width, spp, srcPyr, y0, y1); });
        }

        // c. Laplacian accumulation.
        r = sourceStep(threads, levels, width, height, spp, weightBits, wr, wpyr, ooc ? files.pyramid : nullptr,
                       rowBuffer, srcPyr, acc);
        if (r < 0) {
            cleanup();
            return r;
        }
        // d. Progress.
        progress(kind, nullptr, nullptr, start + span * static_cast<float>(n - k) / static_cast<float>(n));
    }

    // 9, 10. Collapse and output.
    collapseThreads(threads, levels, width, height, spp, wr, acc);
    deghost33Threads(threads, width, height, spp, bpsOut, outRowLength, bgr, acc, stats, out);
    // Must follow the output step, since it frees the accumulator that step reads.
    cleanup();
    progress(kind, nullptr, nullptr, 0.95f);
    return height;
}

}  // namespace

int bm_deghost(int kind, const float *settings, int n, int width, int height, int outRowLength, float unused,
               optimParam opt, int bgr, int spp, int bpsIn, int bpsOut, int weightBits, int mode, int64_t pyramidLen,
               int wrap, const float *e, unsigned char *stack, const int *maskSource, const unsigned char *masks,
               float *stats, unsigned char *out) {
    // unused and maskSource are not passed on. The guard turns a failed table allocation into -4,
    // after deghostRun's own guard has released the buffers and files. The stack is not preserved
    // when the work goes through files.
    return guarded([&] {
        return deghostRun(kind, settings, n, width, height, outRowLength, opt, bgr, spp, bpsIn, bpsOut, weightBits,
                          mode, pyramidLen, wrap, e, stack, masks, stats, out);
    });
}
