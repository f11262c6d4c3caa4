// Average and Auto: single passes over the bracket buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "adjust/adjust.h"
#include "base/threading.h"
#include "fusion/blends.h"

namespace {

// Sample positions of the first, middle and last samples of a pixel.
struct Roles {
    int first, mid, last;
    explicit Roles(int spp) : first(0), mid((spp - 1) / 2), last(spp - 1) {}
};

// Quotient table: entry s is the stored value for a sum s of n samples
// (s / n, shifted and capped). Sums are bounded by n x the sample maximum,
// so one lookup replaces a division per sample.
std::vector<uint32_t> quotientTable(int n, uint32_t sampleMax, uint64_t scale, int shift, uint32_t maxOut) {
    const uint64_t top = static_cast<uint64_t>(n) * sampleMax;
    std::vector<uint32_t> t(static_cast<std::size_t>(top) + 1);
    for (uint64_t sum = 0; sum <= top; ++sum) {
        uint64_t v = sum * scale / static_cast<uint64_t>(n);
        v = shift >= 0 ? v << shift : v >> -shift;
        t[static_cast<std::size_t>(sum)] = static_cast<uint32_t>(std::min<uint64_t>(v, maxOut));
    }
    return t;
}

// Sums of every sample of row y over the n sources (sources lie
// imageStride samples apart).
template <typename In>
void sumRow(const In *src, std::size_t rowStart, std::size_t rowLen, std::size_t imageStride, int n, uint32_t *sums) {
    const In *p = src + rowStart;
    for (std::size_t i = 0; i < rowLen; ++i) sums[i] = p[i];
    for (int j = 1; j < n; ++j) {
        p += imageStride;
        for (std::size_t i = 0; i < rowLen; ++i) sums[i] += p[i];
    }
}

// Every row depends on its own samples alone, so the rows are shared out
// over the workers; the result does not depend on their number.
template <typename In, typename Out>
void averageRows(int workers, int n, int w, int h, int spp, int shift, uint32_t maxOut, int rowOut, int bgr,
                 const In *src, Out *dst) {
    const Roles ro(spp);
    const std::size_t imageStride = static_cast<std::size_t>(w) * h * spp;
    const std::size_t rowLen = static_cast<std::size_t>(w) * spp;
    const int posFirst = bgr ? ro.last : ro.first;
    const int posLast = bgr ? ro.first : ro.last;
    const std::vector<uint32_t> q = quotientTable(n, sizeof(In) == 1 ? 255u : 65535u, 1, shift, maxOut);
    row_bands::run(workers, 0, h, [&](int y0, int y1) {
        std::vector<uint32_t> sums(rowLen);
        for (int y = y0; y < y1; ++y) {
            sumRow(src, static_cast<std::size_t>(y) * rowLen, rowLen, imageStride, n, sums.data());
            Out *row = dst + static_cast<std::size_t>(y) * rowOut;
            const uint32_t *s = sums.data();
            for (int x = 0; x < w; ++x, s += spp) {
                Out *px = row + static_cast<std::size_t>(x) * spp;
                const uint32_t f = q[s[ro.first]], m = q[s[ro.mid]], l = q[s[ro.last]];
                px[posFirst] = static_cast<Out>(f);
                px[ro.mid] = static_cast<Out>(m);
                px[posLast] = static_cast<Out>(l);
            }
        }
    });
}

// Means and inverted-luminance mask of Auto (step 1).
template <typename In, typename Out>
void autoMean(int n, int w, int h, int spp, int rowOut, int scale, int lumShift, uint32_t maxOut, const In *src,
              Out *dst, uint8_t *mask) {
    const Roles ro(spp);
    const std::size_t imageStride = static_cast<std::size_t>(w) * h * spp;
    const std::size_t rowLen = static_cast<std::size_t>(w) * spp;
    const std::vector<uint32_t> q =
            quotientTable(n, sizeof(In) == 1 ? 255u : 65535u, static_cast<uint64_t>(scale), 0, maxOut);
    std::vector<uint32_t> sums(rowLen);
    for (int y = 0; y < h; ++y) {
        sumRow(src, static_cast<std::size_t>(y) * rowLen, rowLen, imageStride, n, sums.data());
        Out *row = dst + static_cast<std::size_t>(y) * rowOut;
        uint8_t *mrow = mask + static_cast<std::size_t>(y) * w;
        const uint32_t *s = sums.data();
        for (int x = 0; x < w; ++x, s += spp) {
            const uint64_t f = q[s[ro.first]], m = q[s[ro.mid]], l = q[s[ro.last]];
            Out *px = row + static_cast<std::size_t>(x) * spp;
            px[ro.first] = static_cast<Out>(f);
            px[ro.mid] = static_cast<Out>(m);
            px[ro.last] = static_cast<Out>(l);
            // The row was read whole before its mask bytes are written: in
            // the bracket buffer they never lie beyond the pixels read.
            const int64_t lum = static_cast<int64_t>((19 * f + 183 * m + 54 * l) >> lumShift);
            mrow[x] = static_cast<uint8_t>(std::max<int64_t>(0, std::min<int64_t>(255, 255 - lum)));
        }
    }
}

// Box blur of the mask: a window of 2R columns (c - R .. c + R - 1) into the
// second plane, then 2R + 1 rows back into the first, each mean over the
// bytes inside the image.
// Rows of the first pass, and columns of the second, go to the workers:
// each keeps its own running sums, so the bytes are those of one thread.
void blurMask(int w, int h, int R, uint8_t *mask, uint8_t *tmp, int workers) {
    const int bands = row_bands::workersFor(workers, static_cast<int64_t>(w) * h);
    row_bands::run(bands, 0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t *in = mask + static_cast<std::size_t>(y) * w;
            uint8_t *out = tmp + static_cast<std::size_t>(y) * w;
            // Running sum over columns [c - R, c + R - 1] clipped to the row.
            int64_t sum = 0;
            int lo = 0, hi = 0;  // current window [lo, hi)
            for (int c = 0; c < w; ++c) {
                const int a = std::max(0, c - R);
                const int b = std::min(w, c + R);
                while (hi < b) sum += in[hi++];
                while (lo < a) sum -= in[lo++];
                const int cnt = b - a;
                out[c] = static_cast<uint8_t>(std::min<int64_t>(255, cnt > 0 ? sum / cnt : 0));
            }
        }
    });
    row_bands::run(std::min(bands, w), 0, w, [&](int c0, int c1) {
        std::vector<int64_t> sums(static_cast<std::size_t>(c1 - c0), 0);
        int lo = 0, hi = 0;
        for (int r = 0; r < h; ++r) {
            const int a = std::max(0, r - R);
            const int b = std::min(h, r + R + 1);
            while (hi < b) {
                const uint8_t *p = tmp + static_cast<std::size_t>(hi++) * w + c0;
                for (int c = 0; c < c1 - c0; ++c) sums[c] += p[c];
            }
            while (lo < a) {
                const uint8_t *p = tmp + static_cast<std::size_t>(lo++) * w + c0;
                for (int c = 0; c < c1 - c0; ++c) sums[c] -= p[c];
            }
            const int64_t cnt = b - a;
            uint8_t *out = mask + static_cast<std::size_t>(r) * w + c0;
            for (int c = 0; c < c1 - c0; ++c) out[c] = static_cast<uint8_t>(std::min<int64_t>(255, sums[c] / cnt));
        }
    });
}

