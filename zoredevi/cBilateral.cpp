/*
 * Smooths a float image while keeping its edges: pixels are summed into a coarse grid over column,
 * row and value, the grid is blurred, and the result is read back by interpolation. A slower path
 * weighs the neighbours of a pixel directly, and a separable box blur works alone or as a last
 * touch on the grid result. Parallel steps fill a record and pass it to DivideWork with a chunk
 * function, which handles the part given by the record's range. Steps must keep their order, since
 * each reads what the previous one wrote.
 */
#include "zoredevi/cBilateral.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/base.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cBilateral"

namespace ZoRedevi {

namespace {

// Cells added on each side of the image's extent in the grid. A pixel at 0 goes to cell 3, and two
// smoothing passes spread it to cells 1 to 5. The 3.5f in the splat is this margin plus the half
// that rounds, so both have to change together.
const int kMargin = 3;

// Extents below these would make the grid or the kernels degenerate.
inline float SafeSigmaS(float s) { return s >= 1.0f ? s : 1.0f; }
inline float SafeSigmaR(float s) { return s >= 0.01f ? s : 0.01f; }

// The sign is tested before the cast, because -1 as a size_t is the largest number and would end
// at hi. Clamp(-1, 9) gives 0 and Clamp(12, 9) gives 9.
inline size_t Clamp(long long v, size_t hi) {
    if (v < 0) return 0;
    return static_cast<size_t>(v) > hi ? hi : static_cast<size_t>(v);
}

struct SliceRecord {
    workRange range;
    int width;
    float sigmaS, sigmaR, minimum;
    int margin;
    size_t wg, hg, dg;
    const float *grid;
    const float *input;
    float *output;
};

// Serves both directions of the box blur: for Filter1 range counts rows and norm has width
// entries, for Filter2 range counts columns and norm has height entries.
struct BoxRecord {
    workRange range;
    int width, height, radius;
    float phi;
    const float *norm;
    const float *source;
    float *destination;
};

struct RefRecord {
    workRange range;
    int width, height, kernel;
    float cut, cutScale;
    const float *input;
    const float *rangeTable;
    const float *spatial;
    float *output;
};

struct SplatRecord {
    workRange range;  // grid rows
    int width, height;
    float invS, invR, minimum;
    size_t wg, hg, dg;
    size_t count;          // splat positions of a row
    const int *columns;    // image column of each position
    const size_t *cellX;   // grid column of each position
    const float *input;
    float *grid;
};

// Reads through the image rows but adds only those whose grid row lies in its range, so chunks
// with separate ranges never write the same cell and need no lock.
void *SplatChunk(void *p) {
    const SplatRecord *r = static_cast<const SplatRecord *>(p);
    const size_t first = static_cast<size_t>(r->range.first), end = static_cast<size_t>(r->range.end);
    const float maxZ = static_cast<float>(r->dg - 1);
    for (int y = 0; y < r->height; ++y) {
        // Rounds to the nearest grid row behind the margin: with a sigma of 4, image row 9 gives
        // 5.75 and so grid row 5, row 10 gives 6.0 and so 6.
        const size_t iy = Clamp(static_cast<long long>(y * r->invS + 3.5f), r->hg - 1);
        if (iy < first) continue;
        if (iy >= end) break;  // grid rows grow with the image rows
        const float *row = r->input + static_cast<size_t>(y) * r->width;
        float *plane = r->grid + 2 * r->wg * iy;
        const size_t slice = 2 * r->wg * r->hg;
        for (size_t i = 0; i < r->count; ++i) {
            const float v = row[r->columns[i]];
            float fz = (v - r->minimum) * r->invR + 3.5f;
            // Values outside the range still land inside the grid.
            fz = fz >= 0.0f ? (fz <= maxZ ? fz : maxZ) : 0.0f;
            float *c = plane + 2 * r->cellX[i] + slice * static_cast<size_t>(fz);
            // The value is summed relative to the minimum, which the interpolation adds back. The
            // count beside it later turns the smoothed sum into a mean.
            c[0] += v - r->minimum;
            c[1] += 1.0f;
        }
    }
    return nullptr;
}

struct PassRecord {
    workRange range;  // depth slices (passes along x, y) or grid rows (along z)
    size_t wg, hg, dg, step;
    bool alongZ, normalise;
    const float *src;
    float *dst;
};

// Does one pass from src to dst for its share of the grid; border cells of dst are not written and
// keep what they held. The weights add up to 4 and are not divided out: six passes scale sums and
// counts alike by 4096, which cancels in the final division.
void *PassChunk(void *p) {
    const PassRecord *r = static_cast<const PassRecord *>(p);
    const size_t step = r->step;
    auto row = [&](size_t y, size_t z) {
        const size_t base = 2 * (r->wg * (y + r->hg * z));
        const float *s = r->src + base;
        // The neighbours' rows as pointers of their own: along y and z the
        // step exceeds the cell's index, so an index i - step would wrap
        // round as an unsigned number. The row before is still inside the
        // grid (the passes skip the first row and slice).
        const float *prev = s - step, *next = s + step;
        float *d = r->dst + base;
        for (size_t x = 1; x + 1 < r->wg; ++x) {
            const size_t i = 2 * x;
            const float sum = prev[i] + 2.0f * s[i] + next[i];
            const float cnt = prev[i + 1] + 2.0f * s[i + 1] + next[i + 1];
            // With a count of 0 no pixel has reached the cell, so its sum is 0 too and is stored
            // without dividing.
            d[i] = r->normalise && cnt != 0.0f ? sum / cnt : sum;
            d[i + 1] = cnt;
        }
    };
    for (int k = r->range.first; k < r->range.end; ++k) {
        if (r->alongZ) {
            for (size_t z = 1; z + 1 < r->dg; ++z) row(static_cast<size_t>(k), z);
        } else {
            for (size_t y = 1; y + 1 < r->hg; ++y) row(y, static_cast<size_t>(k));
        }
    }
    return nullptr;
}

// Sample counts of the box windows along one axis: the two end samples of
// a window count 1 - phi each, the inner ones 1.
void BuildNorm(std::vector<float> &norm, int n, int R, float phi) {
    // Windows are cut off at the ends of the axis. With n = 5, R = 2 and phi = 0.25, position 0
    // has inner samples 0 and 1 and one end sample, so 2.75; position 2 has three inner samples
    // and both ends, so 4.5.
    norm.assign(static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < n; ++i) {
        const int lo = i - R, hi = i + R;
        const int inLo = lo + 1 < 0 ? 0 : lo + 1;
        const int inHi = hi - 1 > n - 1 ? n - 1 : hi - 1;
        float c = inHi >= inLo ? static_cast<float>(inHi - inLo + 1) : 0.0f;
        if (lo >= 0) c += 1.0f - phi;
        if (hi < n) c += 1.0f - phi;
        norm[i] = c;
    }
}

}  // namespace

// Rounds the last pixel's position to a cell and adds the margins: a width of 1001 with a sigma of
// 10 gives 100 + 7 = 107 cells, and the last pixel lies in cell 103, three before the end.
void cBilateral::GridSize(int pWidth, int pHeight, float pSigmaS, float pSigmaR, float pMinimum, float pMaximum,
                          size_t &pWg, size_t &pHg, size_t &pDg) {
    const double invS = 1.0 / SafeSigmaS(pSigmaS);
    const double invR = 1.0 / SafeSigmaR(pSigmaR);
    double range = static_cast<double>(pMaximum) - pMinimum;
    // Reversed or NaN bounds count as an empty range, which gives a depth of 7.
    if (!(range > 0)) range = 0;
    pWg = static_cast<size_t>((pWidth - 1) * invS + 0.5) + 2 * kMargin + 1;
    pHg = static_cast<size_t>((pHeight - 1) * invS + 0.5) + 2 * kMargin + 1;
    const double d = range * invR + 0.5;
    // A double too large for size_t must not be cast. The substitute exceeds what Filter_Fast
    // accepts, so such a range ends in its exception.
    pDg = d < 1e15 ? static_cast<size_t>(d) + 2 * kMargin + 1 : SIZE_MAX / 64;
}

// Both image sides must be at least 1. pOutput may be pInput: the grid is complete before the
// first output is written, and the interpolation reads a pixel's own value before replacing it.
void cBilateral::Filter_Fast(const bool *pCancelRequest, bool *pCancelled, int pWorkers, const float *pInput,
                             float *pOutput, int pWidth, int pHeight, float pSigmaS, float pSigmaR, float pMinimum,
                             float pMaximum, float pBlurAmount, bool pWrapAround) {
    const float sigmaS = SafeSigmaS(pSigmaS), sigmaR = SafeSigmaR(pSigmaR);
    size_t wg, hg, dg;
    GridSize(pWidth, pHeight, sigmaS, sigmaR, pMinimum, pMaximum, wg, hg, dg);
    // Two grids of two floats a cell; checked before the product can wrap.
    const size_t cellBytes = 2 * 2 * sizeof(float);
    const size_t limitCells = kMaxGridBytes / cellBytes;
    // Dividing the limit keeps the test itself from overflowing, as wg * hg is formed only once it
    // is known to fit. With 4-byte floats the limit is 67,108,864 cells.
    if (wg > limitCells || hg > limitCells / wg || dg > limitCells / (wg * hg))
        ZR_THROW(cOutOfMemoryException, "The bilateral grid is too large for the smoothing asked for.");
    const size_t cells = wg * hg * dg;
    ArrayHolder<float> gridA(2 * cells), gridB(2 * cells);
    float *A = gridA.Get(), *B = gridB.Get();
    // The request is looked at once, before any output is written; after this the filter runs to
    // its end.
    if (detail::CancelRequested(pCancelRequest)) {
        detail::SetCancelled(pCancelled);
        return;
    }

    // Splat. A cell only gathers pixels of the image rows that map to its
    // grid row, so the grid rows are shared out among the workers: every
    // cell still adds its pixels in image order, the same float sums as on
    // one thread.
    const float invS = 1.0f / sigmaS, invR = 1.0f / sigmaR;
    std::vector<int> columns;
    std::vector<size_t> cellX;
    if (!pWrapAround) {
        for (int x = 0; x < pWidth; ++x) {
            columns.push_back(x);
            cellX.push_back(Clamp(static_cast<long long>(x * invS + 3.5f), wg - 1));
        }
    } else {
        // The image continued periodically for 3 sigma beyond both sides.
        const long long start = static_cast<long long>(1.0f - 3.0f * sigmaS);
        // Only columns are continued, not rows. With a width of 100 and a sigma of 4 the positions
        // run from -11 to 110, so column 89 is also added left of the image and column 10 right of
        // it.
        const float stop = static_cast<float>(pWidth - 1) + 3.0f * sigmaS;
        for (long long xs = start; static_cast<float>(xs) < stop; ++xs) {
            // A C++ remainder keeps the sign, hence the second one. With a width of 10 and a sigma
            // of 20 the first position is -59: plus 30 is -29, its remainder -9, and the column 1.
            columns.push_back(static_cast<int>(((xs + 3LL * pWidth) % pWidth + pWidth) % pWidth));
            cellX.push_back(Clamp(static_cast<long long>(static_cast<float>(xs) * invS + 3.5f), wg - 1));
        }
    }
    SplatRecord splat{};
    splat.width = pWidth;
    splat.height = pHeight;
    splat.invS = invS;
    splat.invR = invR;
    splat.minimum = pMinimum;
    splat.wg = wg;
    splat.hg = hg;
    splat.dg = dg;
    splat.count = columns.size();
    splat.columns = columns.data();
    splat.cellX = cellX.data();
    splat.input = pInput;
    splat.grid = A;
    const int workers = detail::ClampWorkers(pWorkers);
    DivideWork(0, static_cast<int>(hg), workers, SplatChunk, &splat, sizeof splat);

    // Six (1, 2, 1) passes over the interior cells, x, y and z twice each;
    // every cell written depends only on the previous grid.
    const size_t sx = 2, sy = 2 * wg, sz = 2 * wg * hg;
    auto pass = [&](const float *src, float *dst, size_t step, bool normalise) {
        if (wg < 3 || hg < 3 || dg < 3) return;
        PassRecord r{};
        r.wg = wg;
        r.hg = hg;
        r.dg = dg;
        r.step = step;
        r.alongZ = step == sz;
        r.normalise = normalise;
        r.src = src;
        r.dst = dst;
        // Passes along x and y share out depth slices, the pass along z grid rows.
        DivideWork(1, static_cast<int>(r.alongZ ? hg - 1 : dg - 1), workers, PassChunk, &r, sizeof r);
    };
    // The passes go from A to B and back, so their even number leaves the result in A, where the
    // interpolation reads it.
    pass(A, B, sx, false);
    pass(B, A, sx, false);
    pass(A, B, sy, false);
    pass(B, A, sy, false);
    pass(A, B, sz, false);
    // Only the last pass divides. After an earlier division the following passes would no longer
    // weigh the cells by their pixel counts.
    pass(B, A, sz, true);

    SliceRecord rec{};
    rec.width = pWidth;
    rec.sigmaS = sigmaS;
    rec.sigmaR = sigmaR;
    rec.minimum = pMinimum;
    rec.margin = kMargin;
    rec.wg = wg;
    rec.hg = hg;
    rec.dg = dg;
    rec.grid = A;
    rec.input = pInput;
    rec.output = pOutput;
    DivideWork(0, pHeight, workers, Filter_Fast_Interpolate_tile_threaded, &rec, sizeof rec);

    // The strength scales with the longer side: an amount of 3 on a side of 3000 pixels gives a
    // sigma of about 3.
    if (pBlurAmount > 0.0f) {
        const int longSide = pWidth > pHeight ? pWidth : pHeight;
        FastGaussianBlur(pWorkers, pOutput, pOutput, pWidth, pHeight,
                         pBlurAmount * 0.00033333333f * static_cast<float>(longSide));
    }
}

// Looks each pixel up at its column, row and own value. That value chooses the depth, so the two
// sides of an edge read different slices and the edge survives.
void cBilateral::Filter_Fast_Interpolate_tile(int pFirst, int pEnd, int pWidth, float pSigmaS, float pSigmaR,
                                              float pMinimum, int pMargin, size_t pWg, size_t pHg, size_t pDg,
                                              const float *pGrid, const float *pInput, float *pOutput) {
    const float invS = 1.0f / pSigmaS, invR = 1.0f / pSigmaR;
    const float margin = static_cast<float>(pMargin);
    // Every corner of the interpolation cell stays inside the grid, also
    // for a value outside the range the grid was made for.
    const float maxX = static_cast<float>(pWg - 2), maxY = static_cast<float>(pHg - 2);
    const float maxZ = static_cast<float>(pDg - 2);
    const size_t sy = 2 * pWg, sz = 2 * pWg * pHg;
    for (int y = pFirst; y < pEnd; ++y) {
        // No half is added here, unlike in the splat, because the fraction is wanted: with a sigma
        // of 4, row 10 stands at 5.5 and mixes grid rows 5 and 6 equally.
        const float fy = std::fmin(static_cast<float>(y) * invS + margin, maxY);
        const size_t iy = static_cast<size_t>(fy);
        const float ty = fy - static_cast<float>(iy);
        const float *in = pInput + static_cast<size_t>(y) * pWidth;
        float *out = pOutput + static_cast<size_t>(y) * pWidth;
        const float *gridRow = pGrid + sy * iy;
        for (int x = 0; x < pWidth; ++x) {
            const float fx = std::fmin(static_cast<float>(x) * invS + margin, maxX);
            float fz = (in[x] - pMinimum) * invR + margin;
            fz = fz >= 0.0f ? (fz <= maxZ ? fz : maxZ) : 0.0f;
            const size_t ix = static_cast<size_t>(fx);
            const size_t iz = static_cast<size_t>(fz);
            const float tx = fx - static_cast<float>(ix);
            const float tz = fz - static_cast<float>(iz);
            // Lower corner of the cell; the digits in the names below are the steps along x, y and
            // z. Only values are read, as the last pass has already divided by the counts.
            const float *c = gridRow + 2 * ix + sz * iz;
            const float v000 = c[0], v100 = c[2], v010 = c[sy], v110 = c[sy + 2];
            const float v001 = c[sz], v101 = c[sz + 2], v011 = c[sz + sy], v111 = c[sz + sy + 2];
            const float a0 = v000 + (v100 - v000) * tx, a1 = v010 + (v110 - v010) * tx;
            const float b0 = v001 + (v101 - v001) * tx, b1 = v011 + (v111 - v011) * tx;
            const float p0 = a0 + (a1 - a0) * ty, p1 = b0 + (b1 - b0) * ty;
            out[x] = p0 + (p1 - p0) * tz + pMinimum;
        }
    }
}

void *cBilateral::Filter_Fast_Interpolate_tile_threaded(void *pRecord) {
    const SliceRecord *r = static_cast<const SliceRecord *>(pRecord);
    Filter_Fast_Interpolate_tile(r->range.first, r->range.end, r->width, r->sigmaS, r->sigmaR, r->minimum, r->margin,
                                 r->wg, r->hg, r->dg, r->grid, r->input, r->output);
    return nullptr;
}

// Three rounds of box blurs come close to a Gaussian. The whole source is blurred into temp before
// pDestination is first written, which is why both may be one array.
void cBilateral::FastGaussianBlur(int pWorkers, const float *pSource, float *pDestination, int pWidth, int pHeight,
                                  float pSigma) {
    const size_t count = static_cast<size_t>(pWidth) * static_cast<size_t>(pHeight);
    if (!(pSigma > 0.0f)) {
        if (pSource != pDestination) std::memcpy(pDestination, pSource, count * sizeof(float));
        return;
    }
    // The radius is fractional: R is the next whole number, and phi is the excess that the two end
    // samples lose in weight. A sigma of 2.33 gives r = 1.75, R = 2 and phi = 0.25.
    const float r = pSigma <= 1.0f ? 0.42f * pSigma : pSigma - 0.58f;
    const int R = static_cast<int>(std::ceil(r));
    const float phi = static_cast<float>(R) - r;
    std::vector<float> norm;
    ArrayHolder<float> temp(count);
    const int workers = detail::ClampWorkers(pWorkers);
    for (int pass = 0; pass < 3; ++pass) {
        BoxRecord rec{};
        rec.width = pWidth;
        rec.height = pHeight;
        rec.radius = R;
        rec.phi = phi;
        // One vector serves both axes, so it is rebuilt for each direction and its pointer fetched
        // again, since assign may move the storage.
        BuildNorm(norm, pWidth, R, phi);
        rec.norm = norm.data();
        rec.source = pass == 0 ? pSource : pDestination;
        rec.destination = temp.Get();
        DivideWork(0, pHeight, workers, FastGaussianBlur_Filter1_tile_threaded, &rec, sizeof rec);
        BuildNorm(norm, pHeight, R, phi);
        rec.norm = norm.data();
        rec.source = temp.Get();
        rec.destination = pDestination;
        DivideWork(0, pWidth, workers, FastGaussianBlur_Filter2_tile_threaded, &rec, sizeof rec);
    }
}

// A running sum of the inner samples keeps the cost per pixel independent of the radius. Source
// and destination must differ, because samples left of i are still read after their results are
// written.
void cBilateral::FastGaussianBlur_Filter1_tile(int pFirst, int pEnd, int pWidth, int pHeight, int pRadius,
                                               float pPhi, const float *pNorm, const float *pSource,
                                               float *pDestination) {
    const int n = pWidth, R = pRadius;
    const float w = 1.0f - pPhi;
    for (int y = pFirst; y < pEnd; ++y) {
        const float *s = pSource + static_cast<size_t>(y) * n;
        float *d = pDestination + static_cast<size_t>(y) * n;
        // Inner part of the window at i = 0: samples 1 - R .. R - 1.
        float inner = 0.0f;
        for (int j = 0; j <= R - 1 && j < n; ++j) inner += s[j];
        for (int i = 0; i < n; ++i) {
            // With R = 2 and phi = 0.25, position 0 gives (s[0] + s[1] + 0.75 * s[2]) / 2.75. An
            // end sample outside the row is missing from pNorm too.
            float sum = inner;
            if (i - R >= 0) sum += w * s[i - R];
            if (i + R < n) sum += w * s[i + R];
            d[i] = sum / pNorm[i];
            // Slide: the sample at i + R enters the inner part, i - R + 1 leaves.
            if (i + R < n && R >= 1) inner += s[i + R];
            if (i - R + 1 >= 0 && R >= 1) inner -= s[i - R + 1];
        }
    }
}

void *cBilateral::FastGaussianBlur_Filter1_tile_threaded(void *pRecord) {
    const BoxRecord *r = static_cast<const BoxRecord *>(pRecord);
    FastGaussianBlur_Filter1_tile(r->range.first, r->range.end, r->width, r->height, r->radius, r->phi, r->norm,
                                  r->source, r->destination);
    return nullptr;
}

// Same window as in Filter1, slid down the image with one running sum per column. Source and
// destination must differ here too.
void cBilateral::FastGaussianBlur_Filter2_tile(int pFirst, int pEnd, int pWidth, int pHeight, int pRadius,
                                               float pPhi, const float *pNorm, const float *pSource,
                                               float *pDestination) {
    // The columns pFirst .. pEnd - 1, walked down together row by row so
    // that the reads stay along the rows.
    const int cols = pEnd - pFirst, n = pHeight, R = pRadius;
    if (cols <= 0) return;
    const float w = 1.0f - pPhi;
    std::vector<float> inner(static_cast<size_t>(cols), 0.0f);
    auto at = [&](int row) { return pSource + static_cast<size_t>(row) * pWidth + pFirst; };
    for (int j = 0; j <= R - 1 && j < n; ++j) {
        const float *s = at(j);
        for (int c = 0; c < cols; ++c) inner[c] += s[c];
    }
    for (int i = 0; i < n; ++i) {
        float *d = pDestination + static_cast<size_t>(i) * pWidth + pFirst;
        const float *lo = i - R >= 0 ? at(i - R) : nullptr;
        const float *hi = i + R < n ? at(i + R) : nullptr;
        const float k = pNorm[i];
        for (int c = 0; c < cols; ++c) {
            float sum = inner[c];
            if (lo) sum += w * lo[c];
            if (hi) sum += w * hi[c];
            d[c] = sum / k;
        }
        // The sums move on only after the row's results are written, which need them for position
        // i.
        if (R >= 1) {
            if (hi)
                for (int c = 0; c < cols; ++c) inner[c] += hi[c];
            if (i - R + 1 >= 0) {
                const float *out = at(i - R + 1);
                for (int c = 0; c < cols; ++c) inner[c] -= out[c];
            }
        }
    }
}

void *cBilateral::FastGaussianBlur_Filter2_tile_threaded(void *pRecord) {
    const BoxRecord *r = static_cast<const BoxRecord *>(pRecord);
    FastGaussianBlur_Filter2_tile(r->range.first, r->range.end, r->width, r->height, r->radius, r->phi, r->norm,
                                  r->source, r->destination);
    return nullptr;
}

// Weighs the pixels of a K by K window directly, so the time grows with the square of pSigmaS. The
// cancel arguments are ignored. pOutput must not be pInput, because later pixels still read their
// neighbours' input values.
void cBilateral::Filter_Ref(const bool *, bool *, int pWorkers, const float *pInput, float *pOutput, int pWidth,
                            int pHeight, float pSigmaS, float pSigmaR, float, float) {
    const float sigmaS = pSigmaS > 0.0f ? pSigmaS : 1e-3f;
    const float sigmaR = SafeSigmaR(pSigmaR);
    // Reaches about two sigmas to each side: a sigma of 2 gives K = 9 and offsets -4 .. 4.
    const int K = static_cast<int>(4.0f * sigmaS + 0.5f) + 1;
    ArrayHolder<float> spatial(static_cast<size_t>(K) * K);
    const int half = K / 2;
    for (int i = 0; i < K; ++i)
        for (int j = 0; j < K; ++j) {
            const double di = i - half, dj = j - half;
            spatial.Get()[i * K + j] =
                static_cast<float>(std::exp(-(di * di + dj * dj) / (2.0 * sigmaS * sigmaS)));
        }
    // Larger differences are ignored. The cut lies at about 3.03 sigmaR, where the range weight
    // has dropped to exp(-9.2103 / 2) = 0.01.
    const float cut = static_cast<float>(std::sqrt(static_cast<double>(sigmaR) * sigmaR * 9.210340371976182));
    ArrayHolder<float> rangeTable(256);
    for (int i = 0; i < 256; ++i) {
        const double d = i * static_cast<double>(cut) / 255.0;
        rangeTable.Get()[i] = static_cast<float>(std::exp(-(d * d) / (2.0 * sigmaR * sigmaR)));
    }
    RefRecord rec{};
    rec.width = pWidth;
    rec.height = pHeight;
    rec.kernel = K;
    rec.cut = cut;
    rec.cutScale = 255.0f / cut;
    rec.input = pInput;
    rec.rangeTable = rangeTable.Get();
    rec.spatial = spatial.Get();
    rec.output = pOutput;
    DivideWork(0, pHeight, detail::ClampWorkers(pWorkers), Filter_Ref_Process_tile_threaded, &rec, sizeof rec);
}

void cBilateral::Filter_Ref_Process_tile(int pFirst, int pEnd, int pWidth, int pHeight, int pKernel, float pCut,
                                         float pCutScale, const float *pInput, const float *pRange,
                                         const float *pSpatial, float *pOutput) {
    const int half = pKernel / 2;
    for (int y = pFirst; y < pEnd; ++y)
        for (int x = 0; x < pWidth; ++x) {
            const float v = pInput[static_cast<size_t>(y) * pWidth + x];
            float sw = 0.0f, swv = 0.0f;
            for (int i = 0; i < pKernel; ++i) {
                const int qy = y - half + i;
                if (qy < 0 || qy >= pHeight) continue;
                for (int j = 0; j < pKernel; ++j) {
                    const int qx = x - half + j;
                    if (qx < 0 || qx >= pWidth) continue;
                    const float q = pInput[static_cast<size_t>(qy) * pWidth + qx];
                    const float d = std::fabs(q - v);
                    if (!(d <= pCut)) continue;
                    // Rounds down to a table entry: with sigmaR = 0.1 the cut is 0.3035, and a
                    // difference of 0.1 gives 84.02, so entry 84 with a weight of about 0.61.
                    int k = static_cast<int>(d * pCutScale);
                    if (k > 255) k = 255;
                    const float wgt = pRange[k] * pSpatial[i * pKernel + j];
                    sw += wgt;
                    swv += wgt * q;
                }
            }
            // A finite pixel counts itself with weight 1, so sw is above zero; a NaN or infinite
            // one gathers no weight and passes through unchanged.
            pOutput[static_cast<size_t>(y) * pWidth + x] = sw > 0.0f ? swv / sw : v;
        }
}

void *cBilateral::Filter_Ref_Process_tile_threaded(void *pRecord) {
    const RefRecord *r = static_cast<const RefRecord *>(pRecord);
    Filter_Ref_Process_tile(r->range.first, r->range.end, r->width, r->height, r->kernel, r->cut, r->cutScale,
                            r->input, r->rangeTable, r->spatial, r->output);
    return nullptr;
}

}  // namespace ZoRedevi
