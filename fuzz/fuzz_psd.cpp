// PSD header, resource walk, profile copy and pixel reader on arbitrary bytes.
#include "fuzz_input_file.h"
#include "imageio/psd.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInputFile file(data, size);
    if (!file.ok()) return 0;
    int info[72] = {};
    if (getPsdInfo(file.path(), info) <= 0) {
        std::vector<unsigned char> icc(size + 1);
        extract_profile(file.path(), icc.data());
        return 0;
    }
    if (info[6] > 0 && static_cast<size_t>(info[6]) <= size) {
        std::vector<unsigned char> icc(static_cast<size_t>(info[6]));
        psd_profile(file.path(), icc.data());
    }
    // Keep the destination small: the reader trusts the caller's buffer size.
    const int64_t pixels = static_cast<int64_t>(info[0]) * info[1];
    if (pixels <= 0 || pixels > (1 << 16)) return 0;
    const size_t bytes =
            info[2] == 32 ? static_cast<size_t>(pixels) * 4 : static_cast<size_t>(pixels) * 3 * (info[2] == 16 ? 2 : 1);
    std::vector<uint8_t> dest(bytes + 8);
    load_psd(1, file.path(), info, info[0] * 3, dest.data());
    load_psd(0, file.path(), info, info[0] * 3, dest.data());
    return 0;
}
