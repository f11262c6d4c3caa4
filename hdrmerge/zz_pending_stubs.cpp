// Temporary stand-ins for the exposure, resampling and pyramid-size services
// until their own implementation lands; removed on merge.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hdrmerge/exposure.h"
#include "hdrmerge/resample.h"

// Reduces each image of a stack to a brightness key, turns keys into relative exposures, and sizes
// and shrinks images. mediane_images writes keys that keep dark, middle and bright images in
// order; guess_ev ranks such keys and gives the brightest image the highest power of two. The
// sort, the level-size sum and the bilinear reduction each work alone, and no state is kept
// between calls.
int mediane_images(int count, int width, int height, int rowSamples, int spp, int bps, const void *stack,
                   int *keys) {
    // One or two samples per pixel make both offsets 0, so the first sample serves as grey; three
    // or four make them 1 and 2, which leaves a fourth sample out.
    const int bc = spp == 4 ? 2 : (spp == 2 ? 0 : spp - 1), gc = (spp - 1) / 2;
    for (int k = 0; k < count; ++k) {
        std::vector<int64_t> hist(256, 0);
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                const int64_t i = (k * static_cast<int64_t>(height) + y) * rowSamples + x * spp;
                int r, g, b;
                if (bps == 8) {
                    const unsigned char *p = static_cast<const unsigned char *>(stack) + i;
                    r = p[0], g = p[gc], b = p[bc];
                } else if (bps == 16) {
                    const uint16_t *p = static_cast<const uint16_t *>(stack) + i;
                    r = p[0] >> 8, g = p[gc] >> 8, b = p[bc] >> 8;
                } else {
                    continue;
                }
                // The weights add up to 256, so a grey of value v lands in bin v and 255 stays
                // within the 256 bins.
                ++hist[(54 * r + 183 * g + 19 * b) >> 8];
            }
        const double fn = static_cast<double>(static_cast<float>(width) * static_cast<float>(height));
        const int64_t half = static_cast<int64_t>(0.5 * fn), p95 = static_cast<int64_t>(0.95 * fn),
                      p17 = static_cast<int64_t>(0.17 * fn);
        auto firstOver = [&](int64_t lim) {
            int64_t run = 0;
            for (int b = 0; b < 256; ++b) {
                run += hist[b];
                if (run > lim) return b;
            }
            return -1;
        };
        const int m = firstOver(half);
        // Three separate key ranges: a median up to 4 uses the 95th percentile bin (at most 256),
        // 5 to 252 gives 1280 to 64512, the rest start at 65536. A bps other than 8 or 16 leaves
        // the histogram empty, so the median is -1 and the key 65792.
        if (m >= 0 && m <= 4) {
            const int b = firstOver(p95);
            keys[k] = b < 0 ? 256 : b;
        } else if (m >= 5 && m <= 252) {
            keys[k] = m * 256;
        } else {
            const int b = firstOver(p17);
            keys[k] = 65536 + (b < 0 ? 256 : b);
        }
    }
    return static_cast<int>(0.5 * width * height);
}

int fClassementCroissant(int count, const float *values, int *order) {
    if (count < 1) return 0;
    std::vector<double> w(values, values + count);
    std::vector<int> list(static_cast<size_t>(count));
    int idx = 0;
    for (int p = 0; p < count; ++p) {
        double best = -100000000.0;
        for (int i = 0; i < count; ++i)
            if (w[i] > -99999999.0 && w[i] > best) {
                best = w[i];
                idx = i;
            }
        list[p] = idx;
        w[idx] = -100000000.0;
    }
    std::vector<bool> seen(static_cast<size_t>(count), false);
    for (int p = 0; p < count; ++p) seen[list[p]] = true;
    int next = 0;
    for (int p = 1; p < count; ++p)
        if (list[p] == list[p - 1]) {
            while (next < count && seen[next]) ++next;
            if (next < count) {
                list[p] = next;
                seen[next] = true;
            }
        }
    // The list runs from largest to smallest and is read backwards: values 0.5, 2, 1 give the list
    // 1, 2, 0 and the order 0, 2, 1.
    for (int i = 0; i < count; ++i) order[i] = list[count - 1 - i];
    return count;
}

