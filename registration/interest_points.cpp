/*
 * Finds interest points in a grey window and describes the surroundings of each. The grey rows are
 * summed into an integral image, which must be complete before the scan because the filters also
 * read rows below the current one. The scan keeps box-filter responses at three sizes, looks for
 * extrema in the middle one, and refines each by solving a 3 x 3 system. Accepted positions are
 * turned from hundredths into whole pixels, and only then are the descriptors computed from the
 * same integral image. All working memory sits in a detectWorkspace, so one workspace serves one
 * detection at a time.
 */
#include "registration/interest_points.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The weights add up to 256, so the shift by 8 keeps the range: 255 in all three samples stays
// 255. With one sample per pixel, src[0], src[mid] and src[last] are the same sample and the value
// passes unchanged.
template <typename T, int Shift>
void greyRows(int width, int height, int spp, const T *src, uint8_t *dst) {
    const int mid = (spp - 1) / 2, last = spp - 1;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    for (int64_t i = 0; i < pixels; ++i, src += spp) {
        const int r = src[0] >> Shift, g = src[mid] >> Shift, b = src[last] >> Shift;
        dst[i] = static_cast<uint8_t>((54 * r + 183 * g + 19 * b) >> 8);
    }
}

// A box relative to the reference pixel, inclusive.
struct Box {
    int x1, y1, x2, y2;
};

// Box sums of one box along a row of reference pixels [xBegin, xEnd) in row
// y. The integral image is summed with unsigned wrap-around: every box sum
// is small, so the wrapped differences are exact even where the running
// totals would overflow a signed 32-bit value.
inline void boxRow(const uint32_t *ii, int stride, int y, int xBegin, int xEnd, const Box &b, int32_t *out) {
    const uint32_t *rBottom = ii + static_cast<int64_t>(y + b.y2) * stride;
    // The sum needs the row above the box and the column left of it, so callers must keep the
    // reference pixel far enough inside the image. The largest filter reaches 10 pixels out and
    // therefore reads 11 up and left.
    const uint32_t *rTop = ii + static_cast<int64_t>(y + b.y1 - 1) * stride;
    for (int x = xBegin; x < xEnd; ++x) {
        const uint32_t s = rBottom[x + b.x2] - rBottom[x + b.x1 - 1] - rTop[x + b.x2] + rTop[x + b.x1 - 1];
        out[x - xBegin] = static_cast<int32_t>(s);
    }
}

// Box layout of the three second derivatives at one filter size. In each derivative the positive
// and negative weights cancel, so a flat area responds with 0: in the smallest Dxx, 15 + 15 pixels
// stand against 2 x 15.
struct Filter {
    Box xxPlus1, xxPlus2, xxMinus;  // Dxx: two + boxes, centre box counted -2
    Box yyPlus1, yyPlus2, yyMinus;  // Dyy
    Box xyPlus1, xyPlus2, xyMinus1, xyMinus2;
    // Evens out the filter sizes. A product of two box sums grows with the fourth power of the
    // filter side, and the sides are 9, 15 and 21: (15/9)^4 is about 7.72 and (21/9)^4 about
    // 29.64.
    double factor;
};

const Filter kFilters[3] = {
        {{-4, -2, -2, 2},
         {2, -2, 4, 2},
         {-1, -2, 1, 2},
         {-2, -4, 2, -2},
         {-2, 2, 2, 4},
         {-2, -1, 2, 1},
         {-3, -3, -1, -1},
         {1, 1, 3, 3},
         {-3, 1, -1, 3},
         {1, -3, 3, -1},
         1.0},
        {{-7, -4, -3, 4},
         {3, -4, 7, 4},
         {-2, -4, 2, 4},
         {-4, -7, 4, -3},
         {-4, 3, 4, 7},
         {-4, -2, 4, 2},
         {-5, -5, -1, -1},
         {1, 1, 5, 5},
         {-5, 1, -1, 5},
         {1, -5, 5, -1},
         1.0 / 7.72},
        {{-10, -6, -4, 6},
         {4, -6, 10, 6},
         {-3, -6, 3, 6},
         {-6, -10, 6, -4},
         {-6, 4, 6, 10},
         {-6, -3, 6, 3},
         {-7, -7, -1, -1},
         {1, 1, 7, 7},
         {-7, 1, -1, 7},
         {1, -7, 7, -1},
         1.0 / 29.64},
};

