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

// A pixel of a strip-layout record, or null outside the strips or in a
// strip the record lacks.
template <class T>
const T *StripPixel(const BorderedImage *img, int width, int height, int spp, int rowStride, int col, int row) {
    const int bw = img->borderWidth;
    if (col < -bw || col >= width + bw || row < -bw || row >= height + bw) return nullptr;
    const size_t wide = static_cast<size_t>(width + 2 * bw) * spp;
    const void *strip;
    size_t at;
    if (row < 0) {
        strip = img->topBorder;
        at = (row + bw) * wide + static_cast<size_t>(col + bw) * spp;
    } else if (row >= height) {
        strip = img->bottomBorder;
        at = (row - height) * wide + static_cast<size_t>(col + bw) * spp;
    } else if (col < 0) {
        strip = img->leftBorder;
        at = static_cast<size_t>(row) * bw * spp + static_cast<size_t>(col + bw) * spp;
    } else if (col >= width) {
        strip = img->rightBorder;
        at = static_cast<size_t>(row) * bw * spp + static_cast<size_t>(col - width) * spp;
    } else {
        strip = img->mainImage;
        at = static_cast<size_t>(row) * rowStride + static_cast<size_t>(col) * spp;
    }
    return strip ? static_cast<const T *>(strip) + at : nullptr;
}

// A pixel of either layout, or null outside the bordered image.
template <class T>
const T *RecordPixel(const BorderedImage *img, int width, int height, int spp, int rowStride, int col, int row) {
    if (!img->mainImageHasBorders) return StripPixel<T>(img, width, height, spp, rowStride, col, row);
    const int bw = img->borderWidth;
    if (col < 0 || row < 0 || col >= width + 2 * bw || row >= height + 2 * bw) return nullptr;
    return static_cast<const T *>(img->mainImage) + static_cast<size_t>(row) * rowStride +
           static_cast<size_t>(col) * spp;
}

// The pixels under the entries for output pixel (x, y), found on demand
// (the routines run per pixel inside the filter's team, where nothing
// should allocate); Inside() checks them all first.
template <class T>
struct EntryPixels {
    const BorderedImage *img;
    int width, height, spp, rowStride, x, y, shift;
    const SpatialKernelEntry *kernel;
    const T *operator()(int k) const {
        return RecordPixel<T>(img, width, height, spp, rowStride, x - shift + kernel[k].xpos,
                              y - shift + kernel[k].ypos);
    }
    bool Inside(int count) const {
        for (int k = 0; k < count; ++k)
            if (!(*this)(k)) return false;
        return true;
    }
};

template <class T>
int Fusion2fTyped(int width, int height, int spp, int rowStride, const BorderedImage *img, const float *rangeTable,
                  int x, int y, int windowSize, int count, const SpatialKernelEntry *kernel,
                  SpatialKernelEntry *scratch) {
    if (windowSize / 2 > img->borderWidth) return FASTBF_ERR_ARGUMENT;
    const int shift = img->mainImageHasBorders ? 0 : windowSize / 2;
    const EntryPixels<T> pixels{img, width, height, spp, rowStride, x, y, shift, kernel};
    if (!pixels.Inside(count)) return FASTBF_ERR_ARGUMENT;
    RangeWeights<T>(spp, rangeTable, count, kernel, scratch, pixels);
    return 0;
}

template <class T>
int ConvolveTyped(const BorderedImage *img, T *outPixel, int width, int height, int spp, int rowStride, int x,
                  int y, int count, const SpatialKernelEntry *kernel, int windowSize) {
    const EntryPixels<T> pixels{img, width, height, spp, rowStride, x, y, windowSize / 2, kernel};
    if (!pixels.Inside(count)) return FASTBF_ERR_ARGUMENT;
    WeightedSum<T>(spp, static_cast<int>(static_cast<T>(~0u)), count, kernel, pixels, outPixel);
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
    if (bits == 8)
        return ConvolveTyped<uint8_t>(img, static_cast<uint8_t *>(outPixel), width, height, spp, rowStride, x, y,
                                      count, kernel, windowSize);
    if (bits == 16)
        return ConvolveTyped<uint16_t>(img, static_cast<uint16_t *>(outPixel), width, height, spp, rowStride, x, y,
                                       count, kernel, windowSize);
    return FASTBF_ERR_DEPTH;
}

