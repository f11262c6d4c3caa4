/*
 * Estimates the six affine parameters that carry points of one image onto another from matched
 * integer coordinates. find_at7 drives the work: it ranks the matches by distance, solves one
 * exact transform per base rank through calc_transform3, scores each against the other ranked
 * pairs, then hands the strongest transforms and the pairs behind them to find_affine. That
 * wrapper runs simplexSearch with calc_diff4trans as the error function. The draws come from a
 * per-thread state, so a repeatable result needs affine_srand on the same thread beforehand.
 */
#include "registration/affine_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "registration/interest_points.h"
#include "registration/transform.h"

namespace {

// splitmix64: small, fast and well mixed; the top 31 bits of each output
// play the part of the C library's rand().
thread_local uint64_t tAffineState = 0;

// One trial transform with its score.
struct Hypothesis {
    // Row by row: x2 = t[0] x1 + t[1] y1 + t[2] and y2 = t[3] x1 + t[4] y1 + t[5].
    float t[6];
    // Positions in the distance ranking, not match indices; ranked[] translates them.
    int32_t sampleA, sampleB;
    // Zero marks a trio that could not be solved; a solved one has at least 2.
    int32_t inliers;
    // Sum of the squared errors divided by inliers; below 4, since each summed term is.
    float residual;
};

// A draw in 0 .. n - 1: rand() scaled by n / 2^31 in single precision. The
// product can round up to n itself for outputs near 2^31; such a draw is
// taken as n - 1.
int drawRank(int n) {
    const float scale = static_cast<float>(n) * 4.656612873077392578125e-10f;  // n * 2^-31
    // With n = 10, an output of 2^30 gives 5.0 and so rank 5.
    int v = static_cast<int>(static_cast<float>(affine_rand()) * scale);
    if (v > n - 1) v = n - 1;
    if (v < 0) v = 0;
    return v;
}

}  // namespace

void affine_srand(uint32_t seed) {
    tAffineState = seed;
}

int32_t affine_rand() {
    // Relies on unsigned wrap-around; as the step is odd, the state runs through all 2^64 values
    // before repeating, whatever the seed.
    uint64_t z = (tAffineState += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // Dropping 33 bits leaves 31, so the cast cannot give a negative number.
    return static_cast<int32_t>(z >> 33);
}

int calc_transform3(float *out, const float *p1, const float *q1, const float *p2, const float *q2, const float *p3,
                    const float *q3) {
    // Unknowns in the order a, b, d, e, c, f.
    double A[36] = {0};
    double b[6];
    const float *ps[3] = {p1, p2, p3};
    const float *qs[3] = {q1, q2, q3};
    for (int k = 0; k < 3; ++k) {
        // Each pair fills two rows of six: for k = 1 the x equation starts at A + 12 and the y
        // equation at A + 18.
        double *r0 = A + 12 * k;
        double *r1 = r0 + 6;
        r0[0] = ps[k][0];
        r0[1] = ps[k][1];
        r0[4] = 1.0;
        r1[2] = ps[k][0];
        r1[3] = ps[k][1];
        r1[5] = 1.0;
        b[2 * k] = qs[k][0];
        b[2 * k + 1] = qs[k][1];
    }
    double x[6];
    const int r = gauss_elim(6, A, b, x);
    if (r < 0) return r;
    // Back from the solver's order to a .. f: c sits in x[4] and d in x[2].
    out[0] = static_cast<float>(x[0]);
    out[1] = static_cast<float>(x[1]);
    out[2] = static_cast<float>(x[4]);
    out[3] = static_cast<float>(x[2]);
    out[4] = static_cast<float>(x[3]);
    out[5] = static_cast<float>(x[5]);
    return 1;
}

// The sum is kept in single precision and loses its fraction on return, so a total of 0.9 counts
// as 0. The simplex therefore compares whole numbers and can meet ties.
int calc_diff4trans(int count, const float *params, int offset, const int32_t *x1, const int32_t *y1, const int32_t *x2,
                    const int32_t *y2) {
    const float *t = params + offset;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float fx1 = static_cast<float>(x1[i]), fy1 = static_cast<float>(y1[i]);
        const float ex = static_cast<float>(x2[i]) - t[2] - (t[0] * fx1 + t[1] * fy1);
        const float ey = static_cast<float>(y2[i]) - t[5] - (t[3] * fx1 + t[4] * fy1);
        sum += std::fabs(ex) + std::fabs(ey);
    }
    return static_cast<int>(sum);
}

