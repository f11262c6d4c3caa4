// Mask plane routines, range-limited smoothing and the gradient mask.
#include "hdrmerge/hdrmerge_library.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Combines and compares byte blocks, smooths a colour image into a grey one, and marks strong grey
// steps as bits in a plane. The routines share no state; the gradient mask sets single bits
// through this helper, which ORs them in, so bits already set survive.
inline void setBit(unsigned char *plane, int64_t bit) {
    plane[bit >> 3] |= static_cast<unsigned char>(0x80 >> (bit & 7));
}

}  // namespace

int mergeBlocksWithOr(int count, const unsigned char *src, unsigned char *dst) {
    if (count < 1) return 0;
    for (int i = 0; i < count; ++i) dst[i] |= src[i];
    return count;
}

int memBlocksEqual(const void *a, const void *b, size_t n) {
    // An empty range counts as equal without either pointer being read.
    return n > 0 && std::memcmp(a, b, n) != 0 ? 1 : 0;
}

int smooth_image(int width, int height, int spp, int srcRowBytes, const unsigned char *src, unsigned char *grey) {
    if (width < 41 || height < 41) return -5;
    if (spp < 1) spp = 1;
    const int64_t w = width, h = height;
    std::vector<unsigned char> g;
    try {
        g.resize(static_cast<size_t>(w * h));
    } catch (const std::bad_alloc &) {
        return -4;
    }
    const int64_t pitch = std::max<int64_t>(w * spp, srcRowBytes);
    // One sample per pixel makes all three weights fall on sample 0; four samples use 0, 1 and 3.
    const int mid = (spp - 1) / 2, last = spp - 1;
    for (int64_t y = 0; y < h; ++y) {
        const unsigned char *p = src + y * pitch;
        for (int64_t x = 0; x < w; ++x, p += spp)
            g[static_cast<size_t>(y * w + x)] =
                    static_cast<unsigned char>(static_cast<int>(0.2 * p[0] + 0.65 * p[mid] + 0.15 * p[last]));
    }

    constexpr int64_t kRadius = 20, kRange = 30;
    // Rows at most h - 2 ever enter a window.
    const int64_t lastRow = h - 2;
    for (int64_t x = 0; x < w; ++x) {
        const int64_t c0 = std::max<int64_t>(0, x - kRadius), c1 = std::min(w - 1, x + kRadius);
        // Each column keeps one histogram that slides down the image: a step adds the row entering
        // the window and subtracts the one leaving, instead of recounting up to 1681 pixels.
        // Values come from g, so results written to grey never feed later windows.
        int64_t hist[256] = {0};
        const auto addRow = [&](int64_t r, int delta) {
            const unsigned char *row = g.data() + r * w;
            for (int64_t c = c0; c <= c1; ++c) hist[row[c]] += delta;
        };
        for (int64_t r = 0; r <= std::min(kRadius, lastRow); ++r) addRow(r, 1);
        for (int64_t y = 0; y < h; ++y) {
            if (y > 0) {
                if (y + kRadius <= lastRow) addRow(y + kRadius, 1);
                if (y - kRadius - 1 >= 0) addRow(y - kRadius - 1, -1);
            }
            const int v = g[static_cast<size_t>(y * w + x)];
            // The upper bin is excluded: a value of 100 averages bins 70 to 129.
            const int lo = std::max(0, v - static_cast<int>(kRange)), hi = std::min(256, v + static_cast<int>(kRange));
            int64_t sum = 0, n = 0;
            for (int b = lo; b < hi; ++b) {
                sum += b * hist[b];
                n += hist[b];
            }
            // n can be 0 only in the bottom row, as a pixel of any other row counts itself.
            if (n > 0) grey[y * w + x] = static_cast<unsigned char>(sum / n);
        }
    }
    return height;
}

int thresholded_gradient_mask(int threshold, int width, int height, const unsigned char *grey, unsigned char *mask) {
    if (height < 1) return 0;
    if (width < 1) return height;
    const int64_t w = width, h = height;
    // Widened before multiplying so that a large threshold cannot overflow; a threshold of 10
    // needs a sum of at least 41.
    const int64_t limit = 4 * int64_t(threshold);
    for (int64_t y = 1; y < h; ++y) {
        const unsigned char *row = grey + y * w, *up = row - w;
        // Row 0 has no row above and the last column no upper-right neighbour, so both are left
        // out to keep the reads inside the image.
        for (int64_t x = 1; x + 1 < w; ++x) {
            const int v = row[x];
            const int64_t sum =
                    std::abs(v - row[x - 1]) + std::abs(v - up[x - 1]) + std::abs(v - up[x]) + std::abs(v - up[x + 1]);
            if (sum > limit) setBit(mask, y * w + x);
        }
    }
    // The image's border always counts as an edge.
    if (w >= 8) {
        std::memset(mask, 255, static_cast<size_t>(w / 8));
        std::memset(mask + (h - 1) * w / 8, 255, static_cast<size_t>(w / 8));
    }
    for (int64_t y = 0; y < h; ++y) {
        setBit(mask, y * w);
        setBit(mask, y * w + w - 1);
    }
    return height;
}
