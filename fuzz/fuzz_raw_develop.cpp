// Develops arbitrary bytes the way a run develops a camera raw source: the
// program's identifier first, then the development into 16-bit RGB through
// the tone table, with the quality, colour space, white balance and
// highlight settings picked from the input's length so that every path is
// reached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input_file.h"
#include "raw/raw.h"

namespace {

// Developments larger than this are skipped: the harness allocates the
// whole result, and the identifier has already judged the size.
constexpr int64_t kMaxPixels = int64_t(1) << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInputFile input(data, size);
    if (!input.ok()) return 0;

    int info[72] = {};
    float colour[12] = {};
    static const int kModes[] = {0, 10, 12, 22, 30};
    const int space = static_cast<int>(size / 5 % 3);
    colour[0] = static_cast<float>(space);
    if (get_raw_info(input.path(), colour, info) < 1) return 0;
    const int64_t w = info[0], h = info[1], pw = info[4], ph = info[5];
    if (w < 1 || h < 1 || w * h > kMaxPixels || pw < 0 || ph < 0 || pw * ph > kMaxPixels) return 0;

    static const int kBalance[] = {0, -1, 5000};
    const int param[4] = {kModes[size % 5], space, kBalance[size / 15 % 3], static_cast<int>(size / 45 % 2)};
    const size_t bytes = static_cast<size_t>(6 * w * h > 8 * pw * ph ? 6 * w * h : 8 * pw * ph);
    std::vector<uint8_t> out(bytes + 64);
    std::vector<uint16_t> curve(65536);
    raw_convert2(1, input.path(), param, info, 0, 0, 1, curve.data(), out.data());
    return 0;
}
