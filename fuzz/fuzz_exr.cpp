// Feeds arbitrary bytes to the OpenEXR reader as a file; whatever it reads
// must save and read back with the same size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "imageio/imageio.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 22;

std::string tempPath(const char *tag) {
    const char *base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/fuzz_exr_" + tag + "_XXXXXX";
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) std::abort();
    close(fd);
    return buf.data();
}

bool writeFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string input = tempPath("in");
    static const std::string copy = tempPath("copy");
    static const bool cleanup = [] {
        std::atexit([] {
            std::remove(input.c_str());
            std::remove(copy.c_str());
        });
        return true;
    }();
    (void)cleanup;
    if (!writeFile(input, data, size)) return 0;

    int dim[2] = {0, 0};
    if (bmexr_dim(input.c_str(), dim) != 32) return 0;
    const int w = dim[0], h = dim[1];
    if (w < 1 || h < 1 || int64_t(w) * h > kMaxPixels) return 0;

    std::vector<unsigned char> img(size_t(w) * size_t(h) * 4);
    float stats[3];
    if (bmexr_read(input.c_str(), stats, img.data()) != 1) return 0;

    if (bmexr_save(copy.c_str(), w, h, 4, img.data()) != 1) std::abort();
    int again[2] = {0, 0};
    if (bmexr_dim(copy.c_str(), again) != 32 || again[0] != w || again[1] != h) std::abort();
    return 0;
}
