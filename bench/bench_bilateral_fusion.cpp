// Bilateral-filter fusion of a two-image 8-bit bracket with the realistic
// defaults, by image size and worker count. The pair is a smooth synthetic
// scene with a bright sky that drives the bright mask and the fine kernel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fusion/fusion.h"
#include "fusion/fusion_library.h"

namespace {

void MakePair(int w, int h, std::vector<uint8_t> &bright, std::vector<uint8_t> &dark) {
    bright.resize(static_cast<size_t>(w) * h * 3);
    dark.resize(bright.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            // Sky above a horizon, textured ground below.
            const double sky = 1.4 + 0.6 * std::sin(9 * u + 4 * v) * std::sin(23 * u * v);
            const double ground = 0.25 + 0.15 * std::sin(140 * u) * std::cos(90 * v) + 0.1 * ((x / 7 + y / 5) % 3);
            const double scene = v < 0.45 ? sky : ground;
            for (int c = 0; c < 3; ++c) {
                const double s = scene * (c == 2 && v < 0.45 ? 1.2 : 1.0);
                const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
                bright[i] = static_cast<uint8_t>(255.0 * std::pow(std::min(1.0, s), 1 / 2.2));
                dark[i] = static_cast<uint8_t>(255.0 * std::pow(std::min(1.0, s / 4), 1 / 2.2));
            }
        }
}

void BM_BilateralFusion(benchmark::State &state) {
    const int w = static_cast<int>(state.range(0)), h = w * 2 / 3;
    const int workers = static_cast<int>(state.range(1));
    std::vector<uint8_t> bright, dark;
    MakePair(w, h, bright, dark);
    std::vector<uint8_t> out(bright.size());
    // The fusion's diagnostics would flood the benchmark's output.
    std::FILE *saved = std::freopen("/dev/null", "w", stderr);
    for (auto _ : state) {
        float settings[REALISTIC_PARAM_COUNT];
        init_realistic_param(settings);
        benchmark::DoNotOptimize(bm_combi_realistic(settings, w, h, w * 3, 0, 3, workers, 0, 0, 0, 0, 0, 0, 0, 0, 8,
                                                    8, 8, bright.data(), dark.data(), out.data(), nullptr));
    }
    (void)saved;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
}

}  // namespace

// 6000 x 4000: a 24-megapixel pair.
BENCHMARK(BM_BilateralFusion)
    ->Args({1500, 1})
    ->Args({1500, 8})
    ->Args({6000, 1})
    ->Args({6000, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
