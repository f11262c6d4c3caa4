// Feeds arbitrary bytes to the ghosting-mask text readers, as a caller uses
// them: the header first, then arrays sized exactly from it for the data.
// Whatever is accepted must fit those arrays (the sanitiser watches their
// ends), and a refused file must leave them untouched.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_input_file.h"
#include "hdrmerge/hdrmerge_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInputFile input(data, size);
    if (!input.ok()) return 0;
    int w = 0, h = 0, n = 0;
    const int total = get_mask_info(input.path(), &w, &h, &n);
    if (total < 0) {
        if (total != -1 && total != -2 && total != -4) std::abort();
        return 0;
    }
    if (n < 0 || w < 0 || h < 0 || int64_t(total) * 3 > int64_t(size) || int64_t(n) * 7 > int64_t(size)) std::abort();
    std::vector<int> exposure(static_cast<size_t>(n), -7), points(static_cast<size_t>(n), -7);
    std::vector<int> coords(2 * static_cast<size_t>(total), -7);
    const int read = get_mask_data(input.path(), exposure.data(), points.data(), coords.data());
    if (read > total) std::abort();
    if (read < 0) {
        for (int v : exposure)
            if (v != -7) std::abort();
        for (int v : coords)
            if (v != -7) std::abort();
    } else {
        int64_t sum = 0;
        for (int p : points) {
            if (p < 0) std::abort();
            sum += p;
        }
        if (n > 0 && sum != read) std::abort();
    }
    return 0;
}
