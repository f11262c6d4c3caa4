// The feature alignment pass: brightness order, tile feature pass and pair
// estimates, refinement of doubtful perspective pairs, chaining, common crop
// and warping back into the bracket buffer.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "base/base.h"
#include "registration/affine_model.h"
#include "registration/brightness_order.h"
#include "registration/common_crop.h"
#include "registration/projective_model.h"
#include "registration/feature_align.h"
#include "registration/tile_features.h"
#include "registration/transform.h"
#include "registration/warping.h"

namespace {

// Refinement sweeps stop when a sweep changes nothing; every change lowers
// an error, so this bound is never reached in practice and only guards
// against a cycle of floating-point ties.
constexpr int kMaxSweeps = 1000;

void releaseCopy(alignPair &p) {
    std::free(p.x1);
    std::free(p.y1);
    std::free(p.x2);
    std::free(p.y2);
    std::free(p.distance);
    p.x1 = p.y1 = p.x2 = p.y2 = nullptr;
    p.distance = nullptr;
    p.count = 0;
}

// Keeps a copy of the match list in the record; none (count 0) when any of
// the five arrays cannot be allocated.
void keepCopy(alignPair &p, int n, const int32_t *x1, const int32_t *y1, const int32_t *x2, const int32_t *y2,
              const float *d) {
    const size_t count = static_cast<size_t>(std::max(n, 1));
    p.x1 = static_cast<int32_t *>(std::malloc(count * sizeof(int32_t)));
    p.y1 = static_cast<int32_t *>(std::malloc(count * sizeof(int32_t)));
    p.x2 = static_cast<int32_t *>(std::malloc(count * sizeof(int32_t)));
    p.y2 = static_cast<int32_t *>(std::malloc(count * sizeof(int32_t)));
    p.distance = static_cast<float *>(std::malloc(count * sizeof(float)));
    if (!p.x1 || !p.y1 || !p.x2 || !p.y2 || !p.distance) {
        releaseCopy(p);
        return;
    }
    if (n > 0) {
        std::memcpy(p.x1, x1, n * sizeof(int32_t));
        std::memcpy(p.y1, y1, n * sizeof(int32_t));
        std::memcpy(p.x2, x2, n * sizeof(int32_t));
        std::memcpy(p.y2, y2, n * sizeof(int32_t));
        std::memcpy(p.distance, d, n * sizeof(float));
    }
    p.count = n;
}

struct PairRecords {
    std::vector<alignPair> records;
    ~PairRecords() {
        for (auto &p : records) releaseCopy(p);
    }
};

// A pair transform usable in the chain: its error does not truncate to a
// negative integer and its coefficients are finite.
bool usable(const alignPair &p, int stride) {
    return p.error > -1.0f && transformIsFinite(&p.transform.a, stride);
}

float callFindAt9(int W, int H, alignPair &rec, const float *lum, const int32_t *order, int rank, int threads,
                  std::vector<alignPair> &pairs, int n, int finalPass, const float *guide, float *out, int32_t *doubt) {
    make_identity(out, 8);
    *doubt = 0;
    return find_at9(W, H, rec.count, rec.x1, rec.y1, rec.x2, rec.y2, rec.distance, lum[order[rank]], out, threads,
                    pairs.data(), rank, n, finalPass, guide, doubt);
}

}  // namespace

int rt_align(int threads, int maxShiftX, int maxShiftY, int perspective, int count, int width, int height,
             int samplesPerPixel, int bitsPerSample, int32_t *sizePair, unsigned char *bracket, progressCb callback) {
    return rt_align_impl(threads, maxShiftX, maxShiftY, perspective, count, 0, width, height, samplesPerPixel,
                         bitsPerSample, sizePair, bracket, 1, callback, nullptr);
}

int rt_align_with_followers(int threads, int maxShiftX, int maxShiftY, int perspective, int count, int followers,
                            int width, int height, int samplesPerPixel, int bitsPerSample, int32_t *sizePair,
                            unsigned char *bracket, progressCb callback) {
    return rt_align_impl(threads, maxShiftX, maxShiftY, perspective, count, followers, width, height, samplesPerPixel,
                         bitsPerSample, sizePair, bracket, 1, callback, nullptr);
}

