// Finishing adjustments on a 24-megapixel image (6000 x 4000, 3 samples):
// output sharpening with the contrast curve, and the flash blend, each on
// one worker and on all of them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "adjust/adjust.h"

namespace {

// Times two finishing steps, post_adj and blendPhotosLumaChroma, on synthetic noise held in
// memory. Each benchmark takes a worker switch and a bit depth, builds its inputs before the timed
// loop, and reports pixels per second together with the worker count. Fixed seeds give the same
// starting images on each run, so timings from separate runs compare like with like.
constexpr int kW = 6000, kH = 4000;

// Each sample is the truncated mean of the one before it and a fresh draw: after 100, a draw of
// 200 gives 150. The sum is formed in int, so neither sample type overflows.
template <typename T>
std::vector<T> noiseImage(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> img(static_cast<size_t>(kW) * kH * 3);
    // Smooth noise so that the sharpening finds edges of every size.
    T prev = 0;
    for (auto &v : img) {
        prev = static_cast<T>((prev + static_cast<T>(rng())) / 2);
        v = prev;
    }
    return img;
}

// hardware_concurrency may return 0 when the count is unknown, which becomes 1 here; more than 32
// is cut to 32.
int allWorkers() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n > 32 ? 32 : n) : 1;
}

void BM_PostAdj(benchmark::State &state) {
    const int workers = state.range(0) ? allWorkers() : 1;
    const int bits = static_cast<int>(state.range(1));
    std::vector<uint8_t> img8;
    std::vector<uint16_t> img16;
    void *img;
    if (bits == 8) {
        img8 = noiseImage<uint8_t>(1);
        img = img8.data();
    } else {
        img16 = noiseImage<uint16_t>(1);
        img = img16.data();
    }
    std::vector<uint8_t> hsl(static_cast<size_t>(kW) * kH * 3);
    // Runs once, ahead of the loop, so that its cost stays out of the timing. The row length kW *
    // 3 counts samples, not bytes, which is why it is the same at 8 and 16 bits.
    get_hsl(workers, kW, kH, 3, 1, kW * 3, bits, img, hsl.data());
    const float contrast[4] = {0.2f, 0.1f, 0.3f, 0.1f};
    std::vector<int32_t> lut(65536);
    get_contrast_lut(contrast, lut.data());
    const std::vector<uint16_t> table(lut.begin(), lut.end());
    const float hue[360] = {};
    const float sharpen[3] = {1.5f, 1.0f, 2.0f};
    for (auto _ : state) {
        const int rc = post_adj(workers, kW, kH, 3, 1, kW * 3, bits, table.data(), hue, sharpen, hsl.data(), img);
        benchmark::DoNotOptimize(rc);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
    state.counters["workers"] = workers;
}

void BM_FlashBlend(benchmark::State &state) {
    const int workers = state.range(0) ? allWorkers() : 1;
    const int bits = static_cast<int>(state.range(1));
    dimParam d{};
    d.width = kW;
    d.height = kH;
    d.spp = 3;
    d.bitsIn = bits;
    d.bitsOut = bits;
    d.rowIn = kW * 3;
    d.rowOut = kW * 3;
    tmParam rec{};
    rec[53] = 50;
    rec[54] = 0.25f;
    // Declared outside the branches because res, fl and out point into them until the loop ends;
    // the three of the other depth stay empty.
    std::vector<uint8_t> r8, f8, o8;
    std::vector<uint16_t> r16, f16, o16;
    const void *res, *fl;
    void *out;
    if (bits == 8) {
        r8 = noiseImage<uint8_t>(2);
        f8 = noiseImage<uint8_t>(3);
        o8.assign(r8.size(), 0);
        res = r8.data();
        fl = f8.data();
        out = o8.data();
    } else {
        r16 = noiseImage<uint16_t>(2);
        f16 = noiseImage<uint16_t>(3);
        o16.assign(r16.size(), 0);
        res = r16.data();
        fl = f16.data();
        out = o16.data();
    }
    for (auto _ : state) {
        const int rc = blendPhotosLumaChroma(workers, &rec, res, fl, nullptr, out, d);
        benchmark::DoNotOptimize(rc);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
    state.counters["workers"] = workers;
}

}  // namespace

// Arguments: {0: one worker, 1: all workers}, bits per sample.
BENCHMARK(BM_PostAdj)->ArgsProduct({{0, 1}, {8, 16}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlashBlend)->ArgsProduct({{0, 1}, {8, 16}})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
