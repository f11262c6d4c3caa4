// Bilinear resize, decimation, quarter turns and pyramid sizes.
#include "adjust/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "base/base.h"

namespace {

// Source coordinates of one destination row or column: the two neighbours
// (the second held inside the source, so a destination smaller than 2 or an
// enlargement never reads outside it) and the fraction between them.
struct Tap {
    int i0, i1;
    float f;
};

// Positions 0 .. n - 1 of the destination axis. The last one is copied from
// its neighbour afterwards unless the axis has a single position.
std::vector<Tap> taps(int srcSize, int dstSize, int computed) {
    // Positions start at 0 and step by source size over destination size. Reducing 10 to 4 gives a
    // scale of 2.5, and with computed = 3 the taps are {0, 1, 0}, {2, 3, 0.5} and {5, 6, 0};
    // position 3 is left to the finish step.
    const float scale = static_cast<float>(srcSize) / static_cast<float>(dstSize);
    std::vector<Tap> t(static_cast<size_t>(computed));
    for (int i = 0; i < computed; ++i) {
        const float s = static_cast<float>(i) * scale;
        // s is not negative, so the cast acts as a floor and f lies in [0, 1).
        int i0 = static_cast<int>(s);
        const float f = s - static_cast<float>(i0);
        // Holds the index inside the source should float rounding on a long axis push it past the
        // end.
        if (i0 > srcSize - 1) i0 = srcSize - 1;
        // On the last source sample both neighbours are the same, so the fraction no longer
        // matters. Enlarging 2 to 4, position 2 falls on s = 1.0 and gets {1, 1, 0}.
        const int i1 = i0 + 1 < srcSize ? i0 + 1 : srcSize - 1;
        t[static_cast<size_t>(i)] = {i0, i1, f};
    }
    return t;
}

// The first digit of each sample name picks the column and the second the row, so p10 is the right
// neighbour in the upper row. The four weights add up to 1: with fx = 0.5 and fy = 0.25 they are
// 0.375, 0.375, 0.125 and 0.125. Callers must pass the samples in exactly this order.
inline float mix(float p00, float p10, float p01, float p11, float fx, float fy) {
    return p00 * (1 - fx) * (1 - fy) + p10 * fx * (1 - fy) + p01 * (1 - fx) * fy + p11 * fx * fy;
}

// Planar-RGBE encoding of one pixel into the four planes of a row.
inline void encodeRgbe(const float *rgb, unsigned char *row, size_t width, size_t x) {
    // The largest channel decides the exponent shared by all three.
    float m = rgb[0];
    if (rgb[1] > m) m = rgb[1];
    if (rgb[2] > m) m = rgb[2];
    // Near-black pixels skip the division by m below and store exponent byte 0, which rgbe2float
    // reads back as exact black.
    if (m > 1e-32f) {
        int e;
        // frexp splits m into f * 2^e with f in [0.5, 1), so k is 2^(8 - e) and the largest
        // channel lands in 128..255. For the colour (1.0, 0.5, 0.25), f is 0.5, e is 1 and k is
        // 128, which stores the bytes 128, 64, 32 and exponent byte 129.
        const float f = std::frexp(m, &e);
        const float k = f * 256.0f / m;
        for (int c = 0; c < 3; ++c) {
            // The cast drops the fraction, and a negative channel is stored as 0 because the
            // format has no sign.
            int v = static_cast<int>(rgb[c] * k);
            row[c * width + x] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        // The bias of 128 matches the decoding table: its entry for byte e + 128 is 2^(e - 8), the
        // inverse of k.
        const int eb = e + 128;
        row[3 * width + x] = static_cast<unsigned char>(eb < 0 ? 0 : (eb > 255 ? 255 : eb));
    } else {
        row[x] = row[width + x] = row[2 * width + x] = row[3 * width + x] = 0;
    }
}

// The general form is a bare cast and serves float output, where values must pass through without
// a range limit.
template <typename T>
inline T fromFloat(float v) {
    return static_cast<T>(v);
}
// Goes through int first so that a value outside the byte range can be clamped before it is
// narrowed. The fraction is cut, not rounded: 254.9 becomes 254.
template <>
inline unsigned char fromFloat<unsigned char>(float v) {
    const int i = static_cast<int>(v);
    return static_cast<unsigned char>(i < 0 ? 0 : (i > 255 ? 255 : i));
}
// Same scheme as the 8-bit form, with 65535 as the upper limit.
template <>
inline uint16_t fromFloat<uint16_t>(float v) {
    const int i = static_cast<int>(v);
    return static_cast<uint16_t>(i < 0 ? 0 : (i > 65535 ? 65535 : i));
}

// Interleaved to interleaved. Every channel is interpolated in place (for
// one to three samples per pixel these are exactly the colour channels; for
// more, each channel keeps its position). shift drops low bits (16 to 8).
template <typename S, typename D>
void resizeInterleaved(const std::vector<Tap> &tx, const std::vector<Tap> &ty, size_t srcStride, size_t dstStride,
                       int spp, int shift, const S *src, D *dst, size_t rowBegin, size_t rowEnd) {
    // Only rows rowBegin to rowEnd - 1 are written and the source is only read, so separate row
    // ranges can run at the same time. The loops cover the taps alone; the last column and row
    // come from finishInterleaved.
    for (size_t i = rowBegin; i < rowEnd; ++i) {
        const Tap &y = ty[i];
        // Strides count samples of S and D, not bytes, because they are added to typed pointers.
        const S *r0 = src + static_cast<size_t>(y.i0) * srcStride;
        const S *r1 = src + static_cast<size_t>(y.i1) * srcStride;
        D *d = dst + i * dstStride;
        for (size_t j = 0; j < tx.size(); ++j) {
            const Tap &x = tx[j];
            // Turns the two column numbers into sample offsets of the left and right pixel.
            const size_t a = static_cast<size_t>(x.i0) * spp, b = static_cast<size_t>(x.i1) * spp;
            for (int c = 0; c < spp; ++c) {
                const float v = mix(static_cast<float>(r0[a + c]), static_cast<float>(r0[b + c]),
                                    static_cast<float>(r1[a + c]), static_cast<float>(r1[b + c]), x.f, y.f);
                // An interpolated value stays between its four neighbours, so a 16-bit value
                // shifted by 8 fits a byte without a clamp: 51400 >> 8 is 200.
                if (shift)
                    d[j * spp + c] = static_cast<D>(static_cast<int>(v) >> shift);
                else
                    d[j * spp + c] = fromFloat<D>(v);
            }
        }
    }
}

// Completes the image after every computed row is in place. For a 4 x 3 destination, column 3 of
// rows 0 and 1 is copied from column 2, and then row 2 is copied whole from row 1. The columns
// must come first, since the row copy is what fills the bottom right corner.
template <typename D>
void finishInterleaved(int dstWidth, int dstHeight, size_t dstStride, int spp, D *dst) {
    // An axis with a single position was computed directly and has no neighbour to copy from, so
    // it is skipped.
    if (dstWidth >= 2)
        for (int i = 0; i < (dstHeight >= 2 ? dstHeight - 1 : 1); ++i) {
            D *d = dst + static_cast<size_t>(i) * dstStride;
            for (int c = 0; c < spp; ++c)
                d[static_cast<size_t>(dstWidth - 1) * spp + c] = d[static_cast<size_t>(dstWidth - 2) * spp + c];
        }
    // Copies only the pixels of the row, not any padding that the stride adds behind them.
    if (dstHeight >= 2)
        std::memmove(dst + static_cast<size_t>(dstHeight - 1) * dstStride,
                     dst + static_cast<size_t>(dstHeight - 2) * dstStride,
                     static_cast<size_t>(dstWidth) * spp * sizeof(D));
}

// Counterpart of finishInterleaved for rows made of four planes of w bytes each. The last pixel is
// copied in all four planes, so its colour bytes keep the exponent they were encoded with.
void finishPlanar(int dstWidth, int dstHeight, unsigned char *dst) {
    const size_t w = static_cast<size_t>(dstWidth);
    if (dstWidth >= 2)
        for (int i = 0; i < (dstHeight >= 2 ? dstHeight - 1 : 1); ++i) {
            unsigned char *d = dst + static_cast<size_t>(i) * 4 * w;
            // p * w is the start of plane p within the row; the copy stays inside that plane.
            for (size_t p = 0; p < 4; ++p) d[p * w + w - 1] = d[p * w + w - 2];
        }
    if (dstHeight >= 2)
        std::memmove(dst + static_cast<size_t>(dstHeight - 1) * 4 * w, dst + static_cast<size_t>(dstHeight - 2) * 4 * w,
                     4 * w);
}

// Destination pixel k of destination row i shows source column i: read from
// the bottom row upwards for 90, from the top down into row width - 1 - i for
// 270 and -90, and the first row's pixel i for any other angle.
template <typename T>
void quarterTurn(int angle, size_t w, size_t h, size_t spp, size_t srcRow, size_t dstRow, const int *chans,
                 int chanCount, const T *src, T *dst) {
    // The destination has w rows of h pixels. Source and destination must be separate buffers,
    // because pixels are written while others are still to be read.
    for (size_t i = 0; i < w; ++i)
        for (size_t k = 0; k < h; ++k) {
            size_t sy, drow;
            if (angle == 90) {
                // With w = 3 and h = 2, destination row 0 becomes source column 0 read from row 1
                // up to row 0, which turns the image clockwise.
                sy = h - 1 - k, drow = i;
            } else if (angle == 270 || angle == -90) {
                // With w = 3, source column 2 goes to destination row 0 and is read from the top
                // down, the opposite turn.
                sy = k, drow = w - 1 - i;
            } else {
                sy = 0, drow = i;
            }
            const T *s = src + sy * srcRow + i * spp;
            T *d = dst + drow * dstRow + k * spp;
            // The same channel index is used on both sides, so the channel order is kept, and
            // channels not listed stay untouched in the destination.
            for (int c = 0; c < chanCount; ++c) d[chans[c]] = s[chans[c]];
        }
}

}  // namespace

// Reads one byte from each plane of a row; the offsets tell where the green, blue and exponent
// planes start, with red at 0. Bytes 128, 64, 32 with exponent byte 129 use the table entry 2^-7
// and give 1.0, 0.5 and 0.25, undoing encodeRgbe up to the fractions it cut.
void rgbe2float(const unsigned char *row, const float *table, int64_t greenOffset, int64_t blueOffset,
                int64_t exponentOffset, int64_t x, float *rgb) {
    // Exponent 0 needs its own branch because the table entry for it is tiny but not zero.
    const unsigned char e = row[exponentOffset + x];
    if (e == 0) {
        rgb[0] = rgb[1] = rgb[2] = 0.0f;
        return;
    }
    const float t = table[e];
    rgb[0] = static_cast<float>(row[x]) * t;
    rgb[1] = static_cast<float>(row[greenOffset + x]) * t;
    rgb[2] = static_cast<float>(row[blueOffset + x]) * t;
}

// Builds one tap list per axis, interpolates the rows in bands and then copies the last column and
// row. Types 8, 16 and 3232 keep the interleaved layout with byte, 16-bit and float samples; 32
// goes from planar RGBE to planar RGBE, and 323 from interleaved float to planar RGBE. Returns 0
// for arguments it rejects, -4 when memory runs out and dstHeight - 1 after a completed resize.
int bm_downsample(int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride, int spp,
                  int type, const void *src, void *dst, int workers) {
    if (type != 8 && type != 16 && type != 32 && type != 323 && type != 3232) return 0;
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1 || src == nullptr || dst == nullptr) return 0;
    // Planar RGBE has a fixed layout, so type 32 does not look at spp.
    if (type != 32 && spp < 1) return 0;
    try {
        // One position fewer than the axis has, or the single one; the finish functions rely on
        // exactly this count.
        const std::vector<Tap> tx = taps(srcWidth, dstWidth, dstWidth >= 2 ? dstWidth - 1 : 1);
        const std::vector<Tap> ty = taps(srcHeight, dstHeight, dstHeight >= 2 ? dstHeight - 1 : 1);
        const size_t ss = static_cast<size_t>(srcStride), ds = static_cast<size_t>(dstStride);
        // Each destination row reads only its two source rows: the rows go
        // to the workers in bands, and the edge copies follow once all are
        // done.
        const int rows = static_cast<int>(ty.size());
        // The work estimate counts computed pixels, not samples.
        const int64_t values = static_cast<int64_t>(tx.size()) * rows;
        const int bands = row_bands::workersFor(workers, values);
        auto overRows = [&](const std::function<void(size_t, size_t)> &fn) {
            row_bands::run(bands, 0, rows, [&](int i0, int i1) { fn(static_cast<size_t>(i0), static_cast<size_t>(i1)); });
        };
        // A 168 in the destination's first byte asks for 8-bit output from
        // 16-bit samples; read before any row is written.
        const bool to8 = type == 16 && *static_cast<const uint8_t *>(dst) == 168;

        switch (type) {
            case 8:
                overRows([&](size_t i0, size_t i1) {
                    resizeInterleaved(tx, ty, ss, ds, spp, 0, static_cast<const uint8_t *>(src),
                                      static_cast<uint8_t *>(dst), i0, i1);
                });
                finishInterleaved(dstWidth, dstHeight, ds, spp, static_cast<uint8_t *>(dst));
                break;
            case 16:
                // The unit of dstStride follows the output: ds counts bytes in this branch and
                // 16-bit samples in the other.
                if (to8) {
                    overRows([&](size_t i0, size_t i1) {
                        resizeInterleaved(tx, ty, ss, ds, spp, 8, static_cast<const uint16_t *>(src),
                                          static_cast<uint8_t *>(dst), i0, i1);
                    });
                    finishInterleaved(dstWidth, dstHeight, ds, spp, static_cast<uint8_t *>(dst));
                } else {
                    overRows([&](size_t i0, size_t i1) {
                        resizeInterleaved(tx, ty, ss, ds, spp, 0, static_cast<const uint16_t *>(src),
                                          static_cast<uint16_t *>(dst), i0, i1);
                    });
                    finishInterleaved(dstWidth, dstHeight, ds, spp, static_cast<uint16_t *>(dst));
                }
                break;
            case 3232:
                overRows([&](size_t i0, size_t i1) {
                    resizeInterleaved(tx, ty, ss, ds, spp, 0, static_cast<const float *>(src),
                                      static_cast<float *>(dst), i0, i1);
                });
                finishInterleaved(dstWidth, dstHeight, ds, spp, static_cast<float *>(dst));
                break;
            case 32: {
                // Filled before the rows are handed out, so the workers only read it. Entry 136 is
                // 1.0 and entry 129 is 1/128.
                std::vector<float> table(256);
                for (int e = 0; e < 256; ++e) table[e] = std::ldexp(1.0f, e - 136);
                const unsigned char *s = static_cast<const unsigned char *>(src);
                unsigned char *d = static_cast<unsigned char *>(dst);
                const int64_t sw = srcWidth;
                // Planar rows are packed at four bytes per pixel, so both strides are derived from
                // the widths and the stride arguments are not used.
                const size_t srow = 4 * static_cast<size_t>(srcWidth), dw = static_cast<size_t>(dstWidth);
                overRows([&](size_t i0, size_t i1) {
                    for (size_t i = i0; i < i1; ++i) {
                        const unsigned char *r0 = s + static_cast<size_t>(ty[i].i0) * srow;
                        const unsigned char *r1 = s + static_cast<size_t>(ty[i].i1) * srow;
                        unsigned char *out = d + i * 4 * dw;
                        for (size_t j = 0; j < tx.size(); ++j) {
                            // Stored bytes with different exponents cannot be averaged, so the
                            // four neighbours are decoded to floats, mixed, and encoded again with
                            // a new exponent. The order of p is the one mix expects: upper left,
                            // upper right, lower left, lower right.
                            float p[4][3], rgb[3];
                            rgbe2float(r0, table.data(), sw, 2 * sw, 3 * sw, tx[j].i0, p[0]);
                            rgbe2float(r0, table.data(), sw, 2 * sw, 3 * sw, tx[j].i1, p[1]);
                            rgbe2float(r1, table.data(), sw, 2 * sw, 3 * sw, tx[j].i0, p[2]);
                            rgbe2float(r1, table.data(), sw, 2 * sw, 3 * sw, tx[j].i1, p[3]);
                            for (int c = 0; c < 3; ++c)
                                rgb[c] = mix(p[0][c], p[1][c], p[2][c], p[3][c], tx[j].f, ty[i].f);
                            encodeRgbe(rgb, out, dw, j);
                        }
                    }
                });
                finishPlanar(dstWidth, dstHeight, d);
                break;
            }
            case 323: {
                const float *s = static_cast<const float *>(src);
                unsigned char *d = static_cast<unsigned char *>(dst);
                // Picks the source channel for red, green and blue: {0, 0, 0} for one sample per
                // pixel, {0, 0, 1} for two and {0, 1, 2} for three or more.
                const int c1 = spp >= 3 ? 1 : 0;
                const int c2 = spp >= 2 ? c1 + 1 : c1;
                const int chans[3] = {0, c1, c2};
                const size_t dw = static_cast<size_t>(dstWidth);
                overRows([&](size_t i0, size_t i1) {
                    for (size_t i = i0; i < i1; ++i) {
                        const float *r0 = s + static_cast<size_t>(ty[i].i0) * ss;
                        const float *r1 = s + static_cast<size_t>(ty[i].i1) * ss;
                        // Only the source uses its stride here; the planar destination rows are
                        // packed at 4 * dstWidth bytes.
                        unsigned char *out = d + i * 4 * dw;
                        for (size_t j = 0; j < tx.size(); ++j) {
                            const size_t a = static_cast<size_t>(tx[j].i0) * spp, b = static_cast<size_t>(tx[j].i1) * spp;
                            float rgb[3];
                            for (int c = 0; c < 3; ++c) {
                                const int k = chans[c];
                                rgb[c] = mix(r0[a + k], r0[b + k], r1[a + k], r1[b + k], tx[j].f, ty[i].f);
                            }
                            encodeRgbe(rgb, out, dw, j);
                        }
                    }
                });
                finishPlanar(dstWidth, dstHeight, d);
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        return -4;
    }
    return dstHeight - 1;
}

// Takes the nearest earlier source pixel for each destination pixel, without averaging. Type 1
// copies packed bits, 8 copies bytes and 16 writes the high byte of each sample. Another type
// gives -1; otherwise the result is dstHeight, or 0 when that is below 1.
int downsample_decimate(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcSpp, int dstSpp, int type, int,
                        int srcRowMin, int dstRowMin, const void *src, void *dst) {
    if (type != 1 && type != 8 && type != 16) return -1;
    if (dstHeight < 1) return 0;
    if (dstWidth < 1 || srcWidth < 1 || srcHeight < 1) return dstHeight;
    const float sy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    const float sx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    std::vector<int> cols(static_cast<size_t>(dstWidth));
    // The column choice is the same for every row, so it is worked out once. Going from 10 to 4
    // columns picks 0, 2, 5 and 7.
    for (int j = 0; j < dstWidth; ++j) {
        const int c = static_cast<int>(static_cast<float>(j) * sx);
        cols[static_cast<size_t>(j)] = c < srcWidth - 1 ? c : srcWidth - 1;
    }
    // Row lengths are in samples: the packed length, or the given minimum if that is larger. Bit
    // images do not use them.
    const int64_t srcRow = std::max<int64_t>(static_cast<int64_t>(srcSpp) * srcWidth, srcRowMin);
    const int64_t dstRow = std::max<int64_t>(static_cast<int64_t>(dstSpp) * dstWidth, dstRowMin);
    // First, middle and last channel of a pixel. A source with one sample per pixel gives {0, 0,
    // 0}, so its value spreads over all three destination channels.
    const int sc[3] = {0, (srcSpp - 1) / 2, srcSpp - 1};
    const int dc[3] = {0, (dstSpp - 1) / 2, dstSpp - 1};
    for (int i = 0; i < dstHeight; ++i) {
        int r = static_cast<int>(static_cast<float>(i) * sy);
        if (r > srcHeight - 1) r = srcHeight - 1;
        if (type == 1) {
            const unsigned char *s = static_cast<const unsigned char *>(src);
            unsigned char *d = static_cast<unsigned char *>(dst);
            for (int j = 0; j < dstWidth; ++j) {
                // Bit images have no padding between rows, so a row may start in the middle of a
                // byte. With srcWidth 10, row 2 and column 3 is bit 23: byte 2, lowest bit.
                const int64_t sb = static_cast<int64_t>(r) * srcWidth + cols[static_cast<size_t>(j)];
                if (s[sb >> 3] & (0x80 >> (sb & 7))) {
                    const int64_t db = static_cast<int64_t>(i) * dstWidth + j;
                    // Bits are only ever set, never cleared, so the destination has to be zeroed
                    // before the call.
                    d[db >> 3] = static_cast<unsigned char>(d[db >> 3] | (0x80 >> (db & 7)));
                }
            }
        } else if (type == 8) {
            const unsigned char *s = static_cast<const unsigned char *>(src) + r * srcRow;
            unsigned char *d = static_cast<unsigned char *>(dst) + i * dstRow;
            for (int j = 0; j < dstWidth; ++j)
                for (int c = 0; c < 3; ++c)
                    d[static_cast<int64_t>(j) * dstSpp + dc[c]] = s[static_cast<int64_t>(cols[j]) * srcSpp + sc[c]];
        } else {
            const uint16_t *s = static_cast<const uint16_t *>(src) + r * srcRow;
            unsigned char *d = static_cast<unsigned char *>(dst) + i * dstRow;
            for (int j = 0; j < dstWidth; ++j)
                for (int c = 0; c < 3; ++c)
                    d[static_cast<int64_t>(j) * dstSpp + dc[c]] =
                            static_cast<unsigned char>(s[static_cast<int64_t>(cols[j]) * srcSpp + sc[c]] >> 8);
        }
    }
    return dstHeight;
}

// Picks the sample width for quarterTurn. Row lengths count samples, and the destination row must
// hold at least height * spp of them. The returned width is the number of destination rows.
int bm_quarter_turn(int angle, int bits, int width, int height, int spp, int64_t srcRowSamples, int64_t dstRowSamples,
                    const int *channels, int channelCount, const void *src, void *dst) {
    if (width < 1) return 0;
    if (height < 1 || spp < 1) return width;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height), n = static_cast<size_t>(spp);
    const size_t srcRow = static_cast<size_t>(srcRowSamples), dstRow = static_cast<size_t>(dstRowSamples);
    if (bits == 8)
        quarterTurn(angle, w, h, n, srcRow, dstRow, channels, channelCount, static_cast<const uint8_t *>(src),
                    static_cast<uint8_t *>(dst));
    else if (bits == 16)
        quarterTurn(angle, w, h, n, srcRow, dstRow, channels, channelCount, static_cast<const uint16_t *>(src),
                    static_cast<uint16_t *>(dst));
    return width;
}

// Turns an image whose rows are packed on both sides; width and height are those of the source, so
// a destination row holds height pixels.
int bm_rotate(int angle, int width, int height, int spp, int type, const void *src, void *dst) {
    if (width < 1) return 0;
    if (height < 1) return width;
    if ((type == 8 || type == 16) && spp >= 1) {
        // With one sample per pixel all three entries are 0 and the same sample is simply copied
        // three times.
        const int chans[3] = {0, (spp - 1) / 2, spp - 1};
        bm_quarter_turn(angle, type, width, height, spp, static_cast<int64_t>(width) * spp,
                        static_cast<int64_t>(height) * spp, chans, 3, src, dst);
    } else if (type == 32) {
        // Each plane of planar RGBE rows turns as a one-sample 8-bit image
        // whose rows are 4 * width (destination 4 * height) bytes apart.
        const int plane[1] = {0};
        const unsigned char *s = static_cast<const unsigned char *>(src);
        unsigned char *d = static_cast<unsigned char *>(dst);
        // For a 6 x 4 source the planes start at bytes 0, 6, 12 and 18 of a 24-byte row; in the
        // destination they start at 0, 4, 8 and 12 of a 16-byte row.
        for (size_t p = 0; p < 4; ++p)
            bm_quarter_turn(angle, 8, width, height, 1, 4 * static_cast<int64_t>(width),
                            4 * static_cast<int64_t>(height), plane, 1, s + p * static_cast<size_t>(width),
                            d + p * static_cast<size_t>(height));
    }
    return width;
}
