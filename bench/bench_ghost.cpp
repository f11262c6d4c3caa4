// Ghost removal on a 3 x 24-megapixel 8-bit bracket in which an object
// appears in the brightest exposure only: the plain merge for reference,
// ghost detection, the ghost-free merge, and detection plus ghost-free merge
// together (the extra cost of ghost removal over the plain merge). All on
// every core; the ghost-free merge also on one worker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "hdrmerge/ghost_detect.h"
#include "hdrmerge/hdrmerge.h"
#include "hdrmerge/merge.h"

namespace {

// Times the stages of ghost removal on one bracket held in memory. bracket() builds the three
// exposures and prepared() runs the plain merge and the detection on them; both keep their result
// in a function-local static, so the work is done once and shared by later callers. The deghosting
// cases put the reference exposure and the merged image end to end in a scratch stack and hand it
// to bm_deghost with the mask from prepared(). Arrays passed to the library by plain pointer are
// rebuilt or copied for each call, so every iteration starts from the same input.
constexpr int kWidth = 6000, kHeight = 4000, kCount = 3, kRef = 1;
// Widening one factor makes the products built from it 64-bit; the value is 6000 * 4000 =
// 24,000,000.
constexpr int64_t kPixels = int64_t(kWidth) * kHeight;
// Linear factors, not stops: 2^-2, 2^0 and 2^2. bracket() multiplies the scene by them and the
// library calls receive the same numbers.
const float kEv[kCount] = {0.25f, 1.0f, 4.0f};

int allWorkers() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown, which becomes 1 worker here;
    // 64 cores are cut to 32.
    return n < 1 ? 1 : static_cast<int>(std::min(n, 32u));
}

// Textured scene over about twelve stops, exposed at -2, 0 and +2 EV through
// a 2.2 response; a dark 800 x 600 object stands in the brightest exposure.
const std::vector<unsigned char> &bracket() {
    static const std::vector<unsigned char> stack = [] {
        std::vector<unsigned char> s(static_cast<size_t>(kCount * kPixels * 3));
        // 4097 entries, not 4096, because lin can be exactly 1.0 and then gives index 4096.
        std::vector<unsigned char> lut(4097);
        // Tabulates the response so that pow() is not run for each of the 216 million samples.
        // Entry 1024 (lin 0.25) is 136; entry 4096 would be 256 and is held at 255 to fit a byte.
        for (int i = 0; i <= 4096; ++i)
            lut[static_cast<size_t>(i)] =
                    static_cast<unsigned char>(std::min(255.0, 256.0 * std::pow(i / 4096.0, 1.0 / 2.2)));
        for (int k = 0; k < kCount; ++k) {
            unsigned char *img = s.data() + static_cast<size_t>(k * kPixels * 3);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    // The ramp runs from -10 to +2 stops across the width and the sine adds up to
                    // one stop either way. At x = 3000 the ramp gives -4 stops, so L is 1/16
                    // before the sine and the exposure factor.
                    float L = std::exp2(-10.0f + 12.0f * x / kWidth + std::sin(y * 0.01f + x * 0.003f)) * kEv[k];
                    // This replaces L after the exposure factor was applied, so 0.02 is the
                    // exposed value itself; the first channel then reads table index 81 (0.02 *
                    // 4096 = 81.92).
                    if (k == 2 && x >= 2600 && x < 3400 && y >= 1700 && y < 2300) L = 0.02f;
                    for (int c = 0; c < 3; ++c) {
                        // The channels get 1.0, 0.8 and 0.6 of L. Clipping at 1 imitates
                        // saturation and also keeps the table index within range.
                        const float lin = std::min(1.0f, L * (1.0f - 0.2f * c));
                        img[(static_cast<size_t>(y) * kWidth + x) * 3 + c] = lut[static_cast<size_t>(lin * 4096)];
                    }
                }
        }
        return s;
    }();
    return stack;
}

struct Prepared {
    std::vector<unsigned char> merged;  // plain merge, planar RGBE rows
    std::vector<unsigned char> mask;    // detected ghost plane
    float stats[3];
    // Passed to the merge first; deghostOnce() later takes the entry of the reference exposure
    // from it.
    std::vector<float> ev;
};

const Prepared &prepared() {
    static const Prepared p = [] {
        Prepared q;
        q.merged.resize(static_cast<size_t>(kPixels * 4));
        // One bit per pixel, rounded up to whole bytes: 3,000,000 bytes for this size, with no
        // pixel marked at the start.
        q.mask.assign(static_cast<size_t>((kPixels + 7) / 8), 0);
        q.ev.assign(kEv, kEv + kCount);
        std::vector<float> curve(256);
        bm_hdr_merge_threads(allWorkers(), nullptr, 1, kCount, kWidth, kHeight, 3, -1.0f, 8, 0, curve.data(),
                             q.ev.data(), bracket().data(), q.stats, q.merged.data());
        // Detection gets its own copy of the factors, so it does not depend on what the merge left
        // in q.ev.
        std::vector<float> e(kEv, kEv + kCount);
        // Only the first entry is 70; the other 17 are zero through aggregate initialisation.
        const float settings[18] = {70.0f};
        bm_ghost_detect_threads(allWorkers(), settings, kCount, kWidth, kHeight, 3, 8, -1.0f, 0, e.data(),
                                bracket().data(), q.mask.data());
        return q;
    }();
    return p;
}

