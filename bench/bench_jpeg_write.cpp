// Writing a 24-megapixel JPEG result (6000 x 4000, RGB) with the full set of
// markers, from 8-bit samples and from 16-bit samples (high byte written).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/imageio.h"

namespace {

// Measures how long BMwritejpg takes to write one picture to a temporary file. Each case builds
// its picture once in a static and passes it to run(), which prepares the image info, metadata and
// colour profile before the loop, so the timed part holds only the write.
constexpr int kW = 6000, kH = 4000;

std::string outPath() {
    const char *dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The process id keeps two runs at the same time from writing
    // to the same file.
    return std::string(dir && *dir ? dir : "/tmp") + "/vz_bench_" + std::to_string(getpid()) + ".jpg";
}

template <class T>
std::vector<T> picture(int shift) {
    // Both sample types hold the same picture: with shift 8 the 8-bit value lands in the high
    // byte. At x = 8, y = 5, c = 1 the value is 1 + 1 + 40 + 8 = 50, stored as 50 or as 12800.
    std::vector<T> px(static_cast<size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                px[(static_cast<size_t>(y) * kW + x) * 3 + c] =
                        static_cast<T>(((x / 8 + y / 5 + c * 40 + ((x * y) & 15)) & 0xFF) << shift);
    return px;
}

void run(benchmark::State &state, const void *px, int sixteen) {
    int si[16] = {kW, kH, 3, 8, 300, 300, 0, sixteen, 0, 0, 1};
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    // Copies the 13 characters without a terminator; md is already zeroed.
    std::memcpy(reinterpret_cast<char *>(md) + METADATA_CAMERA_OFFSET, "Canon EOS 30D", 13);
    md[metadata_field::exposureTime] = 1;
    md[metadata_field::exposureTimeDen] = 640;
    std::vector<unsigned char> icc(3144, 7);
    // The writer gets only a pointer to the profile, so its length has to travel in si.
    si[save_info::profileLength] = static_cast<int>(icc.size());
    tmParam settings{};
    const std::string path = outPath();
    for (auto _ : state) {
        const int rows = BMwritejpg(path.c_str(), static_cast<int>(state.range(0)), si, kW * 3, icc.data(), md, gps, 0,
                                    nullptr, 11, &settings, px);
        if (rows != kH) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
    // Every iteration writes to the same path, so one removal at the end is enough.
    std::remove(path.c_str());
}

void BM_WriteJpeg8(benchmark::State &state) {
    static const std::vector<uint8_t> px = picture<uint8_t>(0);
    run(state, px.data(), 0);
}
void BM_WriteJpeg16HighByte(benchmark::State &state) {
    static const std::vector<uint16_t> px = picture<uint16_t>(8);
    run(state, px.data(), 1);
}

BENCHMARK(BM_WriteJpeg8)->Arg(90)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJpeg16HighByte)->Arg(90)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
