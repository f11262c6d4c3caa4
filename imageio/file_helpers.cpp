// Whole-buffer dumps, file and folder wrappers and small value helpers.
#include "imageio/imageio_library.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Adjustments after which verifPercentile stops searching: an empty
// histogram or a target that 5 % cannot move would otherwise loop forever.
constexpr int kMaxAdjustments = 40;

// Rounds for both clipvar and fclipvar, with an exact half going down: percent 50 and exponent 4
// give 0.5^4 * 1000 = 62.5, so the result is 62.
int roundThousandths(double fraction, double exponent) {
    const double v = std::pow(fraction, exponent) * 1000.0;
    if (!(v == v)) return 0;  // negative base with a fractional exponent
    // Casting a double outside the int range is undefined, so both ends are cut off first.
    // Whatever remains is below INT_MAX, so its floor plus 1 still fits.
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    const double whole = std::floor(v);
    return static_cast<int>(whole) + (v - whole > 0.5 ? 1 : 0);
}

}  // namespace

int save_buffer(const char *path, const void *data, size_t length) {
    FILE *f = std::fopen(path, "wb");
    if (!f) return -1;
    const size_t written = length ? std::fwrite(data, 1, length, f) : 0;
    // fwrite may only fill the stdio buffer, so a full disk can first show up when fclose flushes
    // it; that is why the close counts as part of the write.
    const bool closed = std::fclose(f) == 0;
    if (written != length || !closed) return -1;
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

int load_buffer(const char *path, void *dst, size_t length, size_t *count) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    const size_t got = length ? std::fread(dst, 1, length, f) : 0;
    std::fclose(f);
    if (got != length) return -1;
    *count = length;
    return 1;
}

int bm_deletef(const char *path) {
    return std::remove(path) == 0 ? 0 : -1;
}

int bm_checkfolder(const char *path) {
    return access(path, F_OK) == 0 ? 0 : -1;
}

int bm_makefolder(const char *parent, const char *name) {
    // A relative name resolves against the directory just entered. The working directory belongs
    // to the whole process and stays at parent even when mkdir fails.
    if (chdir(parent) != 0) return -1;
    return mkdir(name, 0777) == 0 ? 0 : -1;
}

int bmbmp_dim(const char *path, int *size) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    // 30 bytes end just past the bit count at 28 and 29, the last field needed. Height is passed
    // on signed, so a top-down BMP gives a negative size[1].
    unsigned char h[30];
    const size_t got = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (got != sizeof h) return -1;
    if (h[0] != 'B' || h[1] != 'M') return -2;
    auto le32 = [&h](int at) {
        return static_cast<int32_t>(static_cast<uint32_t>(h[at]) | static_cast<uint32_t>(h[at + 1]) << 8 |
                                    static_cast<uint32_t>(h[at + 2]) << 16 | static_cast<uint32_t>(h[at + 3]) << 24);
    };
    const int bits = h[28] | h[29] << 8;
    if (bits != 24 && bits != 8) return -3;
    size[0] = le32(18);
    size[1] = le32(22);
    size[2] = bits == 24 ? 3 : 1;
    return 8;
}

int verifPercentile(const int *histograms, int index, int target) {
    const int *bins = histograms + static_cast<ptrdiff_t>(index) * 256;
    for (int round = 0; round < kMaxAdjustments; ++round) {
        long long sum = 0;
        int bin = -1;
        for (int v = 0; v < 256; ++v) {
            sum += bins[v];
            if (sum > target) {
                bin = v;
                break;
            }
        }
        if (bin >= 15 && bin <= 235) return target;
        if (bin < 0 || bin > 235) {
            target = static_cast<int>(target * 0.95);
        } else {
            // Truncation matters for small targets: 19 * 1.05 is 19.95, which becomes 19 again.
            // Targets from 0 to 19 therefore never rise, and only the round limit ends their
            // search.
            const double raised = target * 1.05;
            if (raised >= static_cast<double>(INT_MAX)) return INT_MAX;
            if (raised <= static_cast<double>(INT_MIN)) return INT_MIN;
            target = static_cast<int>(raised);
        }
    }
    return target;
}

int clipvar(int percent, double exponent) {
    return roundThousandths(percent * 0.01, exponent);
}

int fclipvar(float percent, double exponent) {
    return roundThousandths(static_cast<double>(percent) * 0.01, exponent);
}
