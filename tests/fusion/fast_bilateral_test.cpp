// The fast-kernel bilateral filter: kernel tables, jitter, borders, mask
// and worker counts.
#include "fusion/fast_bilateral.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(FastBilateral, JitterGeneratorFollowsTheCLibrary) {
    // The same sequence as rand() after srand(0) (which the C library takes
    // as seed 1), without touching rand()'s own state.
    std::srand(12345);
    const int before = std::rand();
    std::srand(0);
    std::vector<int> lib(2000);
    for (int &v : lib) v = std::rand();
    kernelJitterSeed(0);
    for (size_t i = 0; i < lib.size(); ++i) ASSERT_EQ(lib[i], kernelJitterNext()) << i;
    kernelJitterSeed(1);
    EXPECT_EQ(lib[0], kernelJitterNext());
    kernelJitterSeed(7);
    std::srand(7);
    EXPECT_EQ(std::rand(), kernelJitterNext());
    std::srand(12345);
    kernelJitterSeed(99);
    EXPECT_EQ(before, std::rand());  // seeding the jitter left rand() alone
}

TEST(FastBilateral, KernelTables) {
    const int radii[2] = {6, 6};
    // Size 5: step 1, no jitter and no number drawn, the full 5 x 5 grid.
    kernelJitterSeed(0);
    ASSERT_EQ(25, fastSpatialKernelNumEntries(5, 0, radii, 1.0f, 1.0f));
    std::vector<SpatialKernelEntry> k(32);
    ASSERT_EQ(25, makeFastSpatialKernel(5, 0, radii, k.data(), 1.0f, 1.0f));
    EXPECT_EQ(1804289383, kernelJitterNext());  // the generator's first number: none was drawn
    for (int i = 0; i < 25; ++i) {
        const int x = i / 5, y = i % 5;  // column index outer, row index inner
        EXPECT_EQ(x, k[i].xpos) << i;
        EXPECT_EQ(y, k[i].ypos) << i;
        EXPECT_FLOAT_EQ(std::exp(-static_cast<float>((x - 2) * (x - 2) + (y - 2) * (y - 2))), k[i].weight) << i;
    }
    EXPECT_EQ(2, k[12].xpos);
    EXPECT_EQ(2, k[12].ypos);
    EXPECT_EQ(1.0f, k[12].weight);

    // Size 4: 16 grid points, an even root, so a centre entry is inserted.
    ASSERT_EQ(17, fastSpatialKernelNumEntries(4, 0, radii, 1.0f, 1.0f));
    ASSERT_EQ(17, makeFastSpatialKernel(4, 0, radii, k.data(), 1.0f, 1.0f));
    EXPECT_EQ(1, k[8].xpos);
    EXPECT_EQ(1, k[8].ypos);
    EXPECT_FLOAT_EQ(std::exp(-4.0f), k[8].weight);  // the weight of grid point (2, 0), copied
    EXPECT_EQ(2, k[9].xpos);  // the old entry 8 moved up one place
    EXPECT_EQ(0, k[9].ypos);
    EXPECT_EQ(3, k[16].xpos);
    EXPECT_EQ(3, k[16].ypos);
    EXPECT_EQ(0, k[0].xpos);

    // The count matches the kernel for steps that jitter too; every offset
    // stays inside the grid's extent and the ends stay put.
    const struct {
        int size, pass;
        int radius;
        float sigma, base;
    } cases[] = {{200, 0, 6, 1.0f, 5.0f},  {200, 1, 6, 1.0f, 5.0f}, {2999, 1, 13, 0.35f, 48.0f},
                 {2348, 0, 6, 0.35f, 48.0f}, {64, 1, 13, 17.3f, 8.6f}, {6, 0, 6, 1.0f, 1.0f},
                 {1, 0, 6, 1.0f, 1.0f}};
    for (const auto &c : cases) {
        const int r[2] = {c.radius, c.radius};
        const int n = fastSpatialKernelNumEntries(c.size, c.pass, r, c.sigma, c.base);
        ASSERT_GT(n, 0);
        ASSERT_LE(n, (2 * c.radius - 1) * (2 * c.radius - 1) + 1);
        std::vector<SpatialKernelEntry> e(n);
        ASSERT_EQ(n, makeFastSpatialKernel(c.size, c.pass, r, e.data(), c.sigma, c.base)) << c.size;
        const int extent = e[n - 1].xpos;
        EXPECT_EQ(extent, e[n - 1].ypos);
        for (const auto &p : e) {
            EXPECT_GE(p.xpos, 0);
            EXPECT_GE(p.ypos, 0);
            EXPECT_LE(p.xpos, extent);
            EXPECT_LE(p.ypos, extent);
        }
    }
    // The same seed gives the same jittered kernel.
    std::vector<SpatialKernelEntry> a(200), b(200);
    kernelJitterSeed(0);
    const int na = makeFastSpatialKernel(2999, 1, radii, a.data(), 0.35f, 48.0f);
    kernelJitterSeed(0);
    ASSERT_EQ(na, makeFastSpatialKernel(2999, 1, radii, b.data(), 0.35f, 48.0f));
    bool jittered = false;
    for (int i = 0; i < na; ++i) {
        EXPECT_EQ(a[i].xpos, b[i].xpos);
        jittered |= a[i].xpos % 2 != 0;
    }
    EXPECT_TRUE(jittered);

    const int zero[1] = {0};
    EXPECT_EQ(FASTBF_ERR_ARGUMENT, fastSpatialKernelNumEntries(0, 0, radii, 1.0f, 1.0f));
    EXPECT_EQ(FASTBF_ERR_ARGUMENT, fastSpatialKernelNumEntries(5, 0, zero, 1.0f, 1.0f));
    EXPECT_EQ(FASTBF_ERR_ARGUMENT, makeFastSpatialKernel(5, 0, radii, k.data(), 1.0f, 0.5f));
}

