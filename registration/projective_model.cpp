/*
 * Estimates the eight-parameter perspective transform between two images from point matches, some
 * of which may be false. find_at9 ranks the matches by distance, lets samplingWorker fit small
 * random samples around each seed, and merges the matches of the well-supported seeds into one
 * point set. It fits that set with lmmin through evaluate_transform, then drops points one at a
 * time as long as this lowers the error enough, and finally grades the result. Seeds, samples and
 * candidates are positions in the distance ranking, while the coordinate arrays need the index
 * order[position]. mostSuitableTransform separately picks the existing record whose transform
 * suits a set of matches best.
 */
#include "registration/projective_model.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "registration/MtRandom.h"
#include "registration/affine_model.h"
#include "registration/frame_quadrilateral.h"
#include "registration/lmmin.h"

namespace {

// Best try of one seed position. The sampling fills it, and the removal phase later reuses support
// to mark positions. It must stay plain data, because the array is cleared with memset and t is
// copied as bytes.
struct Seed {
    float t[8];
    int32_t sample[3];
    int32_t support;  // also the removal mark of the position: -1 removed
    float meanResidual;
};

// The matches the call works on: the caller's arrays, or filtered copies.
struct Matches {
    const int32_t *x1, *y1, *x2, *y2;
    const float *distance;
    int n;
};

struct PointSet {
    std::vector<int32_t> x1, y1, x2, y2;
    void clear() {
        x1.clear();
        y1.clear();
        x2.clear();
        y2.clear();
    }
    void add(int32_t a, int32_t b, int32_t c, int32_t d) {
        x1.push_back(a);
        y1.push_back(b);
        x2.push_back(c);
        y2.push_back(d);
    }
    int size() const { return static_cast<int>(x1.size()); }
};

// What the sampling workers share.
struct Sampling {
    const Matches *mt;
    const int32_t *order;
    const float *start;
    Seed *seeds;
    int w, h, m, S, mode;
    float angleLimit;
    int bestSeed;
    int bestCount;
};

float residualAt(const Matches &M, int idx, const float *t) {
    return perspectResidual(t, M.x1[idx], M.y1[idx], M.x2[idx], M.y2[idx]);
}

// One draw of a position: a 32-bit output scaled to [0, 1] in float. An
// output that rounds to 2^32 would give the position m, past the positions
// the estimator owns; it is taken as m - 1.
int drawPosition(uint32_t *state, int m, int mode) {
    const float u = static_cast<float>(mt_random(state)) * 2.3283064365386963e-10f;  // 2^-32
    // Squaring u favours low positions, which are the matches with the smallest distance. With m =
    // 100, u = 0.5 gives position 50 in mode 0 but 25 in mode 1.
    const float v = mode == 0 ? u * static_cast<float>(m) : (u * u) * static_cast<float>(m);
    int p = static_cast<int>(v);
    if (p > m - 1) p = m - 1;
    if (p < 0) p = 0;
    return p;
}

void samplingWorker(Sampling &sp, int first, int end) {
    const Matches &M = *sp.mt;
    const int32_t *order = sp.order;
    uint32_t state[MT_STATE_WORDS];
    mt_init(state);
    // Up to 5 passing samples per seed in perspective mode and 100 in affine mode, each allowed 50
    // attempts.
    const int rounds = sp.mode == 0 ? 5 : 100;
    const float fw = static_cast<float>(sp.w), fh = static_cast<float>(sp.h);
    for (int s = first; s < end; ++s) {
        Seed &seed = sp.seeds[s];
        int seedBest = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int attempt = 0; attempt < 50; ++attempt) {
                const int r1 = drawPosition(state, sp.m, sp.mode);
                // Rejected draws still advance the generator, so adding, dropping or reordering
                // these tests changes the samples that follow. Four distinct positions are needed
                // in both modes, so with m below 4 no try can pass.
                if (r1 == s) continue;
                const int r2 = drawPosition(state, sp.m, sp.mode);
                if (r2 == s || r2 == r1) continue;
                const int r3 = drawPosition(state, sp.m, sp.mode);
                if (r3 == s || r3 == r1 || r3 == r2) continue;
                const int is = order[s], i1 = order[r1], i2 = order[r2], i3 = order[r3];
                // The sum is zero only when all four matches share one point in the first image.
                // The differences are taken in 64 bits so that they cannot overflow.
                const int64_t coincide = std::llabs(static_cast<int64_t>(M.x1[i1]) - M.x1[is]) +
                                         std::llabs(static_cast<int64_t>(M.x1[i2]) - M.x1[is]) +
                                         std::llabs(static_cast<int64_t>(M.y1[i1]) - M.y1[is]) +
                                         std::llabs(static_cast<int64_t>(M.y1[i2]) - M.y1[is]) +
                                         std::llabs(static_cast<int64_t>(M.x1[i3]) - M.x1[is]) +
                                         std::llabs(static_cast<int64_t>(M.x1[i3]) - M.x1[i1]) +
                                         std::llabs(static_cast<int64_t>(M.y1[i3]) - M.y1[is]) +
                                         std::llabs(static_cast<int64_t>(M.y1[i3]) - M.y1[i1]);
                if (coincide == 0) continue;
                auto P = [&](int idx, float *p) {
                    p[0] = static_cast<float>(M.x1[idx]);
                    p[1] = static_cast<float>(M.y1[idx]);
                };
                auto Q = [&](int idx, float *q) {
                    q[0] = static_cast<float>(M.x2[idx]);
                    q[1] = static_cast<float>(M.y2[idx]);
                };
                float p0[2], q0[2], p1[2], q1[2], p2[2], q2[2], p3[2], q3[2];
                P(is, p0);
                Q(is, q0);
                P(i1, p1);
                Q(i1, q1);
                P(i2, p2);
                Q(i2, q2);
                float T[8];
                if (sp.mode == 0) {
                    P(i3, p3);
                    Q(i3, q3);
                    calc_transform4(T, p0, q0, p1, q1, p2, q2, p3, q3);
                } else {
                    // Three matches fix an affine map. Starting from the identity keeps defined
                    // values in whatever calc_transform3 leaves unwritten; its negative return
                    // rejects the sample.
                    make_identity(T, 8);
                    if (calc_transform3(T, p0, q0, p1, q1, p2, q2) < 0) continue;
                }
                // Coefficient tests; a degenerate sample gives an a that is
                // infinite or not a number, which fails its test.
                const float aa = std::fabs(T[0]), ae = std::fabs(T[4]);
                // Limits each shift to a fifth of the frame width, for example 800 pixels at width
                // 4000.
                if (std::fabs(T[2]) / fw > 0.2f || std::fabs(T[5]) / fw > 0.2f) continue;
                // The negated form matters here: a comparison with a value that is not a number is
                // false, so such a coefficient is rejected.
                if (!(aa >= 0.7f && aa <= 1.3f)) continue;
                if (!(std::fabs(T[1]) < 0.3f) || !(std::fabs(T[3]) < 0.3f)) continue;
                if (!(ae >= 0.7f && ae <= 1.3f)) continue;
                // Frame test: the inner angles of the mapped frame.
                float tlx, tly, trx, tryy, blx, bly, brx, bry;
                transformRectPerspectF(T, &tlx, &tly, &trx, &tryy, &blx, &bly, &brx, &bry, 0.0f, 0.0f, fw, fh);
                const float angles[4] = {angleBetweenVectors(tlx, tly, blx, bly, trx, tryy),
                                         angleBetweenVectors(trx, tryy, brx, bry, tlx, tly),
                                         angleBetweenVectors(blx, bly, brx, bry, tlx, tly),
                                         angleBetweenVectors(brx, bry, blx, bly, trx, tryy)};
                // A corner more than 2.5 degrees off a right angle discards the try. One beyond
                // angleLimit, which find_at9 never sets above 2.5, only bars it from becoming the
                // overall best; the seed may still store it.
                bool fail = false, strict = false;
                for (float a : angles) {
                    const float dev = std::fabs(a - 90.0f);
                    if (dev > 2.5f) fail = true;
                    if (dev > sp.angleLimit) strict = true;
                }
                if (fail) continue;
                if (sp.start != nullptr) {
                    double Td[8];
                    for (int k = 0; k < 8; ++k) Td[k] = T[k];
                    if (perspectTransformTooDifferentAmount(sp.w, sp.h, sp.start, Td, 200.0f, 1.0f) > 0.0f) continue;
                }
                // The try passes: count its support.
                int count = 2;
                float sum = 0.0f;
                for (int j = 0; j < sp.m; ++j) {
                    if (j == s || j == r1 || j == r2) continue;
                    const float e = residualAt(M, order[j], T);
                    if (e < 4.0f) {
                        ++count;
                        sum += e;
                    }
                }
                // Strictly greater, so among equal tries of a seed the earliest is kept.
                if (count > seedBest) {
                    std::memcpy(seed.t, T, sizeof T);
                    seed.sample[0] = r1;
                    seed.sample[1] = r2;
                    // Affine mode does not use r3, so the seed itself is stored and consensus does
                    // not pull in an unrelated match.
                    seed.sample[2] = sp.mode == 0 ? r3 : s;
                    seed.support = count;
                    seed.meanResidual = sum / static_cast<float>(count);
                    seedBest = count;
#pragma omp critical(find_at9_cntGoodCompare)
                    {
                        // Equal support from two tasks goes to the lower
                        // seed, as it would with one worker, so that a run
                        // does not depend on which thread came first.
                        if (!strict && (sp.bestCount < count || (sp.bestCount == count && s < sp.bestSeed))) {
                            sp.bestCount = count;
                            sp.bestSeed = s;
                        }
                    }
                }
                break;  // a passing try ends the round
            }
        }
    }
}

