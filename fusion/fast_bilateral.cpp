#include "fusion/fast_bilateral.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/base.h"

const int SPATIAL_KERNEL_APPROX_COEFF[2] = {6, 6};

namespace {

// ---- Kernel jitter generator ----

// Additive feedback generator x[i] = x[i - 3] + x[i - 31] (mod 2^32), seeded
// by the minimal standard generator and run 310 steps in, output x >> 1.
struct JitterGenerator {
    int32_t table[31];
    int front = 3, rear = 0;

    explicit JitterGenerator(unsigned int seed = 1) { Seed(seed); }

    void Seed(unsigned int seed) {
        int32_t word = seed == 0 ? 1 : static_cast<int32_t>(seed);
        table[0] = word;
        for (int i = 1; i < 31; ++i) {
            const int32_t hi = word / 127773, lo = word % 127773;
            word = 16807 * lo - 2836 * hi;
            if (word < 0) word += 2147483647;
            table[i] = word;
        }
        front = 3;
        rear = 0;
        for (int i = 0; i < 310; ++i) Next();
    }

    int Next() {
        const uint32_t v = static_cast<uint32_t>(table[front]) + static_cast<uint32_t>(table[rear]);
        table[front] = static_cast<int32_t>(v);
        front = front == 30 ? 0 : front + 1;
        rear = rear == 30 ? 0 : rear + 1;
        return static_cast<int>(v >> 1);
    }
};

thread_local JitterGenerator tJitter;

// ---- Kernel construction ----

// Window indices admitted for a grid step: |index - half| a multiple of the
// step and fewer than `radius` steps from the centre.
std::vector<int> AdmittedIndices(int size, int half, int step, int radius) {
    std::vector<int> out;
    for (int i = 0; i < size; ++i) {
        const int d = std::abs(i - half);
        if (d % step == 0 && d / step < radius) out.push_back(i);
    }
    return out;
}

struct GridCount {
    int n;
    float threshold;
    int divisor;
};

// The entry count of a step, odd-rooted, with the cut-off threshold and the
// divisor it implies.
GridCount CountFor(int size, int half, int step, int radius) {
    const int m = static_cast<int>(AdmittedIndices(size, half, step, radius).size());
    int n = m * m;
    if (static_cast<int>(std::sqrt(static_cast<double>(n))) % 2 == 0) n += 1;
    GridCount g;
    g.n = n;
    g.threshold = static_cast<float>(n) * 0.00005f;
    g.divisor = static_cast<int>(0.5 * std::sqrt(static_cast<double>(n)) + 1.0);
    return g;
}

int CutOff(int half, int step0, float sigma2, float threshold) {
    if (half <= 0 || threshold > 1.0f) return 0;
    for (int i = 1; i < half; ++i) {
        const double r = static_cast<double>(i) / step0;
        if (std::exp(-2.0 * r * r / sigma2) < threshold) return i;
    }
    return half;
}

struct KernelPlan {
    int half, step0, step, radius;
    float sigma2;
};

// Steps 1 to 5 of the construction: the first step of the pass, then the
// step adapted to where the Gaussian falls below the count's threshold.
bool PlanKernel(int size, int pass, const int *radii, float sigma, float base, KernelPlan &plan) {
    if (size < 1 || !radii || radii[pass] < 1 || !(base >= 1.0f)) return false;
    plan.half = size / 2;
    plan.sigma2 = sigma * sigma;
    plan.step0 = static_cast<int>(std::pow(static_cast<double>(base), pass + 0.8));
    if (plan.step0 < 1) plan.step0 = 1;
    plan.radius = radii[pass];
    auto ratio = [&](int s) {
        const GridCount g = CountFor(size, plan.half, s, plan.radius);
        return static_cast<float>(CutOff(plan.half, plan.step0, plan.sigma2, g.threshold)) /
               static_cast<float>(g.divisor);
    };
    float x = ratio(plan.step0);
    for (int it = 0; it < 10; ++it) {
        const int s = static_cast<int>(std::max(x, 1.0f));
        x = ratio(s);
        if (static_cast<int>(x) == s) break;
    }
    int step = x >= static_cast<float>(plan.step0) ? plan.step0 : static_cast<int>(x);
    plan.step = step < 1 ? 1 : step;
    return true;
}

}  // namespace

void kernelJitterSeed(unsigned int seed) { tJitter.Seed(seed); }

int kernelJitterNext() { return tJitter.Next(); }

const void *imageData(const BorderedImage *img) {
    if (!img || img->mainImageHasBorders) return nullptr;
    return img->mainImage;
}

int fastSpatialKernelNumEntries(int size, int pass, const int *radii, float sigma, float base) {
    KernelPlan plan;
    if (pass < 0 || !PlanKernel(size, pass, radii, sigma, base, plan)) return FASTBF_ERR_ARGUMENT;
    return CountFor(size, plan.half, plan.step, plan.radius).n;
}

