/*
 * Fuses a bracket of 8-bit RGB images into one 8- or 16-bit image. bm_fusion2 validates its
 * arguments, optionally builds a mask, and runs bilateralFilter over each source and then over
 * each weight plane. BlendRow finally recombines the layers row by row on an OpenMP team. The
 * filter calls draw kernel jitter from one generator seeded at the start, so their order affects
 * the output bytes. The two realistic entry points only set a flag and forward, while
 * smooth_image_color is a separate single-pass use of the same filter.
 */
#include "fusion/bilateral_fusion.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "adjust/adjust.h"
#include "fusion/fast_bilateral.h"

void init_realistic_param(float *settings) {
    // The values are in setting index order, and the caller's array must hold
    // REALISTIC_PARAM_COUNT floats because the whole table is copied.
    static const float defaults[REALISTIC_PARAM_COUNT] = {15.0f, 2.0f, 0.0f, 3.0f, 5.0f, 0.2f, 0.2f, 1.0f, 10.0f};
    std::memcpy(settings, defaults, sizeof defaults);
}

float bilateral_step_base(float mult, int refWidth, int refHeight) {
    // The sum is formed in 64 bits so that two large sides cannot overflow int. With mult 3 and
    // 4000 x 3000, the mean is 3500 and the step base about 31.4.
    const int64_t meanSide = (int64_t(refWidth) + int64_t(refHeight)) / 2;
    const double v = double(mult) * 0.1767767 * std::sqrt(double(meanSide));
    // The filter rejects a base below 1, so small images and a NaN product both end at 1.
    return static_cast<float>(v > 1.0 ? v : 1.0);
}

int bilateral_bright_threshold(float brightSetting) {
    // A higher setting lowers the threshold: 0 gives 216, 5 gives 108 and 10 gives 0. Settings
    // outside that range are clamped to the same ends.
    const int t = static_cast<int>((10.0f - brightSetting) * 0.085f * 255.0f);
    const int top = static_cast<int>(0.85f * 255.0f);
    return t < 0 ? 0 : (t > top ? top : t);
}

int bilateral_bright_mask_value(int sum0, int sum1, int bv) {
    // Source 0 decides first, and sum1 counts only when sum0 is below bv - 9. With bv = 600, sum0
    // = 591 gives 12, 600 gives 127 and 610 gives 255. With sum0 = 500, a sum1 of 100 gives 127
    // and 90 gives 0.
    if (sum0 > bv + 10) return 255;
    if (sum0 >= bv - 9) return static_cast<int>(static_cast<float>(sum0 - (bv - 10)) * 12.75f);
    if (sum1 >= 111) return 255;
    if (sum1 > 90) return static_cast<int>(static_cast<float>(sum1 - 90) * 12.75f);
    return 0;
}