std::vector<uint8_t> Noise(int w, int h, int spp, unsigned seed) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * spp);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(((i + seed) * 2654435761u) >> 24);
    return v;
}

// Runs two passes and returns the outputs (and details when asked).
struct Passes {
    std::vector<uint8_t> p1, p2, d1, d2, last;
    int status;
};

Passes Filter(int workers, int spatialOnly, int w, int h, int spp, float base, float ss, float rs,
           const std::vector<uint8_t> &src, const uint8_t *mask = nullptr, const int *fine = nullptr) {
    Passes r;
    const size_t n = src.size();
    r.p1.assign(n, 0);
    r.p2.assign(n, 0);
    r.d1.assign(n, 0);
    r.d2.assign(n, 0);
    r.last.assign(n, 0);
    void *outs[2] = {r.p1.data(), r.p2.data()};
    void *details[2] = {r.d1.data(), r.d2.data()};
    r.status = bilateralFilter(workers, 2, spatialOnly, w, h, spp, base, ss, rs, 8, src.data(), mask, nullptr, fine,
                               details, outs, r.last.data());
    return r;
}

TEST(FastBilateral, ConstantImagesStayConstant) {
    const struct {
        int w, h, spp, bits, spatialOnly;
        float base, ss;
    } cases[] = {{40, 30, 3, 8, 0, 5.0f, 0.8f}, {40, 30, 1, 8, 1, 2.0f, 10.0f}, {33, 20, 1, 16, 0, 3.0f, 1.0f},
                 {6, 7, 3, 8, 0, 1.0f, 1.0f},   {7, 40, 1, 16, 1, 1.0f, 5.0f},  {1, 1, 3, 8, 0, 5.0f, 0.8f},
                 {2, 9, 2, 16, 0, 1.0f, 3.0f}};
    for (const auto &c : cases) {
        const size_t n = static_cast<size_t>(c.w) * c.h * c.spp;
        std::vector<uint16_t> src(n, c.bits == 8 ? 173 : 40000), o1(n), o2(n);
        std::vector<uint8_t> src8(n, 173), a(n), b(n);
        void *outs[2] = {c.bits == 8 ? static_cast<void *>(a.data()) : o1.data(),
                         c.bits == 8 ? static_cast<void *>(b.data()) : o2.data()};
        const void *in = c.bits == 8 ? static_cast<const void *>(src8.data()) : src.data();
        ASSERT_EQ(3, bilateralFilter(4, 2, c.spatialOnly, c.w, c.h, c.spp, c.base, c.ss, 0.2f, c.bits, in, nullptr,
                                     nullptr, nullptr, nullptr, outs, nullptr))
            << c.w << "x" << c.h;
        // Every pixel gets the same value; the truncated weighted sums may
        // lose one code a pass (weights that add up to just under 1).
        const int first = c.bits == 8 ? b[0] : o2[0];
        const int value = c.bits == 8 ? 173 : 40000;
        EXPECT_LE(first, value) << c.w << "x" << c.h;
        EXPECT_GE(first, value - 2) << c.w << "x" << c.h;
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(first, c.bits == 8 ? b[i] : o2[i]) << c.w << "x" << c.h << " at " << i;
    }
}