void counters(benchmark::State &state) {
    const double mpix = static_cast<double>(kPixels) / 1e6;
    // kIsRate divides the total by the elapsed time, so the total must include the iterations: 10
    // iterations in 2 seconds give 240 / 2 = 120 MPix/s.
    state.counters["MPix/s"] = benchmark::Counter(mpix * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_PlainMerge(benchmark::State &state) {
    std::vector<unsigned char> out(static_cast<size_t>(kPixels * 4));
    std::vector<float> curve(256);
    float stats[3];
    for (auto _ : state) {
        std::vector<float> ev(kEv, kEv + kCount);
        // A complete merge returns the number of rows, so any other value is reported as a
        // failure.
        if (bm_hdr_merge_threads(allWorkers(), nullptr, 1, kCount, kWidth, kHeight, 3, -1.0f, 8, 0, curve.data(),
                                 ev.data(), bracket().data(), stats, out.data()) != kHeight)
            state.SkipWithError("merge failed");
        benchmark::DoNotOptimize(out.data());
    }
    counters(state);
}

void BM_GhostDetect(benchmark::State &state) {
    std::vector<unsigned char> mask(static_cast<size_t>((kPixels + 7) / 8));
    const float settings[18] = {70.0f};
    int64_t marked = 0;
    for (auto _ : state) {
        // Each detection starts from an empty mask, so no marks are carried over from the previous
        // iteration.
        std::fill(mask.begin(), mask.end(), 0);
        std::vector<float> e(kEv, kEv + kCount);
        if (bm_ghost_detect_threads(allWorkers(), settings, kCount, kWidth, kHeight, 3, 8, -1.0f, 0, e.data(),
                                    bracket().data(), mask.data()) < 0)
            state.SkipWithError("detection failed");
        benchmark::DoNotOptimize(mask.data());
    }
    // Counts the bits left by the last iteration, outside the timed loop. For scale, the 800 x 600
    // object covers 2 percent of the frame.
    for (unsigned char b : mask) marked += __builtin_popcount(b);
    state.counters["marked%"] = 100.0 * static_cast<double>(marked) / static_cast<double>(kPixels);
    counters(state);
}

// One ghost-free merge: the reference exposure over the merged image.
int deghostOnce(int workers, const Prepared &p, std::vector<unsigned char> &stack, std::vector<unsigned char> &out) {
    // The stack is refilled on each call, inside the timed region: 72,000,000 bytes of the
    // reference RGB exposure, then 96,000,000 bytes of merged RGBE. The callers allocate it with
    // exactly this size.
    const unsigned char *src = bracket().data() + kRef * kPixels * 3;
    std::copy(src, src + kPixels * 3, stack.begin());
    std::copy(p.merged.begin(), p.merged.end(), stack.begin() + kPixels * 3);
    optimParam opt{};
    opt.threads = workers;
    const float zero[18] = {};
    // A copy, because p is shared and const while bm_deghost gets a plain pointer.
    float stats[3] = {p.stats[0], p.stats[1], p.stats[2]};
    const float e[1] = {p.ev[kRef]};
    return bm_deghost(0, zero, 2, kWidth, kHeight, 0, 0.0f, opt, 0, 3, 32, 32, 16, 32, pyram_len(kWidth, kHeight), 0, e,
                      stack.data(), nullptr, p.mask.data(), stats, out.data());
}

void BM_GhostFreeMerge(benchmark::State &state) {
    const int workers = static_cast<int>(state.range(0));
    const Prepared &p = prepared();
    std::vector<unsigned char> stack(static_cast<size_t>(kPixels * 3 + kPixels * 4));
    // Sized from the same pyram_len value that deghostOnce() passes to bm_deghost, so the two must
    // change together.
    std::vector<unsigned char> out(static_cast<size_t>(pyram_len(kWidth, kHeight) * 3 * 4));
    for (auto _ : state) {
        if (deghostOnce(workers, p, stack, out) != kHeight) state.SkipWithError("ghost-free merge failed");
        benchmark::DoNotOptimize(out.data());
    }
    counters(state);
}

// What ghost removal adds to a run: detection and the ghost-free merge.
void BM_DetectAndGhostFreeMerge(benchmark::State &state) {
    const Prepared &p = prepared();
    std::vector<unsigned char> stack(static_cast<size_t>(kPixels * 3 + kPixels * 4));
    std::vector<unsigned char> out(static_cast<size_t>(pyram_len(kWidth, kHeight) * 3 * 4));
    std::vector<unsigned char> mask(static_cast<size_t>((kPixels + 7) / 8));
    const float settings[18] = {70.0f};
    for (auto _ : state) {
        std::fill(mask.begin(), mask.end(), 0);
        std::vector<float> e(kEv, kEv + kCount);
        bm_ghost_detect_threads(allWorkers(), settings, kCount, kWidth, kHeight, 3, 8, -1.0f, 0, e.data(),
                                bracket().data(), mask.data());
        // The merge reads p.mask, made from the same bracket with the same settings, not the mask
        // just detected; the detection above counts here for its time.
        if (deghostOnce(allWorkers(), p, stack, out) != kHeight) state.SkipWithError("ghost-free merge failed");
        benchmark::DoNotOptimize(out.data());
    }
    counters(state);
}

// The work is spread over several threads, so the cases are measured by wall time; CPU time of the
// calling thread alone would not show the real duration.
BENCHMARK(BM_PlainMerge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GhostDetect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GhostFreeMerge)->Arg(1)->Arg(allWorkers())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectAndGhostFreeMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
