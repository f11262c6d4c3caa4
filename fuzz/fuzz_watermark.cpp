// Fuzz target for the user watermark file reader: the input is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adjust/adjust.h"

namespace {
std::string tempPath;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The placement line would flood the fuzzer's output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    tempPath = "/tmp/vz_fuzz_watermark_" + std::to_string(getpid()) + ".bin";
    std::atexit([] { std::remove(tempPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::FILE *f = std::fopen(tempPath.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    // Small images with exact-size buffers so that any write outside them is caught.
    std::vector<uint8_t> img8(17 * 13 * 3, 100);
    applyWatermarkFile(17, 13, 17 * 3, 3, 8, -1, -1, -1, tempPath.c_str(), img8.data());
    std::vector<uint16_t> img16(5 * 7 * 4, 30000);
    applyWatermarkFile(5, 7, 5 * 4, 4, 16, size % 3 ? -1 : 150, size % 5 ? -1 : 40, -1, tempPath.c_str(),
                       img16.data());
    std::vector<uint8_t> one(1, 0);
    applyWatermarkFile(1, 1, 1, 1, 8, 100, 100, 100, tempPath.c_str(), one.data());
    return 0;
}