int boxSum(const Box &b, int64_t centre, int stride, const int32_t *ii) {
    return bmsubcalc(b.x1, b.y1, b.x2, b.y2, centre, stride, ii);
}

// Responses of one filter for the reference pixels [xBegin, xEnd) of row y.
void responseRow(const Filter &f, const uint32_t *ii, int stride, int y, int xBegin, int xEnd, int32_t *t0, int32_t *t1,
                 int32_t *t2, int32_t *dxx, int32_t *dyy, int32_t *dxy, float *out) {
    // The six row buffers hold at least n values each and must not overlap. t0 to t2 are reused
    // for every derivative, so each one is combined before the next boxes are summed.
    const int n = xEnd - xBegin;
    boxRow(ii, stride, y, xBegin, xEnd, f.xxPlus1, t0);
    boxRow(ii, stride, y, xBegin, xEnd, f.xxPlus2, t1);
    boxRow(ii, stride, y, xBegin, xEnd, f.xxMinus, t2);
    for (int i = 0; i < n; ++i) dxx[i] = t0[i] + t1[i] - 2 * t2[i];
    boxRow(ii, stride, y, xBegin, xEnd, f.yyPlus1, t0);
    boxRow(ii, stride, y, xBegin, xEnd, f.yyPlus2, t1);
    boxRow(ii, stride, y, xBegin, xEnd, f.yyMinus, t2);
    for (int i = 0; i < n; ++i) dyy[i] = t0[i] + t1[i] - 2 * t2[i];
    boxRow(ii, stride, y, xBegin, xEnd, f.xyPlus1, t0);
    boxRow(ii, stride, y, xBegin, xEnd, f.xyPlus2, t1);
    for (int i = 0; i < n; ++i) dxy[i] = t0[i] + t1[i];
    boxRow(ii, stride, y, xBegin, xEnd, f.xyMinus1, t0);
    boxRow(ii, stride, y, xBegin, xEnd, f.xyMinus2, t1);
    for (int i = 0; i < n; ++i) dxy[i] -= t0[i] + t1[i];
    const double factor = f.factor;
    for (int i = 0; i < n; ++i) {
        const double xy = static_cast<double>(dxy[i]);
        // Determinant of the Hessian with Dxy weighted by 0.9, squared to 0.81. It is computed in
        // double because Dxx alone can reach 2 x 91 x 255 = 46410 in the largest filter, and the
        // square of that exceeds int.
        const double r = static_cast<double>(dxx[i]) * static_cast<double>(dyy[i]) - 0.81 * (xy * xy);
        out[i] = static_cast<float>(r * factor);
    }
}

// True when v is strictly above (sign 1) or below (sign -1) all 26
// neighbours in the 3 x 3 x 3 block of the three maps. rows[k][j] is row
// j - 1 relative to the pixel's row of map k, read at column c.
bool isExtremum(const float *const rows[3][3], int c, float v, bool above) {
    // The pixel's own map is tested first. The order affects only how soon a rejection returns,
    // not the result.
    const int order[3] = {1, 0, 2};
    for (int m : order) {
        for (int j = 0; j < 3; ++j) {
            for (int d = -1; d <= 1; ++d) {
                if (m == 1 && j == 1 && d == 0) continue;
                const float a = rows[m][j][c + d];
                // A neighbour of equal value rejects the pixel, so a plateau yields no point.
                if (above ? !(v > a) : !(v < a)) return false;
            }
        }
    }
    return true;
}

}  // namespace

int greyscale(int width, int height, int samplesPerPixel, int bitsPerSample, int64_t offset, const void *src,
              uint8_t *dst) {
    if (height < 1 || width < 1 || samplesPerPixel < 1) return 0;
    if (bitsPerSample == 8) {
        greyRows<uint8_t, 0>(width, height, samplesPerPixel, static_cast<const uint8_t *>(src) + offset, dst);
    } else if (bitsPerSample == 16) {
        // The offset is added after the cast, so it counts 16-bit samples and not bytes.
        greyRows<uint16_t, 8>(width, height, samplesPerPixel, static_cast<const uint16_t *>(src) + offset, dst);
    } else {
        return 0;
    }
    return height;
}