namespace {

inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Weights divided by their sum; equal weights when they add up to 0 (or to
// nothing usable), each kept within [0, 1].
void Normalise(int n, float *w) {
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += w[k];
    // A NaN sum fails the first test and an infinite one the second, so neither reaches the
    // division.
    if (sum > 0.0f && std::isfinite(sum)) {
        for (int k = 0; k < n; ++k) w[k] = Clamp01(w[k] / sum);
    } else {
        for (int k = 0; k < n; ++k) w[k] = 1.0f / static_cast<float>(n);
    }
}

inline int Mean3(const uint8_t *p) { return (p[0] + p[1] + p[2]) / 3; }

}  // namespace

void bilateral_raw_weights(int n, const uint8_t *const *pixels, const float *wellExposed, int realistic,
                           float *weights) {
    for (int k = 0; k < n; ++k) {
        const uint8_t *p = pixels[k];
        // The three factors add up to 1, so a pixel's raw weight stays on the scale of the
        // wellExposed table, with the middle sample dominating.
        weights[k] = 0.2f * wellExposed[p[0]] + 0.7f * wellExposed[p[1]] + 0.1f * wellExposed[p[2]];
    }
    Normalise(n, weights);
    if (realistic && n >= 2) {
        const int mean = Mean3(pixels[0]);
        if (mean > 240) {
            // The bonus grows from 0 at mean 240 to about 1 at 255. There, weights 0.3 and 0.7
            // become 0.3 and 1.7, then 0.15 and 0.85 after the second normalisation.
            weights[1] += static_cast<float>(mean - 240) * 0.06666667f;
            Normalise(n, weights);
        }
    }
}

void bilateral_level_weights(float *weights, int a, int l1, int l2, int t) {
    // A high threshold moves the brightness test from the smoothed value to the pixel's own.
    // Between 140 and 169 the two are mixed: t = 155, a = 200 and l1 = 100 give 150.
    if (t > 169) {
        a = l1;
    } else if (t >= 140) {
        const float m = static_cast<float>(t - 140) / 30.0f;
        a = static_cast<int>(static_cast<float>(a) * (1.0f - m) + static_cast<float>(l1) * m);
    }
    float factor1 = 1.0f;
    // Source 1 gets no weight while a is at or below t, and gains it steeply above: t = 55 and a =
    // 155 give x = 0.5 and a factor near 0.46. Since a <= 254 is required and the division happens
    // only for a >= t, the divisor is at least 1. A threshold of 0 switches this rule off.
    if (a <= 254 && t > 0) {
        const float x = a >= t ? static_cast<float>(a - t) / static_cast<float>(255 - t) : 0.0f;
        factor1 = 1.0f - std::exp(-10.0f * x * x * x * x);
    }
    float factor2 = 1.0f;
    // A dark source 1 loses weight quadratically: l2 = 50 keeps 0.75 of it, l2 = 0 keeps none.
    if (l2 < 100) {
        const float r = 1.0f - 0.01f * static_cast<float>(l2);
        factor2 = 1.0f - r * r;
    }
    // The stricter rule wins; the factors are not multiplied. If both weights end at 0, Normalise
    // falls back to one half each.
    weights[1] *= std::min(factor1, factor2);
    Normalise(2, weights);
}

namespace {

// Owns one malloc block and frees it on scope exit, which covers the early error and cancel
// returns. Call Alloc once per object, as a second call would lose the first block, and do not
// copy it, as both copies would free the same block.
struct Buffer {
    uint8_t *p = nullptr;
    ~Buffer() { std::free(p); }
    bool Alloc(size_t bytes) {
        // malloc(0) may return null, which would read as out of memory, so at least one byte is
        // requested.
        p = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
        return p != nullptr;
    }
};

// Everything the blend of one row reads.
struct BlendInput {
    // The pointers are borrowed from bm_fusion2 and shared by all threads, which write only to
    // their own rows of out. rowOut counts samples, not bytes, and half is the value that stands
    // for zero in a detail layer.
    int n, width, spp, half, realistic, threshold, rgb2bgr, bitsOut, rowOut;
    float sharpness, saturationFactor;
    size_t pixels;
    const uint8_t *const *sources;
    uint8_t *const *base;     // P2 of each source
    uint8_t *const *pass1;    // P1 of each source
    uint8_t *const *detail1;  // D1
    uint8_t *const *detail2;  // D2
    const uint8_t *planes;    // 3 levels of n planes
    const float *sharpTable;
    void *out;
};

void BlendRow(const BlendInput &b, int y) {
    const int n = b.n, spp = b.spp;
    // The sizes rely on bm_fusion2 having limited n to 64 and spp to 3.
    float weights[3][64];
    float acc[16];
    for (int x = 0; x < b.width; ++x) {
        const size_t px = static_cast<size_t>(y) * b.width + x;
        const size_t at = px * spp;
        // Weights of the three levels, realistic rules included.
        for (int level = 0; level < 3; ++level) {
            float *w = weights[level];
            for (int k = 0; k < n; ++k)
                w[k] = static_cast<float>(b.planes[(static_cast<size_t>(level) * n + k) * b.pixels + px]) / 255.0f;
            if (b.realistic) {
                // Each level is judged at its own smoothness: level 0 on the sources, level 1
                // after one filter pass and level 2 after two.
                const uint8_t *const *scale0 = level == 2 ? b.base : (level == 1 ? b.pass1 : nullptr);
                const uint8_t *s0 = scale0 ? scale0[0] + at : b.sources[0] + at;
                const uint8_t *s1 = scale0 ? scale0[1] + at : b.sources[1] + at;
                bilateral_level_weights(w, Mean3(s0), Mean3(b.sources[0] + at), Mean3(s1), b.threshold);
            }
        }
        for (int c = 0; c < spp; ++c) {
            float v = 0.0f;
            // Reconstruction starts from the smoothest layer and adds the details back. For a
            // single source with values 200, 180 after pass one and 150 after pass two, D1 is 148
            // and D2 is 158, so 150 + 30 + 20 returns 200 before any sharpening.
            for (int k = 0; k < n; ++k) v += weights[2][k] * static_cast<float>(b.base[k][at + c]);
            for (int level = 1; level >= 0; --level) {
                uint8_t *const *layer = level == 1 ? b.detail2 : b.detail1;
                for (int k = 0; k < n; ++k) {
                    // Removing the offset gives -128 to 127, so the absolute value always fits the
                    // 129 entries of sharpTable.
                    float d = static_cast<float>(int(layer[k][at + c]) - b.half);
                    // With sharpness 5, a detail of 4 gets a gain of about 1.61 and becomes about
                    // 6.5, while one of 60 is practically unchanged. A sharpness of 0 or less
                    // skips the gain.
                    if (0.2f * b.sharpness > 0.0f) d *= 1.0f + b.sharpTable[std::abs(static_cast<int>(d))];
                    v += weights[level][k] * d;
                }
            }
            acc[c] = v;
        }
        if (spp == 3 && b.saturationFactor != 0.0f) {
            float hsl[3], rgb[3];
            frgb2hsl(acc, hsl);
            // A factor above 1 could push the saturation out of range: 0.9 times 1.3 is capped at
            // 1.
            hsl[1] = std::min(hsl[1] * b.saturationFactor, 1.0f);
            fhsl2rgb(hsl, rgb);
            acc[0] = rgb[0], acc[1] = rgb[1], acc[2] = rgb[2];
        }
        const size_t o = static_cast<size_t>(y) * b.rowOut + static_cast<size_t>(x) * spp;
        for (int c = 0; c < spp; ++c) {
            const int dst = b.rgb2bgr ? spp - 1 - c : c;
            if (b.bitsOut == 8) {
                // Clamping comes before the cast because converting an out-of-range float to an
                // integer type is undefined, and sharpened details can leave the range.
                const float v = std::min(std::max(acc[c], 0.0f), 255.0f);
                static_cast<uint8_t *>(b.out)[o + dst] = static_cast<uint8_t>(v);
            } else {
                // The factor 256 keeps the fraction of the blend in the low byte: 100.5 becomes
                // 25728. Values of 256 and more saturate at 65535.
                const float v = std::min(std::max(acc[c] * 256.0f, 0.0f), 65535.0f);
                static_cast<uint16_t *>(b.out)[o + dst] = static_cast<uint16_t>(v);
            }
        }
    }
}

// Adds a share to the progress and reports it; false when asked to stop.
bool Report(progressCb callback, float &fraction, float share) {
    // The running total lives in the caller, so successive stages continue from one another.
    fraction += share;
    return progress(1, callback, nullptr, fraction) != 0;
}

}  // namespace

// Outside realistic mode src0 holds all n images packed back to back and src1 is ignored; in
// realistic mode each pointer holds one image. Nothing is written to out until every filter has
// succeeded, so an error or a cancel leaves it untouched. Negative filter results are passed on,
// and success returns 2 * n.
int bm_fusion2(const float *settings, int n, int width, int height, int refWidth, int refHeight, int workers,
               int rowOut, int rgb2bgr, int spp, int bitsIn, int bitsOut, int bitsPoids, const uint8_t *src0,
               const uint8_t *src1, void *out, progressCb callback) {
    if (!settings || !src0 || !out || n < 1 || n > 64 || width < 1 || height < 1) return BFUSION_ERR_ARGUMENT;
    const int realistic = settings[realistic_setting::realistic] != 0.0f;
    float fraction = 0.0f;
    // The shares add up to about 0.9, or 0.91 in realistic mode; the final report after the blend
    // fills the rest up to 1.
    const float maskShare = realistic ? 0.1f : 0.0f;
    const float sourceShare = realistic ? 0.5346f : 0.594f;
    const float weightShare = realistic ? 0.2754f : 0.306f;
    const int maxValue = 255, half = 128;
    const float stepBase = bilateral_step_base(settings[realistic_setting::mult], refWidth, refHeight);
    const int threshold = realistic ? bilateral_bright_threshold(settings[realistic_setting::bright]) : 0;
    // The blend reads three samples per pixel and 8-bit layers and weights.
    if (bitsIn != 8 || bitsPoids != 8 || spp != 3) return BFUSION_ERR_DEPTH;
    if (bitsOut != 8 && bitsOut != 16) return BFUSION_ERR_ARGUMENT;
    if (int64_t(rowOut) < int64_t(width) * spp) return BFUSION_ERR_ARGUMENT;
    // The generator is per thread and the kernels are built on the calling thread, so this seed
    // governs all the filter calls below. Adding, removing or reordering one shifts the jitter of
    // those after it.
    kernelJitterSeed(0);
    if (realistic && n != 2) return BFUSION_ERR_COUNT;
    if (realistic && !src1) return BFUSION_ERR_ARGUMENT;
    size_t pixels = 0, image = 0, outBytes = 0;
    if (!checkedSize({width, height}, pixels) || !checkedSize({width, height, spp}, image) ||
        !checkedSize({height, rowOut, bitsOut / 8}, outBytes))
        return BFUSION_ERR_ARGUMENT;
    const int team = std::min(std::max(workers, 1), 32);

    const float strength = settings[realistic_setting::strength], sharpness = settings[realistic_setting::sharpness];
    const float spatSigma = settings[realistic_setting::spatialSigma],
                rangeSigma = settings[realistic_setting::rangeSigma];
    float sharpTable[129];
    for (int j = 0; j <= half; ++j) {
        const float r = static_cast<float>(j) * 10.0f / static_cast<float>(half);
        // The gain is largest for the smallest details and fades fast: the exponential is about
        // 0.61 at j = 4 and below 0.01 at j = 13.
        sharpTable[j] = 0.2f * sharpness * std::exp(-5.0f * r * r);
    }
    std::fprintf(stderr, "strength=%f sharpness=%f startRadius=%f mult=%f spatSigma=%f rangeSigma=%f\n",
                 settings[realistic_setting::strength], settings[realistic_setting::sharpness],
                 settings[realistic_setting::startRadius], stepBase, spatSigma, rangeSigma);
    std::fprintf(stderr, "%5s %13s %13s %12s %13s\n", "Level", "Spatial Sigma", "Spatial Radius", "Range Sigma",
                 "Range Radius");
    for (int level = 0; level < 2; ++level) {
        const float s = level == 0 ? spatSigma : spatSigma * stepBase;
        std::fprintf(stderr, "%5d %13.2f %13.1f %12.2f %12.1f\n", level, s, std::sqrt(1.1512925f * s), rangeSigma,
                     std::sqrt(1.1512925f * rangeSigma));
    }
    float wellExposed[256];
    for (int i = 0; i < 256; ++i) {
        // The curve peaks at 1 for sample 128 and falls toward both ends. With strength 15,
        // samples 0 and 255 both score about 0.02.
        const float d = static_cast<float>(i) / 256.0f - 0.5f;
        wellExposed[i] = std::exp(-std::fabs(strength * d * d));
    }

    const uint8_t *sources[64];
    for (int k = 0; k < n; ++k) sources[k] = realistic ? (k == 0 ? src0 : src1) : src0 + image * k;

    // Bright mask: where source 0 is near white, or source 1 not too dark,
    // the fine kernel serves; the smoothed mask then steers every filter.
    Buffer mask, maskCopy;
    if (realistic) {
        dbgSaveTestImage("bilateral-0-original.jpg", width, height, 3, 8, sources[0]);
        dbgSaveTestImage("bilateral-1-original.jpg", width, height, 3, 8, sources[1]);
        // raw and pass1 are freed at the end of this block, whereas mask and maskCopy are declared
        // outside it because the later filters read them.
        Buffer raw, pass1;
        if (!raw.Alloc(pixels) || !pass1.Alloc(pixels) || !mask.Alloc(pixels) || !maskCopy.Alloc(pixels))
            return BFUSION_ERR_MEMORY;
        const int bv = static_cast<int>(maxValue * 2.3529415f);
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t *a = sources[0] + 3 * i, *b = sources[1] + 3 * i;
            raw.p[i] = static_cast<uint8_t>(bilateral_bright_mask_value(a[0] + a[1] + a[2], b[0] + b[1] + b[2], bv));
        }
        std::fprintf(stderr, "\n\n(((((((((((((((((((((((((((((((((BRIGHT-FILTER)))))))))))))))))))))))))))))))))\n");
        const float maskBase =
            std::max(0.15909903f * std::sqrt(static_cast<float>((int64_t(refWidth) + refHeight) / 2)), 1.0f);
        void *outs[2] = {pass1.p, mask.p};
        // Spatial-only mode makes this a plain blur without edge preservation, so the range sigma
        // has no effect. Only the second pass is kept.
        const int r = bilateralFilter(team, 2, 1, width, height, 1, maskBase, 10.0f, 10.0f, 8, raw.p, nullptr,
                                      SPATIAL_KERNEL_APPROX_COEFF, nullptr, nullptr, outs, nullptr);
        if (r < 0) return r;
        for (size_t i = 0; i < pixels; ++i) {
            const int v = mask.p[i];
            // The blurred mask is stretched so that 40 gives 204, above the filter's limit of 200
            // for the fine kernel, and 10 gives 51, which mixes both kernels. Zero is raised to 1
            // because the filter's second pass copies the input pixel where the mask is 0, whereas
            // 1 selects the coarse kernel.
            const int m = v > 50 ? 255 : v * 255 / 50;
            mask.p[i] = static_cast<uint8_t>(m == 0 ? 1 : m);
        }
        std::memcpy(maskCopy.p, mask.p, pixels);
        dbgSaveTestImage("bright-mask.jpg", width, height, 1, 8, mask.p);
        if (!Report(callback, fraction, maskShare)) return BFUSION_ERR_CANCELLED;
    }

