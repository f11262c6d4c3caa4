// Side-by-side comparison of the feature alignment with align_image_stack
// (Debian's hugin-tools) on the tower bracket of the shared test data, moved
// at run time by a known rigid motion or perspective change. Prints the time
// and the residual displacement of each aligned exposure against its
// unmoved original, for both programs. Run by hand:
//   build/bench/compare_align_image_stack [workers [align_image_stack options...]]
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "registration/registration.h"
#include "registration_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "shared_testdata.h"
#include "tiff_fixture.h"

using namespace vztest;

namespace {

// Moves the dark and middle frames of a bracket by known homographies, aligns them with rt_align
// and with align_image_stack, and prints how far each result still lies from its unmoved original.
// For each variant, main warps the frames, runs rt_align in both of its modes on a bracket in
// memory, then writes the same frames as TIFF files for the external program. The brightest frame
// is never moved and serves as the reference for both. The unaligned frames are measured last.
double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Variant {
    const char *name;
    Homography darkMove, middleMove;  // the two moved frames; the brightest stays put
};

void report(const char *what, const char *frame, const DisplacementStats &s) {
    std::printf("  %-22s %-8s patches %4d  mean %.3f px  max %.3f px\n", what, frame, s.patches, s.mean, s.max);
}

// Reads any TIFF that libtiff can convert to RGBA into packed 8-bit RGB, dropping alpha. On
// failure it returns false and leaves rgb, w and h untouched.
bool readTiffRgba(const std::string &path, std::vector<uint8_t> &rgb, int *w, int *h) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    uint32_t W = 0, H = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &W);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &H);
    std::vector<uint32_t> raster(static_cast<size_t>(W) * H);
    // The orientation is requested explicitly because libtiff's plain RGBA reader puts the bottom
    // row first, while the comparison frames start at the top.
    const int ok = TIFFReadRGBAImageOriented(t, W, H, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    if (!ok) return false;
    rgb.resize(static_cast<size_t>(W) * H * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        rgb[3 * i] = TIFFGetR(raster[i]);
        rgb[3 * i + 1] = TIFFGetG(raster[i]);
        rgb[3 * i + 2] = TIFFGetB(raster[i]);
    }
    *w = static_cast<int>(W);
    *h = static_cast<int>(H);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // The first argument is the worker count for rt_align; the rest go unchanged to
    // align_image_stack.
    const int workers = argc > 1 ? std::atoi(argv[1]) : 8;
    std::vector<std::string> extra;
    for (int k = 2; k < argc; ++k) extra.push_back(argv[k]);
    std::vector<std::vector<uint8_t>> frames;
    int W = 0, H = 0;
    if (!vztest::haveSharedTestData()) {
        std::printf("%s; nothing compared.\n", vztest::sharedTestDataAbsent().c_str());
        // Absent test data counts as a skip with status 0, whereas data that is present but
        // unreadable ends with status 1.
        return 0;
    }
    if (!readTower(frames, &W, &H)) {
        std::printf("The tower bracket of %s cannot be read; nothing compared.\n", towerDir().c_str());
        return 1;
    }
    const Variant variants[2] = {
            {"rigid", homographyMotion(W, H, -0.25, -4.2, 1.6), homographyMotion(W, H, 0.3, 3.4, -2.7)},
            {"perspective", homographyKeystone(W, H, -0.2, -3.1, 2.2, 14.0),
             homographyKeystone(W, H, 0.25, 2.6, -1.8, -16.0)},
    };
    ScratchDir dir;
    for (const Variant &v : variants) {
        std::printf("%s variant of the tower (%d x %d), %d workers\n", v.name, W, H, workers);
        // The warp goes into new buffers, so frames keeps the unmoved originals that the results
        // are measured against.
        const std::vector<uint8_t> dark = warpImage(frames[0], W, H, 3, v.darkMove);
        const std::vector<uint8_t> middle = warpImage(frames[1], W, H, 3, v.middleMove);
        const std::vector<uint8_t> &bright = frames[2];
        for (int perspective = 0; perspective <= 1; ++perspective) {
            // rt_align leaves its result in this buffer, so the bracket is assembled afresh for
            // each mode. The order dark, middle, bright fixes the plane offsets used below.
            std::vector<uint8_t> bracket;
            bracket.insert(bracket.end(), dark.begin(), dark.end());
            bracket.insert(bracket.end(), middle.begin(), middle.end());
            bracket.insert(bracket.end(), bright.begin(), bright.end());
            int32_t size[2] = {0, 0};
            const auto t0 = std::chrono::steady_clock::now();
            // Multiplying before dividing keeps the integer percentage: a width of 1000 gives 150,
            // while 15 / 100 alone would be 0.
            const int r = rt_align(workers, W * 15 / 100, H * 15 / 100, perspective, 3, W, H, 3, 8, size,
                                   bracket.data(), nullptr);
            const double t = seconds(t0);
            std::printf(" %s: result %d, %d x %d, %.3f s\n", perspective ? "-a2" : "-a3", r, size[0], size[1], t);
            if (r < 0) continue;
            const int pw = size[0], ph = size[1];
            // The aligned planes are packed at the output size, not at W x H. An output of 980 x
            // 790 gives planes of 2,322,600 bytes, and the bright one starts at twice that.
            const size_t plane = static_cast<size_t>(pw) * ph * 3;
            int ox = 0, oy = 0;
            // The bright frame should come through unchanged, so finding its exact pixels in the
            // original reveals where the output was cropped. Without that offset the other frames
            // could not be compared.
            if (!findExactOffset(bright.data(), W, H, bracket.data() + 2 * plane, pw, ph, 3, 64, &ox, &oy)) {
                std::printf("  reference not found unchanged in the output\n");
                continue;
            }
            // Applies the same crop offset to the original. With W = 1000, ox = 10 and oy = 5 it
            // starts at byte (5 * 1000 + 10) * 3 = 15030. Rows there are still W * 3 bytes apart,
            // against pw * 3 in the result.
            const uint8_t *origDark = frames[0].data() + (static_cast<size_t>(oy) * W + ox) * 3;
            const uint8_t *origMiddle = frames[1].data() + (static_cast<size_t>(oy) * W + ox) * 3;
            report(perspective ? "ours -a2" : "ours -a3", "dark",
                   measureDisplacement(bracket.data(), pw * 3, origDark, W * 3, pw, ph, 3, 0.8));
            report(perspective ? "ours -a2" : "ours -a3", "middle",
                   measureDisplacement(bracket.data() + plane, pw * 3, origMiddle, W * 3, pw, ph, 3, 0.8));
        }
        // align_image_stack, the brightest frame first so that it is the reference.
        tifffix::TiffLayout lay;
        lay.width = W;
        lay.height = H;
        lay.spp = 3;
        const std::string pb = dir.file("bright.tif"), pm = dir.file("middle.tif"), pd = dir.file("dark.tif");
        tifffix::writeTiff(pb, lay, bright.data());
        tifffix::writeTiff(pm, lay, middle.data());
        tifffix::writeTiff(pd, lay, dark.data());
        // The input files are written before the clock starts, but the time still includes program
        // start and the program's own file reading and writing. The rt_align time covers only a
        // call on memory.
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::string> args = extra;
        // Output files are numbered in input order after the prefix, so 0000 is bright, 0001
        // middle and 0002 dark.
        for (const std::string &a : {std::string("-a"), dir.file("ais_"), pb, pm, pd}) args.push_back(a);
        const ProgramResult pr = runProgram("/usr/bin/align_image_stack", args, dir.path(), "", 600);
        const double t = seconds(t0);
        std::printf(" align_image_stack: exit %d, %.3f s\n", pr.exitStatus, t);
        std::vector<uint8_t> am, ad;
        int aw, ah;
        if (readTiffRgba(dir.file("ais_0001.tif"), am, &aw, &ah) &&
            readTiffRgba(dir.file("ais_0002.tif"), ad, &aw, &ah)) {
            // These comparisons start at the top left corner and span W x H, so they need output
            // files of the input's full size.
            report("align_image_stack", "dark",
                   measureDisplacement(ad.data(), aw * 3, frames[0].data(), W * 3, W, H, 3, 0.8));
            report("align_image_stack", "middle",
                   measureDisplacement(am.data(), aw * 3, frames[1].data(), W * 3, W, H, 3, 0.8));
        }
        // The moved frames before alignment, for scale.
        report("unaligned", "dark", measureDisplacement(dark.data(), W * 3, frames[0].data(), W * 3, W, H, 3, 0.8));
        report("unaligned", "middle", measureDisplacement(middle.data(), W * 3, frames[1].data(), W * 3, W, H, 3, 0.8));
    }
    return 0;
}