// Does for one box what boxRow does for a row, including the unsigned wrap-around. In a 3 x 3
// image of ones with centre 4, the box (0, 0, 1, 1) reads 9 - 3 - 3 + 1 = 4. The row above and the
// column left of the box must exist.
int bmsubcalc(int x1, int y1, int x2, int y2, int64_t centre, int stride, const int32_t *integral) {
    const uint32_t *ii = reinterpret_cast<const uint32_t *>(integral);
    const int64_t bottom = centre + static_cast<int64_t>(y2) * stride;
    const int64_t top = centre + static_cast<int64_t>(y1 - 1) * stride;
    const uint32_t s = ii[bottom + x2] - ii[bottom + x1 - 1] - ii[top + x2] + ii[top + x1 - 1];
    return static_cast<int32_t>(s);
}

// Reduces A to upper triangular form, then solves from the last row upwards. x is written only in
// that second stage, so it stays untouched when -1 is returned, while A and b may already be
// changed.
int gauss_elim(int n, double *A, double *b, double *x) {
    for (int k = 0; k < n - 1; ++k) {
        int piv = k;
        double best = std::fabs(A[k * n + k]);
        for (int i = k + 1; i < n; ++i) {
            const double v = std::fabs(A[i * n + k]);
            // Taking the largest entry of the column as pivot keeps the row factors at magnitude 1
            // or less, which limits the growth of rounding errors.
            if (v > best) {
                best = v;
                piv = i;
            }
        }
        if (piv != k) {
            for (int j = 0; j < n; ++j) {
                const double t = A[k * n + j];
                A[k * n + j] = A[piv * n + j];
                A[piv * n + j] = t;
            }
            const double t = b[k];
            b[k] = b[piv];
            b[piv] = t;
        }
        const double pivot = A[k * n + k];
        // NaN compares unequal to 0, so it needs a test of its own.
        if (!(pivot != 0.0) || std::isnan(pivot)) return -1;
        for (int i = k + 1; i < n; ++i) {
            const double factor = -A[i * n + k] / pivot;
            for (int j = k; j < n; ++j) A[i * n + j] += factor * A[k * n + j];
            b[i] += factor * b[k];
        }
    }
    // The elimination loop stops one row early, so the last pivot is checked here before the back
    // substitution divides by it.
    const double lastPivot = A[(n - 1) * n + (n - 1)];
    if (!(lastPivot != 0.0) || std::isnan(lastPivot)) return -1;
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < n; ++j) s -= A[i * n + j] * x[j];
        x[i] = s / A[i * n + i];
    }
    return 1;
}