    // Layers: two filter passes per source and the two details.
    Buffer layers;
    // One block holds four images per source in the order P1, P2, D1, D2. Two 12-megapixel sources
    // need about 288 MB.
    if (!layers.Alloc(image * 4 * static_cast<size_t>(n))) return BFUSION_ERR_MEMORY;
    uint8_t *P1[64], *P2[64], *D1[64], *D2[64];
    for (int k = 0; k < n; ++k) {
        uint8_t *b = layers.p + image * 4 * static_cast<size_t>(k);
        P1[k] = b;
        P2[k] = b + image;
        D1[k] = b + 2 * image;
        D2[k] = b + 3 * image;
    }
    static const int fineRadii[2] = {13, 13};
    for (int k = 0; k < n; ++k) {
        std::fprintf(stderr,
                     "\n\n((((((((((((((((((((((((((((((((((REAL-FILTER))))))))))))))))))))))))))))))))))\n");
        void *outs[2] = {P1[k], P2[k]};
        void *details[2] = {D1[k], D2[k]};
        // The mask acts only from the second pass on; the first uses the coarse kernel everywhere,
        // as both passes do when the mask is null.
        const uint8_t *m = realistic ? (k == 0 ? mask.p : maskCopy.p) : nullptr;
        const int r = bilateralFilter(team, 2, 0, width, height, spp, stepBase, spatSigma, rangeSigma, 8, sources[k],
                                      m, realistic ? SPATIAL_KERNEL_APPROX_COEFF : nullptr,
                                      realistic ? fineRadii : nullptr, details, outs, nullptr);
        if (r < 0) return r;
        if (!Report(callback, fraction, sourceShare / static_cast<float>(n))) return BFUSION_ERR_CANCELLED;
    }

