// Time of reading the OpenEXR samples (size, pixels and the damage checks)
// into planar RGBE rows.
#include "imageio/imageio.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/support/shared_testdata.h"

namespace {

// Times bmexr_read on four sample files, one per benchmark argument, reading by path on each
// iteration into one reused buffer. The size is fetched first, outside the timing, because the
// buffer's length depends on it.
const char *const kSamples[] = {"CandleGlass.exr", "Desk.exr", "StillLife.exr", "WideColorGamut.exr"};

void BM_exrRead(benchmark::State &state) {
    const std::string path =
            std::string(VZ_TESTDATA_DIR) + "/hdr/openexr-samples/" + kSamples[static_cast<size_t>(state.range(0))];
    if (!vztest::haveSharedTestData()) {
        state.SkipWithError(vztest::sharedTestDataAbsent().c_str());
        // SkipWithError only marks the benchmark as failed, so the function has to return by
        // itself.
        return;
    }
    int size[2] = {0, 0};
    if (bmexr_dim(path.c_str(), size) != 32) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    std::vector<unsigned char> px(4ull * static_cast<size_t>(size[0]) * static_cast<size_t>(size[1]));
    float stats[3];
    for (auto _ : state) {
        if (bmexr_read(path.c_str(), stats, px.data()) != 1) {
            state.SkipWithError(("cannot read " + path).c_str());
            return;
        }
        benchmark::DoNotOptimize(px.data());
    }
    state.SetLabel(kSamples[static_cast<size_t>(state.range(0))]);
}
// The range indexes kSamples, so it has to stay in step with the array's length.
BENCHMARK(BM_exrRead)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