// Needs whole-pixel positions and the finished integral image. The blocks cover x - 16 to x + 15
// and the same in y, and the sums read one pixel further up and left, so a point needs 17 pixels
// before it and 15 after it.
void bmdescriptor(int count, int width, const int32_t *x, const int32_t *y, int32_t *scaleCode, const int32_t *integral,
                  float *descriptors) {
    const Filter &f15 = kFilters[1];
    for (int i = 0; i < count; ++i) {
        const int64_t centre = static_cast<int64_t>(y[i]) * width + x[i];
        const int dxx = boxSum(f15.xxPlus1, centre, width, integral) + boxSum(f15.xxPlus2, centre, width, integral) -
                        2 * boxSum(f15.xxMinus, centre, width, integral);
        const int dyy = boxSum(f15.yyPlus1, centre, width, integral) + boxSum(f15.yyPlus2, centre, width, integral) -
                        2 * boxSum(f15.yyMinus, centre, width, integral);
        const int lap = dxx + dyy;
        // Only the magnitude of the incoming code survives; the sign now tells the sign of the
        // Laplacian, taken with the middle filter. A code of 37 becomes -37 where lap is negative,
        // and 0 stays 0.
        scaleCode[i] = lap < 0 ? -std::abs(scaleCode[i]) : std::abs(scaleCode[i]);

        float *d = descriptors + static_cast<int64_t>(64) * i;
        for (int ci = 0; ci < 4; ++ci) {
            for (int cj = 0; cj < 4; ++cj) {
                float shx = 0.0f, sahx = 0.0f, shy = 0.0f, sahy = 0.0f;
                // The 32 x 32 surroundings split into 4 x 4 cells of 8 pixels, each made of four 4
                // x 4 blocks.
                const int cellX = x[i] - 16 + 8 * cj, cellY = y[i] - 16 + 8 * ci;
                for (int by = 0; by < 2; ++by) {
                    for (int bx = 0; bx < 2; ++bx) {
                        const int u = cellX + 4 * bx, v = cellY + 4 * by;
                        const int64_t c = static_cast<int64_t>(v) * width + u;
                        // Boxes relative to the block's corner (u, v).
                        const int hx =
                                bmsubcalc(0, 0, 1, 3, c, width, integral) - bmsubcalc(2, 0, 3, 3, c, width, integral);
                        const int hy =
                                bmsubcalc(0, 0, 3, 1, c, width, integral) - bmsubcalc(0, 2, 3, 3, c, width, integral);
                        shx += static_cast<float>(hx);
                        sahx += static_cast<float>(std::abs(hx));
                        shy += static_cast<float>(hy);
                        sahy += static_cast<float>(std::abs(hy));
                    }
                }
                // Four values per cell, cells in row order: ci = 1, cj = 2 starts at 24.
                float *cell = d + 16 * ci + 4 * cj;
                cell[0] = shx;
                cell[1] = sahx;
                cell[2] = shy;
                cell[3] = sahy;
            }
        }
        float ss = 0.0f;
        for (int k = 0; k < 64; ++k) ss += d[k] * d[k];
        // A completely flat neighbourhood gives ss = 0; its descriptor stays all zero instead of
        // being divided by 0.
        if (ss > 0.0f) {
            const float inv = 1.0f / std::sqrt(ss);
            for (int k = 0; k < 64; ++k) d[k] *= inv;
        }
    }
}

// Buffers only grow, each judged by its own size, so smaller windows reuse them. Growing discards
// the old contents, which does no harm because every detection refills what it reads. Sizes below
// 1 count as 1.
void detectWorkspace::reserve(int width, int height) {
    const size_t w = static_cast<size_t>(std::max(width, 1)), h = static_cast<size_t>(std::max(height, 1));
    if (integral.size() < w * h) integral.assign(w * h);
    if (ring.size() < 9 * w) ring.assign(9 * w, 0.0f);
    if (scratch.size() < 6 * w) scratch.assign(6 * w, 0);
    if (row.size() < w) row.assign(w, 0);
}