    // Weight planes, level-major: raw, after one and after two passes.
    Buffer planes;
    if (!planes.Alloc(pixels * 3 * static_cast<size_t>(n))) {
        std::fprintf(stderr, "CAN'T ALLOCATE POIDSBUFFER\n");
        return BFUSION_ERR_MEMORY;
    }
    // BlendRow repeats this index formula, so the two must change together. With n = 2, level 1 of
    // source 1 is plane 3.
    auto plane = [&](int level, int k) { return planes.p + (static_cast<size_t>(level) * n + k) * pixels; };
#pragma omp parallel for num_threads(team) schedule(static)
    for (int y = 0; y < height; ++y) {
        float w[64];
        const uint8_t *px[64];
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            for (int k = 0; k < n; ++k) px[k] = sources[k] + 3 * i;
            bilateral_raw_weights(n, px, wellExposed, realistic, w);
            // The weight is already within 0 to 1, so the product fits a byte; truncation turns
            // 0.5 into 127.
            for (int k = 0; k < n; ++k) plane(0, k)[i] = static_cast<uint8_t>(w[k] * 255.0f);
        }
    }
    for (int k = 0; k < n; ++k) {
        std::fprintf(stderr,
                     "\n\n((((((((((((((((((((((((((((((((((POIDS-FILTER))))))))))))))))))))))))))))))))))\n");
        void *outs[2] = {plane(1, k), plane(2, k)};
        // The weights go through the same step base, sigmas and mask as the sources, so each
        // weight level matches the smoothness of the layer it scales. No details are requested
        // because only the smoothed planes are blended.
        const int r = bilateralFilter(team, 2, 0, width, height, 1, stepBase, spatSigma, rangeSigma, 8, plane(0, k),
                                      realistic ? mask.p : nullptr, realistic ? SPATIAL_KERNEL_APPROX_COEFF : nullptr,
                                      realistic ? fineRadii : nullptr, nullptr, outs, nullptr);
        if (r < 0) return r;
        if (!Report(callback, fraction, weightShare / static_cast<float>(n))) return BFUSION_ERR_CANCELLED;
    }

    // This clears the padding at the end of rows too, so out must hold height full rows of rowOut
    // samples, the last one included.
    std::memset(out, 0, outBytes);
    BlendInput b;
    b.n = n;
    b.width = width;
    b.spp = spp;
    b.half = half;
    b.realistic = realistic;
    b.threshold = threshold;
    b.rgb2bgr = rgb2bgr;
    b.bitsOut = bitsOut;
    b.rowOut = rowOut;
    b.sharpness = sharpness;
    b.saturationFactor = 1.0f + 0.1f * settings[realistic_setting::saturation];
    b.pixels = pixels;
    b.sources = sources;
    b.base = P2;
    b.pass1 = P1;
    b.detail1 = D1;
    b.detail2 = D2;
    b.planes = planes.p;
    b.sharpTable = sharpTable;
    b.out = out;
