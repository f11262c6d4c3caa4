// Runs the Zivevur Ezudiver alone on a saved Radiance file and writes the
// 8-bit result as a binary PPM, with the time and the buffer it took: a
// harness for looking at the operator and timing it by hand.
//
//   zivevur_ezudiver_run in.hdr out.ppm [light|slider] [threads] [ooc tempdir]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adjust/adjust.h"
#include "imageio/imageio.h"
#include "tonemap/tonemap.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {
// Set by main just before the operator starts. It lives at namespace scope because the callback's
// parameters carry no start time.
std::chrono::steady_clock::time_point started;
// Starts at a value that matches no mark. Afterwards it stops a stage reported twice in a row with
// the same fraction from printing twice.
float lastReported = -1.0f;
// Prints the time at each stage boundary the operator reports.
void stageTimes(float fraction, int *) {
    // Fractions are matched within 1e-4 because exact float comparison could miss a mark: 0.30005
    // prints as the 0.30 stage, while 0.31 prints nothing.
    static const float marks[] = {0.06f, 0.18f, 0.30f, 0.4f, 0.45f, 0.8f, 1.0f};
    for (float m : marks)
        if (fraction > m - 1e-4f && fraction < m + 1e-4f && fraction != lastReported) {
            lastReported = fraction;
            std::printf("  %.2f at %.3f s\n", fraction,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
}
}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s in.hdr out.ppm [light|slider] [threads] [ooc tempdir]\n", argv[0]);
        return 2;
    }
    const bool light = argc > 3 && std::strcmp(argv[3], "light") == 0;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 1;
    const bool ooc = argc > 5 && std::strcmp(argv[5], "ooc") == 0;
    int size[2] = {0, 0};
    {
        int ii[IMAGEINFOS_INTS] = {};
        float prim[12] = {};
        if (rgbe_dim(argv[1], prim, ii) < 0) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        size[0] = ii[image_info::width];
        size[1] = ii[image_info::height];
    }
    const int w = size[0], h = size[1];
    tmParam s;
    tmparam_default(1, 0, &s);
    // The defaults for code 1 set this entry to 1, so "slider", or any word other than "light",
    // keeps that value.
    if (light) s[16] = 0.0f;
    dimParam d;
    init_dim_param(&d);
    d.width = w;
    d.height = h;
    d.bitsIn = 32;
    // The out-of-core run produces 16-bit samples, which are cut down to 8 bits when the PPM is
    // written.
    d.bitsOut = ooc ? 16 : 8;
    d.rowIn = d.rowOut = 3 * w;
    optimParam o;
    init_optim_param(&o);
    // An out-of-core run uses one thread, whatever count the command line gives.
    o.threads = ooc ? 1 : threads;
    o.passMode = 1;
    std::vector<unsigned char> image;
    std::string paths[6];
    if (ooc) {
        const std::string dir = argc > 6 ? argv[6] : "/tmp";
        // The options keep raw pointers into these strings, so paths is declared outside this
        // block and must stay unchanged until the operator returns.
        for (int i = 0; i < 6; ++i) paths[i] = dir + "/enh_tm1" + std::to_string(i);
        o.outOfCore = 1;
        o.sourceFile = argv[1];
        o.tempPath0 = paths[0].c_str();
        o.tempPath1 = paths[1].c_str();
        o.tempPath2 = paths[2].c_str();
        o.tempPath3 = paths[3].c_str();
        o.tempPath4 = paths[4].c_str();
        o.tempPath5 = paths[5].c_str();
    } else {
        // Four bytes per pixel, for the three mantissas and the shared exponent of Radiance data.
        image.resize(static_cast<size_t>(w) * h * 4);
        if (bm_io_read_rgbe(w, h, argv[1], image.data()) < 0) return 1;
    }
    int64_t out[2] = {}, total = 0;
    mem4enhancer(0, s.v, out, &total, d);
    if (ooc && total < static_cast<int64_t>(w) * h * 6) total = static_cast<int64_t>(w) * h * 6;
    // The work buffer also receives the result, so it needs at least three 16-bit samples per
    // pixel: 1000 x 500 pixels take 3,000,000 bytes. A larger out[0] wins.
    if (ooc) total = out[0] > static_cast<int64_t>(w) * h * 6 ? out[0] : static_cast<int64_t>(w) * h * 6;
    void *work = std::calloc(static_cast<size_t>(total), 1);
    float expLut[256];
    exp_lut(expLut, -8);
    float stats[8] = {};
    const auto t0 = std::chrono::steady_clock::now();
    started = t0;
    // Out of core there is no image in memory, so the pointer is null and the options name the
    // source file instead.
    const int r = bm_tm_enhancer(0, s.v, nullptr, stats, expLut, nullptr, d, o, stageTimes, ooc ? nullptr : image.data(), work);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    // ru_maxrss counts kilobytes on Linux, hence the factor 1024. It is the peak of the whole
    // process, so an in-memory run includes the loaded image.
    std::printf("result %d  %.3f s  buffer %.1f bytes/pixel  peak RSS %.1f bytes/pixel\n", r, secs,
                static_cast<double>(total) / (static_cast<double>(w) * h),
                static_cast<double>(ru.ru_maxrss) * 1024.0 / (static_cast<double>(w) * h));
    std::printf("stats %g %g %g %g %g %g %g\n", stats[0], stats[1], stats[2], stats[3], stats[4], stats[5], stats[6]);
    if (r < 0) return 1;
    FILE *f = std::fopen(argv[2], "wb");
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    if (ooc) {
        const uint16_t *p = static_cast<const uint16_t *>(work);
        // A PPM with maximum 255 holds one byte per sample, so only the high byte is kept: 65535
        // becomes 255 and 40000 becomes 156.
        for (int64_t i = 0; i < static_cast<int64_t>(w) * h * 3; ++i) std::fputc(p[i] >> 8, f);
    } else {
        // Here the buffer already starts with packed 8-bit RGB, so it goes out unchanged.
        std::fwrite(work, 1, static_cast<size_t>(w) * h * 3, f);
    }
    std::fclose(f);
    if (ooc)
        for (auto &p : paths) std::remove(p.c_str());
    std::free(work);
    return 0;
}
