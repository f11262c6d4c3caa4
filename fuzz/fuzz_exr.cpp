// Feeds arbitrary bytes to the OpenEXR reader as a file; whatever it reads
// must save and read back with the same size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "exr_shape.h"
#include "fuzz_input_file.h"
#include "imageio/imageio.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Wide lines are skipped before the reader: the library sizes its line
    // buffers from the width. Tall windows go on to the reader, which must
    // refuse a height the file cannot hold before the library allocates.
    const ExrShape shape = exrShape(data, size);
    if (shape.width > 4096 || shape.channels * shape.width > 4096 * 8) return 0;
    FuzzInputFile input(data, size);
    if (!input.ok()) return 0;

    int dim[2] = {0, 0};
    if (bmexr_dim(input.path(), dim) != 32) return 0;
    const int w = dim[0], h = dim[1];
    if (w < 1 || h < 1 || int64_t(w) * h > kMaxPixels) return 0;

    std::vector<unsigned char> img(size_t(w) * size_t(h) * 4);
    float stats[3];
    if (bmexr_read(input.path(), stats, img.data()) != 1) return 0;

    FuzzInputFile copy(nullptr, 0);
    if (!copy.ok()) return 0;
    if (bmexr_save(copy.path(), w, h, 4, img.data()) != 1) std::abort();
    int again[2] = {0, 0};
    if (bmexr_dim(copy.path(), again) != 32 || again[0] != w || again[1] != h) std::abort();
    return 0;
}