#pragma omp parallel num_threads(team)
    {
        // Contiguous blocks of rows: the first (rows mod threads) threads
        // take one row more.
        const int T = omp_get_num_threads(), t = omp_get_thread_num();
        const int per = height / T, extra = height % T;
        const int first = t * per + std::min(t, extra);
        const int end = first + per + (t < extra ? 1 : 0);
        for (int y = first; y < end; ++y) BlendRow(b, y);
    }
    // The return value is ignored because the output is already complete.
    progress(1, callback, nullptr, 1.0f);
    return 2 * n;
}

// The image's own size serves as the reference size. The caller's settings array is modified: its
// realistic flag stays at 1 afterwards. The unnamed parameters are ignored.
int bm_combi_realistic(float *settings, int width, int height, int rowOut, int rgb2bgr, int spp, int workers, int,
                       int, int, int, int, int, int, int, int bitsIn, int bitsOut, int bitsPoids,
                       const uint8_t *src0, const uint8_t *src1, void *out, progressCb callback) {
    if (!settings) return BFUSION_ERR_ARGUMENT;
    settings[realistic_setting::realistic] = 1.0f;
    return bm_fusion2(settings, 2, width, height, width, height, workers, rowOut, rgb2bgr, spp, bitsIn, bitsOut,
                      bitsPoids, src0, src1, out, callback);
}

