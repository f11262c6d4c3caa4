// 16-bit RGB to RGBE (a Radiance file, or planar RGBE rows in memory) and
// bilinear resampling of 8-bit, 16-bit and planar RGBE images.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/raw_library.h"

namespace vzraw {

namespace {

// The value of every 16-bit sample, evaluated once per possible sample.
std::vector<float> sample_table(double scale, double g) {
    // Both table users only index with a uint16_t, so 0x10000 entries cover every possible sample
    // and no lookup needs a bounds check.
    std::vector<float> t(0x10000);
    for (int k = 1; k < 0x10000; k++) t[k] = float(std::pow(k * scale, g));
    // pow would give 0 here. Copying entry 1 keeps each value above the 1e-32 cutoff in
    // encode_rgbe, so pixels from these tables never become the all-zero code.
    t[0] = t[1];  // a zero sample is never black
    return t;
}

// Packs three floats into byte mantissas sharing one exponent, taken from the largest channel. For
// (1.0, 0.5, 0.25) frexp gives f = 0.5 and e = 1, so k is 128 and the bytes are 128, 64, 32, 129.
inline void encode_rgbe(float r, float g, float b, uint8_t out[4]) {
    float m = r > g ? r : g;
    if (b > m) m = b;
    if (m > 1e-32f) {
        int e;
        const float f = std::frexp(m, &e);
        const float k = f * 256.0f / m;
        // k is a power of two and f lies in [0.5, 1), so the largest channel lands between 128 and
        // 255 and fits its byte. Fractions are cut off, not rounded.
        out[0] = uint8_t(int(r * k));
        out[1] = uint8_t(int(g * k));
        out[2] = uint8_t(int(b * k));
        out[3] = uint8_t(e + 128);
    } else {
        // Exponent byte 0 is the code for black, which downsample tests for before it decodes a
        // pixel.
        out[0] = out[1] = out[2] = out[3] = 0;
    }
}

// Encodes one row into four separate outputs. Step 4 with adjacent pointers gives interleaved RGBE
// pixels; step 1 with pointers a row apart gives four planes.
void rgbe_row(const std::vector<float> &t, const uint16_t *src, int width, int spp, uint8_t *r, uint8_t *g, uint8_t *b,
              uint8_t *e, int step) {
    // With one sample per pixel all three indexes are 0 and the result is grey; with three they
    // are 0, 1 and 2.
    const int mid = (spp - 1) / 2, last = spp - 1;
    for (int x = 0; x < width; x++, src += spp) {
        uint8_t px[4];
        encode_rgbe(t[src[0]], t[src[mid]], t[src[last]], px);
        r[x * step] = px[0];
        g[x * step] = px[1];
        b[x * step] = px[2];
        e[x * step] = px[3];
    }
}

}  // namespace

// Expects rows packed without padding, width * spp samples each. Returns the height, 0 when there
// are no rows, or -1 for a bad argument, a file that can't be opened or a failed header write.
int tif2hdr(const uint16_t *pixels, int width, int height, int spp, int linear, const char *path) {
    if (height <= 0) return 0;
    if (width <= 0 || spp <= 0 || !path) return -1;
    FILE *f = std::fopen(path, "wb");
    if (!f) return -1;
    // The empty line after FORMAT ends the header, and the size line must follow it directly. The
    // pixels after it are flat, not run-length coded; a reader can't take one for a run marker,
    // because the largest mantissa of each is at least 128.
    if (std::fprintf(f, "#?RADIANCE\n") < 0 ||
        std::fprintf(f, "# Converted by Zudizozide Pro 2.2 from %s\n", path) < 0 ||
        std::fprintf(f, "FORMAT=32-bit_rle_rgbe\n\n") < 0 || std::fprintf(f, "-Y %d +X %d\n", height, width) < 0) {
        std::fclose(f);
        return -1;
    }
    // Sample 4096 maps to 1.0 on both curves, so brighter samples exceed 1: 65535 gives about 16
    // when linear.
    const std::vector<float> t = sample_table(1.0 / 4096, linear ? 1.0 : 2.2);
    std::vector<uint8_t> row(size_t(width) * 4);
    for (int y = 0; y < height; y++) {
        uint8_t *p = row.data();
        rgbe_row(t, pixels + size_t(y) * width * spp, width, spp, p, p + 1, p + 2, p + 3, 4);
        std::fwrite(p, 1, row.size(), f);
    }
    std::fclose(f);
    return height;
}

// Writes each row as width bytes of R, then G, B and E, the layout downsample reads for 32 bits.
// The caller provides width * height * 4 bytes in out.
int tif2exrbuf(const uint16_t *pixels, int width, int height, int spp, int linear, uint8_t *out) {
    if (height <= 0) return 0;
    if (width <= 0 || spp <= 0) return 0;
    // The two scales differ: the 2.2 curve divides by 65536 and stays below 1, while the linear
    // one divides by 4096 and reaches about 16.
    const std::vector<float> t = linear ? sample_table(1.0 / 4096, 1.0) : sample_table(1.0 / 65536, 2.2);
    for (int y = 0; y < height; y++) {
        uint8_t *p = out + size_t(y) * width * 4;
        rgbe_row(t, pixels + size_t(y) * width * spp, width, spp, p, p + width, p + 2 * width, p + 3 * width, 1);
    }
    return height;
}

// Strides count samples, not bytes, and apply to 8 and 16 bits only; 32-bit images are planar RGBE
// with packed rows of width * 4 bytes. Returns dh - 1 on success, 0 for unsupported arguments and
// -4 when the exponent table can't be allocated.
int downsample(int sw, int sh, int sstride, int dw, int dh, int dstride, int spp, int bits, const void *src,
               void *dst) {
    // The last output row and column are copies of their neighbours, so there must be at least two
    // of each.
    if (dh < 2 || dw < 2 || sw < 1 || sh < 1) return 0;
    if (bits != 8 && bits != 16 && bits != 32) return 0;
    // Source step per output pixel. With sw = 6 and dw = 4 it is 1.5, so output column 1 falls at
    // 1.5 and mixes source columns 1 and 2 equally.
    const float rx = float(sw) / dw, ry = float(sh) / dh;
    float *exp_table = nullptr;
    if (bits == 32) {
        exp_table = static_cast<float *>(std::malloc(256 * sizeof(float)));
        if (!exp_table) return -4;
        // Undoes both the bias of 128 and the mantissa scale of 256 (2 to the 8th), hence 136.
        // Exponent byte 129 gives 1/128, so mantissa 128 decodes to 1.0.
        for (int e = 0; e < 256; e++) exp_table[e] = std::ldexp(1.0f, e - 136);
    }
    // At most three channels are resampled; further samples of a destination pixel are left as
    // they were.
    const int nc = spp > 1 ? (spp < 3 ? spp : 3) : 1;
    for (int y = 0; y < dh - 1; y++) {
        const float sy = y * ry;
        int j = int(sy);
        const float fy = sy - j;
        // Never past the source's last row and column.
        if (j > sh - 1) j = sh - 1;
        // On the last source row both rows are the same one, so the vertical weights simply add up
        // on it. Columns work alike through n1.
        const int j1 = j + 1 < sh ? j + 1 : j;
        for (int i = 0; i < dw - 1; i++) {
            const float sx = i * rx;
            int n = int(sx);
            const float fx = sx - n;
            if (n > sw - 1) n = sw - 1;
            const int n1 = n + 1 < sw ? n + 1 : n;
            // The four weights add up to 1. The first digit stands for the column step, the second
            // for the row step.
            const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            if (bits == 32) {
                const uint8_t *s = static_cast<const uint8_t *>(src);
                const uint8_t *rows[2] = {s + size_t(j) * sw * 4, s + size_t(j1) * sw * 4};
                const int cols[2] = {n, n1};
                const float wt[2][2] = {{w00, w10}, {w01, w11}};
                // RGBE bytes can't be blended directly because each neighbour may have its own
                // exponent, so they are decoded to floats, summed and encoded again.
                float sum[3] = {0, 0, 0};
                for (int a = 0; a < 2; a++)
                    for (int b = 0; b < 2; b++) {
                        const uint8_t *row = rows[a];
                        const int x = cols[b];
                        const uint8_t e = row[3 * sw + x];
                        if (!e) continue;
                        for (int c = 0; c < 3; c++) sum[c] += wt[a][b] * row[c * sw + x] * exp_table[e];
                    }
                uint8_t px[4];
                encode_rgbe(sum[0], sum[1], sum[2], px);
                uint8_t *d = static_cast<uint8_t *>(dst) + size_t(y) * dw * 4;
                for (int c = 0; c < 4; c++) d[c * dw + i] = px[c];
            } else if (bits == 16) {
                const uint16_t *s = static_cast<const uint16_t *>(src);
                const uint16_t *p00 = s + size_t(j) * sstride + size_t(n) * spp,
                               *p10 = s + size_t(j) * sstride + size_t(n1) * spp;
                const uint16_t *p01 = s + size_t(j1) * sstride + size_t(n) * spp,
                               *p11 = s + size_t(j1) * sstride + size_t(n1) * spp;
                uint16_t *d = static_cast<uint16_t *>(dst) + size_t(y) * dstride + size_t(i) * spp;
                for (int c = 0; c < nc; c++)
                    d[c] = uint16_t(int(w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c]));
            } else {
                const uint8_t *s = static_cast<const uint8_t *>(src);
                const uint8_t *p00 = s + size_t(j) * sstride + size_t(n) * spp,
                              *p10 = s + size_t(j) * sstride + size_t(n1) * spp;
                const uint8_t *p01 = s + size_t(j1) * sstride + size_t(n) * spp,
                              *p11 = s + size_t(j1) * sstride + size_t(n1) * spp;
                uint8_t *d = static_cast<uint8_t *>(dst) + size_t(y) * dstride + size_t(i) * spp;
                for (int c = 0; c < nc; c++)
                    d[c] = uint8_t(int(w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c]));
            }
        }
        // The last column repeats the one before it.
        if (bits == 32) {
            // Repeats the column in each of the four planes, so mantissas and exponent stay
            // together.
            uint8_t *d = static_cast<uint8_t *>(dst) + size_t(y) * dw * 4;
            for (int c = 0; c < 4; c++) d[c * dw + dw - 1] = d[c * dw + dw - 2];
        } else if (bits == 16) {
            uint16_t *d = static_cast<uint16_t *>(dst) + size_t(y) * dstride;
            for (int c = 0; c < nc; c++) d[size_t(dw - 1) * spp + c] = d[size_t(dw - 2) * spp + c];
        } else {
            uint8_t *d = static_cast<uint8_t *>(dst) + size_t(y) * dstride;
            for (int c = 0; c < nc; c++) d[size_t(dw - 1) * spp + c] = d[size_t(dw - 2) * spp + c];
        }
    }
    // The last row repeats the one above it.
    if (bits == 32) {
        uint8_t *d = static_cast<uint8_t *>(dst);
        // Must run after the loop: row dh - 2 is complete only once its own last column has been
        // filled.
        std::memcpy(d + size_t(dh - 1) * dw * 4, d + size_t(dh - 2) * dw * 4, size_t(dw) * 4);
    } else {
        for (int x = 0; x < dw; x++)
            for (int c = 0; c < nc; c++) {
                if (bits == 16) {
                    uint16_t *d = static_cast<uint16_t *>(dst);
                    d[size_t(dh - 1) * dstride + size_t(x) * spp + c] =
                            d[size_t(dh - 2) * dstride + size_t(x) * spp + c];
                } else {
                    uint8_t *d = static_cast<uint8_t *>(dst);
                    d[size_t(dh - 1) * dstride + size_t(x) * spp + c] =
                            d[size_t(dh - 2) * dstride + size_t(x) * spp + c];
                }
            }
    }
    // Null for 8 and 16 bits, where free does nothing.
    std::free(exp_table);
    return dh - 1;
}

}  // namespace vzraw
