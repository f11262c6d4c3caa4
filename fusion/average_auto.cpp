// Average and Auto: single passes over the bracket buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "adjust/Utils_hueadjust.h"
#include "fusion/blends.h"

namespace {

// Sample positions of the first, middle and last samples of a pixel.
struct Roles {
    int first, mid, last;
    explicit Roles(int spp) : first(0), mid((spp - 1) / 2), last(spp - 1) {}
};

// Per-pixel sums of the first, middle and last samples over the sources.
template <typename In>
inline void sumPixel(const In *src, std::size_t pixelOffset, std::size_t imageStride, int n,
                     const Roles &ro, uint64_t *s) {
    uint64_t a = 0, b = 0, c = 0;
    const In *p = src + pixelOffset;
    for (int j = 0; j < n; ++j, p += imageStride) {
        a += p[ro.first];
        b += p[ro.mid];
        c += p[ro.last];
    }
    s[0] = a;
    s[1] = b;
    s[2] = c;
}

template <typename In, typename Out>
void averageRows(int n, int w, int h, int spp, int shift, uint32_t maxOut, int rowOut, int bgr,
                 const In *src, Out *dst) {
    const Roles ro(spp);
    const std::size_t imageStride = static_cast<std::size_t>(w) * h * spp;
    const int posFirst = bgr ? ro.last : ro.first;
    const int posLast = bgr ? ro.first : ro.last;
    for (int y = 0; y < h; ++y) {
        Out *row = dst + static_cast<std::size_t>(y) * rowOut;
        const std::size_t rowIn = static_cast<std::size_t>(y) * w * spp;
        for (int x = 0; x < w; ++x) {
            uint64_t s[3];
            sumPixel(src, rowIn + static_cast<std::size_t>(x) * spp, imageStride, n, ro, s);
            uint64_t m[3];
            for (int k = 0; k < 3; ++k) {
                uint64_t v = s[k] / static_cast<uint64_t>(n);
                v = shift >= 0 ? v << shift : v >> -shift;
                m[k] = std::min<uint64_t>(v, maxOut);
            }
            Out *px = row + static_cast<std::size_t>(x) * spp;
            px[posFirst] = static_cast<Out>(m[0]);
            px[ro.mid] = static_cast<Out>(m[1]);
            px[posLast] = static_cast<Out>(m[2]);
        }
    }
}

// Means and inverted-luminance mask of Auto (step 1).
template <typename In, typename Out>
void autoMean(int n, int w, int h, int spp, int rowOut, int scale, int lumShift, uint32_t maxOut,
              const In *src, Out *dst, uint8_t *mask) {
    const Roles ro(spp);
    const std::size_t imageStride = static_cast<std::size_t>(w) * h * spp;
    for (int y = 0; y < h; ++y) {
        Out *row = dst + static_cast<std::size_t>(y) * rowOut;
        const std::size_t rowIn = static_cast<std::size_t>(y) * w * spp;
        for (int x = 0; x < w; ++x) {
            uint64_t s[3];
            sumPixel(src, rowIn + static_cast<std::size_t>(x) * spp, imageStride, n, ro, s);
            const uint64_t f = std::min<uint64_t>(s[0] * scale / n, maxOut);
            const uint64_t m = std::min<uint64_t>(s[1] * scale / n, maxOut);
            const uint64_t l = std::min<uint64_t>(s[2] * scale / n, maxOut);
            Out *px = row + static_cast<std::size_t>(x) * spp;
            px[ro.first] = static_cast<Out>(f);
            px[ro.mid] = static_cast<Out>(m);
            px[ro.last] = static_cast<Out>(l);
            // The mask is written after the pixel is read: in the bracket
            // buffer its byte never lies beyond the pixels already read.
            const int64_t lum = static_cast<int64_t>((19 * f + 183 * m + 54 * l) >> lumShift);
            mask[static_cast<std::size_t>(y) * w + x] =
                static_cast<uint8_t>(std::max<int64_t>(0, std::min<int64_t>(255, 255 - lum)));
        }
    }
}

// Box blur of the mask: a window of 2R columns (c - R .. c + R - 1) into the
// second plane, then 2R + 1 rows back into the first, each mean over the
// bytes inside the image.
void blurMask(int w, int h, int R, uint8_t *mask, uint8_t *tmp) {
    for (int y = 0; y < h; ++y) {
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
    std::vector<int64_t> sums(static_cast<std::size_t>(w), 0);
    int lo = 0, hi = 0;
    for (int r = 0; r < h; ++r) {
        const int a = std::max(0, r - R);
        const int b = std::min(h, r + R + 1);
        while (hi < b) {
            const uint8_t *p = tmp + static_cast<std::size_t>(hi++) * w;
            for (int c = 0; c < w; ++c) sums[c] += p[c];
        }
        while (lo < a) {
            const uint8_t *p = tmp + static_cast<std::size_t>(lo++) * w;
            for (int c = 0; c < w; ++c) sums[c] -= p[c];
        }
        const int64_t cnt = b - a;
        uint8_t *out = mask + static_cast<std::size_t>(r) * w;
        for (int c = 0; c < w; ++c)
            out[c] = static_cast<uint8_t>(std::min<int64_t>(255, sums[c] / cnt));
    }
}

// Soft-light style blend of the mean with itself (step 4).
template <typename Out>
void autoBlend(int w, int h, int spp, int rowOut, int bgr, bool eightBit, const uint8_t *mask,
               Out *dst) {
    const Roles ro(spp);
    const int posFirst = bgr ? ro.last : ro.first;
    const int posLast = bgr ? ro.first : ro.last;
    for (int y = 0; y < h; ++y) {
        Out *row = dst + static_cast<std::size_t>(y) * rowOut;
        const uint8_t *mrow = mask + static_cast<std::size_t>(y) * w;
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
                    const int64_t r =
                        ((255 - (((65535 - v) * k) >> 16)) * v + ((v * g) >> 16) * (65535 - v)) >> 8;
                    o[q] = std::min<int64_t>(r, 65535);
                }
            }
            px[posFirst] = static_cast<Out>(o[0]);
            px[ro.mid] = static_cast<Out>(o[1]);
            px[posLast] = static_cast<Out>(o[2]);
        }
    }
}

}  // namespace