// Takes the reference size separately from the size of the pixels passed in, so a cut-out can be
// filtered with the step base of the full image. The order of rowOut, workers and rgb2bgr differs
// from bm_combi_realistic.
int bm_combi_realistic_loupe(float *settings, int width, int height, int refWidth, int refHeight, int rowOut,
                             int workers, int, int, int, int, int, int, int, int, int rgb2bgr, int spp, int bitsIn,
                             int bitsOut, int bitsPoids, const uint8_t *src0, const uint8_t *src1, void *out,
                             progressCb callback) {
    if (!settings) return BFUSION_ERR_ARGUMENT;
    settings[realistic_setting::realistic] = 1.0f;
    return bm_fusion2(settings, 2, width, height, refWidth, refHeight, workers, rowOut, rgb2bgr, spp, bitsIn, bitsOut,
                      bitsPoids, src0, src1, out, callback);
}

// Expects packed rows and runs one edge-preserving pass with fixed sigmas. The result is built in
// temp and copied only on success, so dst may be the same buffer as src and keeps its content on
// failure. The filter's positive pass count is turned into 0.
int smooth_image_color(int workers, int width, int height, int, int spp, int bits, const void *src, void *dst) {
    if (!src || !dst || width < 1 || height < 1 || spp < 1) return BFUSION_ERR_ARGUMENT;
    if (bits != 8 && bits != 16) return BFUSION_ERR_DEPTH;
    size_t bytes = 0;
    if (!checkedSize({width, height, spp, bits / 8}, bytes)) return BFUSION_ERR_ARGUMENT;
    Buffer temp;
    if (!temp.Alloc(bytes)) return BFUSION_ERR_MEMORY;
    void *outs[1] = {temp.p};
    const int r = bilateralFilter(workers, 1, 0, width, height, spp, 5.0f, 0.8f, 0.1f, bits, src, nullptr,
                                  SPATIAL_KERNEL_APPROX_COEFF, nullptr, nullptr, outs, nullptr);
    if (r < 0) return r;
    std::memcpy(dst, temp.p, bytes);
    return 0;
}