// The seeds are handed out as fixed tasks: contiguous blocks whose number
// and sizes follow from the seed count alone, at least kSeedsPerTask seeds
// each and at most kSeedTasks of them, the first (S mod tasks) one seed
// larger. Each task restarts the generator and takes its seeds in
// ascending order, so the draws a seed receives, and with them the whole
// estimate, are the same on any number of workers; the workers only take
// the next task that is free.
constexpr int kSeedsPerTask = 32;
constexpr int kSeedTasks = 8;

void runSampling(Sampling &sp, int workers) {
    // With S = 100 there are 3 tasks, base 33 and extra 1, which gives the ranges 0 to 33, 34 to
    // 66 and 67 to 99.
    const int tasks = std::max(1, std::min(kSeedTasks, sp.S / kSeedsPerTask));
    const int base = sp.S / tasks, extra = sp.S % tasks;
    if (workers > 32) workers = 32;
    if (workers < 1) workers = omp_get_max_threads();
    // More threads than tasks would idle, so the team never exceeds the task count.
    workers = std::max(1, std::min(workers, tasks));
#pragma omp parallel for num_threads(workers) schedule(dynamic, 1) if (workers > 1)
    for (int t = 0; t < tasks; ++t) {
        const int first = t * base + std::min(t, extra);
        samplingWorker(sp, first, first + base + (t < extra ? 1 : 0));
    }
}