TEST(FastBilateral, SmallImagesStayWithinTheirValues) {
    // Kernels as wide as the image, even windows: every value read comes
    // from the image or its reflection, so a ramp stays within its range.
    for (int w : {2, 5, 6, 7, 12}) {
        for (int h : {3, 6, 7, 40}) {
            std::vector<uint8_t> src(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) src[y * w + x] = static_cast<uint8_t>(100 + 5 * x + 2 * y);
            for (int spatialOnly : {0, 1}) {
                Passes r = Filter(3, spatialOnly, w, h, 1, 1.0f, 8.0f, 0.5f, src);
                ASSERT_EQ(3, r.status);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const int v = r.p2[y * w + x];
                        ASSERT_GE(v, 100) << w << "x" << h << " " << x << "," << y;
                        ASSERT_LE(v, 100 + 5 * (w - 1) + 2 * (h - 1)) << w << "x" << h << " " << x << "," << y;
                    }
            }
        }
    }
}

TEST(FastBilateral, DetailsPassCountAndDepths) {
    const int w = 30, h = 20;
    const std::vector<uint8_t> src = Noise(w, h, 3, 1);
    Passes r = Filter(2, 0, w, h, 3, 4.0f, 0.6f, 0.2f, src);
    ASSERT_EQ(3, r.status);
    EXPECT_EQ(r.p2, r.last);
    for (size_t i = 0; i < src.size(); ++i) {
        ASSERT_EQ(std::min(255, std::max(0, src[i] - r.p1[i] + 128)), r.d1[i]) << i;
        ASSERT_EQ(std::min(255, std::max(0, r.p1[i] - r.p2[i] + 128)), r.d2[i]) << i;
    }
    // No pass: the source is copied.
    std::vector<uint8_t> copy(src.size(), 0);
    EXPECT_EQ(1, bilateralFilter(2, 0, 0, w, h, 3, 4.0f, 0.6f, 0.2f, 8, src.data(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr, copy.data()));
    EXPECT_EQ(src, copy);
    void *outs[1] = {copy.data()};
    EXPECT_EQ(FASTBF_ERR_DEPTH, bilateralFilter(2, 1, 0, w, h, 3, 4.0f, 0.6f, 0.2f, 32, src.data(), nullptr,
                                                nullptr, nullptr, nullptr, outs, nullptr));
    EXPECT_EQ(FASTBF_ERR_ARGUMENT, bilateralFilter(2, 1, 0, w, h, 3, 0.5f, 0.6f, 0.2f, 8, src.data(), nullptr,
                                                   nullptr, nullptr, nullptr, outs, nullptr));
    EXPECT_EQ(FASTBF_ERR_ARGUMENT, bilateralFilter(2, 1, 0, 0, h, 3, 4.0f, 0.6f, 0.2f, 8, src.data(), nullptr,
                                                   nullptr, nullptr, nullptr, outs, nullptr));
}

TEST(FastBilateral, WorkerCountsGiveTheSameBytes) {
    const int w = 97, h = 61;
    const std::vector<uint8_t> src = Noise(w, h, 3, 5);
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(i * 37);
    kernelJitterSeed(0);
    const Passes one = Filter(1, 0, w, h, 3, 5.0f, 0.4f, 0.2f, src, mask.data());
    for (int workers : {3, 8, 40}) {
        kernelJitterSeed(0);
        const Passes many = Filter(workers, 0, w, h, 3, 5.0f, 0.4f, 0.2f, src, mask.data());
        EXPECT_EQ(one.p1, many.p1) << workers;
        EXPECT_EQ(one.p2, many.p2) << workers;
        EXPECT_EQ(one.d1, many.d1) << workers;
    }
}

// 3x3 box of the filter's rule: first and last rows and columns stay.
std::vector<uint8_t> Box(const std::vector<uint8_t> &v, int w, int h) {
    std::vector<uint8_t> o(v);
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            int s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) s += v[(y + dy) * w + x + dx];
            o[y * w + x] = static_cast<uint8_t>(s / 9);
        }
    return o;
}