void saveTestImage(const char *, int, int, int, int, const void *) {}

void dbgSaveTestImage(const char *, int, int, int, int, const void *) {}

namespace {

// ---- The filter ----

struct PassSetup {
    int width, height, spp, maxValue, pass;
    int spatialOnly;
    // The image the kernels read: the padded copy, or the plain image of a
    // strip-layout record.
    size_t paddedRow;    // samples per row of that image
    size_t paddedWidth;  // pixels per row of its mean plane
    size_t inRow;        // samples per row of the pass input
    const float *rangeTable;
    const uint8_t *mask;
    const float *means;  // mean of each pixel's samples over that image
    const float *coarseWeights, *fineWeights;
    int coarseCount, fineCount;
    // Offsets of the entries from the output pixel's place in that image, in
    // samples and in pixels.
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
            const T *base = rowSamples + (offsets[k] + static_cast<int64_t>(first) * spp);
            const float w = spatial[k];
            for (int c = 0; c < spp; ++c)
                for (int i = 0; i < n; ++i) acc[c][i] += static_cast<float>(base[(X(i) - first) * spp + c]) * w;
        }
    } else {
        const float *rowMeans = s.means + static_cast<size_t>(y) * s.paddedWidth;
        const float *range = s.rangeTable;
        float centre[kBlock], sum[kBlock];
        const float *c0 = rowMeans + (pixels[count / 2] + first);
        for (int i = 0; i < n; ++i) {
            centre[i] = c0[X(i) - first];
            sum[i] = 0.0f;
        }
        for (int k = 0; k < count; ++k) {
            const float *m = rowMeans + (pixels[k] + first);
            const float sw = spatial[k];
            float *wk = weights + static_cast<size_t>(k) * kBlock;
            for (int i = 0; i < n; ++i) {
                const float w = range[static_cast<int>(std::fabs(m[X(i) - first] - centre[i]))] * sw;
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
            const T *base = rowSamples + (offsets[k] + static_cast<int64_t>(first) * spp);
            const float *wk = weights + static_cast<size_t>(k) * kBlock;
            for (int c = 0; c < spp; ++c)
                for (int i = 0; i < n; ++i)
                    acc[c][i] += static_cast<float>(base[(X(i) - first) * spp + c]) * (wk[i] * inv[i]);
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

// What the mask makes of pixel (x, y): -1 copies the input pixel, 0 takes
// the coarse kernel, 1 the fine one.
template <class T>
inline int KernelChoice(const PassSetup &s, int x, int y) {
    if (s.spatialOnly || sizeof(T) != 1 || s.pass < 1 || !s.mask) return 0;
    const int m = s.mask[static_cast<size_t>(y) * s.width + x];
    if (m == 0) return -1;
    if (m > 200) return 1;
    if (m < 10) return 0;
    const int lattice = m / 20 == 0 ? 20 : static_cast<int>(20.0 / (m / 20));
    return (x + y) % lattice == 0 ? 1 : 0;
}

// Columns xBegin..xEnd - 1 of one row of the filter pass.
template <class T, int SPP>
void FilterRow(const PassSetup &s, const T *in, const T *pad, T *out, int y, int xBegin, int xEnd, float *weights) {
    const int w = s.width, spp = SPP ? SPP : s.spp;
    int groups[2][kBlock];
    int filled[2] = {0, 0};
    for (int x = xBegin; x < xEnd; ++x) {
        const int choice = KernelChoice<T>(s, x, y);
        if (choice < 0) {
            std::memcpy(out + (static_cast<size_t>(y) * w + x) * spp, in + y * s.inRow + static_cast<size_t>(x) * spp,
                        spp * sizeof(T));
            continue;
        }
        const bool useFine = choice == 1;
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
void FilterRowAny(const PassSetup &s, const T *in, const T *pad, T *out, int y, int xBegin, int xEnd,
                  float *weights) {
    if (s.spp == 1)
        FilterRow<T, 1>(s, in, pad, out, y, xBegin, xEnd, weights);
    else if (s.spp == 3)
        FilterRow<T, 3>(s, in, pad, out, y, xBegin, xEnd, weights);
    else
        FilterRow<T, 0>(s, in, pad, out, y, xBegin, xEnd, weights);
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

// The kernel setting of a call: window size, kernel sigma, the radii of
// every pass (missing ones 6 coarse, 13 fine) and room for the largest
// kernel of passes 0..passes - 1.
struct KernelSetting {
    int S;
    float sigma, stepBase;
    std::vector<int> coarseRadii, fineRadii;
    int maxEntries;
};

int MakeKernelSetting(int width, int height, int passes, float stepBase, float spatialSigma, const int *coarseRadii,
                      const int *fineRadii, KernelSetting &ks) {
    ks.S = std::min(std::min(width, height), 2999);
    ks.sigma = spatialSigma * 1.7320508075688772f;
    ks.stepBase = stepBase;
    const size_t n = static_cast<size_t>(passes);
    ks.coarseRadii = coarseRadii ? std::vector<int>(coarseRadii, coarseRadii + n) : std::vector<int>(n, 6);
    ks.fineRadii = fineRadii ? std::vector<int>(fineRadii, fineRadii + n) : std::vector<int>(n, 13);
    ks.maxEntries = 1;
    for (int k = 0; k < passes; ++k) {
        const int a = fastSpatialKernelNumEntries(ks.S, k, ks.coarseRadii.data(), ks.sigma, stepBase);
        const int b = fastSpatialKernelNumEntries(ks.S, k, ks.fineRadii.data(), ks.sigma, stepBase);
        if (a < 1 || b < 1) return FASTBF_ERR_ARGUMENT;
        ks.maxEntries = std::max(ks.maxEntries, std::max(a, b));
    }
    return 0;
}

// Working memory of a call that lives across its passes: the range table,
// the work image, the two kernels, the entries' offsets and spatial weights
// as the row loops read them, and each worker's weight scratch.
struct Workspace {
    Buffer range, work, coarseBuf, fineBuf, offsets, spatialWeights, scratch;
    float *rangeTable;
    SpatialKernelEntry *coarse, *fine;
    int64_t *coarseOff, *fineOff, *coarsePix, *finePix;
    float *coarseW, *fineW;

    bool Alloc(size_t imageBytes, int maxValue, int maxEntries, int team, float rangeSigma) {
        const size_t e = static_cast<size_t>(maxEntries);
        if (!range.Alloc(sizeof(float) * (static_cast<size_t>(maxValue) + 1)) || !work.Alloc(imageBytes) ||
            !coarseBuf.Alloc(sizeof(SpatialKernelEntry) * e) || !fineBuf.Alloc(sizeof(SpatialKernelEntry) * e) ||
            !offsets.Alloc(sizeof(int64_t) * 4 * e) || !spatialWeights.Alloc(sizeof(float) * 2 * e) ||
            !scratch.Alloc(sizeof(float) * e * kBlock * team))
            return false;
        rangeTable = static_cast<float *>(range.p);
        const float rs2 = rangeSigma * rangeSigma;
        for (int v = 0; v <= maxValue; ++v) {
            const float r = static_cast<float>(v) / static_cast<float>(maxValue);
            rangeTable[v] = std::exp(-(r * r) / rs2);
        }
        coarse = static_cast<SpatialKernelEntry *>(coarseBuf.p);
        fine = static_cast<SpatialKernelEntry *>(fineBuf.p);
        coarseOff = static_cast<int64_t *>(offsets.p);
        fineOff = coarseOff + e;
        coarsePix = fineOff + e;
        finePix = coarsePix + e;
        coarseW = static_cast<float *>(spatialWeights.p);
        fineW = coarseW + e;
        return true;
    }
};

// The kernels of one pass as the filter reads them.
struct PassKernels {
    int nc, nf;
    int cx, cy;         // the shared centre entry
    int margin;         // pixels from an edge within which the kernels leave the image
    int borderWidth;    // border the pass reads around the image
};

// Builds the coarse, then the fine kernel of pass k (the jitter is drawn in
// that order), gives them one centre and works out the border they read; in
// spatial-only mode their weights are scaled to a sum of 1.
int PreparePassKernels(const KernelSetting &ks, int k, int width, int height, int spatialOnly, Workspace &ws,
                       PassKernels &pk) {
    SpatialKernelEntry *coarse = ws.coarse, *fine = ws.fine;
    const int nc = fastSpatialKernelNumEntries(ks.S, k, ks.coarseRadii.data(), ks.sigma, ks.stepBase);
    std::fprintf(stderr, "NUMKERNELENTRIES=%d\n", nc);
    if (makeFastSpatialKernel(ks.S, k, ks.coarseRadii.data(), coarse, ks.sigma, ks.stepBase) != nc)
        return FASTBF_ERR_ARGUMENT;
    const int nf = fastSpatialKernelNumEntries(ks.S, k, ks.fineRadii.data(), ks.sigma, ks.stepBase);
    if (makeFastSpatialKernel(ks.S, k, ks.fineRadii.data(), fine, ks.sigma, ks.stepBase) != nf)
        return FASTBF_ERR_ARGUMENT;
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
    // The kernels are read with their shared centre entry on the filtered
    // pixel. The border must reach from the centre to either end of the
    // kernels: window sizes clipped to the image, or a window of even size
    // that admits one more offset on one side, would otherwise shift the
    // image or read past the border.
    const int cx = coarse[nc / 2].xpos, cy = coarse[nc / 2].ypos;
    int maxX = 0, maxY = 0;
    for (int i = 0; i < nc; ++i) maxX = std::max(maxX, coarse[i].xpos), maxY = std::max(maxY, coarse[i].ypos);
    for (int i = 0; i < nf; ++i) maxX = std::max(maxX, fine[i].xpos), maxY = std::max(maxY, fine[i].ypos);
    const int reach = std::max(std::max(cx, cy), std::max(maxX - cx, maxY - cy));
    pk.nc = nc;
    pk.nf = nf;
    pk.cx = cx;
    pk.cy = cy;
    pk.margin = std::max(std::max(EA, EB) / 2, reach);
    pk.borderWidth = std::max(std::max(coarseSize / 2, fineSize / 2), reach);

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
    return 0;
}

// The row loops' view of a pass over an image of rowSamples samples per row
// (mean plane meansWidth pixels per row), whose output pixel (x, y) sits at
// (x + shiftX, y + shiftY) of that image.
PassSetup MakePassSetup(const Workspace &ws, const PassKernels &pk, int k, int spatialOnly, int width, int height,
                        int spp, int maxValue, const uint8_t *mask, size_t rowSamples, size_t meansWidth,
                        size_t inRow, int shiftX, int shiftY, const float *means) {
    auto place = [&](const SpatialKernelEntry *e, int n, int64_t *samples, int64_t *pixels, float *weights) {
        for (int i = 0; i < n; ++i) {
            const int64_t dx = e[i].xpos + shiftX, dy = e[i].ypos + shiftY;
            pixels[i] = dy * static_cast<int64_t>(meansWidth) + dx;
            samples[i] = dy * static_cast<int64_t>(rowSamples) + dx * spp;
            weights[i] = e[i].weight;
        }
    };
    place(ws.coarse, pk.nc, ws.coarseOff, ws.coarsePix, ws.coarseW);
    place(ws.fine, pk.nf, ws.fineOff, ws.finePix, ws.fineW);
    PassSetup s;
    s.width = width;
    s.height = height;
    s.spp = spp;
    s.maxValue = maxValue;
    s.pass = k;
    s.spatialOnly = spatialOnly;
    s.paddedRow = rowSamples;
    s.paddedWidth = meansWidth;
    s.inRow = inRow;
    s.rangeTable = ws.rangeTable;
    s.mask = mask;
    s.means = means;
    s.coarseWeights = ws.coarseW;
    s.fineWeights = ws.fineW;
    s.coarseCount = pk.nc;
    s.fineCount = pk.nf;
    s.coarseOffsets = ws.coarseOff;
    s.fineOffsets = ws.fineOff;
    s.coarsePixels = ws.coarsePix;
    s.finePixels = ws.finePix;
    return s;
}

// The value the range weights compare: the mean of a pixel's samples,
// formed once per pixel instead of once per entry. A loop of the enclosing
// team.
template <class T>
void MeanPlane(const T *image, size_t rowSamples, int rows, size_t pixels, int spp, float *means) {
#pragma omp for schedule(static)
    for (int r = 0; r < rows; ++r) {
        const T *p = image + static_cast<size_t>(r) * rowSamples;
        float *m = means + static_cast<size_t>(r) * pixels;
        for (size_t i = 0; i < pixels; ++i, p += spp) {
            int64_t sum = 0;
            for (int c = 0; c < spp; ++c) sum += p[c];
            m[i] = static_cast<float>(sum) / static_cast<float>(spp);
        }
    }
}

// The 3x3 pass of the filter pass's output into the work image, run by the
// enclosing team once every output row is written.
template <class T>
void BoxPass(const T *out, T *work, int width, int height, int spp) {
    const size_t rowSamples = static_cast<size_t>(width) * spp;
#pragma omp single nowait
    {
        std::memcpy(work, out, rowSamples * sizeof(T));
        std::memcpy(work + (height - 1) * rowSamples, out + (height - 1) * rowSamples, rowSamples * sizeof(T));
    }
#pragma omp for schedule(dynamic, 1)
    for (int y = 1; y < height - 1; ++y) BoxRow<T>(out, work, width, spp, y);
}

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
    KernelSetting ks;
    if (MakeKernelSetting(width, height, passes, stepBase, spatialSigma, coarseRadii, fineRadii, ks) != 0)
        return FASTBF_ERR_ARGUMENT;
    const int team = std::min(std::max(workers, 1), 32);
    Workspace ws;
    Buffer passTable;
    if (!ws.Alloc(bytes, maxValue, ks.maxEntries, team, rangeSigma) ||
        !passTable.Alloc(sizeof(const T *) * (static_cast<size_t>(passes) + 1)))
        return FASTBF_ERR_MEMORY;
    const T **images = static_cast<const T **>(passTable.p);
    images[0] = source;
    for (int k = 0; k < passes; ++k) images[k + 1] = static_cast<const T *>(outputs[k]);
    T *workImage = static_cast<T *>(ws.work.p);
    const size_t rowSamples = static_cast<size_t>(width) * spp;

    for (int k = 0; k < passes; ++k) {
        const T *in = images[k];
        T *out = static_cast<T *>(outputs[k]);
        PassKernels pk;
        if (PreparePassKernels(ks, k, width, height, spatialOnly, ws, pk) != 0) return FASTBF_ERR_ARGUMENT;
        const int bw = pk.borderWidth;
        const size_t paddedWidth = static_cast<size_t>(width + 2 * bw);
        const size_t paddedHeight = static_cast<size_t>(height + 2 * bw);
        const size_t paddedRow = paddedWidth * spp;
        Buffer padded, means;
        if (!padded.Alloc(paddedRow * paddedHeight * sizeof(T))) return FASTBF_ERR_MEMORY;
        if (!spatialOnly && !means.Alloc(paddedWidth * paddedHeight * sizeof(float))) return FASTBF_ERR_MEMORY;
        T *pad = static_cast<T *>(padded.p);
        FillPadded<T>(in, pad, width, height, spp, bw, maxValue, team);
        float *meanPlane = static_cast<float *>(means.p);
        const PassSetup s = MakePassSetup(ws, pk, k, spatialOnly, width, height, spp, maxValue, mask, paddedRow,
                                          paddedWidth, rowSamples, bw - pk.cx, bw - pk.cy, meanPlane);
        float *scratchAll = static_cast<float *>(ws.scratch.p);
        const int paddedRows = static_cast<int>(paddedHeight);
#pragma omp parallel num_threads(team)
        {
            float *mine = scratchAll + static_cast<size_t>(omp_get_thread_num()) * ks.maxEntries * kBlock;
            if (meanPlane) MeanPlane<T>(pad, paddedRow, paddedRows, paddedWidth, spp, meanPlane);
#pragma omp for schedule(dynamic, 1)
            for (int y = 0; y < height; ++y) FilterRowAny<T>(s, in, pad, out, y, 0, width, mine);
            // The implicit barrier of the loop above separates the passes.
            BoxPass<T>(out, workImage, width, height, spp);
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

// One pass over a strip-layout record: the interior, where the kernels stay
// inside the plain image, runs through the row loops reading the image in
// place; the margins, where they reach into the strips, go pixel by pixel
// through fusion2f and convolveFastIncludingEdges. Both add their entries up
// in the same order, so the bytes equal those of the padded pass.
template <class T>
int RunStripPass(int workers, int pass, int spatialOnly, int width, int height, int spp, float stepBase,
                 float spatialSigma, float rangeSigma, const BorderedImage *img, int rowStride, const uint8_t *mask,
                 const int *coarseRadii, const int *fineRadii, T *out) {
    const int bits = 8 * static_cast<int>(sizeof(T));
    const int maxValue = (1 << bits) - 1;
    const size_t rowSamples = static_cast<size_t>(width) * spp;
    const size_t bytes = rowSamples * static_cast<size_t>(height) * sizeof(T);
    KernelSetting ks;
    if (MakeKernelSetting(width, height, pass + 1, stepBase, spatialSigma, coarseRadii, fineRadii, ks) != 0)
        return FASTBF_ERR_ARGUMENT;
    const int team = std::min(std::max(workers, 1), 32);
    Workspace ws;
    Buffer entryScratch, means;
    if (!ws.Alloc(bytes, maxValue, ks.maxEntries, team, rangeSigma) ||
        !entryScratch.Alloc(sizeof(SpatialKernelEntry) * static_cast<size_t>(ks.maxEntries) * team) ||
        (!spatialOnly && !means.Alloc(static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(float))))
        return FASTBF_ERR_MEMORY;
    PassKernels pk;
    if (PreparePassKernels(ks, pass, width, height, spatialOnly, ws, pk) != 0) return FASTBF_ERR_ARGUMENT;
    // The per-pixel routines place the kernel by half their window size:
    // the window 2c + 1 puts the shared centre c on the pixel. The strips
    // must hold everything the kernels reach.
    if (pk.cx != pk.cy || img->borderWidth < pk.borderWidth) return FASTBF_ERR_ARGUMENT;
    const int window = 2 * pk.cx + 1;

    const T *image = static_cast<const T *>(img->mainImage);
    float *meanPlane = static_cast<float *>(means.p);
    const PassSetup s = MakePassSetup(ws, pk, pass, spatialOnly, width, height, spp, maxValue, mask,
                                      static_cast<size_t>(rowStride), static_cast<size_t>(width),
                                      static_cast<size_t>(rowStride), -pk.cx, -pk.cy, meanPlane);
    // Interior rows y0..y1 - 1 and columns x0..x1 - 1; either may be empty.
    const int m = pk.margin;
    const int y0 = std::min(m, height), y1 = std::max(height - m, y0);
    const int x0 = std::min(m, width), x1 = std::max(width - m, x0);
    const int marginRows = y0 + (height - y1);
    auto filterPixel = [&](int x, int y, SpatialKernelEntry *scratch) {
        T *o = out + (static_cast<size_t>(y) * width + x) * spp;
        const int choice = KernelChoice<T>(s, x, y);
        if (choice < 0) {
            std::memcpy(o, image + static_cast<size_t>(y) * rowStride + static_cast<size_t>(x) * spp,
                        spp * sizeof(T));
            return true;
        }
        if (spatialOnly)
            return convolveFastIncludingEdges(img, o, width, height, spp, bits, rowStride, x, y, pk.nc, ws.coarse,
                                              window) == 0;
        const SpatialKernelEntry *kernel = choice ? ws.fine : ws.coarse;
        const int count = choice ? pk.nf : pk.nc;
        return fusion2f(width, height, spp, bits, rowStride, img, ws.rangeTable, x, y, window, count, kernel,
                        scratch) == 0 &&
               convolveFastIncludingEdges(img, o, width, height, spp, bits, rowStride, x, y, count, scratch,
                                          window) == 0;
    };
    float *scratchAll = static_cast<float *>(ws.scratch.p);
    SpatialKernelEntry *entriesAll = static_cast<SpatialKernelEntry *>(entryScratch.p);
    T *workImage = static_cast<T *>(ws.work.p);
    int failed = 0;
#pragma omp parallel num_threads(team)
    {
        const size_t t = static_cast<size_t>(omp_get_thread_num());
        float *mine = scratchAll + t * ks.maxEntries * kBlock;
        SpatialKernelEntry *entries = entriesAll + t * ks.maxEntries;
        bool ok = true;
        if (meanPlane) MeanPlane<T>(image, static_cast<size_t>(rowStride), height, width, spp, meanPlane);
#pragma omp for schedule(dynamic, 1) nowait
        for (int y = y0; y < y1; ++y) FilterRowAny<T>(s, image, image, out, y, x0, x1, mine);
#pragma omp for schedule(dynamic, 1) nowait
        for (int i = 0; i < marginRows; ++i) {
            const int y = i < y0 ? i : y1 + (i - y0);
            for (int x = 0; x < width; ++x) ok = filterPixel(x, y, entries) && ok;
        }
#pragma omp for schedule(dynamic, 1)
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < x0; ++x) ok = filterPixel(x, y, entries) && ok;
            for (int x = x1; x < width; ++x) ok = filterPixel(x, y, entries) && ok;
        }
        if (!ok) {
#pragma omp atomic write
            failed = 1;
        }
        // The implicit barrier of the loop above ends the filter pass.
        BoxPass<T>(out, workImage, width, height, spp);
    }
    if (failed) return FASTBF_ERR_ARGUMENT;
#pragma omp parallel for num_threads(team) schedule(static)
    for (int y = 0; y < height; ++y)
        std::memcpy(out + y * rowSamples, workImage + y * rowSamples, rowSamples * sizeof(T));
    return 0;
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

int bilateralFilterStripPass(int workers, int pass, int spatialOnly, int width, int height, int spp, float stepBase,
                             float spatialSigma, float rangeSigma, int bits, const BorderedImage *img, int rowStride,
                             const uint8_t *mask, const int *coarseRadii, const int *fineRadii, void *output) {
    if (bits != 8 && bits != 16) return FASTBF_ERR_DEPTH;
    size_t bytes = 0;
    if (width < 1 || height < 1 || spp < 1 || spp > 16 || pass < 0 || !output ||
        !checkedSize({width, height, spp, bits / 8}, bytes))
        return FASTBF_ERR_ARGUMENT;
    if (!img || img->mainImageHasBorders || !img->mainImage || !img->topBorder || !img->bottomBorder ||
        !img->leftBorder || !img->rightBorder || img->borderWidth < 0 || output == img->mainImage)
        return FASTBF_ERR_ARGUMENT;
    // Strip positions are formed in int.
    const int64_t bw = img->borderWidth;
    if (static_cast<int64_t>(rowStride) < static_cast<int64_t>(width) * spp || width + 2 * bw > INT32_MAX ||
        height + 2 * bw > INT32_MAX)
        return FASTBF_ERR_ARGUMENT;
    try {
        if (bits == 8)
            return RunStripPass<uint8_t>(workers, pass, spatialOnly, width, height, spp, stepBase, spatialSigma,
                                         rangeSigma, img, rowStride, mask, coarseRadii, fineRadii,
                                         static_cast<uint8_t *>(output));
        return RunStripPass<uint16_t>(workers, pass, spatialOnly, width, height, spp, stepBase, spatialSigma,
                                      rangeSigma, img, rowStride, mask, coarseRadii, fineRadii,
                                      static_cast<uint16_t *>(output));
    } catch (const std::bad_alloc &) {
        return FASTBF_ERR_MEMORY;
    }
}
