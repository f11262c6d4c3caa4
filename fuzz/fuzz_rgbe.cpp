// Feeds arbitrary bytes to the Radiance readers as a file; whatever they
// accept must come back bit-exactly through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "imageio/imageio.h"

namespace {

// Images larger than this are skipped: the harness allocates them whole.
constexpr int64_t kMaxPixels = int64_t(1) << 22;

std::string tempPath(const char *tag) {
    const char *base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/fuzz_rgbe_" + tag + "_XXXXXX";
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

    std::vector<int> md(METADATA_INTS, 0);
    extract_rgbe_exif(input.c_str(), md.data());

    float primaries[8];
    int info[72] = {};
    if (rgbe_dim(input.c_str(), primaries, info) < 0) return 0;
    const int w = info[0], h = info[1];
    if (w < 1 || h < 1 || int64_t(w) * h > kMaxPixels) return 0;

    std::vector<unsigned char> img(size_t(w) * size_t(h) * 4);
    std::vector<unsigned char> preview(4 * 7 * 5);
    bm_io_read_preview_rgbe(w, h, 7, 5, input.c_str(), preview.data());
    if (bm_io_read_rgbe(w, h, input.c_str(), img.data()) != h) return 0;

    if (bm_io_rgbe_write(copy.c_str(), w, h, md.data(), primaries, "sRGB", img.data()) != h) {
        std::abort();
    }
    std::vector<unsigned char> back(img.size());
    if (bm_io_read_rgbe(w, h, copy.c_str(), back.data()) != h) std::abort();
    if (back != img) std::abort();
    return 0;
}