int rt_align2(int threads, int maxShiftX, int maxShiftY, int perspective, int count, int width, int height,
              int samplesPerPixel, int bitsPerSample, int32_t *sizePair, unsigned char *bracket, progressCb callback,
              void *context) {
    return rt_align_impl(threads, maxShiftX, maxShiftY, perspective, count, 0, width, height, samplesPerPixel,
                         bitsPerSample, sizePair, bracket, 2, callback, context);
}

namespace {

// The pair transform of a follower against the bracket exposure `earlier`
// (order = {earlier, follower}), from one tile feature pass and the pair
// estimate alone: its error, -1 when there is none. The perspective
// estimate in doubt gets the final pass's second look.
float followerPairTransform(const TilePassInput &in, const TileGrid &grid, TilePassTables &tables, int threads,
                            int perspective, float followerLuminance, float *pair, int *status) {
    const int W = in.width, H = in.height;
    std::atomic<int> error{0}, stop{0};
    runTilePass(in, grid, tables, threads, &error, &stop);
    if (error.load() != 0) {
        *status = error.load();
        return -1.0f;
    }
    if (stop.load() != 0) {
        *status = -1000;
        return -1.0f;
    }
    retryPoorTiles(in, grid, tables);
    tables.releasePairLists();
    const int N = gatherMatches(grid, tables);
    if (!perspective) {
        const int r = find_at7(W, H, N, tables.mx1.data(), tables.my1.data(), tables.mx2.data(), tables.my2.data(),
                               tables.md.data(), pair);
        return static_cast<float>(r);
    }
    // Records of a bracket of two: the pair stands alone, no settled pair
    // guides it.
    std::vector<alignPair> two(2, alignPair{});
    int32_t doubt = 0;
    make_identity(pair, 8);
    float e = find_at9(W, H, N, tables.mx1.data(), tables.my1.data(), tables.mx2.data(), tables.my2.data(),
                       tables.md.data(), followerLuminance, pair, threads, two.data(), 1, 2, 0, nullptr, &doubt);
    if (doubt != 0 || e > 200.0f || (e <= -1.0f && e > -2.0f)) {
        float again[8];
        make_identity(again, 8);
        doubt = 0;
        const float e2 =
                find_at9(W, H, N, tables.mx1.data(), tables.my1.data(), tables.mx2.data(), tables.my2.data(),
                         tables.md.data(), followerLuminance, again, threads, two.data(), 1, 2, 1, nullptr, &doubt);
        if (e2 >= 0.0f && doubt == 0 && (e == -1.0f || e2 < e)) {
            std::memcpy(pair, again, sizeof again);
            e = e2;
        }
    }
    return e;
}

// The total transform of a follower: its pair transform (from the exposure
// it was matched with into the follower) after that exposure's total one,
// both mapping reference coordinates onward.
void followerTotal(int W, int H, int perspective, const float *earlierTotal, const float *pair, float *total) {
    if (!perspective) {
        float A[9] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        float B[9] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        std::memcpy(A, pair, 6 * sizeof(float));
        std::memcpy(B, earlierTotal, 6 * sizeof(float));
        float M[9];
        matrix_mult(3, A, B, M);
        std::memcpy(total, M, 6 * sizeof(float));
        return;
    }
    // A single transform through the images of the frame corners, as the
    // common crop makes the bracket's.
    const auto throughBoth = [&](double x, double y, double *qx, double *qy) {
        for (const float *t : {earlierTotal, pair}) {
            const double den = (static_cast<double>(t[6]) * x + static_cast<double>(t[7]) * y) * 0.00001 + 1.0;
            const double nx = (t[0] * x + t[1] * y + t[2]) / den;
            const double ny = (t[3] * x + t[4] * y + t[5]) / den;
            x = nx;
            y = ny;
        }
        *qx = x;
        *qy = y;
    };
    if (!fitThroughFrameCorners(W, H, throughBoth, total)) std::memcpy(total, earlierTotal, 8 * sizeof(float));
}

}  // namespace