TEST(FastBilateral, MaskChoosesTheKernel) {
    const int w = 24, h = 16;
    const std::vector<uint8_t> src = Noise(w, h, 1, 9);
    auto withMask = [&](uint8_t value) {
        std::vector<uint8_t> mask(static_cast<size_t>(w) * h, value);
        kernelJitterSeed(0);
        return Filter(2, 0, w, h, 1, 1.0f, 3.0f, 1.0f, src, mask.data());
    };
    const Passes coarse = withMask(5), fine = withMask(255), none = [&] {
        kernelJitterSeed(0);
        return Filter(2, 0, w, h, 1, 1.0f, 3.0f, 1.0f, src);
    }();
    // The first pass ignores the mask; without a mask the coarse kernel
    // serves; the two kernels differ here.
    EXPECT_EQ(coarse.p1, fine.p1);
    EXPECT_EQ(coarse.p2, none.p2);
    EXPECT_NE(coarse.p2, fine.p2);
    // Mask 0: the second pass copies its input, then the 3x3 smoothing.
    const Passes skip = withMask(0);
    EXPECT_EQ(Box(skip.p1, w, h), skip.p2);
    // Lattice values: the fine kernel where (row + column) is a multiple of
    // the step. Rows 0 and h - 1 are left alone by the 3x3 smoothing.
    const struct {
        uint8_t value;
        int step;
    } lattice[] = {{10, 20}, {39, 20}, {40, 10}, {60, 6}, {80, 5}, {100, 4}, {120, 3}, {140, 2}, {200, 2}};
    for (const auto &l : lattice) {
        const Passes r = withMask(l.value);
        for (int y : {0, h - 1})
            for (int x = 0; x < w; ++x) {
                const Passes &expected = (x + y) % l.step == 0 ? fine : coarse;
                ASSERT_EQ(expected.p2[y * w + x], r.p2[y * w + x]) << int(l.value) << " at " << x << "," << y;
            }
    }
}

TEST(FastBilateral, HugeRangeSigmaIsTheSpatialGaussian) {
    const int w = 40, h = 25;
    const std::vector<uint8_t> src = Noise(w, h, 1, 3);
    kernelJitterSeed(0);
    const Passes range = Filter(4, 0, w, h, 1, 3.0f, 0.7f, 1e6f, src);
    kernelJitterSeed(0);
    const Passes spatial = Filter(4, 1, w, h, 1, 3.0f, 0.7f, 1e6f, src);
    EXPECT_EQ(spatial.p1, range.p1);
    EXPECT_EQ(spatial.p2, range.p2);
}

