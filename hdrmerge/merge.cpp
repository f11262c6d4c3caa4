// HDR merge of a bracket into planar RGBE rows, and response-curve helpers.
#include "hdrmerge/merge.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "base/base.h"
#include "hdrmerge/exposure.h"
#include "imageio/imageio.h"

namespace {

constexpr int kTopCutoff = 64000;      // cut-off of the darkest source
constexpr int kCutoffSpread = 3840;    // the brightest source's is this much lower
constexpr float kStartMinimum = 1e9f;  // minimum luminance before any pixel
constexpr float kHuge = 999999999.0f;  // luminance treated as saturated

// Everything one pass over a band of rows needs; shared read-only by the
// workers except for the rows of out and of the per-row statistics, which
// each worker owns for its band.
struct MergeShared {
    int count, width, height, spp, bps;
    const void *stack;
    size_t imageSamples;   // samples per source image
    const int *order;      // ascending exposure
    const float *inv;      // 1 / exposure, by source
    const int *cutoff;     // by source
    const float *weights;  // count * 65536, by source
    const float *curve;
    unsigned char *out;
    double *rowSum;          // per row: sum of luminance
    int64_t *rowCount;       // per row: pixels counted
    float *rowMin, *rowMax;  // per row
    int64_t *rowSaturated;   // per row: pixels marked saturated
    progressCb callback;
    int interval;  // progress every height / 16 rows
    unsigned char greyMin[4], greyMax[4];
    bool replaceBlack;
};

struct MergeTask {
    workRange range;
    const MergeShared *shared;
};

inline unsigned char clampByte(int v) {
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// frexp for a positive normal float (every largest channel that gets
// encoded lies above 1e-32), done on the bits: the library call dominated the
// per-pixel cost.
inline float frexpNormal(float v, int *e) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    *e = static_cast<int>((bits >> 23) & 0xFF) - 126;
    bits = (bits & 0x807FFFFFu) | (126u << 23);
    float m;
    std::memcpy(&m, &bits, sizeof m);
    return m;
}

// Radiance encoding of one pixel into the four planes of a row.
inline void encodePixel(float r, float g, float b, float largest, unsigned char *row, size_t w, size_t x) {
    int e;
    const float m = frexpNormal(largest, &e);
    const float k = m * 256.0f / largest;
    row[x] = clampByte(static_cast<int>(r * k));
    row[w + x] = clampByte(static_cast<int>(g * k));
    row[2 * w + x] = clampByte(static_cast<int>(b * k));
    row[3 * w + x] = clampByte(e + 128);
}

inline void markPixel(unsigned char *row, size_t w, size_t x, unsigned char v) {
    row[x] = row[w + x] = row[2 * w + x] = row[3 * w + x] = v;
}

// Grey at luminance p, as the second pass writes it. A luminance that cannot
// be encoded (none was found) stays black.
void greyBytes(float p, unsigned char *dst) {
    if (!(p > 1e-32f) || !(p < kHuge * 2)) {
        std::memset(dst, 0, 4);
        return;
    }
    int e;
    const float m = std::frexp(p, &e);
    const unsigned char mant = clampByte(static_cast<int>((m * 256.0f / p) * p));
    dst[0] = dst[1] = dst[2] = mant;
    dst[3] = clampByte(e + 128);
}

template <typename T>
void mergeRows(const MergeShared &s, int first, int end) {
    const size_t w = static_cast<size_t>(s.width);
    const int spp = s.spp, g = (spp - 1) / 2, b = spp - 1;
    const int shift = sizeof(T) == 1 ? 0 : 8;
    const T *stack = static_cast<const T *>(s.stack);
    const int count = s.count;
    // Everything read per sample in locals: the byte stores of the output
    // may alias any memory, so fields read through `s` would be loaded
    // again after every store.
    const float *const weights = s.weights;
    const float *const inv = s.inv;
    const float *const curve = s.curve;
    const int *const cutoff = s.cutoff;
    std::vector<const T *> source(static_cast<size_t>(count > 0 ? count : 0));
    std::vector<int> picked(source.size());
    for (int k = 0; k < count; ++k) {
        picked[k] = s.order[k];
        source[k] = stack + static_cast<size_t>(picked[k]) * s.imageSamples;
    }
    const T *const *const src = source.data();
    const int *const pick = picked.data();
    for (int row = first; row < end; ++row) {
        unsigned char *o = s.out + static_cast<size_t>(row) * 4 * w;
        const size_t rowStart = static_cast<size_t>(row) * w * spp;
        double sum = 0.0;
        int64_t n = 0;
        float mn = kStartMinimum, mx = 0.0f;
        int64_t saturated = 0;
        for (size_t x = 0; x < w; ++x) {
            float S = 0.0f, sr = 0.0f, sg = 0.0f, sb = 0.0f;
            int exceeded = 0;
            const size_t at = rowStart + x * spp;
            for (int k = 0; k < count; ++k) {
                const int i = pick[k];
                const T *p = src[k] + at;
                const int u = 54 * (p[0] >> shift) + 183 * (p[g] >> shift) + 19 * (p[b] >> shift);
                if (u > cutoff[i]) ++exceeded;
                const float wt = weights[(static_cast<size_t>(i) << 16) + static_cast<size_t>(u)];
                S += wt;
                const float wi = wt * inv[i];
                sr += wi * curve[p[0]];
                sg += wi * curve[p[g]];
                sb += wi * curve[p[b]];
            }
            if (exceeded == count) {
                markPixel(o, w, x, 255);
                ++saturated;
                continue;
            }
            if (S > 0.0f) {
                const float R = sr / S, G = sg / S, B = sb / S;
                const float Y = static_cast<float>(0.2 * R + 0.7 * G + 0.1 * B);
                if (Y < kHuge) {
                    sum += Y;
                    ++n;
                    if (Y > mx) mx = Y;
                    if (Y > 0.0f && Y < mn) mn = Y;
                }
                const float L = std::max(R, std::max(G, B));
                if (L > 1e-32f && L < kHuge)
                    encodePixel(R, G, B, L, o, w, x);
                else if (L >= kHuge)
                    markPixel(o, w, x, 255);
                else
                    markPixel(o, w, x, 0);
            } else {
                markPixel(o, w, x, 0);
                ++n;
                if (0.0f > mx) mx = 0.0f;
            }
        }
        s.rowSum[row] = sum;
        s.rowCount[row] = n;
        s.rowMin[row] = mn;
        s.rowMax[row] = mx;
        s.rowSaturated[row] = saturated;
        if (s.interval > 0 && row >= 1 && row % s.interval == 50)
            progress(1, s.callback, nullptr, static_cast<float>(row) / static_cast<float>(s.height));
    }
}

void *mergeTile(void *arg) {
    const MergeTask *t = static_cast<const MergeTask *>(arg);
    if (t->shared->bps == 8)
        mergeRows<uint8_t>(*t->shared, t->range.first, t->range.end);
    else
        mergeRows<uint16_t>(*t->shared, t->range.first, t->range.end);
    return nullptr;
}

// Second pass: the markers become grey at the extreme luminances.
void *greyTile(void *arg) {
    const MergeTask *t = static_cast<const MergeTask *>(arg);
    const MergeShared &s = *t->shared;
    const size_t w = static_cast<size_t>(s.width);
    for (int row = t->range.first; row < t->range.end; ++row) {
        unsigned char *o = s.out + static_cast<size_t>(row) * 4 * w;
        for (size_t x = 0; x < w; ++x) {
            const unsigned char e = o[3 * w + x];
            const unsigned char *grey = nullptr;
            if (e == 0 && s.replaceBlack)
                grey = s.greyMin;
            else if (e == 255)
                grey = s.greyMax;
            if (grey) {
                o[x] = grey[0];
                o[w + x] = grey[1];
                o[2 * w + x] = grey[2];
                o[3 * w + x] = grey[3];
            }
        }
    }
    return nullptr;
}

int defaultWorkers() {
    const int n = row_bands::hardwareThreads();
    return n > 32 ? 32 : n;
}

inline uint32_t be32(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Luma used by the response estimator.
template <typename T>
int estimatorLuma(const T *p, int spp) {
    const int shift = sizeof(T) == 1 ? 0 : 8;
    return static_cast<int>(0.1 * (p[0] >> shift) + 0.6 * (p[(spp - 1) / 2] >> shift) + 0.3 * (p[spp - 1] >> shift));
}

// Ranks by descending value, each pick the largest value strictly between 0
// and the previous pick (255 before the first); the first of equal values
// wins and when nothing qualifies the previous index repeats.
std::vector<int> rankBelow(int count, const int *values) {
    std::vector<int> picks(static_cast<size_t>(count > 0 ? count : 0));
    int index = 0, previous = 255;
    for (int p = 0; p < count; ++p) {
        int best = INT_MIN;
        for (int i = 0; i < count; ++i)
            if (values[i] > 0 && values[i] < previous && values[i] > best) {
                best = values[i];
                index = i;
            }
        if (best != INT_MIN) previous = best;
        picks[p] = index;
    }
    return picks;
}

template <typename T>
int calcCourbe(int count, int width, int height, int spp, const float *ev, const T *stack, float *curve) {
    const size_t imageSamples = static_cast<size_t>(width) * height * spp;
    const int rowStep = height / 50 + 1, colStep = width / 50 + 1;
    // Positions whose luma lies in 1..254 in every source.
    std::vector<size_t> positions;
    for (int y = 0; y < height; y += rowStep)
        for (int x = 0; x < width; x += colStep) {
            const size_t at = (static_cast<size_t>(y) * width + x) * spp;
            bool ok = true;
            for (int k = 0; k < count && ok; ++k) {
                const int l = estimatorLuma(stack + k * imageSamples + at, spp);
                ok = l >= 1 && l <= 254;
            }
            if (ok) positions.push_back(at);
        }
    if (positions.size() < 2) return -1;
    positions.pop_back();
    const size_t used = positions.size();
    const int shift = sizeof(T) == 1 ? 0 : 8;

    std::vector<int> means(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        int64_t sum = 0;
        for (size_t at : positions) {
            const T *p = stack + k * imageSamples + at;
            sum += (p[0] >> shift) + (p[(spp - 1) / 2] >> shift) + (p[spp - 1] >> shift);
        }
        means[k] = static_cast<int>(sum / static_cast<int64_t>(3 * used));
    }
    const std::vector<int> rank = rankBelow(count, means.data());
    auto fold = [](int m) { return m <= 128 ? m : 255 - m; };

    double weighted = 0.0, weights = 0.0;
    for (int r = 0; r + 1 < count; ++r) {
        const int B = rank[r], D = rank[r + 1];
        if (ev[D] == 0.0f) continue;
        double acc = 0.0;
        size_t rejected = 0;
        for (size_t at : positions) {
            const int lb = estimatorLuma(stack + B * imageSamples + at, spp);
            const int ld = estimatorLuma(stack + D * imageSamples + at, spp);
            const double gr =
                    (lb >= 65 && lb <= 191 && ld >= 65 && ld <= 191) ? std::log(static_cast<double>(lb) / ld) : 0.0;
            if (gr != 0.0)
                acc += 1.0 / gr;
            else
                ++rejected;
        }
        double slope = 0.0;
        if (rejected < used && ev[B] > 0.0f && ev[D] > 0.0f)
            slope = std::log(static_cast<double>(ev[B]) / ev[D]) * acc / static_cast<double>(used - rejected);
        if (slope > 1.0 && slope < 3.2) {
            const int wgt = static_cast<int>((fold(means[B]) + fold(means[D])) * 0.5);
            weighted += slope * wgt;
            weights += wgt;
        }
    }
    // Without a usable pair the usual display gamma stands in.
    const double exponent = weights > 0.0 ? weighted / weights : 2.2;

    int pairs = 0;
    std::vector<double> o(static_cast<size_t>(count));
    std::vector<int> lum(static_cast<size_t>(count));
    for (size_t at : positions) {
        for (int k = 0; k < count; ++k) {
            lum[k] = estimatorLuma(stack + k * imageSamples + at, spp);
            o[k] = (lum[k] >= 37 && lum[k] <= 199 && ev[k] > 0.0f) ? std::pow(lum[k], exponent) / ev[k] : 0.0;
        }
        for (int i = 0; i < count; ++i)
            for (int l = i + 1; l < count; ++l) {
                if (!(o[i] > 0.0 && o[l] > 0.0)) continue;
                const double nrm = (o[i] - o[l]) / o[i];
                if (std::fabs(nrm) >= 0.2) continue;
                curve[lum[i]] = static_cast<float>(ev[i] * o[i] * (nrm + 1));
                curve[lum[l]] = static_cast<float>((nrm + 1) * o[l] * ev[l]);
                ++pairs;
            }
    }
    curve[0] = static_cast<float>(std::pow(200.0, exponent));
    curve[1] = 1.0f;
    curve[2] = static_cast<float>(pairs);
    return static_cast<int>(exponent * 1000);
}

}  // namespace

int bm_hdr_merge(progressCb callback, int mode, int count, int width, int height, int spp, float evSpacing, int bps,
                 int gammaFlag, float *curve, float *ev, const void *stack, float *stats, unsigned char *out) {
    return bm_hdr_merge_threads(defaultWorkers(), callback, mode, count, width, height, spp, evSpacing, bps, gammaFlag,
                                curve, ev, stack, stats, out);
}

int bm_hdr_merge_threads(int nbThreads, progressCb callback, int mode, int count, int width, int height, int spp,
                         float evSpacing, int bps, int gammaFlag, float *curve, float *ev, const void *stack,
                         float *stats, unsigned char *out) {
    if (bps != 8 && bps != 16) return -5;
    if (spp < 1) return -5;
    if (height <= 0 || width < 0 || count < 0) {
        stats[0] = kStartMinimum * 256.0f;
        stats[1] = 0.0f;
        stats[2] = 0.0f;
        return 0;
    }
    const int workers = nbThreads < 1 ? 1 : nbThreads;

    // Response curve: the divisor is 2^bps and black takes level 1's value.
    const int levels = 1 << bps;
    // A caller that knows the sources' exact tone curve (a camera raw
    // developed through its own curve) hands its inverse in whole.
    if (gammaFlag != kGivenResponse) {
        const double gamma = gammaFlag == 1 ? static_cast<double>(curve[0]) : 2.2;
        for (int v = 1; v < levels; ++v)
            curve[v] = static_cast<float>(std::pow(static_cast<double>(v) / levels, gamma));
        curve[0] = curve[1];
    }

    try {
        const size_t n = static_cast<size_t>(count);
        std::vector<int> keys(n), order(n), cutoff(n);
        std::vector<float> inv(n);
        std::vector<double> rowSum(static_cast<size_t>(height));
        std::vector<int64_t> rowCount(static_cast<size_t>(height));
        std::vector<float> rowMin(static_cast<size_t>(height)), rowMax(static_cast<size_t>(height));
        std::vector<int64_t> rowSaturated(static_cast<size_t>(height));
        std::vector<float> weights(n * 65536);

        // Inverse exposure of the darkest usable source: its white is the
        // most light the bracket can tell.
        float darkestInv = 0.0f;
        if (count == 1) {
            order[0] = 0;
            inv[0] = 1.0f;
            cutoff[0] = kTopCutoff;
            darkestInv = 1.0f;
        } else if (count > 1) {
            if (evSpacing > -0.5f) {
                mediane_images(count, width, height, width * spp, spp, bps, stack, keys.data(), nbThreads);
                guess_ev(0, count, keys.data(), ev, evSpacing);
            }
            fClassementCroissant(count, ev, order.data());
            // Sources without a usable exposure (zero, negative or not a
            // number) take no part: they would turn every sum into infinity.
            auto usable = [&](int i) { return ev[i] > 0.0f && std::isfinite(ev[i]); };
            int firstOk = -1, lastOk = -1;
            for (int k = 0; k < count; ++k)
                if (usable(order[k])) {
                    if (firstOk < 0) firstOk = order[k];
                    lastOk = order[k];
                }
            if (firstOk >= 0) darkestInv = 1.0f / ev[firstOk];
            const float lo = firstOk >= 0 ? std::log2(ev[firstOk]) : 0.0f;
            const float hi = lastOk >= 0 ? std::log2(ev[lastOk]) : 0.0f;
            for (int i = 0; i < count; ++i) {
                if (!usable(i)) {
                    inv[i] = 0.0f;
                    cutoff[i] = -1;
                    continue;
                }
                inv[i] = 1.0f / ev[i];
                if (hi > lo)
                    cutoff[i] = static_cast<int>(kTopCutoff - static_cast<double>(kCutoffSpread) *
                                                                      (static_cast<double>(std::log2(ev[i])) - lo) /
                                                                      (static_cast<double>(hi) - lo));
                else
                    cutoff[i] = kTopCutoff;
            }
        }

        // Hat weights: the lower half falls to 0 at black, the upper half at
        // the source's cut-off; nothing above the cut-off counts.
        for (int i = 0; i < count; ++i) {
            float *wt = weights.data() + (static_cast<size_t>(i) << 16);
            const float c = static_cast<float>(cutoff[i]) / 65535.0f;
            const float upper = 1.0f / ((0.5f - c) * (0.5f - c));
            for (int j = 0; j < 65536; ++j) {
                if (j > cutoff[i]) {
                    wt[j] = 0.0f;
                    continue;
                }
                const float t = static_cast<float>(j) / 65536.0f - 0.5f;
                const float f = j <= 32768 ? 4.0f : upper;
                const float h = 1.0f - f * t * t;
                wt[j] = h * h;
            }
        }

        MergeShared shared{};
        shared.count = count;
        shared.width = width;
        shared.height = height;
        shared.spp = spp;
        shared.bps = bps;
        shared.stack = stack;
        shared.imageSamples = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(spp);
        shared.order = order.data();
        shared.inv = inv.data();
        shared.cutoff = cutoff.data();
        shared.weights = weights.data();
        shared.curve = curve;
        shared.out = out;
        shared.rowSum = rowSum.data();
        shared.rowCount = rowCount.data();
        shared.rowMin = rowMin.data();
        shared.rowMax = rowMax.data();
        shared.rowSaturated = rowSaturated.data();
        shared.callback = callback;
        shared.interval = height / 16;

        MergeTask task{};
        task.shared = &shared;
        DivideWork(0, height, workers, mergeTile, &task, sizeof task);

        // Rows are summed in order, so the statistics do not depend on how
        // the rows were divided.
        double sum = 0.0;
        int64_t counted = 0;
        float mn = kStartMinimum, mx = 0.0f;
        int64_t saturated = 0;
        for (int r = 0; r < height; ++r) {
            sum += rowSum[r];
            counted += rowCount[r];
            mn = std::min(mn, rowMin[r]);
            mx = std::max(mx, rowMax[r]);
            saturated += rowSaturated[r];
        }
        // Saturated pixels become grey at the maximum; when no pixel gave a
        // luminance above 0 (every pixel clipped white, or white and black),
        // that maximum is the light of white in the darkest source, not 0,
        // which would turn white into black.
        if (saturated > 0 && !(mx > 0.0f)) mx = curve[levels - 1] * darkestInv;
        const float mean =
                counted > 0 ? static_cast<float>(sum / static_cast<double>(counted)) : static_cast<float>(sum);
        stats[0] = mn * 256.0f;
        stats[1] = mx * 256.0f;
        stats[2] = mean * 256.0f;

        if (mode == 2) return height;

        // With no positive luminance anywhere the minimum was never found:
        // black pixels then stay black instead of turning into its start value.
        shared.replaceBlack = mn < kStartMinimum;
        greyBytes(mn, shared.greyMin);
        greyBytes(mx, shared.greyMax);
        DivideWork(0, height, workers, greyTile, &task, sizeof task);
        return height;
    } catch (const std::bad_alloc &) {
        return -4;
    }
}

namespace {

// A version-4 profile's curve is read whatever its tag type (a parametric
// power is not a one-entry curve): a pure power as that power, any other
// curve as 2.2, as the tag scan reads a curve of an earlier version that is
// not one gamma. Other profiles keep the gamma the tag scan gave.
void v4Gamma(const unsigned char *profile, int length, float *gamma) {
    float g = 0.0f;
    if (v4ToneCurve(length, profile, &g) > 0) *gamma = g;
}

}  // namespace

int trc_from_profile(const unsigned char *profile, int length, float *gamma) {
    // Too short to hold its own size: not a profile.
    if (profile == nullptr || length < 4) return -1;
    const int64_t declared = static_cast<int32_t>(be32(profile));
    if (declared != length) {
        const int64_t a = declared < 0 ? -declared : declared;
        return a > INT_MAX ? -INT_MAX : static_cast<int>(-a);
    }
    const int size = length;
    for (int p = 0; p <= size - 13; ++p) {
        const unsigned char *q = profile + p;
        if ((q[0] == 'r' || q[0] == 'g' || q[0] == 'b') && q[1] == 'T' && q[2] == 'R' && q[3] == 'C') {
            const uint32_t offset = be32(profile + p + 4);
            // A tag whose data lies outside the profile says nothing about
            // the curve: keep the usual gamma.
            if (static_cast<uint64_t>(offset) + 14 > static_cast<uint64_t>(size)) {
                *gamma = 2.2f;
            } else if (be32(profile + offset + 8) == 1) {
                *gamma = static_cast<float>(profile[offset + 12]) + static_cast<float>(profile[offset + 13]) / 256.0f;
            } else {
                *gamma = 2.2f;
            }
            v4Gamma(profile, size, gamma);
            return p + 1;
        }
    }
    *gamma = 2.2f;
    v4Gamma(profile, size, gamma);
    return size > 12 ? size - 12 : 0;
}

int gen_courbe(int exponentThousandths, float *table, float scale) {
    const double exponent = exponentThousandths * 0.001;
    for (int v = 1; v < 256; ++v) table[v] = static_cast<float>(std::pow(static_cast<double>(v), exponent) * scale);
    table[0] = table[1];
    return 256;
}

int moy_image(int width, int height, int rowSamples, int spp, int bps, const void *image) {
    if ((bps != 8 && bps != 16) || width < 1 || height < 1 || spp < 1 || image == nullptr) return 0;
    const int rowStep = height / 50 + 1, colStep = width / 50 + 1;
    // Samples 0, 1 and 2 of a pixel, held inside the pixel when it has fewer.
    const int c1 = spp > 1 ? 1 : 0, c2 = spp > 2 ? 2 : spp - 1;
    int64_t sum = 0, taken = 0;
    for (int y = 0; y < height; y += rowStep)
        for (int x = 0; x < width; x += colStep) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(rowSamples) + static_cast<size_t>(x) * spp;
            if (bps == 8) {
                const uint8_t *p = static_cast<const uint8_t *>(image) + at;
                sum += p[0] + p[c1] + p[c2];
            } else {
                const uint16_t *p = static_cast<const uint16_t *>(image) + at;
                sum += (p[0] >> 8) + (p[c1] >> 8) + (p[c2] >> 8);
            }
            ++taken;
        }
    return taken > 0 ? static_cast<int>(sum / (3 * taken)) : 0;
}

int mid_im(int count, const int *values) {
    if (count < 1) return 0;
    return rankBelow(count, values)[static_cast<size_t>(count / 2)];
}

int calc_courbe(int count, int width, int height, int bps, int spp, const float *ev, const void *stack, float *curve) {
    if (count < 1 || width < 1 || height < 1 || spp < 1 || stack == nullptr) return -1;
    try {
        if (bps == 8) return calcCourbe(count, width, height, spp, ev, static_cast<const uint8_t *>(stack), curve);
        if (bps == 16) return calcCourbe(count, width, height, spp, ev, static_cast<const uint16_t *>(stack), curve);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return -1;
}
