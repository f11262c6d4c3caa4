// Pixel helpers, and the quarter-turn rotations of results (through the
// shared quarter turn of adjust/).
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "adjust/adjust.h"

namespace {

// Truncation that stays defined for NaN and values beyond the int range.
int truncToInt(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0f) return INT_MAX;
    if (x <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(x);
}

int readByte(FILE *f) {
    const int c = std::fgetc(f);
    return c == EOF ? 0 : c;
}

// Shared body of the two 16-to-8-bit conversions. Output byte k is input
// byte 2k + 1 (the high byte of sample k in little-endian order); each row
// counts ceil(rowBytes / 2) samples, and no byte beyond rows * rowBytes is
// read when a row length is odd.
int highBytes(int rows, int rowBytes, const unsigned char *src, unsigned char *dst) {
    if (rows <= 0) return 0;
    if (rowBytes <= 0) return rows;
    const int64_t perRow = (static_cast<int64_t>(rowBytes) + 1) / 2;
    const int64_t total = perRow * rows;
    const int64_t inBytes = static_cast<int64_t>(rowBytes) * rows;
    for (int64_t k = 0; k < total && 2 * k + 1 < inBytes; ++k) dst[k] = src[2 * k + 1];
    return rows;
}

}  // namespace

int arrondi(float x) {
    const int t = truncToInt(x);
    return (x - static_cast<float>(t) > 0.5f) ? t + 1 : t;
}

int plafond(int a, int b) {
    return a < b ? a : b;
}

int coupeh(int limit, float x) {
    if (x < static_cast<float>(limit)) return truncToInt(x);
    return limit;
}

int lim8(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

int lim8int(int v) {
    return lim8(v);
}

int lim16(int64_t v) {
    return v < 0 ? 0 : (v > 65535 ? 65535 : static_cast<int>(v));
}

unsigned char lim8f(float x) {
    if (x >= 255.0f) return 255;
    if (!(x > 0.0f)) return 0;
    return static_cast<unsigned char>(static_cast<int>(x));
}

int fget4m(FILE *f) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint32_t>(readByte(f));
    return static_cast<int>(v);
}

int64_t fget8m(FILE *f) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint64_t>(readByte(f));
    return static_cast<int64_t>(v);
}

int exp_lut_old(float *table) {
    for (int e = 0; e < 256; ++e) table[e] = std::ldexp(1.0f, e - 136);
    return 256;
}

int from16to8(int, int rows, int, int rowBytes, unsigned char *buf) {
    // Output position k never passes input position 2k + 1, so in place is safe.
    return highBytes(rows, rowBytes, buf, buf);
}

int from16to8copy(int, int rows, int, int rowBytes, const unsigned char *src, unsigned char *dst) {
    return highBytes(rows, rowBytes, src, dst);
}

int rot_ldr(int angle, int bits, int width, int height, int srcRowSamples, int spp, int dstRowSamples, const void *src,
            void *dst) {
    if (width <= 0) return 0;
    if (height <= 0 || spp <= 0 || (angle != 90 && angle != 270)) return width;
    // Samples 0, 1 and 2 of a colour pixel; a fourth sample keeps what the
    // destination held. A two-sample pixel copies both of its samples.
    static const int kChannels[3] = {0, 1, 2};
    const int copied = spp > 1 ? (spp < 3 ? spp : 3) : 1;
    bm_quarter_turn(angle, bits, width, height, spp, srcRowSamples, dstRowSamples, kChannels, copied, src, dst);
    return width;
}

int rot_hdr(int angle, int width, int height, const unsigned char *src, unsigned char *dst) {
    if (width <= 0) return 0;
    if (height <= 0 || (angle != 90 && angle != 270)) return width;
    return bm_rotate(angle, width, height, 1, 32, src, dst);
}