int bmdetect(int width, int height, int limit, const uint8_t *grey, int32_t *x, int32_t *y, int32_t *scaleCode,
             float *descriptors) {
    detectWorkspace work;
    // Running out of memory becomes a return code here, so the exception does not reach the
    // caller.
    try {
        work.reserve(width, height);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    return bmdetect(width, height, limit, grey, x, y, scaleCode, descriptors, work);
}

namespace {

// Integral image row r from grey row g: the running sum of the row plus the
// row above.
void integralRow(const uint8_t *g, int width, int r, uint32_t *ii) {
    uint32_t *cur = ii + static_cast<size_t>(r) * width;
    if (r == 0) {
        uint32_t run = 0;
        for (int c = 0; c < width; ++c) {
            run += g[c];
            cur[c] = run;
        }
        return;
    }
    // The row above must already be summed, so rows have to be processed from 0 downwards.
    const uint32_t *up = cur - width;
    uint32_t rowRun = 0;
    for (int c = 0; c < width; ++c) {
        rowRun += g[c];
        cur[c] = up[c] + rowRun;
    }
}

// Expects width and height of at least 1, since a negative value would turn into a huge size_t.
// Both callers return earlier for such windows.
bool holdsWindow(const detectWorkspace &work, int width, int height) {
    const size_t w = static_cast<size_t>(width);
    return work.integral.size() >= w * static_cast<size_t>(height) && work.ring.size() >= 9 * w &&
           work.scratch.size() >= 6 * w && work.row.size() >= w;
}

int detectInIntegral(int width, int height, int limit, int32_t *x, int32_t *y, int32_t *scaleCode,
                     float *descriptors, detectWorkspace &work);

}  // namespace

int bmdetect(int width, int height, int limit, const uint8_t *grey, int32_t *x, int32_t *y, int32_t *scaleCode,
             float *descriptors, detectWorkspace &work) {
    if (width < 1 || height < 1) return 0;
    if (!holdsWindow(work, width, height)) return -4;
    for (int r = 0; r < height; ++r) integralRow(grey + static_cast<size_t>(r) * width, width, r, work.integral.data());
    return detectInIntegral(width, height, limit, x, y, scaleCode, descriptors, work);
}

int bmdetectRows(int width, int height, int limit, void (*greyRow)(void *context, int r, uint8_t *dst), void *context,
                 int32_t *x, int32_t *y, int32_t *scaleCode, float *descriptors, detectWorkspace &work) {
    if (width < 1 || height < 1) return 0;
    if (!holdsWindow(work, width, height)) return -4;
    for (int r = 0; r < height; ++r) {
        // The one row buffer is overwritten for each r, so the row is added to the integral image
        // before the next is requested. The callback is asked for rows 0 to height - 1 in order,
        // once each.
        greyRow(context, r, work.row.data());
        integralRow(work.row.data(), width, r, work.integral.data());
    }
    return detectInIntegral(width, height, limit, x, y, scaleCode, descriptors, work);
}

namespace {

int detectInIntegral(int width, int height, int limit, int32_t *x, int32_t *y, int32_t *scaleCode,
                     float *descriptors, detectWorkspace &work) {
    uint32_t *ii = work.integral.data();

    int count = 0;
    // A margin of 20 pixels on every side keeps the filters and their extra row and column inside
    // the image. Smaller windows end with a count of 0.
    if (width > 40 && height > 40) {
        // The three response maps are only ever read three rows at a time,
        // so each keeps a ring of three rows, filled as the scan moves down;
        // a window's maps would otherwise cost 12 bytes a pixel on every
        // detecting thread.
        float *ring = work.ring.data();
        const int n = width - 40;  // reference pixels 20 .. width - 21 of a row
        int32_t *scratch = work.scratch.data();
        // Rows 20, 21 and 22 use slots 2, 0 and 1; row 23 then replaces row 20, which the scan no
        // longer needs.
        auto mapRow = [&](int k, int r) { return ring + (static_cast<size_t>(k) * 3 + r % 3) * width; };
        auto fillRow = [&](int r) {
            for (int k = 0; k < 3; ++k)
                responseRow(kFilters[k], ii, width, r, 20, width - 20, scratch, scratch + n, scratch + 2 * n,
                            scratch + 3 * n, scratch + 4 * n, scratch + 5 * n, mapRow(k, r) + 20);
        };

        // Comparing with neighbours costs one more pixel on each side, leaving (width - 42) x
        // (height - 42) candidates.
        if (width > 42 && height > 42) {
            float posLimit = 0.6f, scaleLimit = 0.5f;
            int64_t counter = 0;
            const float total = static_cast<float>(static_cast<int64_t>(width - 42) * (height - 42));
            const float invLimit = 1.0f / static_cast<float>(limit);
            const float invTotal = 1.0f / total;
            bool full = false;
            // The first centre row, 21, needs rows 20 to 22. These two are filled ahead and the
            // loop adds the row below each centre.
            fillRow(20);
            fillRow(21);
            for (int r = 21; r <= height - 22 && !full; ++r) {
                fillRow(r + 1);
                const float *rows[3][3];
                for (int k = 0; k < 3; ++k)
                    for (int j = 0; j < 3; ++j) rows[k][j] = mapRow(k, r - 1 + j);
                const float *m0 = rows[0][1], *m1 = rows[1][1], *m2 = rows[2][1];
                const float *m1Up = rows[1][0], *m1Down = rows[1][2];
                for (int c = 21; c <= width - 22; ++c) {
                    ++counter;
                    // Every 50 pixels the offset limits are steered so that points are spread over
                    // the window. With limit 1000, 100 points found after 20% of the scan is too
                    // few (0.1 < 0.2), so both limits rise by 0.1. They fall by only 0.001 a step.
                    // Whether a point is accepted thus depends on what was found before it.
                    if (counter % 50 == 0) {
                        const float found = static_cast<float>(count) * invLimit;
                        const float scanned = static_cast<float>(counter) * invTotal;
                        if (found > scanned) {
                            posLimit -= 0.001f;
                            scaleLimit -= 0.001f;
                            if (posLimit < 0.2f) posLimit = 0.2f;
                            if (scaleLimit < 0.2f) scaleLimit = 0.2f;
                        } else if (found < scanned) {
                            posLimit += 0.1f;
                            scaleLimit += 0.1f;
                            if (posLimit > 0.8f) posLimit = 0.8f;
                            if (scaleLimit > 0.7f) scaleLimit = 0.7f;
                        }
                    }
                    const float v = m1[c];
                    bool extremum = false;
                    // Only responses of magnitude 10000 or more are candidates; both maxima and
                    // minima count.
                    if (v >= 10000.0f)
                        extremum = isExtremum(rows, c, v, true);
                    else if (v <= -10000.0f)
                        extremum = isExtremum(rows, c, v, false);
                    if (!extremum) continue;

                    const double V = v;
                    const double Rl = m1[c - 1], Rr = m1[c + 1];
                    const double Ru = m1Up[c], Rd = m1Down[c];
                    const double s9 = m0[c], s21 = m2[c];
                    // Central differences in x, y and filter size give the gradient and Hessian of
                    // a quadratic through the neighbourhood. In one dimension, values 10000,
                    // 20000, 16000 give g = 3000 and h = -14000, so the extremum lies 3000 / 14000
                    // = 0.21 to the right.
                    double g[3] = {(Rr - Rl) / 2.0, (Rd - Ru) / 2.0, (s21 - s9) / 2.0};
                    const double hxx = Rr + Rl - 2.0 * V;
                    const double hyy = Rd + Ru - 2.0 * V;
                    const double hss = s21 + s9 - 2.0 * V;
                    const double hxy =
                            (static_cast<double>(m1Down[c + 1]) + m1Up[c - 1] - m1Down[c - 1] - m1Up[c + 1]) / 4.0;
                    const double hxs = (static_cast<double>(m2[c + 1]) - m2[c - 1] - m0[c + 1] + m0[c - 1]) / 4.0;
                    const double hys = (static_cast<double>(rows[2][2][c]) - rows[2][0][c] - rows[0][2][c] +
                                        rows[0][0][c]) /
                                       4.0;
                    double H[9] = {hxx, hxy, hxs, hxy, hyy, hys, hxs, hys, hss};
                    double rhs[3] = {-g[0], -g[1], -g[2]};
                    double o[3] = {0.0, 0.0, 0.0};
                    // A singular system has no unique extremum, so the candidate is reported by
                    // row and column and dropped. H and rhs are overwritten by the call.
                    if (gauss_elim(3, H, rhs, o) == -1) {
                        std::fprintf(stderr, "%d  %d rejete - resolution impossible\n", r, c);
                        continue;
                    }
                    // Stated as a negated <= so that NaN offsets are rejected too.
                    if (!(std::fabs(o[0]) <= posLimit && std::fabs(o[1]) <= posLimit && std::fabs(o[2]) <= scaleLimit))
                        continue;
                    // Positions are kept in hundredths for now: column 50 with offset 0.37 gives
                    // 5037, with -0.37 it gives 4963.
                    x[count] = 100 * c + static_cast<int32_t>(100.0 * o[0]);
                    y[count] = 100 * r + static_cast<int32_t>(100.0 * o[1]);
                    scaleCode[count] = static_cast<int32_t>(100.0 * o[2]);
                    ++count;
                    // The test follows the store, so limit + 1 points can be written and the
                    // output arrays need room for that many. full also ends the row loop.
                    if (count > limit) {
                        full = true;
                        break;
                    }
                }
            }
        }
    }

    // Hundredths of a pixel to whole pixels.
    for (int i = 0; i < count; ++i) {
        // Integer division drops the fraction before 1 is added: 5037 becomes 51 and 4963 becomes
        // 50.
        x[i] = x[i] / 100 + 1;
        y[i] = y[i] / 100 + 1;
    }
    bmdescriptor(count, width, x, y, scaleCode, reinterpret_cast<const int32_t *>(ii), descriptors);
    return count;
}

}  // namespace