TEST(FastBilateral, StripLayoutReadsLikeThePaddedCopy) {
    // A 4 x 3 image with a border of 2, as a padded copy and as strips.
    const int w = 4, h = 3, bw = 2, spp = 2, W = w + 2 * bw;
    std::vector<uint16_t> padded(static_cast<size_t>(W) * (h + 2 * bw) * spp);
    for (size_t i = 0; i < padded.size(); ++i) padded[i] = static_cast<uint16_t>(1000 + 37 * i % 911);
    auto at = [&](int col, int row) { return &padded[(static_cast<size_t>(row + bw) * W + col + bw) * spp]; };
    std::vector<uint16_t> image, top, bottom, left, right;
    for (int r = -bw; r < h + bw; ++r)
        for (int c = -bw; c < w + bw; ++c)
            for (int k = 0; k < spp; ++k) {
                const uint16_t v = at(c, r)[k];
                if (r < 0) top.push_back(v);
                else if (r >= h) bottom.push_back(v);
                else if (c < 0) left.push_back(v);
                else if (c >= w) right.push_back(v);
                else image.push_back(v);
            }
    const BorderedImage pad = {image.data(), padded.data(), bw, 1, nullptr, nullptr, nullptr, nullptr};
    const BorderedImage strips = {image.data(), image.data(), bw, 0, top.data(), bottom.data(), left.data(),
                                  right.data()};
    EXPECT_EQ(nullptr, imageData(&pad));
    EXPECT_EQ(image.data(), imageData(&strips));

    std::vector<SpatialKernelEntry> kernel;
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y) kernel.push_back({x, y, 0.01f * (1 + x + 3 * y)});
    std::vector<float> range(65536);
    for (int v = 0; v < 65536; ++v) range[v] = std::exp(-v / 300.0f);
    std::vector<SpatialKernelEntry> s1(25), s2(25);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(0, fusion2f(w, h, spp, 16, W * spp, &pad, range.data(), x, y, 5, 25, kernel.data(), s1.data()));
            ASSERT_EQ(0, fusion2f(w, h, spp, 16, w * spp, &strips, range.data(), x, y, 5, 25, kernel.data(),
                                  s2.data()));
            float sum = 0.0f;
            for (int k = 0; k < 25; ++k) {
                ASSERT_EQ(s1[k].weight, s2[k].weight) << x << "," << y << " entry " << k;
                sum += s1[k].weight;
            }
            EXPECT_NEAR(1.0f, sum, 1e-5f);
            // The strip convolution equals the sum over the padded copy.
            uint16_t out[2];
            ASSERT_EQ(0, convolveFastIncludingEdges(&strips, out, w, h, spp, 16, w * spp, x, y, 25, s2.data(), 5));
            for (int c = 0; c < spp; ++c) {
                float acc = 0.0f;
                for (int k = 0; k < 25; ++k) acc += at(x + kernel[k].xpos - 2, y + kernel[k].ypos - 2)[c] * s2[k].weight;
                EXPECT_EQ(static_cast<int>(acc), out[c]);
            }
        }
    uint16_t out[2];
    EXPECT_EQ(FASTBF_ERR_ARGUMENT,
              convolveFastIncludingEdges(&pad, out, w, h, spp, 16, W * spp, 0, 0, 25, kernel.data(), 5));
    // Half the window beyond the border, or an entry past it, is refused.
    EXPECT_EQ(FASTBF_ERR_ARGUMENT,
              fusion2f(w, h, spp, 16, w * spp, &strips, range.data(), 0, 0, 7, 25, kernel.data(), s2.data()));
    kernel[3].xpos = 9;
    EXPECT_EQ(FASTBF_ERR_ARGUMENT,
              fusion2f(w, h, spp, 16, W * spp, &pad, range.data(), 3, 0, 5, 25, kernel.data(), s1.data()));
}

// A strip-layout record of an image whose strips hold the border the
// padded pass builds: rows above reflect, rows below and the side columns
// reflect (8 bits) or reflect through the edge pixel (16 bits), corners take
// their border row's edge pixel, reflections stop at the opposite edge. The
// image sits in rows of `stride` samples; the padding of a row is junk.
template <class T>
struct StripRecord {
    std::vector<T> image, top, bottom, left, right;
    BorderedImage rec;
    int stride;