int moyenne(int workers, float *settings, const uint8_t *recordMap, int n, const void *bracket,
            void *out, dimParam dim) {
    const int w = dim.width, h = dim.height, spp = dim.spp;
    if (h <= 0) return 0;
    if (w <= 0 || spp <= 0 || n <= 0 || !bracket || !out) return h;
    const int inBits = dim.bitsIn, outBits = dim.bitsOut;
    if (inBits != 8 && inBits != 16) return h;
    if (outBits == 8) {
        const int shift = inBits == 16 ? -8 : 0;
        if (inBits == 8)
            averageRows(n, w, h, spp, shift, 255, dim.rowOut, dim.bgr,
                        static_cast<const uint8_t *>(bracket), static_cast<uint8_t *>(out));
        else
            averageRows(n, w, h, spp, shift, 255, dim.rowOut, dim.bgr,
                        static_cast<const uint16_t *>(bracket), static_cast<uint8_t *>(out));
    } else if (outBits == 16) {
        const int shift = inBits == 8 ? 8 : 0;
        if (inBits == 8)
            averageRows(n, w, h, spp, shift, 65535, dim.rowOut, dim.bgr,
                        static_cast<const uint8_t *>(bracket), static_cast<uint16_t *>(out));
        else
            averageRows(n, w, h, spp, shift, 65535, dim.rowOut, dim.bgr,
                        static_cast<const uint16_t *>(bracket), static_cast<uint16_t *>(out));
    }
    bm_adjust_colors(workers, 0, 14, settings, recordMap, out, dim);
    return h;
}

int hsauto(int n, int w, int h, int rowStrideOut, int rgb2bgr, int bitsIn, int bitsOut, int spp,
           uint8_t *scratch, void *bracket, void *out) {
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
    blurMask(w, h, 4 * n + 2, mask, tmp);
    if (eightBit)
        autoBlend(w, h, spp, rowStrideOut, rgb2bgr, true, mask, static_cast<uint8_t *>(out));
    else
        autoBlend(w, h, spp, rowStrideOut, rgb2bgr, false, mask, static_cast<uint16_t *>(out));
    return h;
}
