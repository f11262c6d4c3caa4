// Throughput of the float TIFF path of the merged image and of the TIFF
// result writer on a 24-megapixel image.
#include "base/records.h"
#include "imageio/float_tiff.h"
#include "imageio/imageio.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Times rgbe2fp on its own, a write and read-back of a float TIFF, and the writing of an 8-bit
// TIFF. The first two start from one shared RGBE image, built on first use. The round trip expands
// it to floats once, then in each iteration writes the file, reads its description and converts it
// back to RGBE. The files go to /tmp and are removed after the loop.
constexpr int kW = 6000, kH = 4000;

const std::vector<uint8_t> &rgbeImage() {
    static const std::vector<uint8_t> img = [] {
        std::vector<uint8_t> v(4ull * kW * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint8_t *row = v.data() + 4ull * kW * y;
                // A row holds four planes of kW bytes, the exponents last. The first plane stays
                // at 128 or more, so each pixel's largest mantissa is normalised. At x = 5, y =
                // 300 the bytes are 133, 44, 49 and 125.
                row[x] = static_cast<uint8_t>(128 + (x & 127));
                row[kW + x] = static_cast<uint8_t>(y & 255);
                row[2 * kW + x] = static_cast<uint8_t>((x + y) & 255);
                row[3 * kW + x] = static_cast<uint8_t>(120 + (x + y) % 20);
            }
        return v;
    }();
    return img;
}

std::string scratch(const char *name) {
    // The process id keeps benchmarks running side by side from writing to the same file.
    return "/tmp/vz_bench_" + std::to_string(getpid()) + "_" + name;
}

void BM_rgbe2fp(benchmark::State &state) {
    const int half = static_cast<int>(state.range(0));
    // A half float takes 2 bytes and a full one 4, so the buffer is 144 or 288 million bytes.
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 3 * (half ? 2 : 4));
    for (auto _ : state)
        benchmark::DoNotOptimize(rgbe2fp(kW, kH, kW * 3, 0, half, rgbeImage().data(), 1.0f, out.data()));
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_rgbe2fp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_floatTiffWriteRead(benchmark::State &state) {
    std::vector<float> fp(static_cast<size_t>(kW) * kH * 3);
    rgbe2fp(kW, kH, kW * 3, 0, 0, rgbeImage().data(), 1.0f, fp.data());
    const std::string path = scratch("merged.tif");
    int si[16] = {kW, kH, 3, 32, 300, 300};
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    std::vector<uint8_t> back(rgbeImage().size());
    for (auto _ : state) {
        // The row length here is in bytes, 3 samples of 4 bytes a pixel, where rgbe2fp took kW * 3
        // samples. fp2rgbe takes the info that getTiffInfo fills from the written file, so the
        // three calls keep this order.
        buf2tif(fp.data(), si, kW * 12, nullptr, md, gps, 0, nullptr, 0, nullptr, 0, nullptr, path.c_str());
        int info[FLOATTIFF_INFO_INTS] = {};
        getTiffInfo(path.c_str(), info);
        float mn, mx, mean;
        benchmark::DoNotOptimize(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, back.data()));
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_floatTiffWriteRead)->Unit(benchmark::kMillisecond);

void BM_buf2tif8(benchmark::State &state) {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 3, 77);
    const std::string path = scratch("result.tif");
    int si[16] = {kW, kH, 3, 8, 300, 300};
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    for (auto _ : state)
        benchmark::DoNotOptimize(
                buf2tif(px.data(), si, kW * 3, nullptr, md, gps, 0, nullptr, 0, nullptr, 0, nullptr, path.c_str()));
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(px.size()));
}
BENCHMARK(BM_buf2tif8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
