// The blends on a bracket of three 24-megapixel exposures (6000 x 4000, RGB,
// 8 bits): Average and Auto are single passes over the bracket; Intensive
// smooths each source's luma in tiles on all workers. Bytes processed count
// the bracket read and the result written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "fusion/fusion.h"
#include "tonemap/tonemap.h"

namespace {

// Times three ways of merging one bracket: moyenne, hsauto and bm_combi_intensive. All start from
// the same synthetic exposures, built on first use and kept for the life of the process. Two of
// them take the layout from dim, while hsauto gets the same sizes as plain arguments. Each writes
// one image of kImage bytes, so an iteration counts as kN + 1 images, or 288 million bytes.
constexpr int kW = 6000, kH = 4000, kN = 3;
constexpr size_t kImage = static_cast<size_t>(kW) * kH * 3;

const std::vector<uint8_t> &bracket() {
    static std::vector<uint8_t> b = [] {
        std::vector<uint8_t> v(kImage * kN);
        for (int j = 0; j < kN; ++j)
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // base wraps within 0 to 255, so v8 spans 0 to 85, 70 to 155 and 140 to
                        // 225 in the three exposures. At x = 24, y = 0, c = 1, base is 1 + 30 + 8
                        // = 39, giving 13, 83 and 153.
                        const int base = (x / 24 + y / 16 + c * 30 + ((x * 7 + y * 13) & 31)) & 255;
                        const int v8 = base / 3 + 70 * j;
                        v[j * kImage + (static_cast<size_t>(y) * kW + x) * 3 + c] =
                                static_cast<uint8_t>(v8 > 255 ? 255 : v8);
                    }
        return v;
    }();
    return b;
}

dimParam dim() {
    dimParam d;
    // Runs first, so that the assignments below replace its values and the other fields keep them.
    init_dim_param(&d);
    d.width = kW;
    d.height = kH;
    d.spp = 3;
    d.bitsIn = 8;
    d.bitsOut = 8;
    d.rowIn = kW * 3;
    d.rowOut = kW * 3;
    return d;
}

int workers() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n > 32 ? 32 : n);
}

void BM_Average(benchmark::State &state) {
    const std::vector<uint8_t> &b = bracket();
    std::vector<uint8_t> out(kImage);
    float settings[TMPARAM_COUNT] = {};
    for (auto _ : state) {
        moyenne(1, settings, nullptr, kN, b.data(), out.data(), dim());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImage * (kN + 1));
}
BENCHMARK(BM_Average)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Auto(benchmark::State &state) {
    // A private copy, so that nothing hsauto does to its input can reach the shared bracket the
    // other two read.
    std::vector<uint8_t> b = bracket();
    std::vector<uint8_t> scratch(static_cast<size_t>(kW) * kH * 2);
    std::vector<uint8_t> out(kImage);
    for (auto _ : state) {
        hsauto(kN, kW, kH, kW * 3, 0, 8, 8, 3, scratch.data(), b.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImage * (kN + 1));
}
BENCHMARK(BM_Auto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Intensive(benchmark::State &state) {
    const std::vector<uint8_t> &b = bracket();
    std::vector<uint8_t> out(kImage);
    float settings[TMPARAM_COUNT] = {};
    settings[2] = static_cast<float>(state.range(0));
    const int w = state.range(1) ? workers() : 1;
    for (auto _ : state) {
        bm_combi_intensive(w, settings, nullptr, kN, nullptr, b.data(), dim(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImage * (kN + 1));
    state.counters["workers"] = w;
}
// The first argument goes into settings[2], the second picks all workers or one; 40 is run both
// ways, so the gain from threads can be read off.
BENCHMARK(BM_Intensive)->Args({10, 1})->Args({40, 1})->Args({40, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
