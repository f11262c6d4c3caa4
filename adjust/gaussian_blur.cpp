// Gaussian blur of a byte plane, used by the unsharp mask of the output
// sharpening. Each pass truncates its quotient to a byte, as the sharpening
// compares lightness bytes with these blurred bytes.
#include "adjust/gaussian_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

int bm_downtower(int r, int width, int height, int spp, int bits, int /*unused*/, const uint8_t *source,
                 uint8_t *destination) {
    const int64_t w = width > 0 ? width : 0;
    const int64_t h = height > 0 ? height : 0;
    const int64_t maxDim = std::max<int64_t>(std::max(w, h), 1);
    // Taps further than the larger side from the centre never fall inside the
    // plane, so only the weights that can be used are computed.
    const int64_t reach = std::min<int64_t>(r > 0 ? r : 0, maxDim - 1);
    std::vector<float> weights, sum;
    std::vector<uint8_t> scratch;
    try {
        weights.assign(static_cast<size_t>(2 * reach + 1), 0.0f);
        scratch.assign(static_cast<size_t>(w * h), 0);
        sum.assign(static_cast<size_t>(w), 0.0f);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    if (bits != 8 || spp != 1 || r < 0) return -2;
    if (w == 0 || h == 0) return height > 0 ? height : 0;
    if (r == 0) {
        // A radius of 0 is no blur at all: the plane itself.
        std::memcpy(destination, source, static_cast<size_t>(w * h));
        return height;
    }

    // weights[j] is the weight of the tap at offset j - reach from the centre.
    const double invR = 1.0 / r;
    for (int64_t j = 0; j <= 2 * reach; ++j) {
        const double a = invR * static_cast<double>(j - reach);
        weights[j] = static_cast<float>(std::exp(-2.0 * (a * a)));
    }
    const float *wc = weights.data() + reach;  // wc[d], d in -reach..reach

    // Horizontal pass: taps outside the row are skipped and the remaining
    // weights renormalise the result.
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t *src = source + y * w;
        uint8_t *dst = scratch.data() + y * w;
        for (int64_t x = 0; x < w; ++x) {
            const int64_t d0 = std::max<int64_t>(-reach, -x);
            const int64_t d1 = std::min<int64_t>(reach, w - 1 - x);
            float sum = 0.0f, total = 0.0f;
            for (int64_t d = d0; d <= d1; ++d) {
                sum += static_cast<float>(src[x + d]) * wc[d];
                total += wc[d];
            }
            dst[x] = total > 0.0f ? static_cast<uint8_t>(static_cast<int>(sum / total)) : 0;
        }
    }

    // Vertical pass, row by row over whole rows so that memory is read in order;
    // every output sample still adds its taps in increasing order.
    for (int64_t y = 0; y < h; ++y) {
        const int64_t d0 = std::max<int64_t>(-reach, -y);
        const int64_t d1 = std::min<int64_t>(reach, h - 1 - y);
        std::fill(sum.begin(), sum.end(), 0.0f);
        float tot = 0.0f;
        for (int64_t d = d0; d <= d1; ++d) {
            const uint8_t *src = scratch.data() + (y + d) * w;
            const float wt = wc[d];
            for (int64_t x = 0; x < w; ++x) sum[x] += static_cast<float>(src[x]) * wt;
            tot += wt;
        }
        uint8_t *dst = destination + y * w;
        for (int64_t x = 0; x < w; ++x) dst[x] = tot > 0.0f ? static_cast<uint8_t>(static_cast<int>(sum[x] / tot)) : 0;
    }
    return height;
}
