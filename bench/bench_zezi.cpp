// Speed of the Zezi Revezavaro on a 24-megapixel HDR image, on one worker
// and on every core. Reports megapixels per second overall and per worker.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "adjust/adjust.h"
#include "tonemap/tonemap.h"

namespace {

// Times tm_simple on one synthetic RGBE picture at 8 and 16 output bits over a range of worker
// counts. workerArgs registers the pairs of worker count and depth, and BM_ZeziRevezavaro reads
// them back by position. The picture, its exponent table and its statistics are built once, on the
// first call of image(), and every configuration shares them read-only.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct HdrImage {
    std::vector<uint8_t> rgbe;
    float stats[6] = {0, 0, 0, 0, 0, 0};
    float table[256];

    HdrImage() : rgbe(4 * static_cast<size_t>(kWidth) * kHeight) {
        // Smooth gradients over about fourteen stops with coloured texture.
        for (int y = 0; y < kHeight; ++y) {
            uint8_t *row = rgbe.data() + 4 * static_cast<size_t>(kWidth) * y;
            for (int x = 0; x < kWidth; ++x) {
                const float stops = 14.0f * x / kWidth - 4.0f + 2.0f * std::sin(y * 0.01f);
                const float lum = std::exp2(stops);
                const float c[3] = {lum * (0.6f + 0.4f * std::sin(x * 0.003f)), lum,
                                    lum * (0.6f + 0.4f * std::cos(y * 0.002f))};
                const float m = std::fmax(c[0], std::fmax(c[1], c[2]));
                int e = 0;
                // frexp splits m into f * 2^e with f in [0.5, 1), so s is 2^(8-e) and the largest
                // channel lands in 128 to 255. For m = 1, f = 0.5, e = 1 and s = 128: byte 128,
                // exponent byte 129. m is never zero, since lum is a power of two.
                const float f = std::frexp(m, &e);
                const float s = f * 256.0f / m;
                for (int k = 0; k < 3; ++k) row[k * kWidth + x] = static_cast<uint8_t>(std::fmin(255.0f, c[k] * s));
                row[3 * kWidth + x] = static_cast<uint8_t>(e + 128);
            }
        }
        // The table must be filled before logMinMaxMoy, which takes it as input.
        exp_lut(table, -8);
        logMinMaxMoy(kWidth, kHeight, table, rgbe.data(), stats);
    }
};

const HdrImage &image() {
    static const HdrImage img;
    return img;
}

void BM_ZeziRevezavaro(benchmark::State &state) {
    const HdrImage &img = image();
    const int workers = static_cast<int>(state.range(0));
    const int bits = static_cast<int>(state.range(1));
    tmParam p;
    tmparam_default(2, 0, &p);
    dimParam d;
    init_dim_param(&d);
    d.width = kWidth;
    d.height = kHeight;
    d.bitsIn = 32;
    d.bitsOut = bits;
    d.rowIn = d.rowOut = 3 * kWidth;
    // The buffer takes 72,000,000 bytes at 8 bits and twice that at 16, while rowIn and rowOut
    // stay 18000 at both depths.
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3 * (bits / 8));
    for (auto _ : state) {
        const int r = tm_simple(p.v, nullptr, img.stats, img.table, img.rgbe.data(), out.data(), d, workers);
        if (r < 0) state.SkipWithError("tm_simple failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double pixels = static_cast<double>(kWidth) * kHeight;
    state.counters["MPix/s"] = benchmark::Counter(pixels * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["MPix/s/worker"] = benchmark::Counter(
            pixels * 1e-6 * state.iterations() / (workers < 1 ? 1 : workers), benchmark::Counter::kIsRate);
}

void workerArgs(benchmark::internal::Benchmark *b) {
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    for (int bits : {8, 16}) {
        b->Args({1, bits});
        // Intermediate counts show how the bands scale.
        for (int w = 2; w < all; w *= 2) b->Args({w, bits});
        // The loop stops below all, so the full count is added just once: 12 cores give 1, 2, 4,
        // 8, 12, and 8 cores give 1, 2, 4, 8. hardware_concurrency may return 0, which leaves the
        // single-worker runs.
        if (all > 1) b->Args({all, bits});
    }
}

}  // namespace

BENCHMARK(BM_ZeziRevezavaro)->Apply(workerArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
