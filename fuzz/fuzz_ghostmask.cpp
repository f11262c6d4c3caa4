// Feeds arbitrary bytes to the user ghost-mask loader and to the fitting of
// the masks to an image. The first bytes choose the sizes given on the
// command line; the rest is the file. Whatever is accepted must leave every
// bit after the last continuous plane clear and every index on a source.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/ghost_mask_file.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    // Sizes from the command line: small, possibly zero or negative.
    const int mw = static_cast<int8_t>(data[0]) % 40, mh = static_cast<int8_t>(data[1]) % 40;
    const int count = data[2] % 5 - 1;
    const int sources = data[3] % 5;
    const int w = 1 + data[4] % 33, h = 1 + data[5] % 33;
    FuzzInputFile input(data + 6, size - 6);
    if (!input.ok()) return 0;

    if (mw > 0 && mh > 0 && count > 0) {
        std::vector<int> idx(static_cast<size_t>(count));
        std::vector<unsigned char> planes(static_cast<size_t>(count) * ((mw * mh + 7) / 8));
        const int r = load_ghost_mask(input.path(), mw, mh, count, idx.data(), planes.data());
        if (r != 1 && r != -2) std::abort();
    }

    const int n = count > 0 ? count : 1;
    const int64_t pixels = int64_t(w) * h;
    std::vector<int> idx(static_cast<size_t>(n), -5);
    std::vector<unsigned char> planes(static_cast<size_t>(n) * static_cast<size_t>((pixels + 7) / 8), 0);
    FILE *sink = std::fopen("/dev/null", "w");
    const int r = fit_ghost_masks(sink ? sink : stderr, input.path(), mw, mh, count, sources, w, h, idx.data(),
                                  planes.data());
    if (sink) std::fclose(sink);
    if (r == GHOSTMASK_FIT_READY) {
        for (int m = 0; m < count; ++m)
            if (idx[static_cast<size_t>(m)] < 0 || idx[static_cast<size_t>(m)] >= sources) std::abort();
        const int64_t used = pixels * count, all = static_cast<int64_t>(planes.size()) * 8;
        for (int64_t b = used; b < all; ++b)
            if (planes[static_cast<size_t>(b >> 3)] & (0x80 >> (b & 7))) std::abort();
    } else if (r == GHOSTMASK_FIT_UNUSED) {
        for (unsigned char c : planes)
            if (c) std::abort();
    } else if (r != GHOSTMASK_FIT_NO_MEMORY) {
        std::abort();
    }
    return 0;
}