int makeFastSpatialKernel(int size, int pass, const int *radii, SpatialKernelEntry *entries, float sigma,
                          float base) {
    KernelPlan plan;
    if (pass < 0 || !entries || !PlanKernel(size, pass, radii, sigma, base, plan)) return FASTBF_ERR_ARGUMENT;
    const int half = plan.half, step = plan.step;
    const int jitter = step % 2 == 0 ? step - 1 : step - 2;
    const std::vector<int> axis = AdmittedIndices(size, half, step, plan.radius);
    // Entry order: column index outer, row index inner, over the same
    // admitted indices on both axes.
    const int firstX = axis.front(), firstY = axis.front();
    const int lastX = axis.back(), lastY = axis.back();
    const float inv = 1.0f / static_cast<float>(plan.step0);
    int count = 0;
    for (int x : axis)
        for (int y : axis) {
            int jx = x, jy = y;
            if (jitter >= 1) {
                jx = x + kernelJitterNext() % jitter - jitter / 2;
                jy = y + kernelJitterNext() % jitter - jitter / 2;
                jx = std::min(std::max(jx, firstX), lastX);
                jy = std::min(std::max(jy, firstY), lastY);
            }
            const float dx = static_cast<float>(std::abs(jx - half)) * inv;
            const float dy = static_cast<float>(std::abs(jy - half)) * inv;
            entries[count].xpos = jx;
            entries[count].ypos = jy;
            entries[count].weight = std::exp(-(dx * dx + dy * dy) / plan.sigma2);
            ++count;
        }
    entries[0].xpos = firstX;
    entries[0].ypos = firstY;
    entries[count - 1].xpos = lastX;
    entries[count - 1].ypos = lastY;
    const int midX = (firstX + lastX) / 2, midY = (firstY + lastY) / 2;
    if (static_cast<int>(std::sqrt(static_cast<double>(count))) % 2 == 0) {
        // An even grid has no centre point: one is inserted in the middle.
        for (int i = count; i > count / 2; --i) entries[i] = entries[i - 1];
        ++count;
    }
    entries[count / 2].xpos = midX;
    entries[count / 2].ypos = midY;
    for (int i = 0; i < count; ++i) {
        entries[i].xpos -= firstX;
        entries[i].ypos -= firstY;
        if (entries[i].xpos < 0 || entries[i].ypos < 0) return FASTBF_ERR_ARGUMENT;
    }
    return count;
}

namespace {

// ---- Per-pixel weights and sums ----

// Normalised range-times-spatial weights into scratch; pixelAt(k) gives the
// first sample of the pixel under entry k.
template <class T, class PixelAt>
inline void RangeWeights(int spp, const float *rangeTable, int count, const SpatialKernelEntry *kernel,
                         SpatialKernelEntry *scratch, const PixelAt &pixelAt) {
    auto mean = [spp](const T *p) {
        int64_t s = 0;
        for (int c = 0; c < spp; ++c) s += p[c];
        return static_cast<float>(s) / static_cast<float>(spp);
    };
    const float centre = mean(pixelAt(count / 2));
    float sum = 0.0f;
    for (int k = 0; k < count; ++k) {
        const float w = rangeTable[static_cast<int>(std::fabs(mean(pixelAt(k)) - centre))] * kernel[k].weight;
        scratch[k].xpos = kernel[k].xpos;
        scratch[k].ypos = kernel[k].ypos;
        scratch[k].weight = w;
        sum += w;
    }
    if (std::fabs(sum) > 0.00001f) {
        const float inv = 1.0f / sum;
        for (int k = 0; k < count; ++k) scratch[k].weight *= inv;
    }
}

// Weighted sums of each channel, truncated toward zero and kept in range.
template <class T, class PixelAt>
inline void WeightedSum(int spp, int maxValue, int count, const SpatialKernelEntry *weights, const PixelAt &pixelAt,
                        T *out) {
    float acc[16];
    const int channels = spp < 16 ? spp : 16;
    for (int c = 0; c < channels; ++c) acc[c] = 0.0f;
    for (int k = 0; k < count; ++k) {
        const T *p = pixelAt(k);
        const float w = weights[k].weight;
        for (int c = 0; c < channels; ++c) acc[c] += static_cast<float>(p[c]) * w;
    }
    for (int c = 0; c < channels; ++c) {
        const int v = static_cast<int>(acc[c]);
        out[c] = static_cast<T>(v < 0 ? 0 : (v > maxValue ? maxValue : v));
    }
}

// A pixel of a strip-layout record, or null outside the strips.
template <class T>
const T *StripPixel(const BorderedImage *img, int width, int height, int spp, int rowStride, int col, int row) {
    const int bw = img->borderWidth;
    if (col < -bw || col >= width + bw || row < -bw || row >= height + bw) return nullptr;
    const size_t wide = static_cast<size_t>(width + 2 * bw) * spp;
    if (row < 0)
        return static_cast<const T *>(img->topBorder) + (row + bw) * wide + static_cast<size_t>(col + bw) * spp;
    if (row >= height)
        return static_cast<const T *>(img->bottomBorder) + (row - height) * wide + static_cast<size_t>(col + bw) * spp;
    if (col < 0)
        return static_cast<const T *>(img->leftBorder) + static_cast<size_t>(row) * bw * spp +
               static_cast<size_t>(col + bw) * spp;
    if (col >= width)
        return static_cast<const T *>(img->rightBorder) + static_cast<size_t>(row) * bw * spp +
               static_cast<size_t>(col - width) * spp;
    return static_cast<const T *>(img->mainImage) + static_cast<size_t>(row) * rowStride + static_cast<size_t>(col) * spp;
}

// The pixel under each entry for output pixel (x, y) through the record;
// false when one lies outside the bordered image.
template <class T>
bool GatherPixels(const BorderedImage *img, int width, int height, int spp, int rowStride, int x, int y, int shift,
                  int count, const SpatialKernelEntry *kernel, std::vector<const T *> &pixels) {
    pixels.resize(static_cast<size_t>(count));
    const int bw = img->borderWidth;
    for (int k = 0; k < count; ++k) {
        const int col = x - shift + kernel[k].xpos, row = y - shift + kernel[k].ypos;
        if (img->mainImageHasBorders) {
            if (col < 0 || row < 0 || col >= width + 2 * bw || row >= height + 2 * bw) return false;
            pixels[k] = static_cast<const T *>(img->mainImage) + static_cast<size_t>(row) * rowStride +
                        static_cast<size_t>(col) * spp;
        } else {
            pixels[k] = StripPixel<T>(img, width, height, spp, rowStride, col, row);
            if (!pixels[k]) return false;
        }
    }
    return true;
}

template <class T>
int Fusion2fTyped(int width, int height, int spp, int rowStride, const BorderedImage *img, const float *rangeTable,
                  int x, int y, int windowSize, int count, const SpatialKernelEntry *kernel,
                  SpatialKernelEntry *scratch) {
    if (windowSize / 2 > img->borderWidth) return FASTBF_ERR_ARGUMENT;
    const int shift = img->mainImageHasBorders ? 0 : windowSize / 2;
    std::vector<const T *> pixels;
    if (!GatherPixels<T>(img, width, height, spp, rowStride, x, y, shift, count, kernel, pixels))
        return FASTBF_ERR_ARGUMENT;
    RangeWeights<T>(spp, rangeTable, count, kernel, scratch, [&](int k) { return pixels[k]; });
    return 0;
}

}  // namespace