// Soft-light style blend of the mean with itself (step 4).
template <typename Out>
void autoBlend(int w, int h, int spp, int rowOut, int bgr, bool eightBit, const uint8_t *mask, Out *dst, int workers) {
    const Roles ro(spp);
    const int posFirst = bgr ? ro.last : ro.first;
    const int posLast = bgr ? ro.first : ro.last;
    // 8-bit values: the whole blend as one table of mask x value.
    std::vector<uint8_t> table;
    if (eightBit) {
        table.resize(256 * 256);
        for (int64_t g = 0; g < 256; ++g)
            for (int64_t v = 0; v < 256; ++v) {
                const int64_t k = 255 - g;
                const int64_t r = ((255 - (((255 - v) * k) >> 8)) * v + ((v * g) >> 8) * (255 - v)) >> 8;
                table[static_cast<std::size_t>(g * 256 + v)] = static_cast<uint8_t>(std::min<int64_t>(r, 255));
            }
    }
    // Every pixel on its own: the rows go to the workers.
    const int bands = row_bands::workersFor(workers, static_cast<int64_t>(w) * h);
    row_bands::run(bands, 0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            Out *row = dst + static_cast<std::size_t>(y) * rowOut;
            const uint8_t *mrow = mask + static_cast<std::size_t>(y) * w;
            if (eightBit) {
                for (int x = 0; x < w; ++x) {
                    const uint8_t *t = table.data() + static_cast<std::size_t>(mrow[x]) * 256;
                    Out *px = row + static_cast<std::size_t>(x) * spp;
                    const Out a = t[px[ro.first]], b = t[px[ro.mid]], c = t[px[ro.last]];
                    px[posFirst] = a;
                    px[ro.mid] = b;
                    px[posLast] = c;
                }
                continue;
            }
            for (int x = 0; x < w; ++x) {
                const int64_t g = mrow[x];
                const int64_t k = 255 - g;
                Out *px = row + static_cast<std::size_t>(x) * spp;
                const int64_t in[3] = {px[ro.first], px[ro.mid], px[ro.last]};
                int64_t o[3];
                for (int q = 0; q < 3; ++q) {
                    const int64_t v = in[q];
                    if (eightBit) {
                        const int64_t r = ((255 - (((255 - v) * k) >> 8)) * v + ((v * g) >> 8) * (255 - v)) >> 8;
                        o[q] = std::min<int64_t>(r, 255);
                    } else {
                        const int64_t r = ((255 - (((65535 - v) * k) >> 16)) * v + ((v * g) >> 16) * (65535 - v)) >> 8;
                        o[q] = std::min<int64_t>(r, 65535);
                    }
                }
                px[posFirst] = static_cast<Out>(o[0]);
                px[ro.mid] = static_cast<Out>(o[1]);
                px[posLast] = static_cast<Out>(o[2]);
            }
        }
    });
}

}  // namespace

