// Merge of a 3 x 24-megapixel 8-bit bracket held in memory, on one worker and
// on every core. Reports output megapixels per second, overall and per worker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "hdrmerge/hdrmerge.h"
#include "hdrmerge/merge.h"

namespace {

// Measures the plain merge of one synthetic bracket for different worker counts. bracket() makes
// the three exposures once and keeps them in a static; BM_Merge fetches them before its loop, so
// only the merge and a small vector of exposure factors are timed. The rate is then reported for
// the whole run and divided by the number of workers.
constexpr int kWidth = 6000, kHeight = 4000, kCount = 3;

// A scene whose radiance spans about twelve stops with texture, exposed at
// -2, 0 and +2 EV through a 2.2 response.
const std::vector<unsigned char> &bracket() {
    static const std::vector<unsigned char> stack = [] {
        std::vector<unsigned char> s(static_cast<size_t>(kCount) * kWidth * kHeight * 3);
        const float evs[kCount] = {0.25f, 1.0f, 4.0f};
        std::vector<unsigned char> lut(4096);
        for (int i = 0; i < kCount; ++i) {
            // The cast comes first so that the whole offset is computed in size_t; each exposure
            // takes 72,000,000 bytes.
            unsigned char *img = s.data() + static_cast<size_t>(i) * kWidth * kHeight * 3;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    // In stops: the ramp goes from -10 to +2 over the width, and the sine moves it
                    // by at most one stop. At x = 3000 the ramp alone gives -4, a radiance of
                    // 1/16.
                    const float stops = -10.0f + 12.0f * x / kWidth + std::sin(y * 0.01f + x * 0.003f);
                    const float L = std::exp2(stops) * evs[i];
                    for (int c = 0; c < 3; ++c) {
                        // Values above 1 clip as in an overexposed picture. A clipped sample would
                        // encode to 256, which the min below holds at 255.
                        const float lin = std::min(1.0f, L * (1.0f - 0.2f * c));
                        img[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
                                static_cast<unsigned char>(std::min(255.0f, 256.0f * std::pow(lin, 1.0f / 2.2f)));
                    }
                }
        }
        return s;
    }();
    return stack;
}

void BM_Merge(benchmark::State &state) {
    const int workers = static_cast<int>(state.range(0));
    const std::vector<unsigned char> &stack = bracket();
    std::vector<unsigned char> out(static_cast<size_t>(kWidth) * kHeight * 4);
    std::vector<float> curve(256);
    float stats[3];
    for (auto _ : state) {
        // Rebuilt for each call because the merge gets a plain pointer to it.
        std::vector<float> ev = {0.25f, 1.0f, 4.0f};
        const int r = bm_hdr_merge_threads(workers, nullptr, 1, kCount, kWidth, kHeight, 3, -1.0f, 8, 0, curve.data(),
                                           ev.data(), stack.data(), stats, out.data());
        if (r != kHeight) state.SkipWithError("merge failed");
        benchmark::DoNotOptimize(out.data());
    }
    const double mpix = static_cast<double>(kWidth) * kHeight / 1e6;
    state.counters["MPix/s"] = benchmark::Counter(mpix * state.iterations(), benchmark::Counter::kIsRate);
    // Shows how well the merge scales: 240 MPix/s on 8 workers is 30 for each, to be compared with
    // the run on one worker.
    state.counters["MPix/s/worker"] =
            benchmark::Counter(mpix * state.iterations() / workers, benchmark::Counter::kIsRate);
}

int allWorkers() {
    const unsigned n = std::thread::hardware_concurrency();
    // A count of 0 means unknown and becomes 1; more than 32 is cut to 32.
    return n < 1 ? 1 : static_cast<int>(std::min(n, 32u));
}

// Wall time is used because the merge spreads its work over threads.
BENCHMARK(BM_Merge)->Arg(1)->Arg(allWorkers())->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
