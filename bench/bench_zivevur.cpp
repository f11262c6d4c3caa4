// Speed and peak memory of the Zivevur Ezudiver on a 24-megapixel merged
// image: both smoothing modes, in memory and out of core, on one worker and
// on eight. Each configuration is also run once in a child process, whose
// resident-memory high-water mark above its state before the run, plus the
// input image (4 bytes a pixel) in memory, gives the peak in bytes per
// pixel.
//
//   build/bench/bench_zivevur
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adjust/adjust.h"
#include "imageio/imageio.h"
#include "tonemap/tonemap.h"

namespace {

// Times bm_tm_enhancer on one synthetic RGBE picture and then measures its memory use in a forked
// child. configs registers the combinations, BM_ZivevurEzudiver turns each into a Config, and
// runOnce does the work for both the timed loop and the child. The picture lives in a single
// static HdrImage, which also owns the Radiance file and the scratch paths that out-of-core runs
// use.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct HdrImage {
    std::vector<uint8_t> rgbe;
    float table[256];
    std::string dir, hdrPath, temp[6];

    HdrImage() : rgbe(4 * static_cast<size_t>(kWidth) * kHeight) {
        // A bright window in a dim room over about fourteen stops, with
        // coloured texture at several scales.
        for (int y = 0; y < kHeight; ++y) {
            // Each row holds four planes of kWidth bytes one after the other: red, green, blue,
            // exponent.
            uint8_t *row = rgbe.data() + 4 * static_cast<size_t>(kWidth) * y;
            for (int x = 0; x < kWidth; ++x) {
                const bool window = x > kWidth / 3 && x < 2 * kWidth / 3 && y > kHeight / 5 && y < kHeight / 2;
                const float stops = (window ? 8.0f : -2.0f) + 2.0f * std::sin(x * 0.004f) * std::cos(y * 0.003f) +
                                    0.3f * std::sin(x * 0.9f + y * 0.7f);
                const float lum = std::exp2(stops);
                const float c[3] = {lum * (0.6f + 0.4f * std::sin(x * 0.003f)), lum,
                                    lum * (0.6f + 0.4f * std::cos(y * 0.002f))};
                const float m = std::fmax(c[0], std::fmax(c[1], c[2]));
                int e = 0;
                const float f = std::frexp(m, &e);
                // s equals 2^(8-e), which scales the largest channel to 128 to 255. For m = 12, f
                // = 0.75 and e = 4, so s = 16, the byte is 192 and the stored exponent 132.
                const float s = f * 256.0f / m;
                for (int k = 0; k < 3; ++k) row[k * kWidth + x] = static_cast<uint8_t>(std::fmin(255.0f, c[k] * s));
                row[3 * kWidth + x] = static_cast<uint8_t>(e + 128);
            }
        }
        exp_lut(table, -8);
        // mkdtemp overwrites the X's in place, so the template has to be a writable array.
        char folder[] = "/tmp/bench_zivevurXXXXXX";
        if (mkdtemp(folder)) dir = folder;
        hdrPath = dir + "/bench.hdr";
        int meta[METADATA_INTS] = {};
        // An empty hdrPath marks a failed write; BM_ZivevurEzudiver tests for it before an
        // out-of-core run.
        if (bm_io_rgbe_write(hdrPath.c_str(), kWidth, kHeight, meta, nullptr, "", rgbe.data()) != kHeight)
            hdrPath.clear();
        for (int i = 0; i < 6; ++i) temp[i] = dir + "/tm1" + std::to_string(i);
    }
    // The files go first because rmdir removes only an empty directory. Removing a scratch file
    // that was not created simply fails, and the result is ignored.
    ~HdrImage() {
        std::remove(hdrPath.c_str());
        for (const std::string &t : temp) std::remove(t.c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
};

HdrImage &image() {
    static HdrImage img;
    return img;
}

struct Config {
    int workers;
    bool slider;
    bool outOfCore;
};

// One run of the operator; returns its status.
int runOnce(const Config &c) {
    HdrImage &img = image();
    tmParam s;
    tmparam_default(1, 0, &s);
    s[16] = c.slider ? 1.0f : 0.0f;
    dimParam d;
    init_dim_param(&d);
    d.width = kWidth;
    d.height = kHeight;
    d.bitsIn = 32;
    d.bitsOut = c.outOfCore ? 16 : 8;
    d.rowIn = d.rowOut = 3 * kWidth;
    optimParam o;
    init_optim_param(&o);
    // Out of core, threads is 1 whatever c.workers holds.
    o.threads = c.outOfCore ? 1 : c.workers;
    o.passMode = 1;
    if (c.outOfCore) {
        o.outOfCore = 1;
        o.sourceFile = img.hdrPath.c_str();
        // These pointers borrow from strings in the static HdrImage, so they stay valid throughout
        // the call.
        o.tempPath0 = img.temp[0].c_str();
        o.tempPath1 = img.temp[1].c_str();
        o.tempPath2 = img.temp[2].c_str();
        o.tempPath3 = img.temp[3].c_str();
        o.tempPath4 = img.temp[4].c_str();
        o.tempPath5 = img.temp[5].c_str();
    }
    int64_t plan[2] = {0, 0}, total = 0;
    mem4enhancer(0, s.v, plan, &total, d);
    // An out-of-core run takes plan[0] in place of the total, but at least 6 bytes a pixel, the
    // size of three 16-bit samples: 144,000,000 bytes here.
    if (c.outOfCore) total = std::max<int64_t>(plan[0], static_cast<int64_t>(kWidth) * kHeight * 6);
    void *work = std::calloc(static_cast<size_t>(total), 1);
    // Callers treat any negative result as failure, so a failed allocation is reported like a
    // failed run.
    if (!work) return -4;
    float stats[8] = {};
    const int r = bm_tm_enhancer(0, s.v, nullptr, stats, img.table, nullptr, d, o, nullptr,
                                 c.outOfCore ? nullptr : img.rgbe.data(), work);
    benchmark::DoNotOptimize(work);
    std::free(work);
    return r;
}

// The second field of statm is the resident size in pages. With 4096-byte pages the factor is 4,
// so 2500 pages give 10000 kB. If the file cannot be read the result is 0.
long residentKb() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Peak bytes per pixel of one run, measured in a child process.
double peakBytesPerPixel(const Config &c) {
    int fd[2];
    if (pipe(fd) != 0) return -1;
    // A process's high-water mark never falls, so measuring in this process would let a large
    // configuration hide the smaller ones after it. A fresh child gives each configuration its own
    // mark.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const long before = residentKb();
        const int r = runOnce(c);
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        // Linux reports ru_maxrss in kilobytes, as residentKb does, hence the factor 1024 to get
        // bytes. A negative value tells the parent that the run failed.
        double extra = r < 0 ? -1.0 : static_cast<double>(ru.ru_maxrss - before) * 1024.0;
        if (write(fd[1], &extra, sizeof extra) != sizeof extra) _exit(1);
        // _exit skips static destructors; a normal exit would run ~HdrImage in the child and
        // delete files the parent still needs.
        _exit(0);
    }
    // With the parent's write end closed, read returns end of file if the child dies without
    // writing, and extra becomes -1. A failed fork ends the same way.
    close(fd[1]);
    double extra = -1;
    if (read(fd[0], &extra, sizeof extra) != sizeof extra) extra = -1;
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (extra < 0) return -1;
    const double pixels = static_cast<double>(kWidth) * kHeight;
    // The merged image in memory belongs to the in-memory run.
    return extra / pixels + (c.outOfCore ? 0.0 : 4.0);
}

void BM_ZivevurEzudiver(benchmark::State &state) {
    const Config c = {static_cast<int>(state.range(0)), state.range(1) != 0, state.range(2) != 0};
    if (c.outOfCore && image().hdrPath.empty()) {
        state.SkipWithError("could not write the Radiance file");
        return;
    }
    for (auto _ : state) {
        if (runOnce(c) < 0) {
            state.SkipWithError("the operator failed");
            return;
        }
    }
    const double pixels = static_cast<double>(kWidth) * kHeight;
    state.counters["MPix/s"] = benchmark::Counter(pixels * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
    // This comes after the timed loop, so the fork and the extra run are not timed. The picture
    // already exists by then and is part of the child's starting level. A failed measurement shows
    // as -1.
    state.counters["peak_B/px"] = peakBytesPerPixel(c);
    state.SetLabel(std::string(c.slider ? "Slider" : "Light") + (c.outOfCore ? " out of core" : " in memory"));
}

void configs(benchmark::internal::Benchmark *b) {
    for (int slider : {1, 0})
        for (int ooc : {0, 1})
            for (int workers : {1, 8}) {
                // The order must match the range(0), range(1) and range(2) reads in
                // BM_ZivevurEzudiver.
                b->Args({workers, slider, ooc});
            }
}

BENCHMARK(BM_ZivevurEzudiver)->Apply(configs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
