// Row copies with depth conversion and channel swapping.
#include "hdrmerge/hdrmerge_library.h"

#include <algorithm>
#include <cstring>

namespace {

inline bool depth8or16(int bps) {
    return bps == 8 || bps == 16;
}

// Sample k of a row of the given depth, widened to 16 bits when it is 8-bit
// and dst wants 16 bits, narrowed to the high byte the other way.
inline unsigned readSample(const void *row, int bps, int64_t k) {
    // k counts samples, not bytes, and the value comes back at its own depth; convertSample does
    // the scaling.
    return bps == 8 ? static_cast<const uint8_t *>(row)[k] : static_cast<const uint16_t *>(row)[k];
}
inline void writeSample(void *row, int bps, int64_t k, unsigned v) {
    if (bps == 8)
        static_cast<uint8_t *>(row)[k] = static_cast<uint8_t>(v);
    else
        static_cast<uint16_t *>(row)[k] = static_cast<uint16_t>(v);
}
// Both depths must be 8 or 16, since anything but 16 on the source side is widened. 0xABCD narrows
// to 0xAB without rounding; 0xAB widens to 0xAB00, so 255 becomes 65280 and not 65535.
inline unsigned convertSample(unsigned v, int srcBps, int dstBps) {
    if (srcBps == dstBps) return v;
    return srcBps == 16 ? v >> 8 : v << 8;
}

// Equal depths: min(srcStride, dstStride) samples of bytesPerSample per row.
void copyRowsSameDepth(int rows, int64_t srcStride, int64_t dstStride, int64_t bytesPerSample, const void *src,
                       void *dst) {
    // The shorter stride decides, so padding present on both sides is copied too, while the rest
    // of a longer destination row keeps its old content.
    const int64_t n = std::min(srcStride, dstStride);
    if (n <= 0) return;
    const auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    // Top-down order suits one shared buffer only while dstStride does not exceed srcStride;
    // otherwise a written row would cover source rows still to be read.
    for (int64_t r = 0; r < rows; ++r)
        std::memmove(d + r * dstStride * bytesPerSample, s + r * srcStride * bytesPerSample,
                     static_cast<size_t>(n * bytesPerSample));
}

// width * spp samples per row, converted, optionally with the three samples
// of each pixel reversed.
void convertRows(int width, int rows, int64_t srcStride, int64_t dstStride, int spp, int srcBps, int dstBps, bool swap,
                 const void *src, void *dst) {
    // Strides count samples of their own side, so each is scaled by its own sample size.
    const int64_t srcBytes = srcBps / 8, dstBytes = dstBps / 8;
    for (int64_t r = 0; r < rows; ++r) {
        const void *s = static_cast<const unsigned char *>(src) + r * srcStride * srcBytes;
        void *d = static_cast<unsigned char *>(dst) + r * dstStride * dstBytes;
        for (int64_t p = 0; p < width; ++p) {
            const int64_t base = p * spp;
            for (int c = 0; c < spp; ++c) {
                // 2 - c stays inside the pixel only for three samples, which the caller checks. A
                // swap also needs separate buffers: sample 0 is written before it is read for
                // sample 2.
                const int from = swap ? 2 - c : c;
                writeSample(d, dstBps, base + c, convertSample(readSample(s, srcBps, base + from), srcBps, dstBps));
            }
        }
    }
}

}  // namespace

// Strides and rowBytes are in bytes here, unlike the sample strides of the converting functions.
int copyImageRows(int rows, int rowBytes, int srcStride, int dstStride, const void *src, void *dst) {
    if (rowBytes <= 0) return rows;
    const auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    for (int64_t r = 0; r < rows; ++r)
        std::memmove(d + r * dstStride, s + r * srcStride, static_cast<size_t>(rowBytes));
    return rows;
}

// Spreads tightly packed rows out to a wider stride and zeroes the padding. With 24 bits per
// pixel, width 5 and strideWidth 8, each 15-byte row gets a 24-byte slot with 9 zero bytes.
int fillRowStride(int, int rows, int, int bitsPerPixel, int width, int strideWidth, const void *src, void *dst) {
    if (strideWidth < width) return -1;
    const int64_t rowLength = int64_t(bitsPerPixel) * width / 8;
    const int64_t stride = int64_t(bitsPerPixel) * strideWidth / 8;
    const auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    // Without padding the image is one block, and nothing moves if it is already in place. The
    // result is then 1, not the row count.
    if (rowLength == stride) {
        if (s != d && rows > 0 && rowLength > 0) std::memmove(d, s, static_cast<size_t>(rowLength * rows));
        return 1;
    }
    // From the last row up, so that in one buffer no row is overwritten
    // before it has moved.
    for (int64_t r = int64_t(rows) - 1; r >= 0; --r) {
        if (rowLength > 0) std::memmove(d + r * stride, s + r * rowLength, static_cast<size_t>(rowLength));
        // In one buffer this tail may hold later source rows, which have already moved: with
        // 15-byte rows and a 24-byte stride, row 0's tail begins where row 1 was.
        std::memset(d + r * stride + rowLength, 0, static_cast<size_t>(stride - rowLength));
    }
    return rows;
}