    StripRecord(const std::vector<T> &src, int w, int h, int spp, int bw, int extra = 0) : stride(w * spp + extra) {
        const int maxValue = sizeof(T) == 2 ? 65535 : 255;
        const bool through = sizeof(T) == 2;
        auto px = [&](int c, int r, int k) { return int(src[(static_cast<size_t>(r) * w + c) * spp + k]); };
        auto clamp = [&](int v) { return static_cast<T>(std::min(std::max(v, 0), maxValue)); };
        auto value = [&](int c, int r, int k) -> T {
            if (r >= 0 && r < h) {
                if (c < 0) {
                    const int o = std::min(-c, w - 1);
                    return through ? clamp(2 * px(0, r, k) - px(o, r, k)) : clamp(px(o, r, k));
                }
                if (c >= w) {
                    const int o = std::max(2 * (w - 1) - c, 0);
                    return through ? clamp(2 * px(w - 1, r, k) - px(o, r, k)) : clamp(px(o, r, k));
                }
                return clamp(px(c, r, k));
            }
            const int cc = std::min(std::max(c, 0), w - 1);
            if (r < 0) return clamp(px(cc, std::min(-r, h - 1), k));
            const int o = std::max(2 * (h - 1) - r, 0);
            return through ? clamp(2 * px(cc, h - 1, k) - px(cc, o, k)) : clamp(px(cc, o, k));
        };
        image.assign(static_cast<size_t>(stride) * h, static_cast<T>(0x5a5a));
        for (int r = -bw; r < h + bw; ++r)
            for (int c = -bw; c < w + bw; ++c)
                for (int k = 0; k < spp; ++k) {
                    const T v = value(c, r, k);
                    if (r < 0) top.push_back(v);
                    else if (r >= h) bottom.push_back(v);
                    else if (c < 0) left.push_back(v);
                    else if (c >= w) right.push_back(v);
                    else image[static_cast<size_t>(r) * stride + c * spp + k] = v;
                }
        // A strip of no pixels still needs an address.
        for (auto *v : {&top, &bottom, &left, &right}) v->reserve(1);
        rec = {image.data(), image.data(), bw, 0, top.data(), bottom.data(), left.data(), right.data()};
    }
};

template <class T>
std::vector<T> Pattern(int w, int h, int spp, unsigned seed) {
    // A gradient with an edge and noise: range weights then differ.
    std::vector<T> v(static_cast<size_t>(w) * h * spp);
    const int maxValue = sizeof(T) == 2 ? 65535 : 255;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                const size_t i = (static_cast<size_t>(y) * w + x) * spp + c;
                const unsigned noise = static_cast<unsigned>(((i + seed) * 2654435761u) >> 26);
                const int base = (x * 3 > w * 2 ? maxValue * 3 / 4 : maxValue / 5) + maxValue * y / (4 * h);
                v[i] = static_cast<T>(std::min(maxValue, base + static_cast<int>(noise * maxValue / 160)));
            }
    return v;
}

// Two chained strip passes against two passes of the padded filter from the
// same seed.
template <class T>
void ExpectStripPassesMatch(int w, int h, int spp, int workers, int spatialOnly, int extra, const char *what) {
    const int bits = 8 * sizeof(T);
    const float base = 3.0f, ss = 0.7f, rs = 0.3f;
    const std::vector<T> src = Pattern<T>(w, h, spp, w * 31 + h);
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(i * 53 % 7 == 0 ? 0 : i * 37);
    std::vector<T> p1(src.size()), p2(src.size()), q1(src.size()), q2(src.size());
    void *outs[2] = {p1.data(), p2.data()};
    kernelJitterSeed(3);
    ASSERT_EQ(3, bilateralFilter(workers, 2, spatialOnly, w, h, spp, base, ss, rs, bits, src.data(), mask.data(),
                                 nullptr, nullptr, nullptr, outs, nullptr))
        << what;
    const int bw = std::min(w, h) / 2 + 1;
    kernelJitterSeed(3);
    StripRecord<T> first(src, w, h, spp, bw, extra);
    ASSERT_EQ(0, bilateralFilterStripPass(workers, 0, spatialOnly, w, h, spp, base, ss, rs, bits, &first.rec,
                                          first.stride, mask.data(), nullptr, nullptr, q1.data()))
        << what;
    EXPECT_EQ(p1, q1) << what << ", first pass";
    StripRecord<T> second(q1, w, h, spp, bw, extra);
    ASSERT_EQ(0, bilateralFilterStripPass(workers, 1, spatialOnly, w, h, spp, base, ss, rs, bits, &second.rec,
                                          second.stride, mask.data(), nullptr, nullptr, q2.data()))
        << what;
    EXPECT_EQ(p2, q2) << what << ", second pass";
}