int fusion2f(int width, int height, int spp, int bits, int rowStride, const BorderedImage *img,
             const float *rangeTable, int x, int y, int windowSize, int count, const SpatialKernelEntry *kernel,
             SpatialKernelEntry *scratch) {
    if (!img || !rangeTable || !kernel || !scratch || count < 1 || spp < 1 || width < 1 || height < 1)
        return FASTBF_ERR_ARGUMENT;
    if (bits == 8)
        return Fusion2fTyped<uint8_t>(width, height, spp, rowStride, img, rangeTable, x, y, windowSize, count, kernel,
                                      scratch);
    if (bits == 16)
        return Fusion2fTyped<uint16_t>(width, height, spp, rowStride, img, rangeTable, x, y, windowSize, count,
                                       kernel, scratch);
    return FASTBF_ERR_DEPTH;
}

int convolveFastIncludingEdges(const BorderedImage *img, void *outPixel, int width, int height, int spp, int bits,
                               int rowStride, int x, int y, int count, const SpatialKernelEntry *kernel,
                               int windowSize) {
    if (!img || img->mainImageHasBorders) return FASTBF_ERR_ARGUMENT;
    if (!outPixel || !kernel || count < 1 || spp < 1 || width < 1 || height < 1) return FASTBF_ERR_ARGUMENT;
    const int shift = windowSize / 2;
    if (bits == 8) {
        std::vector<const uint8_t *> pixels;
        if (!GatherPixels<uint8_t>(img, width, height, spp, rowStride, x, y, shift, count, kernel, pixels))
            return FASTBF_ERR_ARGUMENT;
        WeightedSum<uint8_t>(spp, 255, count, kernel, [&](int k) { return pixels[k]; },
                             static_cast<uint8_t *>(outPixel));
        return 0;
    }
    if (bits == 16) {
        std::vector<const uint16_t *> pixels;
        if (!GatherPixels<uint16_t>(img, width, height, spp, rowStride, x, y, shift, count, kernel, pixels))
            return FASTBF_ERR_ARGUMENT;
        WeightedSum<uint16_t>(spp, 65535, count, kernel, [&](int k) { return pixels[k]; },
                              static_cast<uint16_t *>(outPixel));
        return 0;
    }
    return FASTBF_ERR_DEPTH;
}

void saveTestImage(const char *, int, int, int, int, const void *) {}

void dbgSaveTestImage(const char *, int, int, int, int, const void *) {}

