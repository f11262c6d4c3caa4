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
    return rt_align_impl(threads, maxShiftX, maxShiftY, perspective, count, width, height, samplesPerPixel,
                         bitsPerSample, sizePair, bracket, 1, callback, nullptr);
}

int rt_align2(int threads, int maxShiftX, int maxShiftY, int perspective, int count, int width, int height,
              int samplesPerPixel, int bitsPerSample, int32_t *sizePair, unsigned char *bracket, progressCb callback,
              void *context) {
    return rt_align_impl(threads, maxShiftX, maxShiftY, perspective, count, width, height, samplesPerPixel,
                         bitsPerSample, sizePair, bracket, 2, callback, context);
}

int rt_align_impl(int threads, int maxShiftX, int maxShiftY, int perspective, int count, int width, int height,
                  int samplesPerPixel, int bitsPerSample, int32_t *sizePair, unsigned char *bracket, int progressKind,
                  progressCb callback, void *context) {
    // Depths the warping cannot write are refused before anything changes.
    if (bitsPerSample != 8 && bitsPerSample != 16) return -5;
    if (width < 1 || height < 1 || samplesPerPixel < 1) return -5;
    threads = std::min(std::max(threads, 1), 32);
    perspective = perspective ? 1 : 0;
    const int W = width, H = height, n = std::max(count, 0);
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
    try {
        corners.allocate(n);
        table.assign(static_cast<size_t>(std::max(n, 1)) * stride, 0.0f);
        order.assign(static_cast<size_t>(std::max(n, 1)), 0);
        lum.assign(static_cast<size_t>(std::max(n, 1)), 0.0f);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    const int cls = classementImagesWorkers(n, W, H, samplesPerPixel, bitsPerSample, bracket, lum.data(), order.data(),
                                            threads);
    if (cls < 0) return cls;
    try {
        pr.records.assign(static_cast<size_t>(std::max(n, 1)), alignPair{});
    } catch (const std::bad_alloc &) {
        return -4;
    }
    std::vector<alignPair> &pairs = pr.records;
    if (n > 0) make_identity(table.data() + stride * static_cast<int64_t>(order[0]), stride);

    if (n > 1) {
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
        const TilePassInput in{i,      n, order.data(),    maxShiftX,     maxShiftY,    bracket,
                               W,      H, samplesPerPixel, bitsPerSample, progressKind, callback,
                               context};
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

    // Warping, one exposure at a time through one output buffer.
    const int outW = crop.outWidth, outH = crop.outHeight;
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
    a.offsetX = static_cast<int>(crop.xmin);
    a.offsetY = static_cast<int>(crop.ymin);
    a.perspective = perspective;
    a.order = order.data();
    a.transforms = table.data();
    a.bracket = bracket;
    a.output = outBuf;
    for (int k = 1; k <= n; ++k) {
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
        progress(progressKind, callback, context, 0.9f + static_cast<float>(k) * 0.1f / static_cast<float>(n));
    }
    if (perspective && n > 1 && outSamples != oldSamples) {
        for (int j = 1; j < n; ++j)
            std::memmove(bracket + static_cast<size_t>(j) * outBytes,
                         bracket + static_cast<size_t>(j) * oldSamples * bytes, outBytes);
    }
    std::free(outBuf);
    sizePair[0] = outW;
    sizePair[1] = outH;
    return static_cast<int>((crop.xmax - crop.xmin) + (crop.ymax - crop.ymin));
}
