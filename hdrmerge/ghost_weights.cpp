// Weight planes of the ghost-free merge and of exposure fusion.
#include "hdrmerge/hdrmerge.h"

#include <algorithm>
#include <new>

namespace {

// Bit 0 is the top bit of byte 0, so bit 10 is tested in byte 1 with 0x80 >> 2 = 0x20. The index
// is 64-bit because plane number times pixel count can exceed an int.
inline bool maskBit(const unsigned char *masks, int64_t bit) {
    return (masks[bit >> 3] & (0x80 >> (bit & 7))) != 0;
}

template <typename T>
void adjTyped(int64_t n, int count, T full, const unsigned char *masks, T *w) {
    for (int64_t j = 0; j < n; ++j) {
        for (int m = 0; m < count; ++m) {
            // Planes are not byte-aligned: with n = 10, pixel 0 of plane 1 is bit 10, inside the
            // second byte.
            if (maskBit(masks, static_cast<int64_t>(m) * n + j)) {
                w[static_cast<int64_t>(m) * n + j] = full;
                // Stopping here gives a pixel at most one full weight even where masks overlap. A
                // pixel set in no mask gets 0 in all count planes.
                break;
            }
            w[static_cast<int64_t>(m) * n + j] = 0;
        }
    }
}

// Reads the earlier planes as they stand, so it has to run after any change to them, smoothing
// included. With count 1 the sum is empty and the plane becomes full everywhere.
template <typename T>
void finalTyped(int64_t n, int count, int64_t full, T *w) {
    T *last = w + static_cast<int64_t>(count - 1) * n;
    for (int64_t j = 0; j < n; ++j) {
        int64_t s = 0;
        for (int m = 0; m < count - 1; ++m) s += w[static_cast<int64_t>(m) * n + j];
        // The clamp keeps the unsigned result from wrapping: 8-bit weights 200 and 100 sum to 300,
        // which leaves 0.
        last[j] = static_cast<T>(full - std::min(s, full));
    }
}

// Sliding-window sums give the same integer sums as summing every window,
// in linear time whatever the radius.
template <typename T>
void smoothTyped(int r, int width, int height, T *scratch, T *plane) {
    const float w = 1.0f / static_cast<float>(2 * r + 1);
    const int64_t W = width;
    for (int y = 0; y < height; ++y) {
        const T *row = plane + y * W;
        T *out = scratch + y * W;
        int64_t sum = 0;
        // The first window, centred on x = r, reads samples 0 to 2r, so the row must be longer
        // than 2r.
        for (int x = 0; x <= 2 * r; ++x) sum += row[x];
        for (int x = r; x < width - r; ++x) {
            out[x] = static_cast<T>(static_cast<float>(sum) * w);
            // With r = 1, moving from x = 1 to 2 adds sample 3 and drops sample 0. The test stops
            // the last step from reading past the row.
            if (x + r + 1 < width) sum += static_cast<int64_t>(row[x + r + 1]) - row[x - r];
        }
    }
    // The horizontal pass leaves the outer r columns of scratch unwritten, so the vertical pass
    // must skip them.
    const int x0 = r, x1 = width - r;
    int64_t *col = new (std::nothrow) int64_t[static_cast<size_t>(width)]();
    if (!col) {
        // No room for the running column sums: sum every window.
        for (int y = r; y < height - r; ++y)
            for (int x = x0; x < x1; ++x) {
                int64_t sum = 0;
                for (int d = -r; d <= r; ++d) sum += scratch[(y + d) * W + x];
                plane[y * W + x] = static_cast<T>(static_cast<float>(sum) * w);
            }
        return;
    }
    for (int y = 0; y <= 2 * r; ++y)
        for (int x = x0; x < x1; ++x) col[x] += scratch[y * W + x];
    for (int y = r; y < height - r; ++y) {
        // Overwriting the plane is harmless here, since the vertical sums read only scratch.
        T *out = plane + y * W;
        for (int x = x0; x < x1; ++x) out[x] = static_cast<T>(static_cast<float>(col[x]) * w);
        if (y + r + 1 < height) {
            const T *add = scratch + (y + r + 1) * W;
            const T *sub = scratch + (y - r) * W;
            for (int x = x0; x < x1; ++x) col[x] += static_cast<int64_t>(add[x]) - sub[x];
        }
    }
    delete[] col;
}

}  // namespace

int adj1_32(int width, int height, int bits, int count, const unsigned char *masks, void *weights) {
    if (height <= 0) return 0;
    if (width <= 0 || count <= 0 || (bits != 8 && bits != 16)) return height;
    const int64_t n = static_cast<int64_t>(width) * height;
    if (bits == 8)
        adjTyped<unsigned char>(n, count, 255, masks, static_cast<unsigned char *>(weights));
    else
        adjTyped<uint16_t>(n, count, 65535, masks, static_cast<uint16_t *>(weights));
    return height;
}

int final_poids32(int width, int height, int bits, int count, void *weights) {
    const int64_t n = static_cast<int64_t>(width) * height;
    if (width <= 0 || height <= 0 || count < 1 || (bits != 8 && bits != 16)) return 0;
    if (bits == 8)
        finalTyped<unsigned char>(n, count, 255, static_cast<unsigned char *>(weights));
    else
        finalTyped<uint16_t>(n, count, 65535, static_cast<uint16_t *>(weights));
    return static_cast<int>(n);
}

int smooth_nosubsample(int r, int width, int height, int bits, int64_t offset, void *scratch, void *planes) {
    if (bits != 8 && bits != 16) return 0;
    // Radius 0 makes each window a single sample, which leaves the plane's values unchanged.
    if (r < 0) r = 0;
    if (width <= 2 * r) return r;
    if (height <= 2 * r) return width - r;
    // The offset is added after the cast, so it counts samples: 100 means 200 bytes at 16 bits.
    if (bits == 8)
        smoothTyped<unsigned char>(r, width, height, static_cast<unsigned char *>(scratch),
                                   static_cast<unsigned char *>(planes) + offset);
    else
        smoothTyped<uint16_t>(r, width, height, static_cast<uint16_t *>(scratch),
                              static_cast<uint16_t *>(planes) + offset);
    return width - r;
}
