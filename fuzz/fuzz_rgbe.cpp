// Feeds arbitrary bytes to the Radiance readers as a file; whatever they
// accept must come back bit-exactly through the writer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_input_file.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

namespace {

// Images larger than this are skipped: the harness allocates them whole.
constexpr int64_t kMaxPixels = int64_t(1) << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInputFile input(data, size);
    if (!input.ok()) return 0;

    std::vector<int> md(METADATA_INTS, 0);
    extract_rgbe_exif(input.path(), md.data());

    float primaries[8];
    int info[72] = {};
    if (rgbe_dim(input.path(), primaries, info) < 0) return 0;
    const int w = info[0], h = info[1];
    if (w < 1 || h < 1 || int64_t(w) * h > kMaxPixels) return 0;

    std::vector<unsigned char> img(size_t(w) * size_t(h) * 4);
    std::vector<unsigned char> preview(4 * 7 * 5);
    bm_io_read_preview_rgbe(w, h, 7, 5, input.path(), preview.data());
    if (bm_io_read_rgbe(w, h, input.path(), img.data()) != h) return 0;

    FuzzInputFile copy(nullptr, 0);
    if (!copy.ok()) return 0;
    if (bm_io_rgbe_write(copy.path(), w, h, md.data(), primaries, "sRGB", img.data()) != h) {
        std::abort();
    }
    std::vector<unsigned char> back(img.size());
    if (bm_io_read_rgbe(w, h, copy.path(), back.data()) != h) std::abort();
    if (back != img) std::abort();
    return 0;
}