int rt_align_impl(int threads, int maxShiftX, int maxShiftY, int perspective, int count, int followers, int width,
                  int height, int samplesPerPixel, int bitsPerSample, int32_t *sizePair, unsigned char *bracket,
                  int progressKind, progressCb callback, void *context) {
    // Depths the warping cannot write are refused before anything changes.
    if (bitsPerSample != 8 && bitsPerSample != 16) return -5;
    if (width < 1 || height < 1 || samplesPerPixel < 1 || followers < 0) return -5;
    threads = std::min(std::max(threads, 1), 32);
    perspective = perspective ? 1 : 0;
    // n exposures of the bracket, then f images that follow it (all of them:
    // all = n + f); a follower is aligned to the bracket but is no link of
    // its chain, and only narrows its crop to what the follower covers.
    const int W = width, H = height, n = std::max(count, 0), f = n > 0 ? followers : 0, all = n + f;
    const int stride = perspective ? 8 : 6;

    (void)std::time(nullptr);
    // The affine sampling repeats from run to run.
    affine_srand(0);
    MAX_MATCHES_OPTIMIZED = std::max(20, (W + H) >> 4);

    cornerTables corners;
    std::vector<float> table, lum;
    std::vector<int32_t> order;
    float scratch[8];
    PairRecords pr;
    TileGrid grid;
    TilePassTables tables;
    std::vector<float> followerPairs, followerErrors, followerLum;
    std::vector<int32_t> followerEarlier;
    try {
        corners.allocate(n);
        table.assign(static_cast<size_t>(std::max(all, 1)) * stride, 0.0f);
        // The followers come after the bracket's brightness order, each as
        // itself, so that the warping finds their transforms.
        order.assign(static_cast<size_t>(std::max(all, 1)), 0);
        lum.assign(static_cast<size_t>(std::max(n, 1)), 0.0f);
        followerPairs.assign(static_cast<size_t>(f) * 8, 0.0f);
        followerErrors.assign(static_cast<size_t>(f), -1.0f);
        followerLum.assign(static_cast<size_t>(f), 0.0f);
        followerEarlier.assign(static_cast<size_t>(f), 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    const int cls = classementImagesWorkers(n, W, H, samplesPerPixel, bitsPerSample, bracket, lum.data(), order.data(),
                                            threads);
    if (cls < 0) return cls;
    const size_t imageBytes =
            static_cast<size_t>(W) * static_cast<size_t>(H) * samplesPerPixel * static_cast<size_t>(bitsPerSample / 8);
    for (int j = 0; j < f; ++j) {
        order[static_cast<size_t>(n + j)] = n + j;
        int32_t self = 0;
        const int r = classementImagesWorkers(1, W, H, samplesPerPixel, bitsPerSample,
                                              bracket + static_cast<size_t>(n + j) * imageBytes, &followerLum[j], &self,
                                              threads);
        if (r < 0) return r;
        // Matched with the exposure nearest it in brightness (the brighter
        // of two equally near).
        int q = order[0];
        for (int k = 1; k < n; ++k)
            if (std::fabs(lum[order[k]] - followerLum[j]) < std::fabs(lum[q] - followerLum[j])) q = order[k];
        followerEarlier[j] = q;
    }
    try {
        pr.records.assign(static_cast<size_t>(std::max(n, 1)), alignPair{});
    } catch (const std::bad_alloc &) {
        return -4;
    }
    std::vector<alignPair> &pairs = pr.records;
    if (n > 0) make_identity(table.data() + stride * static_cast<int64_t>(order[0]), stride);

    if (n > 1 || f > 0) {
        try {
            grid = makeTileGrid(W, H, MAX_MATCHES_OPTIMIZED);
            tables.allocate(grid);
        } catch (const std::bad_alloc &) {
            return -4;
        }
    }

    // Per pair: tile feature pass, retry, gathered matches, pair estimate.
    for (int i = 1; i < n; ++i) {
        std::atomic<int> error{0}, stop{0};
        const TilePassInput in{i,       all, order.data(),    maxShiftX,     maxShiftY,    bracket,
                               W,       H,   samplesPerPixel, bitsPerSample, progressKind, callback,
                               context, 0};
        runTilePass(in, grid, tables, threads, &error, &stop);
        if (error.load() != 0) return error.load();
        if (stop.load() != 0) return -1000;
        retryPoorTiles(in, grid, tables);
        tables.releasePairLists();
        ProfileLog("Time taken after feature matching for %d processors is %f\n", threads, 0.0);
        const int N = gatherMatches(grid, tables);
        const int32_t *mx1 = tables.mx1.data(), *my1 = tables.my1.data();
        const int32_t *mx2 = tables.mx2.data(), *my2 = tables.my2.data();
        const float *md = tables.md.data();
        alignPair &rec = pairs[i];
        if (!perspective) {
            const int r = find_at7(W, H, N, mx1, my1, mx2, my2, md, scratch);
            std::memcpy(&rec.transform.a, scratch, 6 * sizeof(float));
            rec.error = static_cast<float>(r);
        } else {
            int32_t doubt = 0;
            make_identity(scratch, 8);
            const float e = find_at9(W, H, N, mx1, my1, mx2, my2, md, lum[order[i]], scratch, threads, pairs.data(), i,
                                     n, 0, nullptr, &doubt);
            std::memcpy(&rec.transform.a, scratch, 8 * sizeof(float));
            rec.error = e;
            if (doubt != 0 || e > 200.0f || (e <= -1.0f && e > -2.0f)) keepCopy(rec, N, mx1, my1, mx2, my2, md);
        }
    }

    if (perspective && n > 1) {
        // Refinement of doubtful pairs from the transforms of better ones.
        float T[8], T2[8], S[8];
        int32_t doubt = 0;
        for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
            bool changed = false;
            for (int i = 1; i < n; ++i) {
                alignPair &rec = pairs[i];
                if (rec.x1 == nullptr && rec.error != -1.0f) continue;
                const int j = mostSuitableTransform(n, pairs.data(), i, rec.count, rec.x1, rec.y1, rec.x2, rec.y2);
                if (j == rec.source) continue;
                float e;
                if (j == -1) {
                    float ident[8];
                    make_identity(ident, 8);
                    e = callFindAt9(W, H, rec, lum.data(), order.data(), i, threads, pairs, n, 0, ident, T, &doubt);
                } else {
                    e = callFindAt9(W, H, rec, lum.data(), order.data(), i, threads, pairs, n, 0, &pairs[j].transform.a,
                                    T, &doubt);
                    if (e > 200.0f || doubt != 0) {
                        inverse_transform_perspect(&pairs[j].transform.a, S);
                        // An inverse that is not finite is no estimate.
                        if (transformIsFinite(S, 8)) {
                            const float e2 = callFindAt9(W, H, rec, lum.data(), order.data(), i, threads, pairs, n, 0,
                                                         S, T2, &doubt);
                            if (e2 >= 0.0f && (e < 0.0f || e2 < e)) {
                                e = e2;
                                std::memcpy(T, T2, sizeof T);
                            }
                        }
                    }
                }
                if (e >= 0.0f && (rec.error == -1.0f || e < rec.error)) {
                    std::memcpy(&rec.transform.a, T, sizeof T);
                    rec.error = e;
                    rec.source = j;
                    changed = true;
                    if (doubt == 0) {
                        releaseCopy(rec);
                        for (int k = 1; k < n; ++k)
                            if (pairs[k].source == i) pairs[k].source = 0;
                    }
                }
            }
            if (!changed) break;
        }
        // Final pass over the pairs still in doubt.
        for (int i = 1; i < n; ++i) {
            alignPair &rec = pairs[i];
            if (rec.x1 == nullptr) continue;
            const float e =
                    callFindAt9(W, H, rec, lum.data(), order.data(), i, threads, pairs, n, 1, nullptr, T, &doubt);
            if (e >= 0.0f && doubt == 0 && (rec.error == -1.0f || e < rec.error)) {
                std::memcpy(&rec.transform.a, T, sizeof T);
                rec.error = e;
            }
        }
    }

    // Each follower against the exposure it is matched with, once the
    // bracket's pairs are settled: its pass takes the place of pair n + j in
    // the progress.
    for (int j = 0; j < f; ++j) {
        // The pass reads order[i - 1] and order[i] of pair i = n + j, the
        // place this pair takes in the progress after the bracket's.
        std::vector<int32_t> pairOrder;
        try {
            pairOrder.assign(static_cast<size_t>(n + j + 1), 0);
        } catch (const std::bad_alloc &) {
            return -4;
        }
        pairOrder[static_cast<size_t>(n + j - 1)] = followerEarlier[j];
        pairOrder[static_cast<size_t>(n + j)] = n + j;
        TilePassInput in{};
        in.pairRank = n + j;
        in.count = all;
        in.order = pairOrder.data();
        in.maxShiftX = maxShiftX;
        in.maxShiftY = maxShiftY;
        in.bracket = bracket;
        in.width = W;
        in.height = H;
        in.samplesPerPixel = samplesPerPixel;
        in.bitsPerSample = bitsPerSample;
        in.progressKind = progressKind;
        in.callback = callback;
        in.context = context;
        in.detectEarlier = 1;
        int status = 0;
        followerErrors[j] = followerPairTransform(in, grid, tables, threads, perspective, followerLum[j],
                                                  &followerPairs[static_cast<size_t>(j) * 8], &status);
        if (status != 0) return status;
    }

    // Chaining into total transforms, and the corners of the frame under them.
    for (int k = 1; k < n; ++k) {
        const alignPair &rec = pairs[k];
        float pair[8];
        make_identity(pair, 8);
        if (usable(rec, stride)) std::memcpy(pair, &rec.transform.a, stride * sizeof(float));
        float *total = table.data() + stride * static_cast<int64_t>(order[k]);
        if (!perspective) {
            if (k == 1) {
                std::memcpy(total, pair, 6 * sizeof(float));
            } else {
                const float *prev = table.data() + 6 * static_cast<int64_t>(order[k - 1]);
                const float A[9] = {pair[0], pair[1], pair[2], pair[3], pair[4], pair[5], 0.0f, 0.0f, 1.0f};
                const float B[9] = {prev[0], prev[1], prev[2], prev[3], prev[4], prev[5], 0.0f, 0.0f, 1.0f};
                float M[9];
                matrix_mult(3, A, B, M);
                std::memcpy(total, M, 6 * sizeof(float));
            }
            const float a = total[0], b = total[1], c = total[2], d = total[3], e = total[4], f = total[5];
            const float fW = static_cast<float>(W), fH = static_cast<float>(H);
            corners.x00[k] = c;
            corners.y00[k] = f;
            corners.xW0[k] = a * fW + c;
            corners.yW0[k] = d * fW + f;
            corners.x0H[k] = b * fH + c;
            corners.y0H[k] = e * fH + f;
            corners.xWH[k] = a * fW + b * fH + c;
            corners.yWH[k] = d * fW + e * fH + f;
        } else {
            std::memcpy(total, pair, 8 * sizeof(float));
            if (k == 1) {
                transformRectPerspectF(total, &corners.x00[k], &corners.y00[k], &corners.xW0[k], &corners.yW0[k],
                                       &corners.x0H[k], &corners.y0H[k], &corners.xWH[k], &corners.yWH[k], 0.0f, 0.0f,
                                       static_cast<float>(W), static_cast<float>(H));
            } else {
                const double pts[4][2] = {{0.0, 0.0},
                                          {static_cast<double>(W), 0.0},
                                          {0.0, static_cast<double>(H)},
                                          {static_cast<double>(W), static_cast<double>(H)}};
                float *cx[4] = {&corners.x00[k], &corners.xW0[k], &corners.x0H[k], &corners.xWH[k]};
                float *cy[4] = {&corners.y00[k], &corners.yW0[k], &corners.y0H[k], &corners.yWH[k]};
                for (int j = 0; j < 4; ++j) {
                    double x = pts[j][0], y = pts[j][1];
                    for (int r = 1; r <= k; ++r) {
                        const float *t = table.data() + 8 * static_cast<int64_t>(order[r]);
                        const double den =
                                (static_cast<double>(t[6]) * x + static_cast<double>(t[7]) * y) * 0.00001 + 1.0;
                        const double nx = (t[0] * x + t[1] * y + t[2]) / den;
                        const double ny = (t[3] * x + t[4] * y + t[5]) / den;
                        x = nx;
                        y = ny;
                    }
                    *cx[j] = static_cast<float>(x);
                    *cy[j] = static_cast<float>(y);
                }
            }
        }
        ProfileLog("Time taken after feature matching and finding transform for %d processors is %f\n", threads, 0.0);
    }

    // The pass data are no longer needed.
    tables = TilePassTables{};
    for (auto &p : pairs) releaseCopy(p);
    // The detecting threads' freed buffers would otherwise stay resident in
    // their arenas while the warp buffer is filled.
    returnFreedMemory();

    cropResult crop{};
    const int noCrop = sizePair[0] == 1 ? 1 : 0;
    if (commonCrop(W, H, n, perspective, noCrop, order.data(), table.data(), corners, &crop) < 0) return -4;
    // The followers' total transforms, from those the bracket has now: a
    // pair without a usable estimate is the identity, as in the chain.
    for (int j = 0; j < f; ++j) {
        float pair[8];
        make_identity(pair, 8);
        const float *estimate = &followerPairs[static_cast<size_t>(j) * 8];
        if (followerErrors[j] > -1.0f && transformIsFinite(estimate, stride))
            std::memcpy(pair, estimate, stride * sizeof(float));
        float earlier[8];
        make_identity(earlier, 8);
        std::memcpy(earlier, table.data() + stride * static_cast<int64_t>(followerEarlier[j]), stride * sizeof(float));
        followerTotal(W, H, perspective, earlier, pair, table.data() + stride * static_cast<int64_t>(n + j));
    }
    // The crop keeps only what every image covers, the followers too, so
    // that no white band of theirs reaches what is blended with them. The
    // bracket's transforms stay as they are: a narrower crop only takes
    // columns and rows off its edges. A follower that would leave less than
    // 30 % of the width or height is taken as misaligned and keeps out of
    // the crop.
    cropFrame frame = frameOf(crop);
    if (!noCrop) {
        for (int j = 0; j < f; ++j) {
            cropFrame narrowed = frame;
            if (!narrowToCoverage(W, H, perspective, table.data() + stride * static_cast<int64_t>(n + j), &narrowed))
                continue;
            if (static_cast<float>(narrowed.width) < 0.3f * static_cast<float>(W) ||
                static_cast<float>(narrowed.height) < 0.3f * static_cast<float>(H))
                continue;
            frame = narrowed;
        }
    }

    // Warping, one exposure at a time through one output buffer.
    const int outW = frame.width, outH = frame.height;
    const int bytes = bitsPerSample / 8;
    const size_t outSamples = static_cast<size_t>(outW) * static_cast<size_t>(outH) * samplesPerPixel;
    const size_t outBytes = outSamples * bytes;
    const size_t oldSamples = static_cast<size_t>(W) * static_cast<size_t>(H) * samplesPerPixel;
    unsigned char *outBuf = static_cast<unsigned char *>(std::calloc(std::max<size_t>(outBytes, 1), 1));
    if (outBuf == nullptr) return -4;
    warpArgs a{};
    a.W = W;
    a.H = H;
    a.rowStride = W * samplesPerPixel;
    a.outWidth = outW;
    a.samplesPerPixel = samplesPerPixel;
    a.bitsPerSample = bitsPerSample;
    a.offsetX = frame.offsetX;
    a.offsetY = frame.offsetY;
    a.perspective = perspective;
    a.order = order.data();
    a.transforms = table.data();
    a.bracket = bracket;
    a.output = outBuf;
    for (int k = 1; k <= all; ++k) {
        const int exposure = perspective ? order[k - 1] : k - 1;
        a.index = k - 1;  // affine: the exposure index; perspective: the brightness rank
        a.sourceOffset = static_cast<int64_t>(exposure) * static_cast<int64_t>(oldSamples);
        warpExposure(threads, a, outH);
        if (!perspective)
            std::memcpy(bracket + static_cast<size_t>(k - 1) * outBytes, outBuf, outBytes);
        else
            std::memcpy(bracket + static_cast<size_t>(exposure) * oldSamples * bytes, outBuf, outBytes);
        // Once warping has started the bracket is rewritten to the end, so
        // a stop request here is not honoured.
        progress(progressKind, callback, context, 0.9f + static_cast<float>(k) * 0.1f / static_cast<float>(all));
    }
    if (perspective && all > 1 && outSamples != oldSamples) {
        for (int j = 1; j < all; ++j)
            std::memmove(bracket + static_cast<size_t>(j) * outBytes,
                         bracket + static_cast<size_t>(j) * oldSamples * bytes, outBytes);
    }
    std::free(outBuf);
    sizePair[0] = outW;
    sizePair[1] = outH;
    return static_cast<int>((crop.xmax - crop.xmin) + (crop.ymax - crop.ymin));
}