int copyAndConvertImageRowsAndBps(int width, int rows, int srcStride, int dstStride, int spp, int srcBps, int dstBps,
                                  const void *src, void *dst) {
    if (!depth8or16(srcBps) || !depth8or16(dstBps)) return -1;
    // At equal depths width and spp are not consulted, the strides alone set the length, and
    // success is 0 instead of the row count.
    if (srcBps == dstBps) {
        copyRowsSameDepth(rows, srcStride, dstStride, srcBps / 8, src, dst);
        return 0;
    }
    const int64_t rowSamples = int64_t(width) * spp;
    if (srcStride < rowSamples || dstStride < rowSamples) return -1;
    convertRows(width, rows, srcStride, dstStride, spp, srcBps, dstBps, false, src, dst);
    return rows;
}

int copyAndConvertImageRowsBpsAndSwap(int width, int rows, int srcStride, int dstStride, int spp, int srcBps,
                                      int dstBps, int swap, const void *src, void *dst) {
    // A swap goes through convertRows even at equal depths, where convertSample passes values
    // through unchanged.
    if (swap) {
        if (!depth8or16(srcBps) || !depth8or16(dstBps) || spp != 3) return -1;
    } else if (srcBps == dstBps) {
        // Samples move as plain bytes here, so any whole-byte depth will do, 32 bits included.
        if (srcBps <= 0 || srcBps % 8 != 0) return -1;
        copyRowsSameDepth(rows, srcStride, dstStride, srcBps / 8, src, dst);
        return rows;
    } else if (!depth8or16(srcBps) || !depth8or16(dstBps)) {
        return -1;
    }
    const int64_t rowSamples = int64_t(width) * spp;
    if (srcStride < rowSamples || dstStride < rowSamples) return -1;
    convertRows(width, rows, srcStride, dstStride, spp, srcBps, dstBps, swap != 0, src, dst);
    return rows;
}

int copyAndConvertImageRows(int width, int rows, int srcStride, int dstStride, int spp, int bps, int swap,
                            const void *src, void *dst) {
    return copyAndConvertImageRowsBpsAndSwap(width, rows, srcStride, dstStride, spp, bps, bps, swap, src, dst);
}

// Keeps the high byte of each sample, so 0x12FF gives 0x12. Strides count samples, and destination
// padding is not written.
int generateOriginalFrom16Bit(int width, int rows, int srcStride, int dstStride, int spp, const unsigned short *src,
                              unsigned char *dst) {
    const int64_t n = int64_t(width) * spp;
    for (int64_t r = 0; r < rows; ++r) {
        const unsigned short *s = src + r * srcStride;
        unsigned char *d = dst + r * dstStride;
        for (int64_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(s[i] >> 8);
    }
    return rows;
}

// Copies a window of the source into dst, filling columns beyond the source width with zero. For 8
// and 16 bits, start is a sample index into src and slot selects one of the equally sized images
// stacked in dst; for 32 bits, slot shifts the source instead and start is not used. The result is
// 0 in every case.
int cropAndMoveImage(const void *src, void *dst, int width, int rows, int srcWidth, int a, int64_t start, int slot,
                     int srcBps, int dstBps, int srcSpp, int dstSpp) {
    if (width <= 0 || rows <= 0) return 0;
    // Width 100 with srcWidth 80 copies 80 columns and zeroes 20; a negative srcWidth copies none.
    const int64_t copied = std::max<int64_t>(0, std::min(width, srcWidth));
    if (depth8or16(srcBps)) {
        if (srcSpp < 1 || dstSpp < 1) return 0;
        // An 8-bit source is never widened here, whatever dstBps asks for.
        const int outBps = srcBps == 16 && dstBps != 8 ? 16 : 8;
        // Three colour samples only where the pixel has them on both sides;
        // a grey source fills all three, a grey destination takes sample 0.
        const int kd = dstSpp >= 3 ? 1 : 0, ks = srcSpp >= 3 ? kd : 0;
        const int64_t dstRow = int64_t(dstSpp) * width, srcRow = int64_t(srcWidth) * srcSpp;
        // With 10 rows of 20 pixels and 3 samples, slot 2 begins at sample 1200.
        const int64_t dstBase = int64_t(rows) * dstSpp * width * slot;
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t s0 = start + r * srcRow, d0 = dstBase + r * dstRow;
            for (int64_t p = 0; p < width; ++p) {
                // With kd at 0 the three passes rewrite the same sample with the same value. A
                // fourth destination sample is left as it was.
                for (int c = 0; c < 3; ++c) {
                    const unsigned v = p < copied ? convertSample(readSample(src, srcBps, s0 + p * srcSpp + c * ks),
                                                                  srcBps, outBps)
                                                  : 0;
                    writeSample(dst, outBps, d0 + p * dstSpp + c * kd, v);
                }
            }
        }
    } else if (srcBps == 32) {
        // Each 32-bit row is stored as four byte planes one after another, each one width long.
        // The offset into src is in bytes.
        const auto *s = static_cast<const unsigned char *>(src) + int64_t(a) * slot * srcWidth;
        auto *d = static_cast<unsigned char *>(dst);
        const int64_t w = width, sw = std::max(srcWidth, 0);
        for (int64_t r = 0; r < rows; ++r) {
            for (int plane = 0; plane < 4; ++plane) {
                // For width 100, plane 1 of row 2 begins at byte 900.
                unsigned char *out = d + r * 4 * w + plane * w;
                if (copied > 0) std::memcpy(out, s + r * 4 * sw + plane * sw, static_cast<size_t>(copied));
                std::memset(out + copied, 0, static_cast<size_t>(w - copied));
            }
        }
    }
    return 0;
}
