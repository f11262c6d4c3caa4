// Noise reduction on a 24-megapixel image (6000 x 4000): the tiled pass over
// one 8-bit source (1 worker with 2048 tiles, 8 workers with 512 tiles, as
// the run chooses them) and the merged-image pass (single-threaded).
// Run each one in a process of its own to read its peak memory:
//   build/bench/bench_denoise --benchmark_filter=Sources/8
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "adjust/adjust.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// A scene of smooth gradients and a few edges with Gaussian noise.
std::vector<uint8_t> noisyScene()
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    std::vector<uint8_t> img(static_cast<size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = 40.0f + 150.0f * x / kW + 30.0f * c + ((x / 500 + y / 500) % 2 ? 40.0f : 0.0f);
                v += noise(rng);
                img[(static_cast<size_t>(y) * kW + x) * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return img;
}

double peakMegabytes()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0;
}

void BM_DenoiseSources(benchmark::State &state)
{
    const int workers = static_cast<int>(state.range(0));
    const int tile = workers < 2 ? 2048 : 512;
    std::vector<uint8_t> src = noisyScene();
    std::vector<uint8_t> dst(src.size());
    const int need = mem4denoise(kW, kH, tile, workers);
    std::vector<char> work(static_cast<size_t>(need));
    float nr[21];
    for (auto _ : state) {
        nr_def(nr);
        nr[0] = 1.0f;
        benchmark::DoNotOptimize(denoise2(kW, kH, 3, kW * 3, 8, tile, workers, nr, work.data(), src.data(), dst.data()));
    }
    state.counters["MP/s"] = benchmark::Counter(kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["work_MB"] = need / 1048576.0;
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_DenoiseSources)->Name("Sources")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Planar RGBE rows of a scene spanning about 12 stops, with noise that
// grows in the shadows.
std::vector<uint8_t> mergedScene()
{
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<uint8_t> img(static_cast<size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y) {
        uint8_t *row = img.data() + static_cast<size_t>(y) * kW * 4;
        for (int x = 0; x < kW; ++x) {
            const double base = std::exp2(-4.0 + 12.0 * x / kW);
            double c[3];
            for (int k = 0; k < 3; ++k) c[k] = std::max(1e-6, base * (0.8 + 0.2 * k) * (1.0 + 0.3 * noise(rng) / std::sqrt(base + 0.1)));
            const double m = std::max(c[0], std::max(c[1], c[2]));
            int e;
            const double mant = std::frexp(m, &e);
            for (int k = 0; k < 3; ++k) row[k * kW + x] = static_cast<uint8_t>(c[k] * mant * 256.0 / m);
            row[3 * kW + x] = static_cast<uint8_t>(e + 136);
        }
    }
    return img;
}

void BM_DenoiseMerged(benchmark::State &state)
{
    const std::vector<uint8_t> merged = mergedScene();
    std::vector<uint8_t> img(merged.size()), out(merged.size());
    for (auto _ : state) {
        state.PauseTiming();
        img = merged;
        state.ResumeTiming();
        benchmark::DoNotOptimize(denoise1(0, kW, kH, kW * 4, 3, 32, img.data(), out.data()));
    }
    state.counters["MP/s"] = benchmark::Counter(kW * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_DenoiseMerged)->Name("Merged")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