int matrix_mult(int n, const float *A, const float *B, float *M) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Entries are stored while later ones still read A and B, which is why M must not
            // overlap them.
            float s = 0.0f;
            for (int k = 0; k < n; ++k) s += A[i * n + k] * B[k * n + j];
            M[i * n + j] = s;
        }
    return n;
}

namespace affine_detail {

// Nelder-Mead search: each pass tries to replace the worst vertex by a point on the line through
// it and the centroid of the others, and shrinks the whole simplex when that fails. It works on a
// copy of the vertices and writes out only at the end, so a failed allocation leaves out
// untouched.
int simplexSearch(int n, int count, const int32_t *x1, const int32_t *y1, const int32_t *x2, const int32_t *y2,
                  const float *simplex, float *out, simplexError error, int maxIterations) {
    std::vector<float> v, centroid, r, e, q;
    std::vector<int> f;
    try {
        v.assign(simplex, simplex + static_cast<size_t>(n + 1) * n);
        centroid.assign(n, 0.0f);
        r.assign(n, 0.0f);
        e.assign(n, 0.0f);
        q.assign(n, 0.0f);
        f.assign(n + 1, 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    auto vert = [&](int k) { return v.data() + static_cast<size_t>(k) * n; };
    auto eval = [&](const float *p) { return error(count, p, 0, x1, y1, x2, y2); };
    for (int k = 0; k <= n; ++k) f[k] = eval(vert(k));

    int best = 0;
    for (int iter = 0;; ++iter) {
        best = 0;
        for (int k = 1; k <= n; ++k)
            if (f[k] < f[best]) best = k;
        // Leaving out the best vertex keeps the two apart even when all errors are equal;
        // otherwise the best one could be overwritten.
        int worst = -1;
        for (int k = 0; k <= n; ++k) {
            if (k == best) continue;
            if (worst < 0 || f[k] > f[worst]) worst = k;
        }
        int second = -1;
        for (int k = 0; k <= n; ++k) {
            if (k == worst) continue;
            if (second < 0 || f[k] > f[second]) second = k;
        }
        const int fBest = f[best];
        const int fWorst = f[worst];
        // Stops once the errors are relatively close: 1000 and 1002 give 2 / 2002, just under
        // 0.001, while 1000 and 1003 go on. The guard avoids 0 / 0 when both are zero; the test at
        // the end of the pass then stops the loop.
        if (fBest + fWorst != 0) {
            const double spread = std::fabs(static_cast<double>(fWorst - fBest) / static_cast<double>(fBest + fWorst));
            if (spread < 0.001) break;
        }
        std::fill(centroid.begin(), centroid.end(), 0.0f);
        for (int k = 0; k <= n; ++k) {
            if (k == worst) continue;
            const float *p = vert(k);
            for (int j = 0; j < n; ++j) centroid[j] += p[j];
        }
        const float inv = 1.0f / static_cast<float>(n);
        for (int j = 0; j < n; ++j) centroid[j] *= inv;
        float *w = vert(worst);
        // In one coordinate, a worst vertex at 2 and a centroid at 4 reflect to 6; the expansion
        // below then tries 8.
        for (int j = 0; j < n; ++j) r[j] = 2.0f * centroid[j] - w[j];
        const int fr = eval(r.data());
        if (fr <= fBest) {
            for (int j = 0; j < n; ++j) e[j] = 2.0f * r[j] - centroid[j];
            const int fe = eval(e.data());
            if (fe < fBest) {
                std::copy(e.begin(), e.end(), w);
                f[worst] = fe;
            } else {
                std::copy(r.begin(), r.end(), w);
                f[worst] = fr;
            }
        } else if (fr < f[second]) {
            std::copy(r.begin(), r.end(), w);
            f[worst] = fr;
        } else {
            // w points into the vertex array, so storing the reflection here also moves the start
            // of the contraction: in the example above q becomes 5 instead of 3.
            if (fr < f[worst]) {
                std::copy(r.begin(), r.end(), w);
                f[worst] = fr;
            }
            for (int j = 0; j < n; ++j) q[j] = (w[j] + centroid[j]) / 2.0f;
            const int fq = eval(q.data());
            if (fq < f[worst]) {
                std::copy(q.begin(), q.end(), w);
                f[worst] = fq;
            } else {
                // Neither point helped: every other vertex moves halfway to the best one and is
                // evaluated again, while the best keeps its place and value.
                const float *b = vert(best);
                for (int k = 0; k <= n; ++k) {
                    if (k == best) continue;
                    float *p = vert(k);
                    for (int j = 0; j < n; ++j) p[j] = (p[j] + b[j]) / 2.0f;
                    f[k] = eval(p);
                }
            }
        }
        // With calc_diff4trans, zero is the lowest possible error, so further passes could not
        // improve on it.
        if (iter + 1 >= maxIterations || fBest == 0) break;
    }
    std::copy(vert(best), vert(best) + n, out);
    return 1;
}

}  // namespace affine_detail

// n must be at least 6 here, because calc_diff4trans reads six parameters from each vertex.
int find_affine(int n, int count, const int32_t *x1, const int32_t *y1, const int32_t *x2, const int32_t *y2,
                const float *simplex, float *out) {
    return affine_detail::simplexSearch(n, count, x1, y1, x2, y2, simplex, out, calc_diff4trans, 15);
}

int find_at7(int width, int height, int count, const int32_t *x1, const int32_t *y1, const int32_t *x2,
             const int32_t *y2, const float *distance, float *out) {
    // Only the n closest matches take part. Ranks 0 .. n - 2 each serve once as a base; rank n - 1
    // can still be drawn as a partner or counted as an inlier.
    const int n = std::min(MAX_MATCHES_OPTIMIZED, count);
    const int k = n - 1;
    if (k < 1) {
        make_identity(out, 6);
        return 0;
    }
    std::vector<int32_t> ranked;
    std::vector<Hypothesis> hyp;
    std::vector<float> simplex;
    std::vector<int32_t> px1, py1, px2, py2;
    std::vector<char> inSet;
    try {
        ranked.resize(static_cast<size_t>(count));
        hyp.assign(static_cast<size_t>(k), Hypothesis{});
        simplex.assign(7 * 6, 0.0f);
        // addPoint adds a rank at most once, so room for n keeps its later push_backs, which run
        // outside this try block, from allocating.
        px1.reserve(n);
        py1.reserve(n);
        px2.reserve(n);
        py2.reserve(n);
        inSet.assign(static_cast<size_t>(n), 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    // The n pairs of smallest distance, ascending, the earlier pair on ties.
    for (int i = 0; i < count; ++i) ranked[i] = i;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [distance](int32_t l, int32_t r) { return distance[l] < distance[r]; });
    auto P = [&](int rank) {
        const int32_t m = ranked[rank];
        return std::make_pair(static_cast<float>(x1[m]), static_cast<float>(y1[m]));
    };
    auto Q = [&](int rank) {
        const int32_t m = ranked[rank];
        return std::make_pair(static_cast<float>(x2[m]), static_cast<float>(y2[m]));
    };

    int largest = 0;
    for (int i = 0; i < k; ++i) {
        Hypothesis &h = hyp[i];
        int bestA = 0, bestB = 0, bestSpread = 0;
        // Up to six partner draws, keeping the trio spread widest around the base in the first
        // image. With the base at (0, 0) and partners at (30, 10) and (5, 40) the spread is 30 + 5
        // + 10 + 40 = 85. A rejected draw still uses up its try.
        for (int t = 0; t < 6; ++t) {
            const int a = drawRank(n);
            if (a == i) continue;
            const int b = drawRank(n);
            if (b == i || b == a) continue;
            const int32_t mi = ranked[i], ma = ranked[a], mb = ranked[b];
            const int spread = std::abs(x1[ma] - x1[mi]) + std::abs(x1[mb] - x1[mi]) + std::abs(y1[ma] - y1[mi]) +
                               std::abs(y1[mb] - y1[mi]);
            if (spread > bestSpread) {
                bestSpread = spread;
                bestA = a;
                bestB = b;
            }
        }
        h.sampleA = bestA;
        h.sampleB = bestB;
        const auto pi = P(i), pa = P(bestA), pb = P(bestB);
        const auto qi = Q(i), qa = Q(bestA), qb = Q(bestB);
        const float p1[2] = {pi.first, pi.second}, q1[2] = {qi.first, qi.second};
        const float p2[2] = {pa.first, pa.second}, q2[2] = {qa.first, qa.second};
        const float p3[2] = {pb.first, pb.second}, q3[2] = {qb.first, qb.second};
        if (calc_transform3(h.t, p1, q1, p2, q2, p3, q3) < 0) {
            std::fill(h.t, h.t + 6, 0.0f);
            h.inliers = 0;
            continue;
        }
        // The trio itself is not scored. Starting at 2 also keeps the division below away from
        // zero.
        int inliers = 2;
        float sum = 0.0f;
        for (int m = 0; m < n; ++m) {
            if (m == i || m == bestA || m == bestB) continue;
            const int32_t idx = ranked[m];
            const float fx1 = static_cast<float>(x1[idx]), fy1 = static_cast<float>(y1[idx]);
            const float ex = (static_cast<float>(x2[idx]) - h.t[2]) - (h.t[0] * fx1 + h.t[1] * fy1);
            const float ey = (static_cast<float>(y2[idx]) - h.t[5]) - (h.t[3] * fx1 + h.t[4] * fy1);
            const float d2 = ex * ex + ey * ey;
            // Squared distance, so a pair counts when it lands less than 2 pixels from its match.
            if (d2 < 4.0f) {
                ++inliers;
                sum += d2;
            }
        }
        h.inliers = inliers;
        h.residual = sum / static_cast<float>(inliers);
        largest = std::max(largest, inliers);
    }
    // At most two pairs outside the trio agreed with any hypothesis: too little support, so the
    // identity is returned.
    if (largest <= 4) {
        make_identity(out, 6);
        return k;
    }
    // A best count of 12 gives 9.6, cut to 9. As largest is at least 5 here, the threshold is at
    // least 4 and unsolved trios drop out.
    const int threshold = static_cast<int>(0.8 * largest);
    int taken = 0;
    float smallest = 999999.0f;
    float candidate[6];
    make_identity(candidate, 6);
    // Skips ranks already added, so that a pair shared by several hypotheses is not weighted more
    // than once in the fit.
    auto addPoint = [&](int rank) {
        if (inSet[rank]) return;
        inSet[rank] = 1;
        const int32_t m = ranked[rank];
        px1.push_back(x1[m]);
        py1.push_back(y1[m]);
        px2.push_back(x2[m]);
        py2.push_back(y2[m]);
    };
    for (int i = 0; i < k; ++i) {
        const Hypothesis &h = hyp[i];
        if (h.inliers < threshold) continue;
        // Six parameters need seven vertices, so only the first seven passing hypotheses become
        // vertices; later ones still add their points and can still become the candidate.
        if (taken < 7) {
            std::copy(h.t, h.t + 6, simplex.data() + 6 * taken);
            ++taken;
        }
        addPoint(i);
        addPoint(h.sampleA);
        addPoint(h.sampleB);
        if (h.residual < smallest) {
            smallest = h.residual;
            std::copy(h.t, h.t + 6, candidate);
        }
    }
    // A shift above a fifth of the frame is rejected, such as 250 pixels at a width of 1000. The
    // test looks at the candidate, before refinement.
    if (std::fabs(candidate[2]) / static_cast<float>(width) > 0.2f ||
        std::fabs(candidate[5]) / static_cast<float>(height) > 0.2f) {
        make_identity(out, 6);
        return k;
    }
    float result[6];
    // If the simplex cannot allocate its buffers, the candidate with the smallest residual is used
    // unrefined.
    if (find_affine(6, static_cast<int>(px1.size()), px1.data(), py1.data(), px2.data(), py2.data(), simplex.data(),
                    result) == 1)
        std::copy(result, result + 6, out);
    else
        std::copy(candidate, candidate + 6, out);
    return k;
}
