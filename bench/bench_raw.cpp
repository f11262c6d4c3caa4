// Identification and development of the real CR2, side by side with LibRaw's
// own processing on the same options (PPG, sRGB, camera white balance,
// 16-bit output): in-process through LibRaw's all-in-one call, and as its
// command-line tool.
//   build/bench/bench_raw --benchmark_min_time=3
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/records.h"
#include "raw/raw.h"
#include "raw/raw_library.h"
#include "tests/support/shared_testdata.h"

// Compares the raw module with LibRaw on one real CR2 file, for identification and for full
// development. Every case first calls haveCr2(), which marks the benchmark as skipped if the file
// cannot be used, and then returns without entering its loop. The development cases cover the
// library's own raw_convert2, LibRaw called in-process, and LibRaw's command-line tool started as
// a child process.
extern char **environ;

namespace {

const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";

bool haveCr2(benchmark::State &state) {
    struct stat st {};
    // The folder is checked before the file, so the message tells a missing test data folder from
    // a single unreadable file. After false the caller must return at once.
    if (!vztest::haveSharedTestData()) {
        state.SkipWithError(vztest::sharedTestDataAbsent().c_str());
        return false;
    }
    if (stat(kCr2.c_str(), &st) == 0) return true;
    state.SkipWithError(("cannot read " + kCr2).c_str());
    return false;
}

void BM_IdentifyCr2(benchmark::State &state) {
    if (!haveCr2(state)) return;
    for (auto _ : state) {
        int ii[IMAGEINFOS_INTS] = {};
        float cd[12] = {};
        benchmark::DoNotOptimize(get_raw_info(kCr2.c_str(), cd, ii));
    }
}
BENCHMARK(BM_IdentifyCr2)->Unit(benchmark::kMillisecond);

void BM_IdentifyCr2ThroughLibRaw(benchmark::State &state) {
    if (!haveCr2(state)) return;
    for (auto _ : state) {
        int ii[IMAGEINFOS_INTS] = {};
        benchmark::DoNotOptimize(get_raw_info2(kCr2.c_str(), nullptr, ii));
    }
}
BENCHMARK(BM_IdentifyCr2ThroughLibRaw)->Unit(benchmark::kMillisecond);

void BM_DevelopCr2(benchmark::State &state) {
    if (!haveCr2(state)) return;
    int ii[IMAGEINFOS_INTS] = {};
    float cd[12] = {};
    // Identified once before the loop, because the output buffer is sized from the raw width and
    // height found here.
    get_raw_info(kCr2.c_str(), cd, ii);
    // Room for four 16-bit values per raw pixel, plus 16 spare ones.
    std::vector<uint16_t> out(static_cast<size_t>(4) * ii[image_info::rawWidth] * ii[image_info::rawHeight] + 16);
    std::vector<uint16_t> curve(0x10000);
    const int param[4] = {0, 0, 0, 0};
    for (auto _ : state) {
        int info[72];
        // raw_convert2 gets a fresh copy each time, so nothing it may write to info reaches the
        // next iteration.
        std::copy(ii, ii + 72, info);
        benchmark::DoNotOptimize(raw_convert2(1, kCr2.c_str(), param, info, 0, 0, 1, curve.data(), out.data()));
    }
}
BENCHMARK(BM_DevelopCr2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibRawProcessCr2(benchmark::State &state) {
    if (!haveCr2(state)) return;
    for (auto _ : state) {
        // A new object for each iteration, so that opening, unpacking and processing are all
        // timed. LibRaw needs the calls below in this order.
        LibRaw raw;
        // In LibRaw's parameters 2 selects PPG and, on the next line, 1 selects sRGB. These four
        // settings have to agree with -q 2, -o 1, -w and -6 in BM_LibRawToolCr2 for the timings to
        // be comparable.
        raw.imgdata.params.user_qual = 2;
        raw.imgdata.params.output_color = 1;
        raw.imgdata.params.use_camera_wb = 1;
        raw.imgdata.params.output_bps = 16;
        raw.open_file(kCr2.c_str());
        raw.unpack();
        raw.dcraw_process();
        int err = 0;
        libraw_processed_image_t *img = raw.dcraw_make_mem_image(&err);
        benchmark::DoNotOptimize(img);
        // The image from dcraw_make_mem_image belongs to the caller; without this call each
        // iteration would leak it.
        LibRaw::dcraw_clear_mem(img);
    }
}
BENCHMARK(BM_LibRawProcessCr2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibRawToolCr2(benchmark::State &state) {
    if (!haveCr2(state)) return;
    const std::string out = "/tmp/vz_bench_raw_" + std::to_string(getpid()) + ".tiff";
    std::vector<std::string> args = {"dcraw_emu", "-6", "-q", "2", "-w", "-o", "1", "-T", "-Z", out, kCr2};
    std::vector<char *> argv;
    // argv points into the strings of args, so args must stay alive and unchanged while argv is in
    // use.
    for (std::string &a : args) argv.push_back(&a[0]);
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, "/usr/bin/dcraw_emu", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("dcraw_emu could not be started");
            break;
        }
        int status = 0;
        // Waiting makes the iteration last as long as the tool runs, and also reaps the child so
        // that no zombies pile up.
        waitpid(pid, &status, 0);
    }
    std::remove(out.c_str());
}
// Wall time is essential here: the work is done in another process, whose CPU time is not counted
// for this one.
BENCHMARK(BM_LibRawToolCr2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
