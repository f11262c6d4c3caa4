// Decoders of luminance and colour-difference pixels: Nikon YUV and the
// Kodak C330 and C603 formats, all into the four-channel image.
#include <cstdint>
#include <vector>

#include "raw/decoders.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Clamps v into lo..hi so that the result can index the curve.
inline int limit(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Green comes first, as y less a quarter of the rounded chroma sum; blue and red add their
// differences to it. With y 100, cb 20 and cr -10, green is 100 - (12 >> 2) = 97, blue 117 and red
// 87.
void store_ycc(unsigned row, unsigned col, int y, int cb, int cr) {
    RawState &s = state;
    int rgb[3];
    rgb[1] = y - ((cb + cr + 2) >> 2);
    rgb[2] = rgb[1] + cb;
    rgb[0] = rgb[1] + cr;
    for (int c = 0; c < 3; c++) s.image[size_t(row) * s.width + col][c] = s.curve[limit(rgb[c], 0, 255)];
}

}  // namespace

void nikon_yuv_load_raw() {
    RawState &s = state;
    // Every stored pixel lands in the image.
    if (!s.image || s.raw_width > s.width || s.raw_height > s.height) {
        derror();
        return;
    }
    int yuv[4] = {0, 0, 0, 0};
    for (unsigned row = 0; row < s.raw_height; row++)
        for (unsigned col = 0; col < s.raw_width; col++) {
            const unsigned b = col & 1;
            // Six bytes, low byte first, carry two pixels as four 12-bit fields: two luminances,
            // then two chroma values, centred by taking off 2048. An odd column reads nothing and
            // reuses yuv from the column before it.
            if (!b) {
                uint64_t bitbuf = 0;
                for (int c = 0; c < 6; c++) bitbuf |= uint64_t(uint8_t(fgetc_raw())) << (c * 8);
                for (int c = 0; c < 4; c++) yuv[c] = int(bitbuf >> (c * 12) & 0xFFF) - (c >> 1 << 11);
            }
            const int rgb[3] = {int(yuv[b] + 1.370705 * yuv[3]), int(yuv[b] - 0.337633 * yuv[2] - 0.698001 * yuv[3]),
                                int(yuv[b] + 1.732446 * yuv[2])};
            for (int c = 0; c < 3; c++) {
                const float v = s.curve[limit(rgb[c], 0, 0xFFF)];
                // A multiplier of 0 would divide by zero: the value stays.
                const float q = s.cam_mul[c] > 0 ? v / s.cam_mul[c] : v;
                s.image[size_t(row) * s.width + col][c] = uint16_t(q >= 65535 ? 65535 : q);
            }
        }
}

void kodak_c330_load_raw() {
    RawState &s = state;
    if (!s.image || s.width > s.raw_width) {
        derror();
        return;
    }
    // With an odd raw_width the last column looks up cr at index 2 * raw_width + 1, beyond the row
    // data; the spare bytes cover that.
    std::vector<uint8_t> pixel(size_t(s.raw_width) * 2 + 4, 0);
    for (unsigned row = 0; row < s.height; row++) {
        if (fread_raw(pixel.data(), size_t(s.raw_width) * 2) < size_t(s.raw_width) * 2) derror();
        // With load_flags set, 16 rows' worth of bytes are skipped after each 32 rows.
        if (s.load_flags && (row & 31) == 31) fseek_raw(int64_t(s.raw_width) * 32, SEEK_CUR);
        for (unsigned col = 0; col < s.width; col++) {
            const int y = pixel[col * 2];
            // Four bytes hold y, cb, y, cr for two columns: column 5 takes y from byte 10, cb from
            // 9 and cr from 11.
            const int cb = pixel[((col * 2) & ~3u) | 1] - 128;
            const int cr = pixel[((col * 2) & ~3u) | 3] - 128;
            store_ycc(row, col, y, cb, cr);
        }
    }
    s.maximum = s.curve[0xFF];
}

void kodak_c603_load_raw() {
    RawState &s = state;
    if (!s.image || s.width > s.raw_width) {
        derror();
        return;
    }
    std::vector<uint8_t> pixel(size_t(s.raw_width) * 3 + 4, 0);
    for (unsigned row = 0; row < s.height; row++) {
        // One read on an even row serves two rows: its luminance, the shared cb and cr pairs, then
        // the luminance of the odd row.
        if (!(row & 1) && fread_raw(pixel.data(), size_t(s.raw_width) * 3) < size_t(s.raw_width) * 3) derror();
        for (unsigned col = 0; col < s.width; col++) {
            const int y = pixel[size_t(s.width) * 2 * (row & 1) + col];
            const int cb = pixel[s.width + (col & ~1u)] - 128;
            const int cr = pixel[s.width + (col & ~1u) + 1] - 128;
            store_ycc(row, col, y, cb, cr);
        }
    }
    s.maximum = s.curve[0xFF];
}

}  // namespace vzraw
