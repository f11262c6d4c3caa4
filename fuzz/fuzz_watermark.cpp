// Fuzz target for the user watermark file reader: the input is the file.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "adjust/adjust.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The placement line would flood the fuzzer's output.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInputFile file(data, size);
    if (!file.ok()) return 0;

    // Small images with exact-size buffers so that any write outside them is caught.
    std::vector<uint8_t> img8(17 * 13 * 3, 100);
    applyWatermarkFile(17, 13, 17 * 3, 3, 8, -1, -1, -1, file.path(), img8.data());
    std::vector<uint16_t> img16(5 * 7 * 4, 30000);
    applyWatermarkFile(5, 7, 5 * 4, 4, 16, size % 3 ? -1 : 150, size % 5 ? -1 : 40, -1, file.path(), img16.data());
    std::vector<uint8_t> one(1, 0);
    applyWatermarkFile(1, 1, 1, 1, 8, 100, 100, 100, file.path(), one.data());
    return 0;
}