namespace {

// ---- The filter ----

struct PassSetup {
    int width, height, spp, maxValue, pass;
    int spatialOnly;
    size_t paddedRow;    // samples per row of the padded copy
    size_t paddedWidth;  // pixels per row of the padded copy
    const float *rangeTable;
    const uint8_t *mask;
    const float *means;  // mean of each pixel's samples over the padded copy
    const float *coarseWeights, *fineWeights;
    int coarseCount, fineCount;
    // Offsets of the entries in the padded copy, in samples and in pixels.
    const int64_t *coarseOffsets, *fineOffsets;
    const int64_t *coarsePixels, *finePixels;
};

template <class T>
inline T ClampSample(int v, int maxValue) {
    return static_cast<T>(v < 0 ? 0 : (v > maxValue ? maxValue : v));
}

// The padded copy of the input: the image at (bw, bw), its border filled by
// reflection (8-bit) or by reflection through the edge pixel (16-bit), the
// corners by the border row's edge pixels. Reflections that would reach past
// the opposite edge stop at it.
template <class T>
void FillPadded(const T *in, T *pad, int w, int h, int spp, int bw, int maxValue, int team) {
    const bool extrapolate = sizeof(T) == 2;
    const size_t row = static_cast<size_t>(w + 2 * bw) * spp;
    const size_t inRow = static_cast<size_t>(w) * spp;
    auto reflectPixel = [&](const T *src, int edge, int other, T *dst) {
        for (int c = 0; c < spp; ++c) {
            if (extrapolate)
                dst[c] = ClampSample<T>(2 * int(src[edge * spp + c]) - int(src[other * spp + c]), maxValue);
            else
                dst[c] = src[other * spp + c];
        }
    };
    // A padded row made from one row of samples of the image width.
    auto fillRow = [&](const T *src, T *dst) {
        std::memcpy(dst + static_cast<size_t>(bw) * spp, src, inRow * sizeof(T));
        for (int k = 1; k <= bw; ++k) {
            reflectPixel(src, 0, std::min(k, w - 1), dst + static_cast<size_t>(bw - k) * spp);
            reflectPixel(src, w - 1, std::max(w - 1 - k, 0), dst + static_cast<size_t>(bw + w - 1 + k) * spp);
        }
    };
    // Border rows: the centre part from the (reflected) image rows, the
    // columns outside from its first and last pixel.
    auto fillBorderRow = [&](const T *centre, T *dst) {
        std::memcpy(dst + static_cast<size_t>(bw) * spp, centre, inRow * sizeof(T));
        for (int k = 1; k <= bw; ++k) {
            std::memcpy(dst + static_cast<size_t>(bw - k) * spp, centre, spp * sizeof(T));
            std::memcpy(dst + static_cast<size_t>(bw + w - 1 + k) * spp, centre + static_cast<size_t>(w - 1) * spp,
                        spp * sizeof(T));
        }
    };
#pragma omp parallel for num_threads(team) schedule(static)
    for (int y = 0; y < h; ++y) fillRow(in + y * inRow, pad + static_cast<size_t>(y + bw) * row);
    std::vector<T> centre(inRow);
    for (int k = 1; k <= bw; ++k) {
        fillBorderRow(in + static_cast<size_t>(std::min(k, h - 1)) * inRow, pad + static_cast<size_t>(bw - k) * row);
        const T *last = in + static_cast<size_t>(h - 1) * inRow;
        const T *other = in + static_cast<size_t>(std::max(h - 1 - k, 0)) * inRow;
        if (extrapolate) {
            for (size_t i = 0; i < inRow; ++i) centre[i] = ClampSample<T>(2 * int(last[i]) - int(other[i]), maxValue);
            fillBorderRow(centre.data(), pad + static_cast<size_t>(bw + h - 1 + k) * row);
        } else {
            fillBorderRow(other, pad + static_cast<size_t>(bw + h - 1 + k) * row);
        }
    }
}

// Pixels of a row handled together: the kernel's entries run in the outer
// loop and the pixels in the inner one, so that each entry reads a run of
// neighbouring samples instead of one scattered sample per pixel. Every
// pixel still adds its entries up in entry order, as the per-pixel
// definition (RangeWeights, WeightedSum) does.
constexpr int kBlock = 128;

// The pixels x[0..n) of row y that use one kernel: normalised
// range-times-spatial weights, then the weighted sums of their samples.
template <class T, int SPP, bool RUN>
void FilterPixelsOf(const PassSetup &s, const T *pad, T *out, int y, const int *list, int n, bool fine,
                    float *weights) {
    // A run of neighbours is addressed from its first pixel, which lets the
    // compiler load the samples of several pixels at once.
    const int first = list[0];
    auto X = [&](int i) { return RUN ? first + i : list[i]; };
    const int spp = SPP ? SPP : s.spp;
    const int count = fine ? s.fineCount : s.coarseCount;
    const int64_t *pixels = fine ? s.finePixels : s.coarsePixels;
    const int64_t *offsets = fine ? s.fineOffsets : s.coarseOffsets;
    const float *spatial = fine ? s.fineWeights : s.coarseWeights;
    const T *rowSamples = pad + static_cast<size_t>(y) * s.paddedRow;
    float acc[16][kBlock];
    if (s.spatialOnly) {
        // Weights already scaled to a sum of 1.
        for (int c = 0; c < spp; ++c)
            for (int i = 0; i < n; ++i) acc[c][i] = 0.0f;
        for (int k = 0; k < count; ++k) {
            const T *base = rowSamples + offsets[k];
            const float w = spatial[k];
            for (int c = 0; c < spp; ++c)
                for (int i = 0; i < n; ++i) acc[c][i] += static_cast<float>(base[X(i) * spp + c]) * w;
        }
    } else {
        const float *rowMeans = s.means + static_cast<size_t>(y) * s.paddedWidth;
        const float *range = s.rangeTable;
        float centre[kBlock], sum[kBlock];
        const int64_t c0 = pixels[count / 2];
        for (int i = 0; i < n; ++i) {
            centre[i] = rowMeans[X(i) + c0];
            sum[i] = 0.0f;
        }
        for (int k = 0; k < count; ++k) {
            const float *m = rowMeans + pixels[k];
            const float sw = spatial[k];
            float *wk = weights + static_cast<size_t>(k) * kBlock;
            for (int i = 0; i < n; ++i) {
                const float w = range[static_cast<int>(std::fabs(m[X(i)] - centre[i]))] * sw;
                wk[i] = w;
                sum[i] += w;
            }
        }
        float inv[kBlock];
        // A sum too small to divide by leaves the weights as they are; a
        // factor of exactly 1 does that.
        for (int i = 0; i < n; ++i) inv[i] = std::fabs(sum[i]) > 0.00001f ? 1.0f / sum[i] : 1.0f;
        for (int c = 0; c < spp; ++c)
            for (int i = 0; i < n; ++i) acc[c][i] = 0.0f;
        for (int k = 0; k < count; ++k) {
            const T *base = rowSamples + offsets[k];
            const float *wk = weights + static_cast<size_t>(k) * kBlock;
            for (int c = 0; c < spp; ++c)
                for (int i = 0; i < n; ++i) acc[c][i] += static_cast<float>(base[X(i) * spp + c]) * (wk[i] * inv[i]);
        }
    }
    for (int i = 0; i < n; ++i) {
        T *o = out + (static_cast<size_t>(y) * s.width + X(i)) * spp;
        for (int c = 0; c < spp; ++c) o[c] = ClampSample<T>(static_cast<int>(acc[c][i]), s.maxValue);
    }
}

template <class T, int SPP>
void FilterPixels(const PassSetup &s, const T *pad, T *out, int y, const int *xs, int n, bool fine,
                  float *weights) {
    if (xs[n - 1] - xs[0] == n - 1)
        FilterPixelsOf<T, SPP, true>(s, pad, out, y, xs, n, fine, weights);
    else
        FilterPixelsOf<T, SPP, false>(s, pad, out, y, xs, n, fine, weights);
}

// One row of the filter pass.
template <class T, int SPP>
void FilterRow(const PassSetup &s, const T *in, const T *pad, T *out, int y, float *weights) {
    const int w = s.width, spp = SPP ? SPP : s.spp;
    int groups[2][kBlock];
    int filled[2] = {0, 0};
    for (int x = 0; x < w; ++x) {
        bool useFine = false;
        if (!s.spatialOnly && sizeof(T) == 1 && s.pass >= 1 && s.mask) {
            const int m = s.mask[static_cast<size_t>(y) * w + x];
            if (m == 0) {
                const size_t at = (static_cast<size_t>(y) * w + x) * spp;
                std::memcpy(out + at, in + at, spp * sizeof(T));
                continue;
            }
            if (m > 200) {
                useFine = true;
            } else if (m >= 10) {
                const int lattice = m / 20 == 0 ? 20 : static_cast<int>(20.0 / (m / 20));
                useFine = (x + y) % lattice == 0;
            }
        }
        const int g = useFine ? 1 : 0;
        groups[g][filled[g]++] = x;
        if (filled[g] == kBlock) {
            FilterPixels<T, SPP>(s, pad, out, y, groups[g], kBlock, useFine, weights);
            filled[g] = 0;
        }
    }
    for (int g = 0; g < 2; ++g)
        if (filled[g]) FilterPixels<T, SPP>(s, pad, out, y, groups[g], filled[g], g == 1, weights);
}

template <class T>
void FilterRowAny(const PassSetup &s, const T *in, const T *pad, T *out, int y, float *weights) {
    if (s.spp == 1)
        FilterRow<T, 1>(s, in, pad, out, y, weights);
    else if (s.spp == 3)
        FilterRow<T, 3>(s, in, pad, out, y, weights);
    else
        FilterRow<T, 0>(s, in, pad, out, y, weights);
}

// 3x3 box mean of one inner row into the work image; the first and last
// pixel stay.
template <class T>
void BoxRow(const T *src, T *dst, int w, int spp, int y) {
    const size_t row = static_cast<size_t>(w) * spp;
    const T *a = src + (y - 1) * row, *b = src + y * row, *c = src + (y + 1) * row;
    T *d = dst + y * row;
    std::memcpy(d, b, spp * sizeof(T));
    if (w > 1) std::memcpy(d + (w - 1) * static_cast<size_t>(spp), b + (w - 1) * static_cast<size_t>(spp), spp * sizeof(T));
    for (size_t i = spp; i + spp < row; ++i) {
        const int sum = a[i - spp] + a[i] + a[i + spp] + b[i - spp] + b[i] + b[i + spp] + c[i - spp] + c[i] + c[i + spp];
        d[i] = static_cast<T>(sum / 9);
    }
}

struct Buffer {
    void *p = nullptr;
    ~Buffer() { std::free(p); }
    bool Alloc(size_t bytes) {
        p = std::malloc(bytes ? bytes : 1);
        return p != nullptr;
    }
};

template <class T>
int RunFilter(int workers, int passes, int spatialOnly, int width, int height, int spp, float stepBase,
              float spatialSigma, float rangeSigma, const T *source, const uint8_t *mask, const int *coarseRadii,
              const int *fineRadii, void *const *detailOutputs, void *const *outputs, void *finalOutput) {
    const int bits = 8 * static_cast<int>(sizeof(T));
    const int maxValue = (1 << bits) - 1;
    const int half = 1 << (bits - 1);
    const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(spp);
    const size_t bytes = samples * sizeof(T);
    if (passes < 1) {
        if (finalOutput) std::memmove(finalOutput, source, bytes);
        return 1;
    }
    const int S = std::min(std::min(width, height), 2999);
    const float sigma = spatialSigma * 1.7320508075688772f;
    std::vector<int> defaultCoarse, defaultFine;
    if (!coarseRadii) {
        defaultCoarse.assign(static_cast<size_t>(passes), 6);
        coarseRadii = defaultCoarse.data();
    }
    if (!fineRadii) {
        defaultFine.assign(static_cast<size_t>(passes), 13);
        fineRadii = defaultFine.data();
    }
    int maxEntries = 1;
    for (int k = 0; k < passes; ++k) {
        const int a = fastSpatialKernelNumEntries(S, k, coarseRadii, sigma, stepBase);
        const int b = fastSpatialKernelNumEntries(S, k, fineRadii, sigma, stepBase);
        if (a < 1 || b < 1) return FASTBF_ERR_ARGUMENT;
        maxEntries = std::max(maxEntries, std::max(a, b));
    }
    const int team = std::min(std::max(workers, 1), 32);
    Buffer range, work, coarseBuf, fineBuf, passTable, offsets, spatialWeights, scratch;
    if (!range.Alloc(sizeof(float) * (static_cast<size_t>(maxValue) + 1)) || !work.Alloc(bytes) ||
        !coarseBuf.Alloc(sizeof(SpatialKernelEntry) * maxEntries) ||
        !fineBuf.Alloc(sizeof(SpatialKernelEntry) * maxEntries) ||
        !passTable.Alloc(sizeof(const T *) * (static_cast<size_t>(passes) + 1)) ||
        !offsets.Alloc(sizeof(int64_t) * 4 * static_cast<size_t>(maxEntries)) ||
        !spatialWeights.Alloc(sizeof(float) * 2 * static_cast<size_t>(maxEntries)) ||
        !scratch.Alloc(sizeof(float) * static_cast<size_t>(maxEntries) * kBlock * team))
        return FASTBF_ERR_MEMORY;
    float *rangeTable = static_cast<float *>(range.p);
    const float rs2 = rangeSigma * rangeSigma;
    for (int v = 0; v <= maxValue; ++v) {
        const float r = static_cast<float>(v) / static_cast<float>(maxValue);
        rangeTable[v] = std::exp(-(r * r) / rs2);
    }
    const T **images = static_cast<const T **>(passTable.p);
    images[0] = source;
    for (int k = 0; k < passes; ++k) images[k + 1] = static_cast<const T *>(outputs[k]);
    SpatialKernelEntry *coarse = static_cast<SpatialKernelEntry *>(coarseBuf.p);
    SpatialKernelEntry *fine = static_cast<SpatialKernelEntry *>(fineBuf.p);
    int64_t *coarseOff = static_cast<int64_t *>(offsets.p);
    int64_t *fineOff = coarseOff + maxEntries;
    int64_t *coarsePix = fineOff + maxEntries;
    int64_t *finePix = coarsePix + maxEntries;
    float *coarseW = static_cast<float *>(spatialWeights.p);
    float *fineW = coarseW + maxEntries;
    T *workImage = static_cast<T *>(work.p);

    for (int k = 0; k < passes; ++k) {
        const T *in = images[k];
        T *out = static_cast<T *>(outputs[k]);
        const int nc = fastSpatialKernelNumEntries(S, k, coarseRadii, sigma, stepBase);
        std::fprintf(stderr, "NUMKERNELENTRIES=%d\n", nc);
        if (makeFastSpatialKernel(S, k, coarseRadii, coarse, sigma, stepBase) != nc) return FASTBF_ERR_ARGUMENT;
        const int nf = fastSpatialKernelNumEntries(S, k, fineRadii, sigma, stepBase);
        if (makeFastSpatialKernel(S, k, fineRadii, fine, sigma, stepBase) != nf) return FASTBF_ERR_ARGUMENT;
        std::fprintf(stderr, "NUMFINEKERNELENTRIES=%d\n", nf);

        // Both kernels share one centre.
        const int EA = coarse[nc - 1].xpos - coarse[0].xpos + 1;
        const int EB = fine[nf - 1].xpos - fine[0].xpos + 1;
        const SpatialKernelEntry cc = coarse[nc / 2], fc = fine[nf / 2];
        if (EA > EB) {
            for (int i = 0; i < nf; ++i) fine[i].xpos += cc.xpos - fc.xpos, fine[i].ypos += cc.ypos - fc.ypos;
        } else if (EB > EA) {
            for (int i = 0; i < nc; ++i) coarse[i].xpos += fc.xpos - cc.xpos, coarse[i].ypos += fc.ypos - cc.ypos;
        }
        for (int i = 0; i < nc; ++i)
            if (coarse[i].xpos < 0 || coarse[i].ypos < 0) return FASTBF_ERR_ARGUMENT;
        for (int i = 0; i < nf; ++i)
            if (fine[i].xpos < 0 || fine[i].ypos < 0) return FASTBF_ERR_ARGUMENT;

        int fineSize = EB;
        if (fineSize >= width) fineSize = width - 1;
        if (fineSize >= height) fineSize = height - 1;
        int coarseSize = EA;
        if (coarseSize >= height) coarseSize = height - 1;
        if (fineSize == 0) fineSize = 1;
        if (coarseSize == 0) coarseSize = 1;
        if (fineSize % 2 == 0) ++fineSize;
        if (coarseSize % 2 == 0) ++coarseSize;
        // The kernels are read with their shared centre entry on the
        // filtered pixel. The border must reach from the centre to either
        // end of the kernels: window sizes clipped to the image, or a window
        // of even size that admits one more offset on one side, would
        // otherwise shift the image or read past the padded copy.
        const int cx = coarse[nc / 2].xpos, cy = coarse[nc / 2].ypos;
        int maxX = 0, maxY = 0;
        for (int i = 0; i < nc; ++i) maxX = std::max(maxX, coarse[i].xpos), maxY = std::max(maxY, coarse[i].ypos);
        for (int i = 0; i < nf; ++i) maxX = std::max(maxX, fine[i].xpos), maxY = std::max(maxY, fine[i].ypos);
        const int reach = std::max(std::max(cx, cy), std::max(maxX - cx, maxY - cy));
        const int bw = std::max(std::max(coarseSize / 2, fineSize / 2), reach);
        const int shiftX = bw - cx, shiftY = bw - cy;

        const size_t paddedWidth = static_cast<size_t>(width + 2 * bw);
        const size_t paddedHeight = static_cast<size_t>(height + 2 * bw);
        const size_t paddedRow = paddedWidth * spp;
        Buffer padded, means;
        if (!padded.Alloc(paddedRow * paddedHeight * sizeof(T))) return FASTBF_ERR_MEMORY;
        if (!spatialOnly && !means.Alloc(paddedWidth * paddedHeight * sizeof(float))) return FASTBF_ERR_MEMORY;
        T *pad = static_cast<T *>(padded.p);
        FillPadded<T>(in, pad, width, height, spp, bw, maxValue, team);

        if (spatialOnly) {
            // Scaled by the reciprocal of the sum, as the range weights are.
            float sum = 0.0f;
            for (int i = 0; i < nc; ++i) sum += coarse[i].weight;
            if (nc > 0 && sum != 0.0f) {
                const float inv = 1.0f / sum;
                for (int i = 0; i < nc; ++i) coarse[i].weight *= inv;
                float fsum = 0.0f;
                for (int i = 0; i < nf; ++i) fsum += fine[i].weight;
                if (fsum != 0.0f) {
                    const float finv = 1.0f / fsum;
                    for (int i = 0; i < nf; ++i) fine[i].weight *= finv;
                }
            }
        }
        auto place = [&](const SpatialKernelEntry *k, int n, int64_t *samples, int64_t *pixels, float *weights) {
            for (int i = 0; i < n; ++i) {
                pixels[i] = static_cast<int64_t>(k[i].ypos + shiftY) * static_cast<int64_t>(paddedWidth) +
                            static_cast<int64_t>(k[i].xpos + shiftX);
                samples[i] = pixels[i] * spp;
                weights[i] = k[i].weight;
            }
        };
        place(coarse, nc, coarseOff, coarsePix, coarseW);
        place(fine, nf, fineOff, finePix, fineW);

        PassSetup s;
        s.width = width;
        s.height = height;
        s.spp = spp;
        s.maxValue = maxValue;
        s.pass = k;
        s.spatialOnly = spatialOnly;
        s.paddedRow = paddedRow;
        s.paddedWidth = paddedWidth;
        s.rangeTable = rangeTable;
        s.mask = mask;
        s.means = static_cast<const float *>(means.p);
        s.coarseWeights = coarseW;
        s.fineWeights = fineW;
        s.coarseCount = nc;
        s.fineCount = nf;
        s.coarseOffsets = coarseOff;
        s.fineOffsets = fineOff;
        s.coarsePixels = coarsePix;
        s.finePixels = finePix;
        float *scratchAll = static_cast<float *>(scratch.p);
        float *meanPlane = static_cast<float *>(means.p);
        const size_t rowSamples = static_cast<size_t>(width) * spp;
        const int paddedRows = static_cast<int>(paddedHeight);
#pragma omp parallel num_threads(team)
        {
            float *mine = scratchAll + static_cast<size_t>(omp_get_thread_num()) * maxEntries * kBlock;
            if (meanPlane) {
                // The value the range weights compare: the mean of a pixel's
                // samples, formed once per pixel instead of once per entry.
#pragma omp for schedule(static)
                for (int r = 0; r < paddedRows; ++r) {
                    const T *p = pad + static_cast<size_t>(r) * paddedRow;
                    float *m = meanPlane + static_cast<size_t>(r) * paddedWidth;
                    for (size_t i = 0; i < paddedWidth; ++i, p += spp) {
                        int64_t sum = 0;
                        for (int c = 0; c < spp; ++c) sum += p[c];
                        m[i] = static_cast<float>(sum) / static_cast<float>(spp);
                    }
                }
            }
#pragma omp for schedule(dynamic, 1)
            for (int y = 0; y < height; ++y) FilterRowAny<T>(s, in, pad, out, y, mine);
            // The implicit barrier of the loop above separates the passes.
#pragma omp single nowait
            {
                std::memcpy(workImage, out, rowSamples * sizeof(T));
                std::memcpy(workImage + (height - 1) * rowSamples, out + (height - 1) * rowSamples,
                            rowSamples * sizeof(T));
            }
#pragma omp for schedule(dynamic, 1)
            for (int y = 1; y < height - 1; ++y) BoxRow<T>(out, workImage, width, spp, y);
        }
        T *detail = detailOutputs ? static_cast<T *>(detailOutputs[k]) : nullptr;
#pragma omp parallel for num_threads(team) schedule(static)
        for (int y = 0; y < height; ++y) {
            const size_t first = static_cast<size_t>(y) * rowSamples;
            std::memcpy(out + first, workImage + first, rowSamples * sizeof(T));
            if (detail)
                for (size_t i = first; i < first + rowSamples; ++i)
                    detail[i] = ClampSample<T>(int(in[i]) - int(out[i]) + half, maxValue);
        }
    }
    if (finalOutput) std::memmove(finalOutput, outputs[passes - 1], bytes);
    return passes + 1;
}

}  // namespace

