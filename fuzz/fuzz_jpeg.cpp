// Feeds arbitrary bytes to the JPEG readers: header, ICC profile and pixels
// (whole and in bands) through a file, and the in-memory thumbnail decoder;
// and, as the markers the metadata tool wrote into a result's stand-in, to
// the splice that puts them in front of the encoded result.
#include "base/records.h"
#include "fuzz_input_file.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

#include <cstdint>
#include <vector>

namespace {

// Decoding is skipped for images larger than this, to keep each input fast.
constexpr int64_t kMaxPixels = int64_t(1) << 16;

// A small encoded result, its header, and the part of that header after
// its leading markers with the stand-in's end marker: what a copy keeps.
struct SpliceFixture {
    std::vector<unsigned char> header, kept;
    FuzzInputFile encoded{nullptr, 0};
    SpliceFixture() {
        int si[16] = {16, 16, 3, 8, 72, 72, 0, 0, 0, 0, 1};
        std::vector<unsigned char> px(16 * 16 * 3, 100);
        BMwritejpg(encoded.path(), 90, si, 48, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, px.data());
        BMjpgHeader(90, si, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, &header);
        size_t pos = 2;
        while (pos + 4 <= header.size() &&
               ((header[pos + 1] >= 0xE0 && header[pos + 1] <= 0xEF) || header[pos + 1] == 0xFE))
            pos += 2 + (size_t(header[pos + 2]) << 8 | header[pos + 3]);
        if (pos < header.size()) kept.assign(header.begin() + std::ptrdiff_t(pos), header.end());
        kept.push_back(0xFF);
        kept.push_back(0xD9);
    }
};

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

    static SpliceFixture splice;
    std::vector<unsigned char> copied(data, data + size);
    copied.insert(copied.end(), splice.kept.begin(), splice.kept.end());
    FuzzInputFile standIn(copied.data(), copied.size());
    FuzzInputFile out(nullptr, 0);
    if (standIn.ok() && out.ok() && splice.encoded.ok())
        spliceCopiedJpegHeader(splice.header, standIn.path(), splice.encoded.path(), out.path());
    return 0;
}
