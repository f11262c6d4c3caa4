// The raw module's lossless JPEG decoder and its AHD and PPG demosaicing on
// the data of the real Canon file (../shared/testdata/raw/IMG_5952.CR2),
// next to LibRaw's own decoder and stages on the same data, on 1 and 8
// workers. Reports megapixels per second.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "raw/decoders.h"
#include "raw/develop_stages.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "support/raw_decode_fixture.h"
#include "support/shared_testdata.h"

namespace {

// Sets the raw module's decoder and demosaicing stages against LibRaw's on the same file.
// file_bytes() and demosaic_input() load their data once; on failure they stay empty, which the
// cases test before they start. The own stages work on the global vzraw::state, which must be
// filled before a stage runs and released afterwards, while LibRaw keeps its data in an object.
// Both demosaicing cases restore the same input image before each run.
const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";

// The real file is absent with its folder, or cannot be read.
void skipWithoutTheFile(benchmark::State &st) {
    // The temporary strings behind both c_str() calls live until the end of this full statement,
    // so the pointers are valid during the call.
    st.SkipWithError(vztest::haveSharedTestData() ? ("cannot read " + kCr2).c_str()
                                                  : vztest::sharedTestDataAbsent().c_str());
}

const std::vector<uint8_t> &file_bytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b;
        // If the file cannot be opened, the vector stays empty and the static keeps it so; there
        // is no second attempt.
        if (FILE *f = std::fopen(kCr2.c_str(), "rb")) {
            uint8_t buf[1 << 16];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
            std::fclose(f);
        }
        return b;
    }();
    return bytes;
}

// The image as the demosaicing stages receive it, made once by LibRaw's
// own first stages.
struct DemosaicInput {
    std::vector<uint16_t> image;
    int width = 0, height = 0;
};
const DemosaicInput &demosaic_input() {
    static const DemosaicInput in = [] {
        DemosaicInput d;
        rawfix::LibRawStages lr;
        // Returns with an empty image, which the callers take as a sign that the file is not
        // usable.
        if (!rawfix::prepareDemosaic(lr, kCr2)) return d;
        d.width = lr.imgdata.sizes.width;
        d.height = lr.imgdata.sizes.height;
        // Copies the image as a flat run of 16-bit values, four per pixel, so that it outlives lr.
        d.image.assign(&lr.imgdata.image[0][0], &lr.imgdata.image[0][0] + size_t(d.width) * d.height * 4);
        return d;
    }();
    return in;
}

void BM_OwnLosslessJpeg(benchmark::State &st) {
    const std::vector<uint8_t> &bytes = file_bytes();
    if (bytes.empty()) return skipWithoutTheFile(st);
    for (auto _ : st) {
        // The steps depend on each other: the state is reset, the stream attached, and identify()
        // run before raw_width, raw_height and data_offset are used to allocate the buffer and
        // seek to the data.
        vzraw::reset_state();
        std::unique_ptr<vzraw::RawStream> f = vzraw::RawStream::over_memory(bytes.data(), bytes.size());
        // The state only borrows the stream; f owns it and destroys it at the end of the
        // iteration, so the pointer is cleared below before that happens.
        vzraw::state.ifp = f.get();
        vzraw::identify();
        vzraw::state.raw_image =
                static_cast<uint16_t *>(std::malloc(size_t(vzraw::state.raw_width) * vzraw::state.raw_height * 2));
        vzraw::fseek_raw(vzraw::state.data_offset, SEEK_SET);
        vzraw::lossless_jpeg_load_raw();
        benchmark::DoNotOptimize(vzraw::state.raw_image[0]);
        vzraw::state.ifp = nullptr;
        vzraw::release_state_buffers();
    }
    // Both decoder cases use the same fixed size, about 8.49 megapixels, so their rates compare
    // directly.
    st.counters["MP/s"] = benchmark::Counter(3596.0 * 2360 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LibRawUnpack(benchmark::State &st) {
    // A copy instead of a const reference, so that open_buffer gets a pointer to writable bytes.
    std::vector<uint8_t> bytes = file_bytes();
    if (bytes.empty()) return skipWithoutTheFile(st);
    for (auto _ : st) {
        LibRaw lr;
        lr.open_buffer(bytes.data(), bytes.size());
        lr.unpack();
        benchmark::DoNotOptimize(lr.imgdata.rawdata.raw_image);
    }
    st.counters["MP/s"] = benchmark::Counter(3596.0 * 2360 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

template <bool Ahd>
void BM_Own(benchmark::State &st) {
    const DemosaicInput &in = demosaic_input();
    if (in.image.empty()) return skipWithoutTheFile(st);
    rawfix::LibRawStages lr;
    // Run again although the pixels are already in in.image: the stages also need the other data
    // that LibRaw prepares, which the next line carries over to vzraw::state.
    rawfix::prepareDemosaic(lr, kCr2);
    rawfix::copyLibRawToState(lr);
    const int workers = int(st.range(0));
    for (auto _ : st) {
        // The stage leaves its result in the same buffer it reads, so the input has to be restored
        // before each run. BM_LibRaw makes the same copy inside its loop, which keeps the two
        // timings comparable. The size is in bytes, two per sample.
        std::memcpy(vzraw::state.image, in.image.data(), in.image.size() * 2);
        if (Ahd)
            vzraw::ahd_interpolate(workers);
        else
            vzraw::ppg_interpolate(workers);
        benchmark::DoNotOptimize(vzraw::state.image[0][0]);
    }
    // The state is global, so its buffers are released before another case fills it.
    vzraw::release_state_buffers();
    st.counters["MP/s"] =
            benchmark::Counter(double(in.width) * in.height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

template <bool Ahd>
void BM_LibRaw(benchmark::State &st) {
    const DemosaicInput &in = demosaic_input();
    if (in.image.empty()) return skipWithoutTheFile(st);
    rawfix::LibRawStages lr;
    rawfix::prepareDemosaic(lr, kCr2);
    // LibRaw's stages take no worker count, so it is set through OpenMP; the own stages get it as
    // an argument.
    omp_set_num_threads(int(st.range(0)));
    for (auto _ : st) {
        std::memcpy(lr.imgdata.image, in.image.data(), in.image.size() * 2);
        if (Ahd)
            lr.ahd_interpolate();
        else
            lr.ppg_interpolate();
        benchmark::DoNotOptimize(lr.imgdata.image[0][0]);
    }
    st.counters["MP/s"] =
            benchmark::Counter(double(in.width) * in.height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// The two decoder cases have no worker argument and are measured by CPU time; the demosaicing
// cases below run on several threads and use wall time.
BENCHMARK(BM_OwnLosslessJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibRawUnpack)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Own, true)->Name("BM_OwnAhd")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LibRaw, true)->Name("BM_LibRawAhd")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Own, false)->Name("BM_OwnPpg")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LibRaw, false)
        ->Name("BM_LibRawPpg")
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();

BENCHMARK_MAIN();
