// Feeds arbitrary bytes to the JPEG readers: header, ICC profile and pixels
// (whole and in bands) through a file, and the in-memory thumbnail decoder.
#include "base/records.h"
#include "fuzz_input_file.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

#include <cstdint>
#include <vector>

namespace {

// Decoding is skipped for images larger than this, to keep each input fast.
constexpr int64_t kMaxPixels = int64_t(1) << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInputFile file(data, size);
    if (!file.ok()) return 0;
    const char *path = file.path();

    int infos[IMAGEINFOS_INTS] = {0};
    if (infojpg(path, infos) == 8) {
        if (infos[6] > 0) {
            std::vector<unsigned char> icc(static_cast<size_t>(infos[6]));
            jpg_profile(path, icc.data());
        }
        const int64_t pixels = int64_t(infos[0]) * infos[1];
        if (pixels > 0 && pixels <= kMaxPixels && infos[2] > 0 && infos[2] <= 4) {
            std::vector<unsigned char> out(size_t(pixels) * size_t(infos[2]));
            BMreadjpgflat(path, out.data());
            // The same image in bands, each skipping the rows above it.
            for (int band = 0; band < 3; ++band)
                BMreadjpgflatBand(path, out.data(), band, 3, infos[0], infos[1], infos[2]);
        }
    }

    int w = 0, h = 0, c = 0;
    if (bmread_jpg_thumbnail(data, int(size), 1, &w, &h, &c, nullptr, nullptr) > 0) {
        const int64_t pixels = int64_t(w) * h;
        if (pixels > 0 && pixels <= kMaxPixels && c > 0 && c <= 4) {
            const int stride = w * c + 4;
            std::vector<unsigned char> out(size_t(stride) * size_t(h));
            bmread_jpg_thumbnail(data, int(size), 2, &w, &h, &c, &stride, out.data());
        }
    }
    return 0;
}