// Error sum of the fit: the transform in double, truncated to whole pixels.
float errorSum(const PointSet &ps, const double *p) {
    float W = 0.0f;
    for (int i = 0; i < ps.size(); ++i) {
        const double x = ps.x1[i], y = ps.y1[i];
        const double den = (p[6] * x + p[7] * y) * 0.00001 + 1.0;
        const double tx = std::trunc((p[0] * x + p[1] * y + p[2]) / den);
        const double ty = std::trunc((p[3] * x + p[4] * y + p[5]) / den);
        const float dx = static_cast<float>(ps.x2[i] - tx), dy = static_cast<float>(ps.y2[i] - ty);
        W += dx * dx + dy * dy;
    }
    return W;
}

void identity8(double *p) {
    for (int k = 0; k < 8; ++k) p[k] = 0.0;
    p[0] = p[4] = 1.0;
}

}  // namespace

// Orders the largest residual first. The callers wrap it in a stable sort, so equal residuals stay
// in index order.
int compareErrorRec(const void *left, const void *right) {
    const errorRec *l = static_cast<const errorRec *>(left);
    const errorRec *r = static_cast<const errorRec *>(right);
    if (l->residual > r->residual) return -1;
    if (l->residual < r->residual) return 1;
    return 0;
}

void getCurPointsBoundingRect(const perspectFitRecord *rec, int n, int32_t *minX, int32_t *minY, int32_t *maxX,
                              int32_t *maxY) {
    // With no points the arrays are not read and the rectangle is all zero.
    if (n <= 0) {
        *minX = *minY = *maxX = *maxY = 0;
        return;
    }
    int32_t x0 = rec->x1[0], x1 = rec->x1[0], y0 = rec->y1[0], y1 = rec->y1[0];
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, rec->x1[i]);
        x1 = std::max(x1, rec->x1[i]);
        y0 = std::min(y0, rec->y1[i]);
        y1 = std::max(y1, rec->y1[i]);
    }
    *minX = x0;
    *minY = y0;
    *maxX = x1;
    *maxY = y1;
}