int bilateralFilter(int workers, int passes, int spatialOnly, int width, int height, int spp, float stepBase,
                    float spatialSigma, float rangeSigma, int bits, const void *source, const uint8_t *mask,
                    const int *coarseRadii, const int *fineRadii, void *const *detailOutputs, void *const *outputs,
                    void *finalOutput) {
    if (bits != 8 && bits != 16) return FASTBF_ERR_DEPTH;
    size_t bytes = 0;
    if (width < 1 || height < 1 || spp < 1 || spp > 16 || !source ||
        !checkedSize({width, height, spp, bits / 8}, bytes))
        return FASTBF_ERR_ARGUMENT;
    // Padded sizes are formed in int: a border of up to half the 2999-pixel
    // window on each side must still fit.
    if (width > INT32_MAX - 4000 || height > INT32_MAX - 4000) return FASTBF_ERR_ARGUMENT;
    if (passes >= 1) {
        if (!outputs) return FASTBF_ERR_ARGUMENT;
        for (int k = 0; k < passes; ++k)
            if (!outputs[k]) return FASTBF_ERR_ARGUMENT;
    }
    try {
        if (bits == 8)
            return RunFilter<uint8_t>(workers, passes, spatialOnly, width, height, spp, stepBase, spatialSigma,
                                      rangeSigma, static_cast<const uint8_t *>(source), mask, coarseRadii, fineRadii,
                                      detailOutputs, outputs, finalOutput);
        return RunFilter<uint16_t>(workers, passes, spatialOnly, width, height, spp, stepBase, spatialSigma,
                                   rangeSigma, static_cast<const uint16_t *>(source), mask, coarseRadii, fineRadii,
                                   detailOutputs, outputs, finalOutput);
    } catch (const std::bad_alloc &) {
        return FASTBF_ERR_MEMORY;
    }
}
