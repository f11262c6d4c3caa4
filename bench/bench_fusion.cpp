// Pyramid exposure fusion of a three-shot 8-bit bracket (Fusion Natural),
// by image size and worker count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/fusion.h"
#include "tonemap/tonemap.h"

// Times bm_fusion5 on three synthetic exposures in a 4:3 frame: a width of 1024 gives a height of
// 768. The bracket and the output buffer are made once, so only the fusion and its settings vector
// fall inside the timed loop.
static void BM_FusionNatural(benchmark::State &state) {
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4, n = 3;
    const int workers = static_cast<int>(state.range(1));
    std::vector<uint8_t> bracket(static_cast<size_t>(n) * w * h * 3);
    // Bits 24 to 31 of the product scatter neighbouring samples: index 1 gives 158, index 2 gives
    // 60.
    for (size_t i = 0; i < bracket.size(); ++i) bracket[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    std::vector<uint8_t> out(static_cast<size_t>(pyram_len2(w, h)) * 3 * 4);
    std::vector<int> ghosts(n, -1);
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = workers;
    dimParam d;
    init_dim_param(&d);
    d.width = w;
    d.height = h;
    d.spp = 3;
    d.rowIn = d.rowOut = w * 3;
    for (auto _ : state) {
        // Zeroed afresh each time, so that no change made in one iteration reaches the next.
        std::vector<float> settings(TMPARAM_COUNT, 0.0f);
        benchmark::DoNotOptimize(bm_fusion5(nullptr, settings.data(), nullptr, n, 16, 16, 0.0f, opt, d, 0, nullptr,
                                            nullptr, bracket.data(), ghosts.data(), nullptr, 0, out.data()));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
}
BENCHMARK(BM_FusionNatural)->Args({1024, 1})->Args({1024, 8})->Args({4000, 8})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