// Residual callback for lmmin. m is twice the number of points, with x and y errors interleaved,
// in thousandths of a pixel. Limits on the transform act as penalties that multiply the residuals,
// so the minimiser is pushed back without a constrained solver. It never requests a break.
void evaluate_transform(const double *par, int m, const void *data, double *fvec, int * /*userbreak*/) {
    const perspectFitRecord *rec = static_cast<const perspectFitRecord *>(data);
    for (int i = 0; i < m / 2; ++i) {
        const double x = rec->x1[i], y = rec->y1[i];
        const double den = (par[6] * x + par[7] * y) * 0.00001 + 1.0;
        fvec[2 * i] = 0.001 * (rec->x2[i] - (par[0] * x + par[1] * y + par[2]) / den);
        fvec[2 * i + 1] = 0.001 * (rec->y2[i] - (par[3] * x + par[4] * y + par[5]) / den);
    }
    if (rec->reference != nullptr) {
        const float t = perspectTransformTooDifferentAmount(rec->width, rec->height, rec->reference, par, 200.0f, 1.0f);
        if (t > 0.0f) {
            // An excess t of 50 over the permitted difference from the reference scales the
            // residuals by 1.5.
            const float factor = 1.0f + 0.01f * t;
            for (int i = 0; i < m; ++i) fvec[i] *= factor;
        }
    }
    float d[8], cTL, cTR, cBR, cBL;
    getPerspectTransformDiff(rec->width, rec->height, nullptr, par, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6],
                             &d[7], &cTL, &cTR, &cBR, &cBL);
    const float L = rec->angleLimit;
    const float oTL = std::fabs(cTL - 90.0f), oTR = std::fabs(cTR - 90.0f), oBR = std::fabs(cBR - 90.0f),
                oBL = std::fabs(cBL - 90.0f);
    if (oTL > L || oTR > L || oBR > L || oBL > L) {
        // The factor jumps to more than 10 as soon as one corner passes the limit. With a limit of
        // 2.5 and deviations 3, 1, 1 and 1 it is 16.
        const double factor = 10.0 + oTL + oTR + oBL + oBR;
        for (int i = 0; i < m; ++i) fvec[i] *= factor;
    }
}