int guess_ev(int mode, int count, int *keys, float *ev, float spacing) {
    if (count < 1) return 0;
    std::vector<int> w(keys, keys + count), list(static_cast<size_t>(count));
    for (int p = 0; p < count; ++p) {
        // Starting at -1 relies on keys of 0 or more, as mediane_images writes them; a taken key
        // drops to -999999 and is not picked again.
        int best = -1, idx = 0;
        for (int i = 0; i < count; ++i)
            if (w[i] > best) {
                best = w[i];
                idx = i;
            }
        list[p] = idx;
        w[idx] = -999999;
    }
    const int mid = count / 2;
    if (spacing > 0) {
        for (int j = 0; j < count; ++j) ev[list[j]] = static_cast<float>(std::pow(2.0, (mid - j) * spacing));
        return count;
    }
    // From brightest to darkest, three images get 2, 1 and 0.5; four get 4, 2, 1 and 0.5.
    for (int j = 0; j < count; ++j) ev[list[j]] = static_cast<float>(std::pow(2.0, mid - j));
    return count;
}

int64_t pyram_len(int width, int height) {
    const int levels =
        static_cast<int>(static_cast<float>(std::log(static_cast<float>(std::min(width, height))) * 1.4426950408889634));
    int64_t total = static_cast<int64_t>(width) * height;
    int w = width, h = height;
    for (int i = 1; i < levels; ++i) {
        // Odd sizes round up. For 100 x 60 the logarithm gives 5 levels: 6000 + 1500 + 375 + 104 +
        // 28 = 8007.
        w = w / 2 + w % 2;
        h = h / 2 + h % 2;
        total += static_cast<int64_t>(w) * h;
    }
    return total;
}

int bm_downsample(int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride, int spp,
                  int type, const void *src, void *dst) {
    if (type != 8 || dstHeight < 2 || dstWidth < 2) return 0;
    const float xs = static_cast<float>(srcWidth) / dstWidth, ys = static_cast<float>(srcHeight) / dstHeight;
    const unsigned char *s = static_cast<const unsigned char *>(src);
    unsigned char *d = static_cast<unsigned char *>(dst);
    // The last row and column are duplicated from their neighbours instead of sampled, so x0 + 1
    // and y0 + 1 stay inside a source no smaller than the destination. Going from 150 to 100
    // columns, column 1 samples position 1.5, the mean of columns 1 and 2.
    for (int i = 0; i < dstHeight - 1; ++i) {
        const float sy = i * ys;
        const int y0 = static_cast<int>(sy);
        const float fy = sy - y0;
        for (int j = 0; j < dstWidth - 1; ++j) {
            const float sx = j * xs;
            const int x0 = static_cast<int>(sx);
            const float fx = sx - x0;
            auto px = [&](int x, int y) { return static_cast<float>(s[static_cast<int64_t>(y) * srcStride + x * spp]); };
            const float v = px(x0, y0) * (1 - fx) * (1 - fy) + px(x0 + 1, y0) * fx * (1 - fy) +
                            px(x0, y0 + 1) * (1 - fx) * fy + px(x0 + 1, y0 + 1) * fx * fy;
            d[static_cast<int64_t>(i) * dstStride + j * spp] = static_cast<unsigned char>(v);
        }
        d[static_cast<int64_t>(i) * dstStride + (dstWidth - 1) * spp] =
            d[static_cast<int64_t>(i) * dstStride + (dstWidth - 2) * spp];
    }
    for (int j = 0; j < dstWidth * spp; ++j)
        d[static_cast<int64_t>(dstHeight - 1) * dstStride + j] = d[static_cast<int64_t>(dstHeight - 2) * dstStride + j];
    return dstHeight - 1;
}
