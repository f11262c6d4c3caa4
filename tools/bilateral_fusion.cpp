// Hand-run harness of the bilateral-filter fusion: fuses two 8-bit JPEG
// exposures of one scene (the brighter first) with the realistic defaults
// and writes the result as an 8-bit TIFF, so that it can be looked at.
//   bilateral_fusion first.jpg second.jpg result.tif
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fusion/fusion.h"
#include "fusion/fusion_library.h"
#include "imageio/imageio.h"

namespace {

// Takes the size from the header first, because the pixel buffer must be allocated before
// decoding. On success pixels holds w * 3 bytes per row with no padding, the stride main relies
// on. A false return may still leave w and h changed.
bool readJpeg(const char *path, int &w, int &h, std::vector<unsigned char> &pixels) {
    int info[IMAGEINFOS_INTS] = {};
    if (infojpg(path, info) < 0) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return false;
    }
    w = info[image_info::width];
    h = info[image_info::height];
    if (info[image_info::samples] != 3 || w <= 0 || h <= 0) {
        std::fprintf(stderr, "%s: not a three-channel image\n", path);
        return false;
    }
    size_t bytes = 0;
    if (!checkedSize({w, h, 3}, bytes)) return false;
    pixels.assign(bytes, 0);
    // The decoder's result has to equal the full height, so a count short of h is a failure too.
    if (BMreadjpgflat(path, pixels.data()) != h) {
        std::fprintf(stderr, "cannot decode %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s first.jpg second.jpg result.tif\n", argv[0]);
        return 2;
    }
    int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    std::vector<unsigned char> first, second;
    if (!readJpeg(argv[1], w0, h0, first) || !readJpeg(argv[2], w1, h1, second)) return 1;
    // The fusion call takes a single width, height and row stride for both inputs, so the sizes
    // have to match before the buffers are passed.
    if (w0 != w1 || h0 != h1) {
        std::fprintf(stderr, "the two images differ in size\n");
        return 1;
    }
    float settings[REALISTIC_PARAM_COUNT];
    init_realistic_param(settings);
    std::vector<unsigned char> out(first.size());
    int workers = omp_get_num_procs();
    // Keeps the worker count within 1 to 32: a report of 64 processors gives 32, and 0 gives 1.
    workers = workers < 1 ? 1 : (workers > 32 ? 32 : workers);
    // The stride is in bytes, three per pixel, so a 2400-pixel row takes 7200. out has the size of
    // the first image and is written to the TIFF with that same stride.
    const int r = bm_combi_realistic(settings, w0, h0, w0 * 3, 0, 3, workers, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8,
                                     first.data(), second.data(), out.data(), nullptr);
    if (r < 0) {
        std::fprintf(stderr, "fusion failed (%d)\n", r);
        return 1;
    }
    int saveInfos[SAVEINFOS_INTS] = {w0, h0, 3, 8, 300, 300, 0, 0, 0, 0, 1};
    int metadata[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    if (buf2tif(out.data(), saveInfos, w0 * 3, nullptr, metadata, gps, 0, nullptr, 0, nullptr, 0, nullptr, argv[3]) <
        0) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