// Scores each eligible record by the mean of its five smallest residuals, so a few false matches
// do not spoil a good transform. Returns the record's index, the lowest on equal scores, or -1
// when none is eligible or memory runs out.
int mostSuitableTransform(int exposures, const alignPair *pairs, int rank, int count, const int32_t *x1,
                          const int32_t *y1, const int32_t *x2, const int32_t *y2) {
    std::vector<errorRec> recs;
    try {
        recs.resize(static_cast<size_t>(std::max(count, 0)));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    int taken = -1;
    float takenAvg = 0.0f;
    for (int i = 1; i < exposures; ++i) {
        if (i == rank) continue;
        const alignPair &p = pairs[i];
        // Leaves out records with error -1 and those that still hold match arrays.
        if (p.error == -1.0f || p.x1 != nullptr) continue;
        // The coefficients are read as consecutive floats starting at a, so the layout of the
        // transform record matters.
        const float *t = &p.transform.a;
        for (int k = 0; k < count; ++k) recs[k] = errorRec{k, perspectResidual(t, x1[k], y1[k], x2[k], y2[k])};
        std::stable_sort(recs.begin(), recs.end(),
                         [](const errorRec &l, const errorRec &r) { return compareErrorRec(&l, &r) < 0; });
        // The sort puts the smallest residuals at the end: with 20 matches, entries 15 to 19 are
        // summed. Fewer than five matches are all averaged, and with none the first eligible
        // record wins with 0.
        const int use = std::min(5, count);
        float sum = 0.0f;
        for (int k = count - use; k < count; ++k) sum += recs[k].residual;
        float avg = 0.0f;
        if (count >= 5)
            avg = sum * 0.2f;
        else if (count > 0)
            avg = sum * (1.0f / static_cast<float>(count));
        if (taken < 0 || avg < takenAvg) {
            taken = i;
            takenAvg = avg;
        }
    }
    return taken;
}

// Writes the transform to out and returns its mean squared error. Returns -1 with the identity in
// out when there is no acceptable estimate, and -4 when memory runs out, in which case out may
// hold an intermediate result. doubt is set to 1 for results to be treated with caution.
float find_at9(int width, int height, int count, const int32_t *x1, const int32_t *y1, const int32_t *x2,
               const int32_t *y2, const float *distance, float luminance, float *out, int workers, alignPair *pairs,
               int rank, int exposures, int finalPass, const float *start, int32_t *doubt) {
    const int w = width, h = height;
    *doubt = 0;
    if (count <= 0) {
        make_identity(out, 8);
        return -1.0f;
    }
    try {
        // 2. Angle limit from the settled records.
        float X = 0.0f;
        // Without a starting transform only the records before rank are consulted; with one, all
        // records from 1 on are.
        const int lastRecord = start != nullptr ? exposures - 1 : rank - 1;
        for (int i = 1; i <= lastRecord; ++i) {
            const alignPair &p = pairs[i];
            if (p.x1 != nullptr) continue;
            const float *t = &p.transform.a;
            double td[8];
            for (int k = 0; k < 8; ++k) td[k] = t[k];
            float d[8], c[4];
            getPerspectTransformDiff(w, h, nullptr, td, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &c[0],
                                     &c[1], &c[2], &c[3]);
            for (float a : c) {
                const float dev = std::fabs(a - 90.0f);
                if (dev > X) X = dev;
            }
        }
        // The limit follows the largest corner deviation X seen so far, plus a margin, capped at
        // 2.5. X = 1.2 gives 1.7 without a starting transform and 1.5 with one.
        float L;
        if (X <= 0.0f)
            L = 2.5f;
        else if (start == nullptr)
            L = X <= 2.0f ? X + 0.5f : 2.5f;
        else
            L = X <= 2.2f ? X + 0.3f : 2.5f;

        // 3. Starting-transform filter, on private copies.
        Matches M{x1, y1, x2, y2, distance, count};
        // Declared outside the branch because M keeps pointers into them for the rest of the call.
        std::vector<int32_t> cx1, cy1, cx2, cy2;
        std::vector<float> cd;
        if (start != nullptr) {
            if (count < 8) {
                make_identity(out, 8);
                return -1.0f;
            }
            std::vector<errorRec> recs(static_cast<size_t>(count));
            float emin = 0.0f;
            for (int k = 0; k < count; ++k) {
                recs[k] = errorRec{k, perspectResidual(start, x1[k], y1[k], x2[k], y2[k])};
                if (k == 0 || recs[k].residual < emin) emin = recs[k].residual;
            }
            std::stable_sort(recs.begin(), recs.end(),
                             [](const errorRec &l, const errorRec &r) { return compareErrorRec(&l, &r) < 0; });
            std::vector<char> removed(static_cast<size_t>(count), 0);
            int remaining = count;
            // Drops matches from the worst downwards while they exceed ten times the smallest
            // residual, but keeps at least 8. With a smallest residual of 0.5, those above 5 go;
            // with 0, every non-zero one is a candidate.
            for (int k = 0; k < count && remaining > 8; ++k) {
                if (!(recs[k].residual > 10.0f * emin)) break;
                removed[recs[k].index] = 1;
                --remaining;
            }
            cx1.reserve(remaining);
            cy1.reserve(remaining);
            cx2.reserve(remaining);
            cy2.reserve(remaining);
            cd.reserve(remaining);
            // Copies in the original order, so ties in distance are still settled by the caller's
            // order.
            for (int k = 0; k < count; ++k) {
                if (removed[k]) continue;
                cx1.push_back(x1[k]);
                cy1.push_back(y1[k]);
                cx2.push_back(x2[k]);
                cy2.push_back(y2[k]);
                cd.push_back(distance[k]);
            }
            M = Matches{cx1.data(), cy1.data(), cx2.data(), cy2.data(), cd.data(), remaining};
        }
        const int n = M.n;

        // 4. Order by distance, the lower index on ties.
        std::vector<int32_t> order(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&M](int32_t l, int32_t r) { return M.distance[l] < M.distance[r]; });

        // 5. Budget and seeds.
        const int m = std::min(n, MAX_MATCHES_OPTIMIZED);
        // The last position is never a seed, though it can still be drawn as a partner.
        const int S = m - 1;
        std::vector<Seed> seeds(static_cast<size_t>(std::max(m, 1)));
        std::memset(seeds.data(), 0, seeds.size() * sizeof(Seed));

        Sampling sp{&M, order.data(), start, seeds.data(), w, h, m, std::max(S, 0), 0, L, -1, 0};
        // 6. First attempt, perspective samples.
        if (S > 0) runSampling(sp, workers);
        int best = sp.bestCount, bestSeed = sp.bestSeed;
        // 80 percent of the best support, rounded down: 9 gives 7. It reads best by reference, so
        // it must be called again after best changes.
        auto threshold = [&]() {
            return static_cast<int>(static_cast<double>(static_cast<float>(best) * 80.0f) * 0.01);
        };
        int thr = threshold();
        int good = 0;
        for (int s = 0; s < S; ++s)
            if (seeds[s].support >= thr) ++good;
        // The first attempt stands only with a best support of at least 5, confirmed by three or
        // more seeds near it; below luminance 40 that confirmation is waived.
        if (!(best > 4 && (good > 2 || luminance < 40.0f))) {
            // 8. Second attempt, affine samples favouring well-ranked matches.
            sp.mode = 1;
            if (S > 0) runSampling(sp, workers);
            best = sp.bestCount;
            bestSeed = sp.bestSeed;
            thr = threshold();
            if (!(best > 4 || start != nullptr || finalPass == 1)) {
                make_identity(out, 8);
                *doubt = 1;
                return -1.0f;
            }
        }

        // 9. Consensus.
        std::vector<int32_t> cand(static_cast<size_t>(std::max(m, 1)), -1);
        std::vector<char> inList(static_cast<size_t>(std::max(m, 1)), 0);
        int K = 0;
        PointSet ps;
        // inList keeps a position from entering twice when several seeds share it, which would
        // weight that match double in the fit.
        auto addPosition = [&](int p) {
            if (p < 0 || p >= m || inList[p]) return;
            inList[p] = 1;
            cand[K++] = p;
            const int idx = order[p];
            ps.add(M.x1[idx], M.y1[idx], M.x2[idx], M.y2[idx]);
        };
        float smallest = 999999.0f;
        for (int s = 0; s < S; ++s) {
            const Seed &sd = seeds[s];
            if (sd.support < thr) continue;
            addPosition(s);
            addPosition(sd.sample[0]);
            addPosition(sd.sample[1]);
            addPosition(sd.sample[2]);
            // At this stage out is only a provisional transform for the translation check; the
            // fitted parameters replace it at the end.
            if (sd.meanResidual < smallest) {
                smallest = sd.meanResidual;
                std::memcpy(out, sd.t, sizeof sd.t);
            }
        }

        // 10. Translation check.
        if (!(std::fabs(out[2]) / static_cast<float>(w) <= 0.3f) ||
            !(std::fabs(out[5]) / static_cast<float>(h) <= 0.3f)) {
            make_identity(out, 8);
            *doubt = 1;
            return -1.0f;
        }

        // 11. Point set and start parameters.
        double par[8];
        auto seedParams = [&](double *p) {
            if (bestSeed < 0)
                identity8(p);
            else
                for (int k = 0; k < 8; ++k) p[k] = seeds[bestSeed].t[k];
        };
        // Discards the consensus and takes the k best-ranked matches. A support of 5 counts as at
        // least half of best in the removal test as long as best is no more than 10.
        auto replaceByFirst = [&](int k) {
            ps.clear();
            std::fill(inList.begin(), inList.end(), 0);
            K = 0;
            for (int p = 0; p < k; ++p) {
                inList[p] = 1;
                cand[K++] = p;
                const int idx = order[p];
                ps.add(M.x1[idx], M.y1[idx], M.x2[idx], M.y2[idx]);
                seeds[p].support = 5;
            }
        };
        if (start != nullptr) {
            replaceByFirst(S);
            for (int k = 0; k < 8; ++k) par[k] = start[k];
        } else if (best <= 4 && finalPass == 1) {
            // S = 100 takes 25 matches, S = 39 takes 10 and S = 6 takes all 6.
            const int k = S / 4 > 9 ? S / 4 : std::min(S, 10);
            replaceByFirst(k);
            seedParams(par);
        } else {
            seedParams(par);
        }
        // Size before any removal, needed later to judge how much of the set survived.
        const int N0 = ps.size();

        // 12. Fit.
        lm_control_struct control = lm_control_double;
        control.ftol = 1e-6;
        // With eight parameters this allows 99999 * 9 = 899991 evaluations, so in practice the
        // tolerances end the fit.
        control.patience = 99999;
        control.printflags = 0;
        lm_status_struct status{};
        perspectFitRecord rec{nullptr, nullptr, nullptr, nullptr, start, w, h, L};
        auto fit = [&](PointSet &set, double *p) {
            // Set again for each fit, because assigning or erasing in the set can move its
            // storage.
            rec.x1 = set.x1.data();
            rec.y1 = set.y1.data();
            rec.x2 = set.x2.data();
            rec.y2 = set.y2.data();
            int32_t bx0, by0, bx1, by1;
            getCurPointsBoundingRect(&rec, set.size(), &bx0, &by0, &bx1, &by1);
            // Fewer than four points give fewer than 8 residuals, and lmmin then returns with p
            // unchanged.
            lmmin(8, p, 2 * set.size(), &rec, evaluate_transform, &control, &status, lm_printout_std);
        };
        fit(ps, par);

        // 13. Point removal.
        double restart[8];
        if (bestSeed < 0)
            identity8(restart);
        else if (start != nullptr)
            for (int k = 0; k < 8; ++k) restart[k] = start[k];
        else
            seedParams(restart);
        float W = errorSum(ps, par);
        PointSet saved;
        double savedPar[8];
        bool phaseOver = false;
        // Each pass walks the candidates from the worst rank to the best, removing one, refitting
        // and judging it at the top of the next round. Passes repeat while at least one removal
        // was accepted. Accepted positions are marked for good, so the loop ends.
        while (!phaseOver) {
            int B = m;
            int accepted = 0;
            float Wprev = 0.0f;
            int pending = -1;  // position removed and not yet judged
            for (;;) {
                W = errorSum(ps, par);
                // Tested before the judgement, so a removal that brings the error below 200 is
                // kept without further conditions.
                if (W < 200.0f) {
                    phaseOver = true;
                    break;
                }
                if (pending >= 0) {
                    const int p = pending;
                    pending = -1;
                    const int idx = order[p];
                    const int32_t px = M.x1[idx], py = M.y1[idx];
                    // The gain must reach a tenth of the new error: from 1000, the error has to
                    // fall to about 909 or less.
                    float thresholdW = 0.1f * W;
                    int32_t bx0 = w, by0 = h, bx1 = 0, by1 = 0;
                    int64_t nearest = static_cast<int64_t>(w) * h;
                    nearest *= nearest;
                    for (int i = 0; i < ps.size(); ++i) {
                        bx0 = std::min(bx0, ps.x1[i]);
                        by0 = std::min(by0, ps.y1[i]);
                        bx1 = std::max(bx1, ps.x1[i]);
                        by1 = std::max(by1, ps.y1[i]);
                        const int64_t dx = static_cast<int64_t>(ps.x1[i]) - px;
                        const int64_t dy = static_cast<int64_t>(ps.y1[i]) - py;
                        nearest = std::min(nearest, dx * dx + dy * dy);
                    }
                    const bool outside = px < bx0 || px > bx1 || py < by0 || py > by1;
                    // A well-supported point that lies outside the others' box and far from them
                    // holds the transform in its part of the frame, so removing it needs more
                    // gain: from 1000 down to 625. In a 4000 by 3000 frame, far means about 693
                    // pixels.
                    if (outside && static_cast<double>(nearest) > 0.04 * w * h &&
                        static_cast<double>(seeds[p].support) >= 0.5 * best)
                        thresholdW = 0.6f * W;
                    if (thresholdW > Wprev - W) {
                        // Set, parameters and error are restored together, since the later steps
                        // rely on all three describing the same fit.
                        ps = saved;
                        std::memcpy(par, savedPar, sizeof par);
                        W = Wprev;
                    } else {
                        seeds[p].support = -1;
                        ++accepted;
                    }
                }
                Wprev = W;
                saved = ps;
                std::memcpy(savedPar, par, sizeof par);
                if (ps.size() < 4 || K == 0) break;
                int chosen = -1;
                for (int c = 0; c < K; ++c) {
                    const int p = cand[c];
                    const int mark = seeds[p].support;
                    if (mark == -1 || p >= B) continue;
                    // Without a starting transform, and outside the final pass, positions with
                    // support of 20 or more, or equal to or above best, are protected from
                    // removal.
                    if (start == nullptr && finalPass == 0 && !(mark < best && mark <= 19)) continue;
                    if (p > chosen) chosen = p;
                }
                if (chosen < 0) break;
                // Lowering the bound stops a rejected position from being tried again in this
                // pass; the next pass may retry it.
                B = chosen;
                const int idx = order[chosen];
                for (int i = 0; i < ps.size(); ++i) {
                    // Erasing shifts the set, so positions cannot index it and the match is found
                    // by its coordinates. Among identical matches it makes no difference which one
                    // goes.
                    if (ps.x1[i] == M.x1[idx] && ps.y1[i] == M.y1[idx] && ps.x2[i] == M.x2[idx] &&
                        ps.y2[i] == M.y2[idx]) {
                        ps.x1.erase(ps.x1.begin() + i);
                        ps.y1.erase(ps.y1.begin() + i);
                        ps.x2.erase(ps.x2.begin() + i);
                        ps.y2.erase(ps.y2.begin() + i);
                        break;
                    }
                }
                std::memcpy(par, restart, sizeof par);
                fit(ps, par);
                pending = chosen;
            }
            if (phaseOver || accepted == 0) break;
        }

        // Final evaluation.
        const int N = ps.size();
        auto fail = [&]() {
            make_identity(out, 8);
            *doubt = 1;
            return -1.0f;
        };
        bool finite = true;
        for (double v : par)
            if (!std::isfinite(v) || !std::isfinite(static_cast<float>(v))) finite = false;
        if (N == 0 || !finite || !std::isfinite(W)) return fail();
        const float fN = static_cast<float>(N);
        // Ten points with a total of 30000 average 3000 and are refused, although the total alone
        // would pass.
        if (W > 100000.0f || W / fN > 2000.0f) return fail();
        float E;
        if (W >= 5.0f || N0 > 4) {
            E = W / fN;
            // In the final pass, 5 points left of 20 are a share of 0.25 and raise doubt.
            if (E > 200.0f || N0 <= 4 ||
                (finalPass == 1 && N <= 5 && static_cast<float>(N) / static_cast<float>(N0) < 0.3f))
                *doubt = 1;
        } else {
            // Four points can be met exactly by eight parameters, so a tiny error proves little.
            // The total is raised to at least 50 / best: best 4 with 4 points gives 12.5 / 4 =
            // 3.125.
            const float q = best == 0 ? 20.0f : 50.0f / static_cast<float>(best);
            E = std::max(q, W) / fN;
            *doubt = 1;
        }
        // With weak support the fit is also compared with the identity. A value of 1.8 raises
        // doubt with 5 points but not with 6, and anything above 2.5 is refused.
        if (best <= 9) {
            float ident[8];
            make_identity(ident, 8);
            float d[4], aTop, aBottom, aLeft, aRight;
            getPerspectTransformDiff(w, h, ident, par, &d[0], &d[1], &d[2], &d[3], &aTop, &aBottom, &aLeft, &aRight,
                                     nullptr, nullptr, nullptr, nullptr);
            const float a[4] = {aTop, aBottom, aLeft, aRight};
            bool tooBent = false, doubtful = false;
            const float doubtLimit = N <= 5 ? 1.5f : 2.0f;
            for (float v : a) {
                if (v > 2.5f) tooBent = true;
                if (v > doubtLimit) doubtful = true;
            }
            if (tooBent) return fail();
            if (doubtful) *doubt = 1;
        }
        for (int k = 0; k < 8; ++k) out[k] = static_cast<float>(par[k]);
        return E;
    } catch (const std::bad_alloc &) {
        *doubt = 0;
        return -4.0f;
    }
}