int moyenne(int workers, float *settings, const uint8_t *recordMap, int n, const void *bracket, void *out,
            dimParam dim) {
    const int w = dim.width, h = dim.height, spp = dim.spp;
    if (h <= 0) return 0;
    if (w <= 0 || spp <= 0 || n <= 0 || !bracket || !out) return h;
    const int inBits = dim.bitsIn, outBits = dim.bitsOut;
    if (inBits != 8 && inBits != 16) return h;
    if (outBits == 8) {
        const int shift = inBits == 16 ? -8 : 0;
        if (inBits == 8)
            averageRows(workers, n, w, h, spp, shift, 255, dim.rowOut, dim.bgr, static_cast<const uint8_t *>(bracket),
                        static_cast<uint8_t *>(out));
        else
            averageRows(workers, n, w, h, spp, shift, 255, dim.rowOut, dim.bgr, static_cast<const uint16_t *>(bracket),
                        static_cast<uint8_t *>(out));
    } else if (outBits == 16) {
        const int shift = inBits == 8 ? 8 : 0;
        if (inBits == 8)
            averageRows(workers, n, w, h, spp, shift, 65535, dim.rowOut, dim.bgr, static_cast<const uint8_t *>(bracket),
                        static_cast<uint16_t *>(out));
        else
            averageRows(workers, n, w, h, spp, shift, 65535, dim.rowOut, dim.bgr,
                        static_cast<const uint16_t *>(bracket), static_cast<uint16_t *>(out));
    }
    bm_adjust_colors(workers, 0, 14, settings, recordMap, out, dim);
    return h;
}

int hsauto(int n, int w, int h, int rowStrideOut, int rgb2bgr, int bitsIn, int bitsOut, int spp, uint8_t *scratch,
           void *bracket, void *out, int workers) {
    if (h <= 0) return 0;
    if (w <= 0 || spp <= 0 || n <= 0 || !bracket || !out) return h;
    if (bitsIn != 8 && bitsIn != 16) return h;
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    uint8_t *mask = scratch ? scratch : static_cast<uint8_t *>(bracket);
    uint8_t *tmp = mask + plane;
    // 16-bit sources always give 16-bit values.
    const bool eightBit = bitsIn == 8 && bitsOut == 8;
    if (eightBit)
        autoMean(n, w, h, spp, rowStrideOut, 1, 8, 255, static_cast<const uint8_t *>(bracket),
                 static_cast<uint8_t *>(out), mask);
    else if (bitsIn == 8)
        autoMean(n, w, h, spp, rowStrideOut, 256, 16, 65535, static_cast<const uint8_t *>(bracket),
                 static_cast<uint16_t *>(out), mask);
    else
        autoMean(n, w, h, spp, rowStrideOut, 1, 16, 65535, static_cast<const uint16_t *>(bracket),
                 static_cast<uint16_t *>(out), mask);
    if (spp == 1) return h;
    blurMask(w, h, 4 * n + 2, mask, tmp, workers);
    if (eightBit)
        autoBlend(w, h, spp, rowStrideOut, rgb2bgr, true, mask, static_cast<uint8_t *>(out), workers);
    else
        autoBlend(w, h, spp, rowStrideOut, rgb2bgr, false, mask, static_cast<uint16_t *>(out), workers);
    return h;
}