TEST(FastBilateral, StripPassMatchesThePaddedPass) {
    // Sizes whose interior is empty (4 x 4: the kernel spans the image),
    // one pixel wide or high, and large enough for a real interior; padded
    // rows in the image; 1 and several workers; 8 and 16 bits.
    const struct {
        int w, h, spp, extra;
    } sizes[] = {{1, 1, 1, 0}, {2, 3, 3, 0}, {4, 4, 1, 0}, {4, 9, 3, 2}, {9, 4, 1, 0},
                 {1, 12, 1, 0}, {13, 7, 3, 0}, {37, 29, 1, 5}, {61, 45, 3, 0}};
    for (const auto &c : sizes)
        for (int workers : {1, 4})
            for (int spatialOnly : {0, 1}) {
                const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + "x" +
                                         std::to_string(c.spp) + " workers " + std::to_string(workers) +
                                         (spatialOnly ? " spatial" : " range");
                ExpectStripPassesMatch<uint8_t>(c.w, c.h, c.spp, workers, spatialOnly, c.extra, what.c_str());
                ExpectStripPassesMatch<uint16_t>(c.w, c.h, c.spp, workers, spatialOnly, c.extra, what.c_str());
            }
}

TEST(FastBilateral, StripPassRefusesBadRecords) {
    const int w = 37, h = 29, spp = 3;
    const std::vector<uint8_t> src = Pattern<uint8_t>(w, h, spp, 1);
    std::vector<uint8_t> padded(src.size()), out(src.size());
    void *outs[1] = {padded.data()};
    kernelJitterSeed(5);
    ASSERT_EQ(2, bilateralFilter(2, 1, 0, w, h, spp, 3.0f, 0.7f, 0.3f, 8, src.data(), nullptr, nullptr, nullptr,
                                 nullptr, outs, nullptr));
    auto run = [&](const BorderedImage *rec, int stride, int bits = 8, void *output = nullptr) {
        kernelJitterSeed(5);
        return bilateralFilterStripPass(2, 0, 0, w, h, spp, 3.0f, 0.7f, 0.3f, bits, rec, stride, nullptr, nullptr,
                                        nullptr, output ? output : out.data());
    };
    // Narrower borders are refused; the narrowest accepted one is enough to
    // give the padded pass's bytes.
    int narrowest = -1;
    for (int bw = 0; bw <= std::min(w, h) / 2 + 1 && narrowest < 0; ++bw) {
        StripRecord<uint8_t> r(src, w, h, spp, bw);
        const int status = run(&r.rec, r.stride);
        if (status == 0) narrowest = bw;
        else ASSERT_EQ(FASTBF_ERR_ARGUMENT, status) << bw;
    }
    ASSERT_GE(narrowest, 2);
    EXPECT_EQ(padded, out);

    StripRecord<uint8_t> r(src, w, h, spp, narrowest);
    BorderedImage bad = r.rec;
    bad.mainImageHasBorders = 1;
    EXPECT_EQ(FASTBF_ERR_ARGUMENT, run(&bad, r.stride));
    for (const void *BorderedImage::*strip :
         {&BorderedImage::topBorder, &BorderedImage::bottomBorder, &BorderedImage::leftBorder,
          &BorderedImage::rightBorder, &BorderedImage::mainImage}) {
        bad = r.rec;
        bad.*strip = nullptr;
        EXPECT_EQ(FASTBF_ERR_ARGUMENT, run(&bad, r.stride));
    }
    EXPECT_EQ(FASTBF_ERR_ARGUMENT, run(nullptr, r.stride));
    EXPECT_EQ(FASTBF_ERR_ARGUMENT, run(&r.rec, w * spp - 1));               // rows shorter than the image
    EXPECT_EQ(FASTBF_ERR_ARGUMENT, run(&r.rec, r.stride, 8, r.image.data()));  // filtering in place
    EXPECT_EQ(FASTBF_ERR_DEPTH, run(&r.rec, r.stride, 32));
}

}  // namespace
