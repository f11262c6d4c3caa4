// TIFF readers on arbitrary bytes: the libtiff path and the program's own
// float directory walk and sample reader.
#include "fuzz_input_file.h"
#include "imageio/float_tiff.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInputFile file(data, size);
    if (!file.ok()) return 0;

    int rec[FLOATTIFF_INFO_INTS] = {};
    if (getTiffInfo(file.path(), rec) >= 1) {
        const int64_t pixels = static_cast<int64_t>(rec[0]) * rec[1];
        // The cap of 65536 pixels keeps the harness's own allocation small, and a zero or negative
        // product is skipped before anything is sized. The buffer has exactly four bytes per
        // pixel, so a write past the last one runs off its end.
        if (pixels > 0 && pixels <= (1 << 16)) {
            std::vector<uint8_t> rgbe(static_cast<size_t>(pixels) * 4);
            float mn, mx, mean;
            fp2rgbe(file.path(), rec, &mn, &mx, &mean, rgbe.data());
        }
    }

    int info[72] = {};
    const int bits = infotif(file.path(), 0, info);
    if (bits <= 0) return 0;
    // The reported length is held to the input size, so a forged value cannot make the harness
    // allocate more than the file could hold.
    if (info[6] > 0 && static_cast<size_t>(info[6]) <= size) {
        std::vector<unsigned char> icc(static_cast<size_t>(info[6]));
        tif_profile(file.path(), 0, icc.data());
    }
    const int64_t pixels = static_cast<int64_t>(info[0]) * info[1];
    if (pixels <= 0 || pixels > (1 << 16) || (bits != 8 && bits != 16)) return 0;
    const int spp = info[2] >= 1 && info[2] <= 3 ? info[2] : 3;
    std::vector<uint16_t> dest(static_cast<size_t>(pixels) * spp + 8);
    BMreadtifflat(file.path(), 0, info[0], info[1], spp, bits, dest.data());
    // With fewer than four rows, info[1] / 4 would ask for a strip of zero rows. Ten rows give a
    // strip height of 2.
    if (info[1] >= 4) bm_read_strip_tif(file.path(), 0, 1, info[1] / 4, info[0], info[1] / 4, spp, bits, dest.data());
    std::vector<uint16_t> padded(static_cast<size_t>(pixels) * 4 + 8);
    BMreadtif4dib(file.path(), 0, info[0], info[1], info[0] * 4, 3, bits, padded.data());
    return 0;
}
