// Feature and translation alignment of three exposures: a synthetic
// 24-megapixel bracket (6000 x 4000, moved by a small rotation and shift
// between exposures) and, when the shared test data are there, the tower
// bracket moved the same way. Arguments of each case: the worker count.
//   build/bench/bench_registration --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "registration/registration.h"
#include "registration_fixture.h"
#include "shared_testdata.h"

using namespace vztest;

namespace {

// Times the alignment of three exposures stored one after the other in a single buffer.
// synthetic24() and tower() each prepare such a bracket once, moving two of its exposures by a
// known rotation and shift. The timed cases copy the bracket into a work buffer with the clock
// stopped, because the alignment is given that buffer to write to, and then call rt_align or
// tr_align. The tower cases are marked as skipped if their pictures cannot be read.
struct Bracket {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // three 8-bit RGB exposures, darkest first
};

std::vector<uint8_t> greyToRgb(const std::vector<uint8_t> &g, float gain) {
    return exposeScene(g, 3, 8, gain);
}

const Bracket &synthetic24() {
    static Bracket b = [] {
        Bracket r;
        r.width = 6000;
        r.height = 4000;
        const std::vector<uint8_t> scene = texturedScene(r.width, r.height, 7);
        // The brightest exposure is not moved. The other two are rotated in opposite directions
        // against it, and the gains 1, 0.5 and 0.25 put the exposures one stop apart.
        const std::vector<uint8_t> bright = greyToRgb(scene, 1.0f);
        const std::vector<uint8_t> middle = warpImage(greyToRgb(scene, 0.5f), r.width, r.height, 3,
                                                      homographyMotion(r.width, r.height, 0.3, 5.4, -3.7));
        const std::vector<uint8_t> dark = warpImage(greyToRgb(scene, 0.25f), r.width, r.height, 3,
                                                    homographyMotion(r.width, r.height, -0.2, -6.2, 2.6));
        // Joined darkest first, as Bracket requires: three times 72,000,000 bytes.
        r.pixels = dark;
        r.pixels.insert(r.pixels.end(), middle.begin(), middle.end());
        r.pixels.insert(r.pixels.end(), bright.begin(), bright.end());
        return r;
    }();
    return b;
}

const Bracket *tower() {
    static Bracket b;
    // Remembers the attempt as well as the result, so a failed read is not repeated by each later
    // case.
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::vector<std::vector<uint8_t>> f;
        // The size is written straight into b, but pixels is filled only after a successful read;
        // an empty pixels therefore means failure and gives a null pointer below.
        if (readTower(f, &b.width, &b.height)) {
            const int W = b.width, H = b.height;
            const std::vector<uint8_t> dark = warpImage(f[0], W, H, 3, homographyMotion(W, H, -0.25, -4.2, 1.6));
            const std::vector<uint8_t> middle = warpImage(f[1], W, H, 3, homographyMotion(W, H, 0.3, 3.4, -2.7));
            b.pixels = dark;
            b.pixels.insert(b.pixels.end(), middle.begin(), middle.end());
            b.pixels.insert(b.pixels.end(), f[2].begin(), f[2].end());
        }
    }
    return b.pixels.empty() ? nullptr : &b;
}

void runFeature(benchmark::State &state, const Bracket &b, int perspective) {
    const int workers = static_cast<int>(state.range(0));
    std::vector<uint8_t> work(b.pixels.size());
    for (auto _ : state) {
        state.PauseTiming();
        // Without this copy the second iteration would start from exposures that are already
        // aligned. It moves 216,000,000 bytes for the synthetic bracket, hence the paused clock.
        std::memcpy(work.data(), b.pixels.data(), work.size());
        state.ResumeTiming();
        int32_t size[2] = {0, 0};
        // Multiplying before dividing matters in integers, since 15 / 100 alone is 0. For 6000 x
        // 4000 the two values are 900 and 600.
        const int r = rt_align(workers, b.width * 15 / 100, b.height * 15 / 100, perspective, 3, b.width, b.height, 3,
                               8, size, work.data(), nullptr);
        // Only a negative result counts as failure.
        if (r < 0) state.SkipWithError("alignment failed");
        benchmark::DoNotOptimize(work.data());
    }
}

void BM_AffineAlign24MP(benchmark::State &state) {
    runFeature(state, synthetic24(), 0);
}
void BM_PerspectiveAlign24MP(benchmark::State &state) {
    runFeature(state, synthetic24(), 1);
}

// The tower bracket is absent with its folder, or cannot be read.
void skipWithoutTheTower(benchmark::State &state) {
    // The temporary strings last until the call has returned, so the c_str() pointers stay valid
    // for it.
    state.SkipWithError(vztest::haveSharedTestData() ? ("cannot read the tower bracket of " + towerDir()).c_str()
                                                     : vztest::sharedTestDataAbsent().c_str());
}

void BM_AffineAlignTower(benchmark::State &state) {
    // The null check has to come first, as runFeature() takes a reference.
    if (const Bracket *b = tower())
        runFeature(state, *b, 0);
    else
        skipWithoutTheTower(state);
}
void BM_PerspectiveAlignTower(benchmark::State &state) {
    if (const Bracket *b = tower())
        runFeature(state, *b, 1);
    else
        skipWithoutTheTower(state);
}

void BM_TranslationAlign24MP(benchmark::State &state) {
    const Bracket &b = synthetic24();
    std::vector<uint8_t> work(b.pixels.size());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), b.pixels.data(), work.size());
        state.ResumeTiming();
        int32_t size[2] = {0, 0};
        // Unlike rt_align, this call takes no worker count, so the case is registered without
        // arguments.
        tr_align(3, b.width, b.height, 3, 8, size, 0.15f, work.data(), nullptr);
        benchmark::DoNotOptimize(work.data());
    }
}

}  // namespace

// The worker count is the only argument, 1 or 8, and the cases use wall time so that the gain from
// more threads is visible.
BENCHMARK(BM_AffineAlign24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PerspectiveAlign24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AffineAlignTower)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PerspectiveAlignTower)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TranslationAlign24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
