// Speed and peak memory of a Doze Dozozara render of a 24-megapixel merged
// image (planar RGBE rows), on one worker and on eight: the statistics pass
// on a reduced copy, the full render, and the colour adjustments, as the
// driver runs them. Reports megapixels per second and the peak memory of
// the render in bytes per pixel, the caller's input and output included.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tonemap/tonemap.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Peak resident memory since the last reset, in bytes.
long long PeakResident() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

long long Resident() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

void ResetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

std::vector<uint8_t> &Merged() {
    static std::vector<uint8_t> rgbe = [] {
        std::vector<uint8_t> px(4 * static_cast<size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t *row = px.data() + 4 * static_cast<size_t>(kWidth) * y;
            for (int x = 0; x < kWidth; ++x) {
                // About fourteen stops with coloured texture and hard edges.
                const float stops = 14.0f * x / kWidth - 7.0f + 2.0f * std::sin(y * 0.01f) +
                                    ((x / 400 + y / 300) % 2 ? 1.5f : 0.0f);
                const float lum = std::exp2(stops);
                const float c[3] = {lum * (0.6f + 0.4f * std::sin(x * 0.003f)), lum,
                                    lum * (0.6f + 0.4f * std::cos(y * 0.002f))};
                const float m = std::fmax(c[0], std::fmax(c[1], c[2]));
                int e = 0;
                const float f = std::frexp(m, &e);
                for (int k = 0; k < 3; ++k) row[k * kWidth + x] = static_cast<uint8_t>(c[k] * f * 256.0f / m);
                row[3 * kWidth + x] = static_cast<uint8_t>(e + 128);
            }
        }
        return px;
    }();
    return rgbe;
}

void BM_DozeDozozara24MP(benchmark::State &state) {
    const int workers = static_cast<int>(state.range(0));
    const std::vector<uint8_t> &in = Merged();
    omp_set_num_threads(workers);
    dimParam d = packedDimParam(kWidth, kHeight, 3, 32, 8);
    optimParam o;
    init_optim_param(&o);
    o.threads = workers;
    double bytesPerPixel = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long long before = Resident() - static_cast<long long>(in.size());
        ResetPeak();
        state.ResumeTiming();
        std::vector<uint8_t> out(3 * static_cast<size_t>(kWidth) * kHeight);
        float s[60] = {};
        const int r = bm_tm_balancer(0, s, nullptr, nullptr, in.data(), out.data(), d, o);
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        if (r != 1) state.SkipWithError("render failed");
        bytesPerPixel = static_cast<double>(PeakResident() - before) / (static_cast<double>(kWidth) * kHeight);
        state.ResumeTiming();
    }
    omp_set_num_threads(omp_get_num_procs());
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_B/px"] = bytesPerPixel;
}
BENCHMARK(BM_DozeDozozara24MP)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
